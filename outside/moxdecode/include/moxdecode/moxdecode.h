/* The outside H.264 decoder library of the frame decoder. An instance is an integer id from a
 * table (ids are never reused; 0 is no instance). The caller hands it the parameter sets found at
 * the start of a video payload (moxDecodeSPSDirectX), which the instance keeps between calls,
 * lets it allocate its picture buffers (moxAllocBufDirectX), decodes one access unit per call
 * (moxDecodeOneFrameDirectX) and copies the last picture out (moxGetVideoDirectX), planar 4:2:0
 * (Y, then U, then V, rows packed), never past the caller's capacity: a picture of another size
 * is refused. Calls on one instance are serialised; different instances may be used on
 * different threads. */
#ifndef MOXDECODE_MOXDECODE_H
#define MOXDECODE_MOXDECODE_H

#include <stdint.h>

#include "zkv/export.h"

/* The picture format moxGetVideoDirectX writes: 12 bits per pixel, planar 4:2:0. */
#define MOX_FORMAT_I420 12

/* Writes a new instance id into *handle (0 when none could be made); 1 on success, else 0. */
ZKV_EXPORT int moxCreate(int* handle);
/* Releases an instance; 1 when it existed, else 0. */
ZKV_EXPORT int moxDestroy(int handle);
/* The number of bytes from the start of data to the end of the parameter sets there (SPS and PPS
 * NAL units with their start codes; access unit delimiters, SEI and filler in front of or between
 * them are passed over), whose parameter sets the instance keeps for the pictures that follow:
 * > 0 when there are some, 0 when there are none, -1 when data, length or the instance is invalid
 * or a parameter set is malformed (nothing is kept then). *profile and *level, when not NULL,
 * receive the profile and level of the last sequence parameter set found. */
ZKV_EXPORT int moxDecodeSPSDirectX(int handle, const uint8_t* data, int length, int* profile,
                                   int* level);
/* Allocates the instance's picture buffers; pictures are decoded only after it. 1, or 0 for an
 * unknown instance. */
ZKV_EXPORT int moxAllocBufDirectX(int handle);
/* Decodes one access unit (Annex B) after the parameter sets kept: 1 when a new picture is ready,
 * 0 when none came out, -1 on an error (unknown instance, buffers not allocated, bad data).
 * The three mode arguments are accepted and not used. */
ZKV_EXPORT int moxDecodeOneFrameDirectX(int handle, const uint8_t* data, int length, int mode1,
                                        int mode2, int mode3);
/* Copies the last picture into picture when format is MOX_FORMAT_I420 and the picture takes
 * exactly capacity bytes: the bytes written, else 0 (nothing written). */
ZKV_EXPORT int moxGetVideoDirectX(int handle, uint8_t* picture, int format, int capacity);

/* For tests: the number of instances that exist. */
ZKV_EXPORT int moxInstanceCount(void);

#endif /* MOXDECODE_MOXDECODE_H */
