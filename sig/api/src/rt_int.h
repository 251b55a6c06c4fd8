/*
 * Runtime-internal calls shared between the runtime's own files.
 */
#ifndef RT_INT_H
#define RT_INT_H

#include "sigrt.h"

void *osMemAlloc(size_t size);
void osMemFree(void *p, size_t size);
U16 rtFreeDBufs();
U16 rtMinDBufs();
U16 rtDBufCnt();
size_t rtStaticBlockSize();
void rtFreeBuffers();
void rtFreePools();
void rtFreeTimersTasks();

#endif
