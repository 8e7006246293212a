/* The packet stream of one channel: a stream header block (ZKV_FILE_HEADER, optionally behind a
 * 40-byte ZKV_FILE_PREFIX), then packets back to back, each a ZKV_FRAME_HEADER and its payload.
 * Every record is little-endian and packed; read and write them with memcpy, never through a
 * cast pointer into a byte buffer. Usable from C and C++. */
#ifndef ZKV_PACKET_STREAM_H
#define ZKV_PACKET_STREAM_H

#include <stdint.h>

#include "zkv/export.h"

#define ZKV_FRAME_MAGIC 0x00004720u
#define ZKV_FILE_MAGIC "VEXA"
#define ZKV_FILE_MAGIC_SIZE 4
#define ZKV_FILE_VERSION 907u
#define ZKV_FILE_HEADER_SIZE 78
#define ZKV_FILE_PREFIX_SIZE 40
#define ZKV_FILE_HEAD_WITH_PREFIX_SIZE 118
#define ZKV_FRAME_HEADER_SIZE 48
#define ZKV_MOTION_BITMAP_SIZE 72
#define ZKV_MOTION_COLUMNS 22
#define ZKV_MOTION_ROWS 18
#define ZKV_FOURCC_H264 0x34363248u /* "H264" */

/* ZKV_FRAME_TYPE: a packet's frame_type and the type argument of the stream callback. A playable
 * recording file holds one channel's packets of types 128 (first), 1, 2, 4 and 8, back to back. */
typedef enum ZKV_FRAME_TYPE {
    ZKV_FRAME_TYPE_UNKNOWN = 0, /* other video: not delivered */
    ZKV_FRAME_TYPE_I = 1,       /* a key frame: ZKV_FRAME_HEADER and H.264 */
    ZKV_FRAME_TYPE_P = 2,       /* ZKV_FRAME_HEADER and H.264 */
    ZKV_FRAME_TYPE_B = 4,       /* ZKV_FRAME_HEADER and H.264 */
    ZKV_FRAME_TYPE_AUDIO = 8,   /* ZKV_FRAME_HEADER and 24 kbit/s G.726 ADPCM, 3000 bytes/s */
    /* A bare 72-byte ZKV_MOTION_BITMAP without a frame header (while motion detection is on);
     * not part of a recording file. */
    ZKV_FRAME_TYPE_MOTION = 16,
    ZKV_FRAME_TYPE_FILE_HEADER = 128 /* the 78-byte ZKV_FILE_HEADER that opens a stream */
} ZKV_FRAME_TYPE;

/* ZKV_STREAM_TYPE: which parts of the encoded stream a channel carries. */
typedef enum ZKV_STREAM_TYPE {
    ZKV_STREAM_TYPE_VIDEO = 1,
    ZKV_STREAM_TYPE_AUDIO = 2,
    ZKV_STREAM_TYPE_BOTH = 3
} ZKV_STREAM_TYPE;

#pragma pack(push, 1)

/* The description of one channel's stream (30 bytes). */
typedef struct ZKV_STREAM_INFO {
    uint32_t width;             /* picture width in pixels */
    uint32_t height;            /* picture height in lines */
    uint16_t bit_count;         /* bits per pixel of the decoded picture */
    uint32_t compression;       /* FourCC of the video coding */
    uint32_t bit_rate;          /* video bits per second */
    uint32_t avg_bytes_per_sec; /* audio bytes per second */
    uint32_t samples_per_sec;   /* audio rate word (not the PCM rate) */
    uint16_t channels;          /* audio channels */
    uint16_t bits_per_sample;   /* bits of the decoded audio sample */
} ZKV_STREAM_INFO;

/* The stream header block (78 bytes). */
typedef struct ZKV_FILE_HEADER {
    char magic[4];        /* "VEXA" */
    uint32_t version;     /* 907 when written; not checked by readers */
    uint32_t has_video;   /* 1 when the stream carries video packets */
    uint32_t has_audio;   /* 1 when the stream carries audio packets */
    ZKV_STREAM_INFO info; /* the stream's description */
    uint8_t reserved[32]; /* written as zero; not read */
} ZKV_FILE_HEADER;

/* An optional block in front of a ZKV_FILE_HEADER (40 bytes), skipped by readers. */
typedef struct ZKV_FILE_PREFIX {
    uint8_t bytes[40];
} ZKV_FILE_PREFIX;

/* The header in front of every video and audio payload (48 bytes). */
typedef struct ZKV_FRAME_HEADER {
    uint32_t magic;          /* ZKV_FRAME_MAGIC */
    uint64_t key_offset;     /* bytes back to the start of the governing key-frame packet */
    uint32_t frame_type;     /* a ZKV_FRAME_TYPE value */
    uint64_t timestamp;      /* presentation time, 100-ns units */
    uint64_t record_number;  /* number of the source record */
    uint64_t sequence;       /* packet number within the channel */
    uint32_t payload_length; /* payload bytes behind the header */
    uint16_t width;          /* picture width (video), 0 for audio */
    uint16_t height;         /* picture height (video), 0 for audio */
} ZKV_FRAME_HEADER;

/* A motion block (72 bytes): bit n (0..21) of row m (0..17) is set when the board saw motion in
 * cell (n, m) of the 22 x 18 grid. */
typedef struct ZKV_MOTION_BITMAP {
    uint32_t rows[18];
} ZKV_MOTION_BITMAP;

#pragma pack(pop)

ZKV_STATIC_ASSERT(sizeof(ZKV_STREAM_INFO) == 30, "ZKV_STREAM_INFO is 30 bytes");
ZKV_STATIC_ASSERT(sizeof(ZKV_FILE_HEADER) == ZKV_FILE_HEADER_SIZE, "ZKV_FILE_HEADER is 78 bytes");
ZKV_STATIC_ASSERT(sizeof(ZKV_FILE_PREFIX) == ZKV_FILE_PREFIX_SIZE, "ZKV_FILE_PREFIX is 40 bytes");
ZKV_STATIC_ASSERT(sizeof(ZKV_FRAME_HEADER) == ZKV_FRAME_HEADER_SIZE,
                  "ZKV_FRAME_HEADER is 48 bytes");
ZKV_STATIC_ASSERT(sizeof(ZKV_MOTION_BITMAP) == ZKV_MOTION_BITMAP_SIZE,
                  "ZKV_MOTION_BITMAP is 72 bytes");

#endif /* ZKV_PACKET_STREAM_H */
