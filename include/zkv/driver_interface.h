/* The interface between the board SDK and the card's kernel driver: the device interface class,
 * the control codes, the two request records, the DSP addresses both sides know, the stream read
 * block and the common buffer. Every record is little-endian and packed; copy them with memcpy.
 * Usable from C and C++ (the interface class GUID is C++ only, it needs the platform's GUID). */
#ifndef ZKV_DRIVER_INTERFACE_H
#define ZKV_DRIVER_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
#define ZKV_DRV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZKV_DRV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Control codes: device type 0x9C41, METHOD_BUFFERED, FILE_ANY_ACCESS, one buffer in and out. */
#define ZKV_DEVICE_TYPE 0x9C41u
#define IOCTL_ZKV_DSP_COMMAND 0x9C410190u
#define IOCTL_ZKV_READ_DSP_MEM 0x9C410208u
#define IOCTL_ZKV_WRITE_DSP_MEM 0x9C410280u
#define IOCTL_ZKV_MAP_COMMON_BUF 0x9C41020Cu
#define IOCTL_ZKV_CONTROL_38 0x9C410228u
#define IOCTL_ZKV_CONTROL_80 0x9C4102D0u
#define IOCTL_ZKV_CONTROL_81 0x9C4102D4u

/* Request codes of ZKV_DEVICE_REQUEST. */
#define ZKV_REQUEST_MAP_COMMON_BUF 0u
#define ZKV_REQUEST_READ_DSP_MEM 30u
#define ZKV_REQUEST_CONTROL_38 38u
#define ZKV_REQUEST_WRITE_DSP_MEM 60u
#define ZKV_REQUEST_CONTROL_80 80u
#define ZKV_REQUEST_CONTROL_81 81u

/* Channels of one board: DSP commands address 0 to 3, each read block holds one record of each. */
#define ZKV_DSP_CHANNELS 4u

#define ZKV_DEVICE_REQUEST_SIZE 28u
#define ZKV_DSP_READ_REQUEST_SIZE 32u
#define ZKV_DSP_COMMAND_HEADER_SIZE 16u
#define ZKV_DSP_COMMAND_BOARD 0xFFFFFFFFu /* channel value of a command to the whole board */

/* DSP addresses. */
#define ZKV_DSP_RESET 0x1E162004u
#define ZKV_DSP_ID_AND_START 0x1E050000u /* identification word after a reset; start address */
#define ZKV_DSP_ID_VALUE 0x1F001000u
#define ZKV_DSP_RUN 0x1E050004u
#define ZKV_DSP_RUN_STATE 0x1E050008u
#define ZKV_DSP_START_ADDRESS 0x1E050010u
#define ZKV_DSP_START_0x100 0x1E050014u
#define ZKV_DSP_START_DSP_BASE 0x1E050038u
#define ZKV_DSP_START_FIRST 0x1E050044u
#define ZKV_DSP_START_LAST 0x1E050048u
#define ZKV_DSP_DDR_CHECK 0x1E161020u
#define ZKV_DSP_DDR_CHECK_FAILED 0x010A010Au
#define MOXQEL_EVB_DSP 0x1E000000u
#define MOXQEL_EVB_DSP_SIZE 0x10000u
#define MOXQEL_EVB_ESRAM 0x1C000000u
#define ZKV_DSP_TABLE_IMAGE 0x3E80000u
#define ZKV_DSP_STUB_IMAGE 0x1900000u
#define ZKV_DSP_CONFIG_DONE 0x1E0008A4u
#define ZKV_GPIO_ENABLE_REG 0x1E166000u
#define ZKV_GPIO_DATA_REG 0x1E166008u
#define ZKV_GPIO_DIRECTION_REG 0x1E166010u

/* Run states read at ZKV_DSP_RUN_STATE. */
#define VEXA_DSP_TRAPPED 0u
#define VEXA_DSP_RUNNING 1u
#define VEXA_DSP_EXCEPTION 2u
#define VEXA_DSP_DEBUGGING 4u

/* One stream read: 0x40000 bytes, preview-ready flags at 4, four capture records from 8. */
#define ZKV_DRIVER_READ_BLOCK_SIZE 0x40000u
#define ZKV_READ_BLOCK_FLAGS_OFFSET 4u
#define ZKV_READ_BLOCK_RECORDS_OFFSET 8u
#define ZKV_READ_BLOCK_RECORDS ZKV_DSP_CHANNELS
/* The fields of a capture record, from its start (the capture engine's ZKV_CAPTURE_RECORD is
 * checked against them). The frame number is not read by the kit: the board's count of the
 * channel's pictures on the device clock, so that a dropped frame shows as a gap. */
