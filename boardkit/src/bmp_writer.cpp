// BMP snapshots. The file is assembled in memory and written in one piece, so that a failure
// at any point leaves either the whole file or none.
#include "bmp_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>

#include "pixel_convert.h"
#include "win32/fileapi.h"
#include "win32/kernel.h"
#include "win32/strings.h"
#include "zkv/bytes.h"

namespace boardkit {

namespace {

constexpr std::uint64_t kMaxBmpFileBytes = 0xFFFFFFFF;

// The file's size for a W x H picture, or 0 when the size is refused.
std::size_t BmpFileBytes(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const std::uint64_t total = kBmpHeaderBytes + static_cast<std::uint64_t>(BmpRowBytes(width)) *
                                                      static_cast<std::uint64_t>(height);
    if (total > kMaxBmpFileBytes) return 0;
    return static_cast<std::size_t>(total);
}

// A file buffer with its headers filled in and its rows zeroed (so the padding is zero).
std::vector<BYTE> NewBmpFile(int width, int height, std::size_t file_bytes) {
    std::vector<BYTE> file(file_bytes, 0);
    const BITMAPFILEHEADER file_header = platform::BitmapFileHeader(
        static_cast<DWORD>(file_bytes), static_cast<DWORD>(kBmpHeaderBytes));
    const BITMAPINFOHEADER info{sizeof(BITMAPINFOHEADER),
                                width,
                                height,
                                1,
                                24,
                                BI_RGB,
                                static_cast<DWORD>(file_bytes - kBmpHeaderBytes),
                                0,
                                0,
                                0,
                                0};
    zkv::StoreRecord(file.data(), file_header);
    zkv::StoreRecord(file.data() + sizeof file_header, info);
    return file;
}

// The file name widened to UTF-16, or an error when it is empty, does not fit or does not
// convert back to the same bytes (a name the code page cannot express would name another file).
HRESULT WidenSnapshotName(const char* fileName, std::u16string& wide) {
    const std::string_view narrow(fileName);
    if (narrow.empty()) return E_INVALIDARG;
    wide = platform::Utf8ToUtf16(narrow);
    if (wide.size() >= kSnapshotNameUnits) return E_INVALIDARG;
    if (platform::Utf16ToUtf8(wide) != narrow) return E_INVALIDARG;
    return S_OK;
}

HRESULT WriteSnapshot(const char* fileName, const std::vector<BYTE>& file) {
    std::u16string path;
    const HRESULT hr = WidenSnapshotName(fileName, path);
    if (FAILED(hr)) return hr;
    return WriteWholeFile(path, file) ? S_OK : E_FAIL;
}

}  // namespace

std::size_t BmpRowBytes(int width) {
    if (width <= 0) return 0;
    return (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
}

std::vector<BYTE> BuildBmpFile(const BYTE* rgb, int width, int height) {
    const std::size_t file_bytes = BmpFileBytes(width, height);
    if (!rgb || file_bytes == 0 || Rgb24PictureBytes(width, height) == 0) return {};
    std::vector<BYTE> file = NewBmpFile(width, height, file_bytes);
    const std::size_t row_bytes = BmpRowBytes(width);
    const std::size_t pixel_bytes = static_cast<std::size_t>(width) * 3;
    BYTE* out = file.data() + kBmpHeaderBytes;
    for (std::size_t row = static_cast<std::size_t>(height); row-- > 0; out += row_bytes)
        std::memcpy(out, rgb + row * pixel_bytes, pixel_bytes);
    return file;
}

HRESULT SaveRGB24AsBmp(const char* fileName, const BYTE* rgb, int width, int height) {
    if (!fileName || !rgb) return E_POINTER;
    if (BmpFileBytes(width, height) == 0 || Rgb24PictureBytes(width, height) == 0)
        return E_INVALIDARG;
    std::vector<BYTE> file;
    try {
        file = BuildBmpFile(rgb, width, height);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return WriteSnapshot(fileName, file);
}

HRESULT SaveUYVYAsBmp(const char* fileName, const BYTE* uyvy, int width, int height) {
    if (!fileName || !uyvy) return E_POINTER;
    const std::size_t file_bytes = BmpFileBytes(width, height);
    if (file_bytes == 0 || UyvyPictureBytes(width, height) == 0) return E_INVALIDARG;
    std::vector<BYTE> file;
    try {
        file = NewBmpFile(width, height, file_bytes);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Each UYVY row is converted straight into its place in the file, bottom row first.
    const std::size_t row_bytes = BmpRowBytes(width);
    const std::size_t uyvy_row_bytes = static_cast<std::size_t>(width) * 2;
    BYTE* out = file.data() + kBmpHeaderBytes;
    for (std::size_t row = static_cast<std::size_t>(height); row-- > 0; out += row_bytes)
        ConvertUYVYToRGB24(width, 1, out, uyvy + row * uyvy_row_bytes);
    return WriteSnapshot(fileName, file);
}

bool WriteWholeFile(const std::u16string& path, std::span<const BYTE> bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD wrote = 0;
        written = WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) && wrote == chunk;
        done += wrote;
    }
    const bool closed = CloseHandle(file) != FALSE;
    if (written && closed) return true;
    // Only a regular file is ours to remove; a device such as a full disk's stand-in stays.
    const std::filesystem::path narrow = platform::Utf16ToUtf8(path);
    std::error_code ignored;
    if (std::filesystem::is_regular_file(narrow, ignored)) std::filesystem::remove(narrow, ignored);
    return false;
}

}  // namespace boardkit
