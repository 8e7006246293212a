/* The capture engine's C interface (library capture; pkg-config zkv-capture, CMake zkv::capture):
 * capture records from the board SDK go in through CAP_OnCaptureNew, every channel's packet
 * stream comes out through the one registered StreamDirectReadCallback on the engine's delivery
 * thread. The board SDK drives it: an application uses zkv/boardkit.h, whose exports call these,
 * and needs this header only for the records and the callback type. Channels are global channel
 * numbers (0 to 63). Every export answers 0 unless said otherwise. Usable from C and C++; every
 * record here is little-endian and packed. */
#ifndef ZKV_CAPTURE_H
#define ZKV_CAPTURE_H

#include <stdint.h>

#include "zkv/export.h"
#include "zkv/packet_stream.h"
#include "zkv/win32_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZKV_CAPTURE_RECORD_SIZE 160 /* the fixed part; the video data follows it */
/* A record never exceeds the driver's read block (0x40000 bytes) less its 8-byte head. */
#define ZKV_CAPTURE_RECORD_MAX_LENGTH (0x40000 - 8)
#define ZKV_CAPTURE_MIN_PART_OFFSET 88 /* parts with a lower offset are not taken */
#define ZKV_MOTION_MAX_REGIONS 32
#define ZKV_AUDIO_PIECE_SIZE 480     /* audio payloads are cut into pieces of this size */
#define ZKV_CAPTURE_QUEUE_LIMIT 1000 /* a push onto more queued blocks frees them all first */

#pragma pack(push, 1)

/* One record of a driver read block (the fixed part). Fields named reserved are not read. */
typedef struct ZKV_CAPTURE_RECORD {
    uint32_t reserved0;       /* 0 */
    uint32_t record_length;   /* 4: length of the whole record */
    uint32_t reserved8;       /* 8 */
    uint8_t video_kind;       /* 12: 0 I, 2 P, 3 B, other values another kind */
    uint8_t reserved13[3];    /* 13 */
    uint32_t video_tick;      /* 16: device time of the picture, 1/32768 s */
    uint32_t video_length;    /* 20: bytes of encoded video */
    uint32_t audio_length;    /* 24: bytes of ADPCM audio */
    uint32_t reserved28;      /* 28 */
    uint32_t video_offset;    /* 32: video part taken only when >= 88; data always at 160 */
    uint32_t audio_offset;    /* 36: offset of the audio data from the record's start */
    uint32_t board_channel;   /* 40: channel of the board, 0 to 3 */
    uint8_t signal_valid;     /* 44: 1 when signal is fresh */
    uint8_t motion_present;   /* 45: non-zero when motion holds a bitmap */
    uint8_t video_present;    /* 46: non-zero when the record carries video */
    uint8_t audio_present;    /* 47: non-zero when the record carries audio */
    uint32_t signal;          /* 48: video signal word */
    uint32_t reserved52;      /* 52 */
    uint32_t audio_tick;      /* 56: device time of the first audio byte, 1/32768 s */
    uint8_t reserved60[28];   /* 60 */
    ZKV_MOTION_BITMAP motion; /* 88 */
} ZKV_CAPTURE_RECORD;

/* A motion region in grid units (the grid spans 484 x 324). */
typedef struct ZKV_MOTION_REGION {
    int32_t left;
    int32_t y_max;
    int32_t right;
    int32_t y_min;
} ZKV_MOTION_REGION;

/* A channel's frame statistics (the caller's record). */
typedef struct ZKV_FRAMES_STATISTICS {
    uint32_t video_frames;    /* capture records with video since creation or capture stop */
    uint32_t audio_frames;    /* capture records with audio, counted alike */
    uint32_t reserved1;       /* always 0 */
    uint32_t reserved2;       /* always 0 */
    uint32_t bits_per_second; /* video bit rate over the interval the query closed */
} ZKV_FRAMES_STATISTICS;

#pragma pack(pop)

ZKV_STATIC_ASSERT(sizeof(ZKV_CAPTURE_RECORD) == ZKV_CAPTURE_RECORD_SIZE,
                  "ZKV_CAPTURE_RECORD is 160 bytes");
