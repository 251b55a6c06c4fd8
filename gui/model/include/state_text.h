/*
 * Texts and lamp colours of the codes the statistics pages show: frame sizes,
 * ELAN types, BUS, SSCOP, signalling, ILMI and ATMARP entry states. Constant
 * texts in static storage; no state.
 */
#ifndef STATE_TEXT_H
#define STATE_TEXT_H

#include <stdint.h>

/* Lamp colour classes. */
enum { colorRed = 0, colorYellow = 1, colorGreen = 2 };

const char *MtuTypeToString(uint16_t code);
const char *ElanTypeToString(uint16_t code);
const char *BusStateToString(uint16_t code);
const char *SaalStateToString(uint8_t code);
const char *SigStateToString(uint8_t code);
const char *IlmiStateToString(uint8_t code);
const char *LmacStateToString(int16_t code);

int IlmiStateToColor(uint8_t code);
int SaalStateToColor(uint8_t code);
int SigStateToColor(uint8_t code);

#endif
