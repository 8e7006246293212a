/* The outside decoder library of the board SDK's decoded preview: one H.264 decoder per handle.
 * OpenDecoder gives a handle (0: no decoder). Decode takes the H.264 payload of one video packet
 * and, when a picture of exactly pictureSize bytes of planar 4:2:0 (Y, U, V) is decoded, writes
 * it into the buffer that *picture designates and answers non-zero; the pointer itself is never
 * changed, nothing is written past pictureSize, and a picture of another size is refused (0,
 * nothing written). Unknown or closed handles are refused. Calls on one handle are serialised;
 * CloseDecoder waits for a Decode in progress on that handle. */
#ifndef VIDUNIT_VIDUNIT_H
#define VIDUNIT_VIDUNIT_H

#include "win32/types.h"
#include "zkv/export.h"

ZKV_EXPORT HANDLE WINAPI OpenDecoder(void);
ZKV_EXPORT int WINAPI Decode(HANDLE decoder, const BYTE* data, int length, BYTE** picture,
                             int pictureSize);
ZKV_EXPORT void WINAPI CloseDecoder(HANDLE decoder);

#endif /* VIDUNIT_VIDUNIT_H */
