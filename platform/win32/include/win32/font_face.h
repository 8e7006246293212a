// Glyphs for the platform's text drawing (the Direct3D font, the dialogs' GDI): a FreeType face
// at one pixel size with a cache of rendered glyphs, and the DejaVu file a font request maps to.
// A face is used under its own lock, so one face may serve several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// One rendered glyph: 8-bit coverage, `rows` rows of `width`, placed `left` right of the pen and
// `top` above the baseline.
struct Glyph {
    int advance = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> coverage;
};

class FontFace {
  public:
    FontFace();
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    // A positive height is the cell (ascent + descent) in pixels, a negative one the em, 0 gives
    // a 16-pixel cell; at most 1024. False when the file cannot be read as a font. With
    // `gdi_metrics`, an em-sized face takes its ascent and descent from the font's Windows
    // metrics, each rounded, as GDI measures a font's height (and so a dialog's base units).
    bool Open(const std::string& path, int height, bool gdi_metrics = false);

    std::mutex& mutex() { return mutex_; }
    int ascent() const { return ascent_; }
    int cell() const { return cell_; }
    // Lock held.
    const Glyph& GlyphOf(char32_t code);
    int Width(std::u32string_view line);

  private:
    struct Library;
    std::mutex mutex_;
    std::unique_ptr<Library> library_;
    int ascent_ = 0;
    int cell_ = 0;
    std::unordered_map<char32_t, Glyph> cache_;
};

// The DejaVu file for a request: DejaVu Sans, or DejaVu Sans Mono for fixed pitch, bold,
// oblique or both; in the folder ZKV_FONT_DIR names, else DejaVu's own folder.
std::string FontFile(bool bold, bool italic, bool fixed_pitch);

// UTF-16 to code points (pairs joined); `count` -1 reads to the terminating zero.
std::u32string DecodeUtf16(const char16_t* text, int count);

}  // namespace platform
