// BMP snapshots: 24-bit bottom-up BMP files of RGB24 and UYVY pictures. The caller's thread
// writes the file; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "win32/mmformats.h"
#include "win32/types.h"

namespace boardkit {

// The file header and the information header, then the rows.
inline constexpr std::size_t kBmpHeaderBytes = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
// A snapshot file name, widened to UTF-16, must be shorter than this many units.
inline constexpr std::size_t kSnapshotNameUnits = 200;

// Bytes of one stored row: W x 3 rounded up to a multiple of 4; 0 for a non-positive width.
std::size_t BmpRowBytes(int width);

// The whole file of a W x H RGB24 picture (rows top-down, blue, green, red): the headers, then
// the rows bottom-up, each padded with zero bytes to BmpRowBytes. Empty when the size is
// refused (non-positive, or a file larger than 4 GiB - 1) or rgb is null.
std::vector<BYTE> BuildBmpFile(const BYTE* rgb, int width, int height);

// Writes `rgb` as a BMP file named `fileName` (narrow, in the ANSI code page), replacing any
// file of that name. S_OK; E_POINTER for a null argument; E_INVALIDARG for a refused size or a
// name that is empty, not valid in the code page, or of kSnapshotNameUnits units or more (never
// cut); E_FAIL when the file cannot be created or written (no partial file is left behind).
HRESULT SaveRGB24AsBmp(const char* fileName, const BYTE* rgb, int width, int height);

// The snapshot of a UYVY picture (W x H x 2 bytes, W even): converted to RGB24 and written as by
// SaveRGB24AsBmp, with the same results, and E_OUTOFMEMORY when the picture cannot be held.
HRESULT SaveUYVYAsBmp(const char* fileName, const BYTE* uyvy, int width, int height);

// The one place that writes files: creates or replaces `path`, writes `bytes`, closes. On any
// failure it returns false and removes the regular file it may have left.
bool WriteWholeFile(const std::u16string& path, std::span<const BYTE> bytes);

}  // namespace boardkit