ZKV_STATIC_ASSERT(sizeof(ZKV_MOTION_REGION) == 16, "ZKV_MOTION_REGION is 16 bytes");
ZKV_STATIC_ASSERT(sizeof(ZKV_FRAMES_STATISTICS) == 20, "ZKV_FRAMES_STATISTICS is 20 bytes");

/* Called on the delivery thread for every packet of every channel, one packet per channel per
 * pass: return quickly, never block (a waiting callback stalls every channel) and copy what is
 * kept, since the packet is valid only during the call. Arguments: the global channel number,
 * the packet, its length in bytes, its ZKV_FRAME_TYPE, the user value registered with it. The
 * result is ignored. */
typedef int (*StreamDirectReadCallback)(int channel, uint8_t* packet, int length, int packetType,
                                        void* user);

/* The number of channels the board SDK opened (4 per board). */
ZKV_EXPORT int CAP_BeginCapture(int channels);
/* Has no effect. */
ZKV_EXPORT int CAP_EndCapture(void);
/* The channel is previewed in window (its live sound, CAP_SetAudioPreview, plays while it is).
 * 1, with the last error ERROR_INVALID_WINDOW_HANDLE, for a window that is neither NULL nor a
 * live one. */
ZKV_EXPORT int CAP_StartVideoPreview(int channel, HWND window);
/* The preview is over; its live sound stops. */
ZKV_EXPORT int CAP_StopVideoPreview(int channel);
/* ZKV_STREAM_TYPE: which packets of the channel are delivered. */
ZKV_EXPORT int CAP_SetStreamType(int channel, int type);
/* Starts the channel's stream with the stream header made from info (the 30-byte description);
 * the packets follow from the next key frame. -1 when memory runs out. */
ZKV_EXPORT int CAP_StartVideoCapture(int channel, const ZKV_STREAM_INFO* info);
ZKV_EXPORT int CAP_StopVideoCapture(int channel);
/* One capture record of the channel, called by the board's reader thread; 1 for a channel that
 * is not capturing. It reads the 160-byte fixed part and, when record_length lies between 160
 * and ZKV_CAPTURE_RECORD_MAX_LENGTH, record_length bytes in all; a record claiming more is
 * taken as its fixed part alone. Parts that do not fit inside the record are skipped. */
ZKV_EXPORT int CAP_OnCaptureNew(int channel, const ZKV_CAPTURE_RECORD* record);
/* The one callback of every channel's packets (fn NULL: none), from the next packet on. */
ZKV_EXPORT int CAP_RegisterStreamDirectReadCallback(StreamDirectReadCallback fn, void* user);
/* As ZKV_GetFramesStatistics (zkv/boardkit.h). */
ZKV_EXPORT int CAP_GetFramesStatistics(int channel, ZKV_FRAMES_STATISTICS* stats);
/* As ZKV_SetupMotionDetection, ZKV_StartMotionDetection, ZKV_StopMotionDetection and
 * ZKV_MotionAnalyzer (zkv/boardkit.h): regions in motion-grid units, at most 32. */
ZKV_EXPORT int CAP_SetupMotionDetection(int channel, const ZKV_MOTION_REGION* regions, int count);
ZKV_EXPORT int CAP_StartMotionDetection(int channel);
ZKV_EXPORT int CAP_StopMotionDetection(int channel);
ZKV_EXPORT int CAP_MotionAnalyzer(int channel, const ZKV_MOTION_BITMAP* bitmap, int reserved,
                                  int* hits);
/* The channel's live sound on (on non-zero) or off, while its preview runs. */
ZKV_EXPORT int CAP_SetAudioPreview(int channel, int32_t on);
/* A reader that hands in a whole read block of records brackets them with these two calls, on
 * its own thread: the delivery thread is then woken at most once for the block, at
 * CAP_EndCaptureBlock, instead of once per record. Blocks do not nest; both always return 0. */
ZKV_EXPORT int CAP_BeginCaptureBlock(void);
ZKV_EXPORT int CAP_EndCaptureBlock(void);
/* Has no effect: 0, or E_FAIL (0x80004005) for NULL. */
ZKV_EXPORT int OnCapture(const ZKV_CAPTURE_RECORD* record);

#ifdef __cplusplus
}
#endif

#endif /* ZKV_CAPTURE_H */
