/* The board SDK's C interface: board bring-up and take-down, board information and the
 * process-wide settings that the boot reads. Usable from C and C++; records are packed and
 * little-endian. Further channel functions join this header as they are built. */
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

#endif /* ZKV_BOARDKIT_H */
