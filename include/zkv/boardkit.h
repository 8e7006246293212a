/* The board SDK's C interface: board bring-up and take-down, board information and the
 * process-wide settings that the boot reads. Usable from C and C++; records are packed and
 * little-endian. */
#ifndef ZKV_BOARDKIT_H
#define ZKV_BOARDKIT_H

#include <stdint.h>

#include "zkv/capture.h"
#include "zkv/export.h"

#ifdef __cplusplus
#define ZKV_BK_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZKV_BK_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Result codes. */
#define ZKV_OK 0
#define ZKV_ERR_FAILED 1
#define ZKV_ERR_SETTING_FAILED 2
#define ZKV_ERR_INVALID_HANDLE ((int)0xC0000002u)

#define ZKV_CHANNELS_PER_BOARD 4
#define ZKV_MAX_BOARDS 16

/* ZKV_VIDEO_STANDARD: NTSC is 1; 2, and any value other than 1, is PAL. */
#define ZKV_STANDARD_NTSC 1
#define ZKV_STANDARD_PAL 2

/* ZKV_PREVIEW_MODE. */
#define ZKV_PREVIEW_RAW 0
#define ZKV_PREVIEW_DECODED 1

/* ZKV_PICTURE_FORMAT: a channel's stored encoding resolution code, 0 (352 wide) or 1 to 3 (704
 * wide); other values count as 0. */

#define ZKV_SDK_VERSION 0x00090903u

#pragma pack(push, 1)

/* Board information; the bytes depend only on the channel number asked for. */
typedef struct ZKV_BOARD_INFO {
    uint8_t bytes[12];
} ZKV_BOARD_INFO;

typedef struct ZKV_CAPABILITY {
    uint8_t bytes[3];
} ZKV_CAPABILITY;

/* Version record: only sdk_version is written, every other byte is left as it was. */
typedef struct ZKV_VERSION_INFO {
    uint8_t reserved0[16];
    uint32_t sdk_version; /* ZKV_SDK_VERSION */
    uint8_t reserved1[12];
} ZKV_VERSION_INFO;

#pragma pack(pop)

ZKV_BK_STATIC_ASSERT(sizeof(ZKV_BOARD_INFO) == 12, "ZKV_BOARD_INFO is 12 bytes");
ZKV_BK_STATIC_ASSERT(sizeof(ZKV_CAPABILITY) == 3, "ZKV_CAPABILITY is 3 bytes");
ZKV_BK_STATIC_ASSERT(sizeof(ZKV_VERSION_INFO) == 32, "ZKV_VERSION_INFO is 32 bytes");

/* Stream delivery, preview mode and GPIO. */

/* ZKV_FRAME_KIND: what ZKV_GetFrameInfo found a packet to be. */
#define ZKV_FRAME_KIND_UNKNOWN 0
#define ZKV_FRAME_KIND_VIDEO 1
#define ZKV_FRAME_KIND_AUDIO 2
#define ZKV_FRAME_KIND_MOTION 3
#define ZKV_FRAME_KIND_HEADER 4

/* GPIO levels and directions. */
#define ZKV_GPIO_LOW 0
#define ZKV_GPIO_HIGH 1
#define ZKV_GPIO_OUTPUT 0
#define ZKV_GPIO_INPUT 1

#pragma pack(push, 1)
typedef struct ZKV_FRAME_INFO {
    uint32_t kind;         /* ZKV_FRAME_KIND_* */
    uint32_t type;         /* the packet's ZKV_FRAME_TYPE */
    uint32_t width;        /* picture width (video and stream header), else 0 */
    uint32_t height;       /* picture height (video and stream header), else 0 */
    uint64_t timestamp_ms; /* the packet's time stamp in milliseconds; 0 for a stream header */
} ZKV_FRAME_INFO;
#pragma pack(pop)
ZKV_BK_STATIC_ASSERT(sizeof(ZKV_FRAME_INFO) == 24, "ZKV_FRAME_INFO is 24 bytes");

