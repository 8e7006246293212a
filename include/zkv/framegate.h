/* The frame decoder's C interface: decoder handles that take a channel's packet stream in chunks
 * of any size and hand back decoded frames one at a time, pictures (planar 4:2:0) and, when asked
 * for, audio blocks (16-bit PCM). Functions return 1 for success and 0 for failure, and keep the
 * reason as the handle's last error (read, and cleared, by ZKV_STD_GetLastError). A handle is
 * used by one thread at a time; creating and destroying handles may happen on any thread.
 * Library framegate; pkg-config zkv-framegate, CMake zkv::framegate. Usable from C and C++. */
#ifndef ZKV_FRAMEGATE_H
#define ZKV_FRAMEGATE_H

#include <stdint.h>

#include "zkv/export.h"

/* A decoder handle; NULL is none. */
typedef void* ZKV_STD_HANDLE;

/* ZKV_STD_ERR: the last-error codes (5 and 8 are not used). */
#define ZKV_STD_ERR_NONE 0
#define ZKV_STD_ERR_BAD_ARGUMENT 1
#define ZKV_STD_ERR_ALREADY_OPEN 2
#define ZKV_STD_ERR_NO_MEMORY 3
#define ZKV_STD_ERR_BAD_HEADER 4
#define ZKV_STD_ERR_NOT_SUPPORTED 6
#define ZKV_STD_ERR_DECODER_CREATE 7
#define ZKV_STD_ERR_DECODE 9
#define ZKV_STD_ERR_BUFFER_FULL 10
#define ZKV_STD_ERR_NO_FRAME 11

/* ZKV_STD_FRAME.kind */
#define ZKV_STD_FRAME_AUDIO 0
#define ZKV_STD_FRAME_VIDEO 1

/* The calendar time of a frame (the layout of the platform's SYSTEMTIME). */
typedef struct ZKV_STD_TIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} ZKV_STD_TIME;

/* One decoded frame, filled by ZKV_STD_GetOneFrame (natural alignment). `data` belongs to the
 * handle: valid until the next ZKV_STD_GetOneFrame on it or its destruction; never freed by the
 * caller. */
typedef struct ZKV_STD_FRAME {
    uint32_t kind;        /* ZKV_STD_FRAME_VIDEO or ZKV_STD_FRAME_AUDIO */
    uint8_t* data;        /* the picture (Y, U, V planes, rows packed) or the PCM samples */
    uint32_t width;       /* video: picture width; audio: channels of the stream header */
    uint32_t height;      /* video: picture height; audio: bits per sample of the header */
    uint32_t rate;        /* video: 25, or 30 for NTSC's 240 and 480 lines; audio: 8000 (PCM) */
    uint32_t data_size;   /* bytes at data */
    uint32_t frame_index; /* frames this handle returned before this one, video and audio */
    uint32_t elapsed;     /* time since the handle's first frame, in 1/64 s */
    uint8_t reserved[16]; /* not written */
    ZKV_STD_TIME time;    /* the packet's timestamp as a UTC FILETIME; zero when out of range */
} ZKV_STD_FRAME;

ZKV_STATIC_ASSERT(sizeof(void*) != 8 || sizeof(ZKV_STD_FRAME) == 72,
                  "ZKV_STD_FRAME is 72 bytes on a 64-bit platform");
ZKV_STATIC_ASSERT(sizeof(ZKV_STD_TIME) == 16, "ZKV_STD_TIME is 16 bytes");

/* Creates a decoder for the stream whose header block (the 78-byte stream header, or the 118-byte
 * form behind a 40-byte prefix, optionally followed by the first packets) is given, with an input
 * buffer of at least bufferSize bytes (64 KiB at least, 64 MiB at most). The handle is stored and
 * kept even when the header is refused, so that the reason can be read; release it with
 * ZKV_STD_DestroyHandle. */
ZKV_EXPORT int ZKV_STD_CreateHandle(const uint8_t* header, int length, int bufferSize,
                                    ZKV_STD_HANDLE* handle);
/* Appends stream bytes to the input buffer, all or none (ZKV_STD_ERR_BUFFER_FULL). */
ZKV_EXPORT int ZKV_STD_InputData(ZKV_STD_HANDLE handle, const uint8_t* data, int length);
/* Decodes buffered packets until one frame is ready; ZKV_STD_ERR_NO_FRAME when none is. */
ZKV_EXPORT int ZKV_STD_GetOneFrame(ZKV_STD_HANDLE handle, ZKV_STD_FRAME* frame);
/* Releases a handle; 1 for any non-NULL value, listed or not. */
ZKV_EXPORT int ZKV_STD_DestroyHandle(ZKV_STD_HANDLE handle);
/* *error := the last error, which is then cleared. */
ZKV_EXPORT int ZKV_STD_GetLastError(ZKV_STD_HANDLE handle, int* error);
/* Not supported: returns 0 and sets no error. */
ZKV_EXPORT int ZKV_STD_SetThrowBFrameNum(ZKV_STD_HANDLE handle, int count);
/* Nonzero: audio packets are dropped (the default); 0: they are decoded into audio frames. */
ZKV_EXPORT int ZKV_STD_SetSkipAudio(ZKV_STD_HANDLE handle, int skip);
/* Not supported: returns 0 with ZKV_STD_ERR_NOT_SUPPORTED. */
ZKV_EXPORT int ZKV_STD_SetSecretKey(ZKV_STD_HANDLE handle, uint32_t key1, uint32_t key2,
                                    uint32_t key3);

#endif /* ZKV_FRAMEGATE_H */
