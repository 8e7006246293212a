/* The DSP firmware images of the simulated card: what the kit ships in its "firmware" folder and
 * what the simulated board accepts as an image. An image is a 16-byte header (magic "ZKFW", the
 * DSP address it loads at, the payload length, the payload's FNV-1a checksum) and the payload;
 * a loader may pad it with zeros to a multiple of 4 bytes. Usable from C and C++. */
#ifndef ZKV_DSP_FIRMWARE_H
#define ZKV_DSP_FIRMWARE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define ZKV_DSP_IMAGE_MAGIC 0x57464B5Au /* "ZKFW" */
#define ZKV_DSP_IMAGE_HEADER_SIZE 16u

#pragma pack(push, 1)
typedef struct ZKV_DSP_IMAGE_HEADER {
    uint32_t magic;          /* ZKV_DSP_IMAGE_MAGIC */
    uint32_t load_address;   /* the DSP address the image belongs at */
    uint32_t payload_length; /* bytes behind the header */
    uint32_t checksum;       /* zkv_dsp_image_checksum of the payload */
} ZKV_DSP_IMAGE_HEADER;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(ZKV_DSP_IMAGE_HEADER) == ZKV_DSP_IMAGE_HEADER_SIZE, "16-byte header");
#else
_Static_assert(sizeof(ZKV_DSP_IMAGE_HEADER) == ZKV_DSP_IMAGE_HEADER_SIZE, "16-byte header");
#endif

/* 32-bit FNV-1a. */
static inline uint32_t zkv_dsp_image_checksum(const uint8_t* data, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        hash ^= data[i];
        hash *= 16777619u;
    }
    return hash;
}

/* Whether `length` bytes written at `address` are a whole image that belongs there: the header,
 * the payload with its checksum, and at most 3 zero bytes of padding behind it. */
static inline int zkv_dsp_image_valid(const uint8_t* data, size_t length, uint32_t address) {
    ZKV_DSP_IMAGE_HEADER header;
    size_t end;
    size_t i;
    if (!data || length < ZKV_DSP_IMAGE_HEADER_SIZE) return 0;
    memcpy(&header, data, sizeof header);
    if (header.magic != ZKV_DSP_IMAGE_MAGIC || header.load_address != address) return 0;
    if (header.payload_length > length - ZKV_DSP_IMAGE_HEADER_SIZE) return 0;
    end = ZKV_DSP_IMAGE_HEADER_SIZE + (size_t)header.payload_length;
    if (length - end > 3) return 0;
    for (i = end; i < length; ++i)
        if (data[i] != 0) return 0;
    return zkv_dsp_image_checksum(data + ZKV_DSP_IMAGE_HEADER_SIZE, header.payload_length) ==
           header.checksum;
}

#endif /* ZKV_DSP_FIRMWARE_H */