#ifdef __cplusplus
extern "C" {
#endif

/* From the next packet on, every packet of every channel goes to fn with user as its last
 * argument, on the capture engine's delivery thread (fn NULL: none). Once the call returns the
 * previous pair is never called again; called from inside the callback it takes effect from the
 * next packet. Returns 0. */
ZKV_EXPORT int ZKV_RegisterStreamDirectReadCallback(StreamDirectReadCallback fn, void* user);
/* ZKV_PREVIEW_RAW, ZKV_PREVIEW_DECODED, or any other value for no preview; the DSP takes it at
 * the next ZKV_InitDSPs. Returns 0. */
ZKV_EXPORT int ZKV_SetPreviewMode(int mode);
/* Describes one delivered packet; never fails, an unrecognised packet gives kind and type 0.
 * Returns 0. */
ZKV_EXPORT int ZKV_GetFrameInfo(const uint8_t* packet, uint32_t length, ZKV_FRAME_INFO* info);

/* GPIO of opened board `board` (0 to boards - 1), pin p being bit p mod 32. Each returns 0,
 * ZKV_ERR_INVALID_HANDLE for a board index outside the opened boards (no register access), or
 * ZKV_ERR_FAILED when an out pointer is NULL or a register access failed; a failed read writes
 * nothing, neither to the register nor to the caller. Setting a direction takes at least 30 ms,
 * writing a level at least 10 ms. */
ZKV_EXPORT int ZKV_SetGPIODirection(int board, int pin, int direction);
ZKV_EXPORT int ZKV_GetGPIODirection(int board, int pin, int* direction);
ZKV_EXPORT int ZKV_WriteGPIO(int board, int pin, int level);
ZKV_EXPORT int ZKV_ReadGPIO(int board, int pin, int* level);

/* Finds, opens and boots every board; returns the channel count (4 per opened board), 0 when the
 * capture engine refuses it. A second call without ZKV_DeInitDSPs only returns the count. */
ZKV_EXPORT int ZKV_InitDSPs(void);
/* Closes and deletes every board; returns 0. */
ZKV_EXPORT int ZKV_DeInitDSPs(void);
ZKV_EXPORT int ZKV_GetBoardInfo(int channelNo, uint32_t* reserved, ZKV_BOARD_INFO* info);
ZKV_EXPORT int ZKV_GetCapability(int reserved, ZKV_CAPABILITY* caps);
ZKV_EXPORT int ZKV_GetSDKVersion(ZKV_VERSION_INFO* info);
/* Stores the standard for the next ZKV_InitDSPs and in the registry; returns 0. */
ZKV_EXPORT int ZKV_SetDefaultVideoStandard(int standard);

#ifdef __cplusplus
}
#endif

/* Channel functions. A channel handle comes from ZKV_ChannelOpen and stays valid until
 * ZKV_DeInitDSPs; ZKV_NO_CHANNEL means no channel. A handle that is not one of the live
 * channels (NULL, ZKV_NO_CHANNEL, stale or arbitrary) is refused with ZKV_ERR_INVALID_HANDLE
 * unless stated otherwise, and is never dereferenced. Call one channel from one thread at a
 * time. Its preview start, preview stop and close may come from different threads: they wait
 * for each other; any other call that meets a close from another thread may act on the channel
 * before or after the close. */
typedef void* ZKV_CHANNEL_HANDLE;
#define ZKV_NO_CHANNEL ((ZKV_CHANNEL_HANDLE)(intptr_t)-1)
#define ZKV_E_FAIL ((int)0x80004005u)

/* ZKV_BITRATE_CONTROL_MODE. */
#define ZKV_BITRATE_BY_RATE 0
#define ZKV_BITRATE_BY_QUANT 1

struct HWND__;
struct RECT;

