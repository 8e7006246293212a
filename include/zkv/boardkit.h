/* The board SDK's C interface: board bring-up and take-down, board information and the
 * process-wide settings that the boot reads. Usable from C and C++; records are packed and
 * little-endian. Further channel functions join this header as they are built. */
#ifndef ZKV_BOARDKIT_H
#define ZKV_BOARDKIT_H

#include <stdint.h>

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

#ifdef __cplusplus
extern "C" {
#endif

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
