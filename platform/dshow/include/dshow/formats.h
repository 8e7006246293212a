// Format blocks of media types: VIDEOINFOHEADER (FORMAT_VideoInfo, 88 bytes) and WAVEFORMATEX
// (FORMAT_WaveFormatEx, 18 bytes), with BITMAPINFOHEADER (40 bytes) inside the video one.
// A format block is read through VideoInfoOf / WaveFormatOf, which check its format type and
// its size first.
#pragma once

#include <cstddef>
#include <optional>

#include "dshow/guids.h"
#include "dshow/types.h"
#include "win32/mmformats.h"
#include "win32/types.h"

// Naturally aligned with no padding: the layout is the record's byte layout.
struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, dwBitRate) == 32 &&
              offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40 &&
              offsetof(VIDEOINFOHEADER, bmiHeader) == 48);
static_assert(sizeof(WAVEFORMATEX) == 18 && offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8 &&
              offsetof(WAVEFORMATEX, cbSize) == 16);

// The format block as a VIDEOINFOHEADER when the type's format type is FORMAT_VideoInfo and its
// block holds at least 88 bytes; NULL otherwise. Format blocks in media types live in task
// memory, which is aligned for the record.
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE* type);
VIDEOINFOHEADER* VideoInfoOf(AM_MEDIA_TYPE* type);
// As VideoInfoOf, for FORMAT_WaveFormatEx and 18 bytes.
const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE* type);
WAVEFORMATEX* WaveFormatOf(AM_MEDIA_TYPE* type);

// Copies of the checked records (no alignment assumed).
std::optional<VIDEOINFOHEADER> ReadVideoInfo(const AM_MEDIA_TYPE* type);
std::optional<WAVEFORMATEX> ReadWaveFormat(const AM_MEDIA_TYPE* type);

// Bytes of an uncompressed picture: rows of |biWidth| x biBitCount bits rounded up to 32 bits,
// times |biHeight|. 0 when a dimension is 0 or the size does not fit in a DWORD.
DWORD GetBitmapSize(const BITMAPINFOHEADER* header);
