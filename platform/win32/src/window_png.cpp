// PNG pictures of window surfaces, written with libpng for a person to look at.
#include <png.h>

#include <vector>

#include "win32/window.h"

namespace platform {

bool SavePixelsPng(const std::uint32_t* pixels, int width, int height, int pitch,
                   const std::string& path) {
    // Pitch counts pixels, not bytes, because rows step through a uint32_t pointer. An empty
    // locked view, which LockView gives a width of 0, also ends here with false.
    if (!pixels || width <= 0 || height <= 0 || pitch < width) return false;
    std::vector<png_byte> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
        png_byte* out = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            // Red is taken from bits 16-23, green from 8-15 and blue from 0-7, and the top byte is
            // dropped, so 0x00FF8040 becomes the bytes FF 80 40.
            out[3 * x] = static_cast<png_byte>(row[x] >> 16);
            out[3 * x + 1] = static_cast<png_byte>(row[x] >> 8);
            out[3 * x + 2] = static_cast<png_byte>(row[x]);
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // The row stride is width * 3 because rgb is packed with no row padding, unlike the source
    // pitch.
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), width * 3, nullptr);
    png_image_free(&image);
    return ok != 0;
}

namespace {

bool SaveLocked(const SurfaceLock& surface, const std::string& path) {
    if (!surface) return false;
    return SavePixelsPng(surface.pixels(), surface.width(), surface.height(), surface.pitch(),
                         path);
}

}  // namespace

bool SaveWindowPng(HWND window, const std::string& path) {
    // The lock is a temporary that lives to the end of this statement, so the surface stays locked
    // until the file is written.
    return SaveLocked(LockWindowSurface(window), path);
}

bool SaveWholeWindowPng(HWND window, const std::string& path) {
    return SaveLocked(LockWholeWindowSurface(window), path);
}

}  // namespace platform
