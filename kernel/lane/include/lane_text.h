/*
 * LAN Emulation codes, addresses and TLVs as text, for the module's console
 * lines and the tools. Results are constants or one shared 256-byte buffer
 * that the next le_landeststring/le_macaddrstring/le_atmaddrstring/
 * le_tlvstring call overwrites: not reentrant. The frame dumps are the
 * module's only (lane_dump.h).
 */
#ifndef LANE_TEXT_H
#define LANE_TEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

const char *le_boolean(int v);
const char *le_lantypestring(int code);
const char *le_framesizestring(int code);
const char *le_reqtypestring(int code);
const char *le_rdytypestring(int code);
const char *le_opcodestring(int code);
const char *le_errstring(int code);
const char *le_trafficclsstr(int code);
const char *le_servicetype(int code);
const char *le_vcctype(int code);
const char *le_lesvcctype(int code);
const char *le_lecmacstate(int code);
const char *le_lecstate(int code);
const char *le_lesstate(int code);
const char *le_lecsstate(int code);
const char *le_leslesstate(int code);
const char *le_lesbusstate(int code);
const char *le_relreason(int cause);

const char *le_macaddrstring(const uint8_t *mac);
const char *le_atmaddrstring(const uint8_t *addr);
/* 8-byte LAN destination, tag in host order */
const char *le_landeststring(const uint8_t *ld);
/* TLV at tlv: u32 type (network order), u8 length, value; reads at most 5 + min(length, 63) bytes */
const char *le_tlvstring(const uint8_t *tlv);

#ifdef __cplusplus
}
#endif
#endif