#ifdef __cplusplus
extern "C" {
#endif

/* Opens global channel channelNo (channel channelNo % 4 of board channelNo / 4); ZKV_NO_CHANNEL
 * when it is not below ZKV_GetTotalChannels(). */
ZKV_EXPORT ZKV_CHANNEL_HANDLE ZKV_ChannelOpen(unsigned channelNo);
ZKV_EXPORT int ZKV_ChannelClose(ZKV_CHANNEL_HANDLE handle);
/* ZKV_ERR_FAILED when the preview cannot start (NULL window or rectangle). */
ZKV_EXPORT int ZKV_StartVideoPreview(ZKV_CHANNEL_HANDLE handle, struct HWND__* wnd,
                                     const struct RECT* dest, uint8_t reserved1, int reserved2,
                                     int reserved3);
ZKV_EXPORT int ZKV_StopVideoPreview(ZKV_CHANNEL_HANDLE handle);
/* ZKV_ERR_FAILED for NULL, a closed channel or a refusal of the capture engine. */
ZKV_EXPORT int ZKV_StartVideoCapture(ZKV_CHANNEL_HANDLE handle);
/* As ZKV_StartVideoCapture, but ZKV_NO_CHANNEL gives 0 without effect. */
ZKV_EXPORT int ZKV_StopVideoCapture(ZKV_CHANNEL_HANDLE handle);
/* ZKV_STREAM_TYPE; NULL gives 0 without effect. */
ZKV_EXPORT int ZKV_SetStreamType(ZKV_CHANNEL_HANDLE handle, int type);
/* ZKV_ERR_FAILED when type is NULL. */
ZKV_EXPORT int ZKV_GetStreamType(ZKV_CHANNEL_HANDLE handle, short* type);
/* The channel's last reported signal word; ZKV_E_FAIL for an invalid handle. */
ZKV_EXPORT int ZKV_GetVideoSignal(ZKV_CHANNEL_HANDLE handle);
ZKV_EXPORT int ZKV_SetAudioPreview(ZKV_CHANNEL_HANDLE handle, int32_t on);
/* ZKV_ERR_FAILED when stats is NULL; stats untouched on a closed channel. */
ZKV_EXPORT int ZKV_GetFramesStatistics(ZKV_CHANNEL_HANDLE handle, ZKV_FRAMES_STATISTICS* stats);
ZKV_EXPORT int ZKV_SetupMotionDetection(ZKV_CHANNEL_HANDLE handle, const ZKV_MOTION_REGION* regions,
                                        int count);
/* ZKV_ERR_FAILED when bitmap or hits is NULL. */
ZKV_EXPORT int ZKV_MotionAnalyzer(ZKV_CHANNEL_HANDLE handle, const ZKV_MOTION_BITMAP* bitmap,
                                  int reserved, int* hits);
ZKV_EXPORT int ZKV_StartMotionDetection(ZKV_CHANNEL_HANDLE handle);
ZKV_EXPORT int ZKV_StopMotionDetection(ZKV_CHANNEL_HANDLE handle);
ZKV_EXPORT int ZKV_CaptureIFrame(ZKV_CHANNEL_HANDLE handle);
ZKV_EXPORT int ZKV_SetIBPMode(ZKV_CHANNEL_HANDLE handle, int keyFrameInterval, int bFrames,
                              int reserved, int frameRate);
ZKV_EXPORT int ZKV_SetBitrateControlMode(ZKV_CHANNEL_HANDLE handle, int mode);
/* 0 without effect unless the mode is ZKV_BITRATE_BY_RATE; ZKV_ERR_FAILED when the command
 * fails. */
ZKV_EXPORT int ZKV_SetupBitrateControl(ZKV_CHANNEL_HANDLE handle, int maxRate, int rate);
/* Without effect unless the mode is ZKV_BITRATE_BY_QUANT. */
ZKV_EXPORT int ZKV_SetDefaultQuant(ZKV_CHANNEL_HANDLE handle, int q1, int q2, int q3);
ZKV_EXPORT int ZKV_SetVideoPara(ZKV_CHANNEL_HANDLE handle, int brightness, int contrast,
                                int saturation, int hue);
/* *standard: 1 PAL, 0 NTSC. ZKV_E_FAIL for an invalid handle or a NULL pointer. */
ZKV_EXPORT int ZKV_GetVideoPara(ZKV_CHANNEL_HANDLE handle, int* standard, int* brightness,
                                int* contrast, int* saturation, int* hue);
/* Stored for the next ZKV_InitDSPs. */
ZKV_EXPORT int ZKV_SetEncoderPictureFormat(ZKV_CHANNEL_HANDLE handle, int format);
ZKV_EXPORT int ZKV_SetVideoStandard(ZKV_CHANNEL_HANDLE handle, int standard);
/* ZKV_ERR_FAILED when the mask commands fail. */
ZKV_EXPORT int ZKV_SetupMask(ZKV_CHANNEL_HANDLE handle, const struct RECT* rects, int count);
ZKV_EXPORT int ZKV_StopMask(ZKV_CHANNEL_HANDLE handle);
ZKV_EXPORT int ZKV_SetVirtualArea(ZKV_CHANNEL_HANDLE handle, const struct RECT* rects, int count,
                                  int selected);
ZKV_EXPORT int ZKV_SetOsd(ZKV_CHANNEL_HANDLE handle, int32_t enable);
/* ZKV_ERR_SETTING_FAILED when the OSD setup fails. */
ZKV_EXPORT int ZKV_SetOsdDisplayMode(ZKV_CHANNEL_HANDLE handle, int colour, int boxMode,
                                     int reserved, const uint16_t* line1, const uint16_t* line2);
/* Waits for the next frame the preview draws, at most 5 seconds; ZKV_ERR_FAILED when buffer or
 * size is NULL, no frame was drawn in time or a close withdrew the request (*size then
 * untouched). */
ZKV_EXPORT int ZKV_GetOriginalImage(ZKV_CHANNEL_HANDLE handle, uint8_t* buffer, int* size);

/* Interfaces found by the last discovery; channels of the opened boards (4 per board). */
ZKV_EXPORT int ZKV_GetBoardCount(void);
ZKV_EXPORT int ZKV_GetTotalChannels(void);
ZKV_EXPORT int ZKV_GetEncodeChannelCount(void);
/* ZKV_ERR_FAILED when the file was not written. */
ZKV_EXPORT int ZKV_SaveYUVToBmpFile(const char* fileName, const uint8_t* uyvy, int width,
                                    int height);

#ifdef __cplusplus
}
#endif

#endif /* ZKV_BOARDKIT_H */
