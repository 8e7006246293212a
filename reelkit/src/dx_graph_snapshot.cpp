// The current picture of a graph as a BMP file image: a 14-byte file header, then the DIB that
// the video renderer hands out, unchanged. The image is sized for a 32-bit picture of the
// native video size; a DIB whose own header describes another size is refused, so nothing is
// ever read past its end.
#include <cstring>

#include "dx_graph.h"
#include "win32/mmformats.h"
#include "zkv/bytes.h"

namespace reelkit {

namespace {

constexpr std::uint64_t kFileHeaderBytes = sizeof(BITMAPFILEHEADER);
constexpr std::uint64_t kInfoHeaderBytes = sizeof(BITMAPINFOHEADER);
// No picture of the card comes near this; a larger size is a renderer's mistake.
constexpr std::uint64_t kMaxImageBytes = 256ull << 20;

// Colour-table entries of a DIB of `bits` per pixel.
std::uint64_t Colours(WORD bits) {
    return bits <= 8 ? (1ull << bits) : 0;
}

// The bytes a DIB occupies by its own header: header, colour table, pixel rows.
std::uint64_t DibBytes(const BITMAPINFOHEADER& header) {
    const std::uint64_t width = header.biWidth < 0 ? 0 : static_cast<std::uint64_t>(header.biWidth);
    const std::int64_t rows = header.biHeight;
    const std::uint64_t height = static_cast<std::uint64_t>(rows < 0 ? -rows : rows);
    const std::uint64_t stride = (width * header.biBitCount + 31) / 32 * 4;
    return header.biSize + Colours(header.biBitCount) * 4 + stride * height;
}

}  // namespace

bool CDXGraph::GetBitmap(BYTE* buffer, DWORD bufferSize, DWORD* imageSize) {
    if (!buffer || !imageSize) return false;
    const ComPtr<IVMRWindowlessControl> windowless = Take(m_pWindowless);
    if (!windowless) return false;
    BYTE* dib = nullptr;
    if (windowless->GetCurrentImage(&dib) != S_OK || !dib) {
        CoTaskMemFree(dib);
        return false;
    }
    LONG width = 0, height = 0;
    windowless->GetNativeVideoSize(&width, &height, nullptr, nullptr);
    const std::uint64_t w = width < 0 ? 0 : static_cast<std::uint64_t>(width);
    const std::uint64_t h = height < 0 ? 0 : static_cast<std::uint64_t>(height);
    const std::uint64_t dib_size = kInfoHeaderBytes + w * h * 4;
    const std::uint64_t image_size = kFileHeaderBytes + dib_size;
    BITMAPINFOHEADER header{};
    std::memcpy(&header, dib, sizeof header);
    // The copy follows the formula only where the DIB's own header agrees with it.
    if (image_size > kMaxImageBytes || header.biSize != kInfoHeaderBytes ||
        DibBytes(header) != dib_size) {
        CoTaskMemFree(dib);
        return false;
    }
    bool written = false;
    if (bufferSize >= image_size) {
        zkv::StoreRecord(
            buffer, platform::BitmapFileHeader(static_cast<DWORD>(image_size),
                                               static_cast<DWORD>(kFileHeaderBytes + header.biSize +
                                                                  4 * Colours(header.biBitCount))));
        std::memcpy(buffer + kFileHeaderBytes, dib, static_cast<std::size_t>(dib_size));
        written = true;
    }
    *imageSize = static_cast<DWORD>(image_size);
    CoTaskMemFree(dib);
    return written;
}

}  // namespace reelkit
