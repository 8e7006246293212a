// Multimedia format records shared by the sound and media areas: the wave format, the bitmap
// information and file headers and FourCC codes. The records lie in memory as their byte
// layouts.
#pragma once

#include "win32/types.h"

#ifndef MAKEFOURCC
#define MAKEFOURCC(a, b, c, d)                                                                    \
    (static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) | \
     (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) |                                           \
     (static_cast<DWORD>(static_cast<BYTE>(d)) << 24))
#endif

#define WAVE_FORMAT_PCM 1

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

// Naturally aligned: its layout has no padding.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14 &&
              offsetof(BITMAPINFOHEADER, biSizeImage) == 20);
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;

// The 14-byte head of a BMP file, in front of the bitmap information header.
#pragma pack(push, 1)
struct BITMAPFILEHEADER {
    WORD bfType;  // platform::kBitmapFileType
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;  // where the pixel rows start
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

namespace platform {
inline constexpr WORD kBitmapFileType = 0x4D42;  // "BM"

// The file header of a BMP file of `file_bytes` bytes whose pixel rows start at `bits_offset`.
inline constexpr BITMAPFILEHEADER BitmapFileHeader(DWORD file_bytes, DWORD bits_offset) {
    return BITMAPFILEHEADER{kBitmapFileType, file_bytes, 0, 0, bits_offset};
}
}  // namespace platform

#define BI_RGB 0u
#define BI_BITFIELDS 3u