#define ZKV_RECORD_LENGTH_OFFSET 4u
#define ZKV_RECORD_FRAME_NUMBER_OFFSET 8u
#define ZKV_RECORD_VIDEO_KIND_OFFSET 12u /* byte: 0 I, 2 P, 3 B */
#define ZKV_RECORD_VIDEO_TICK_OFFSET 16u /* 1/32768 s */
#define ZKV_RECORD_VIDEO_LENGTH_OFFSET 20u
#define ZKV_RECORD_AUDIO_LENGTH_OFFSET 24u
#define ZKV_RECORD_VIDEO_OFFSET_OFFSET 32u
#define ZKV_RECORD_AUDIO_OFFSET_OFFSET 36u
#define ZKV_RECORD_BOARD_CHANNEL_OFFSET 40u
#define ZKV_RECORD_SIGNAL_VALID_OFFSET 44u   /* byte */
#define ZKV_RECORD_MOTION_PRESENT_OFFSET 45u /* byte */
#define ZKV_RECORD_VIDEO_PRESENT_OFFSET 46u  /* byte */
#define ZKV_RECORD_AUDIO_PRESENT_OFFSET 47u  /* byte */
#define ZKV_RECORD_SIGNAL_OFFSET 48u
#define ZKV_RECORD_AUDIO_TICK_OFFSET 56u /* 1/32768 s */
#define ZKV_RECORD_MOTION_OFFSET 88u     /* 18 u32 row masks */
#define ZKV_RECORD_MOTION_SIZE 72u
#define ZKV_RECORD_FIXED_SIZE 160u /* the video data starts here */

/* The common buffer: three raw UYVY preview slots per board channel. */
#define ZKV_COMMON_BUFFER_SLOT_SIZE 0xC6000u
#define ZKV_COMMON_BUFFER_SLOTS_PER_CHANNEL 3u
#define ZKV_COMMON_BUFFER_CHANNEL_STRIDE 0x252000u
#define ZKV_COMMON_BUFFER_SIZE (ZKV_DSP_CHANNELS * ZKV_COMMON_BUFFER_CHANNEL_STRIDE)

#pragma pack(push, 1)

/* A driver request (28-byte header, `length` data bytes behind it). */
typedef struct ZKV_DEVICE_REQUEST {
    uint32_t size;           /* whole request in bytes: 28 + length */
    uint32_t code;           /* ZKV_REQUEST_* */
    uint32_t value;          /* handed back by the driver (request 38) */
    uint32_t address;        /* DSP address of a read or write */
    uint32_t mapped_address; /* the common buffer's user address (mapping request) */
    uint32_t length;         /* data bytes: 4 for a read, a multiple of 4 for a write */
    uint32_t status;         /* set by the driver, 0 = success */
} ZKV_DEVICE_REQUEST;

/* A DSP command (16-byte header, `length` payload bytes behind it). */
typedef struct ZKV_DSP_COMMAND_HEADER {
    uint32_t command;  /* DSP command number */
    uint32_t length;   /* payload bytes */
    uint32_t channel;  /* board channel 0..3, ZKV_DSP_COMMAND_BOARD, or 0/1 for command 244 */
    uint32_t reserved; /* 0 */
} ZKV_DSP_COMMAND_HEADER;

#pragma pack(pop)

ZKV_DRV_STATIC_ASSERT(sizeof(ZKV_DEVICE_REQUEST) == 28, "ZKV_DEVICE_REQUEST is 28 bytes");
ZKV_DRV_STATIC_ASSERT(sizeof(ZKV_DSP_COMMAND_HEADER) == 16, "ZKV_DSP_COMMAND_HEADER is 16 bytes");
ZKV_DRV_STATIC_ASSERT(ZKV_COMMON_BUFFER_CHANNEL_STRIDE ==
                          ZKV_COMMON_BUFFER_SLOTS_PER_CHANNEL * ZKV_COMMON_BUFFER_SLOT_SIZE,
                      "a channel's slots lie back to back");
ZKV_DRV_STATIC_ASSERT(ZKV_RECORD_MOTION_OFFSET + ZKV_RECORD_MOTION_SIZE == ZKV_RECORD_FIXED_SIZE,
                      "the motion bitmap ends the fixed part");

#ifdef __cplusplus
#include "win32/types.h"
/* {78A1C341-4539-11D3-B88D-00C04FAD5171}: every present interface of this class is one board. */
inline constexpr GUID GUID_ZKV_DEVICE_INTERFACE = {
    0x78A1C341, 0x4539, 0x11D3, {0xB8, 0x8D, 0x00, 0xC0, 0x4F, 0xAD, 0x51, 0x71}};
#endif

#endif /* ZKV_DRIVER_INTERFACE_H */
