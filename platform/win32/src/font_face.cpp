// FreeType faces and the font files of the kit's text drawing.
#include "win32/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

constexpr const char* kDefaultFontDir = "/usr/share/fonts/truetype/dejavu";

}  // namespace

// Owns the FreeType library and its one face; the destructor frees the face before the library it
// came from.
struct FontFace::Library {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Library() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

FontFace::FontFace() = default;
FontFace::~FontFace() = default;

bool FontFace::Open(const std::string& path, int height, bool gdi_metrics) {
    // Each call builds a new Library, so a second Open releases the previous face and library.
    library_ = std::make_unique<Library>();
    if (FT_Init_FreeType(&library_->library) != 0) return false;
    if (FT_New_Face(library_->library, path.c_str(), 0, &library_->face) != 0) return false;
    FT_Face face = library_->face;
    FT_Size_RequestRec request{};
    // A positive height asks for that full cell height in pixels, a negative one for that em size,
    // and zero for a 16-pixel em; all are capped at 1024 pixels and given in 26.6 fixed point, so
    // -12 requests 768.
    request.type = height > 0 ? FT_SIZE_REQUEST_TYPE_REAL_DIM : FT_SIZE_REQUEST_TYPE_NOMINAL;
    const long pixels = height == 0 ? 16 : std::labs(static_cast<long>(height));
    request.height = std::min(pixels, 1024L) * 64;
    if (FT_Request_Size(face, &request) != 0) return false;
    // Rounds 26.6 values to whole pixels: an ascender of 800 becomes (800 + 32) >> 6 = 13.
    ascent_ = static_cast<int>((face->size->metrics.ascender + 32) >> 6);
    // FreeType's descender is negative, so ascender minus descender is the full line height.
    cell_ = height > 0
                ? static_cast<int>(std::min(pixels, 1024L))
                : static_cast<int>(
                      (face->size->metrics.ascender - face->size->metrics.descender + 32) >> 6);
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // Only for em-sized requests: the OS/2 win ascent and descent scaled to pixels replace
    // FreeType's, e.g. 16 pixels, 2048 units per em and a win ascent of 1901 give 14.85, rounded
    // to 15.
    if (gdi_metrics && height < 0 && os2 && face->units_per_EM > 0) {
        const double scale = static_cast<double>(std::min(pixels, 1024L)) / face->units_per_EM;
        ascent_ = static_cast<int>(os2->usWinAscent * scale + 0.5);
        cell_ = ascent_ + static_cast<int>(os2->usWinDescent * scale + 0.5);
    }
    return true;
}

// Each code point is loaded once; a failed load is cached too, as an empty glyph with zero
// advance.
const Glyph& FontFace::GlyphOf(char32_t code) {
    auto it = cache_.find(code);
    if (it != cache_.end()) return it->second;
    Glyph glyph;
    FT_Face face = library_ ? library_->face : nullptr;
    if (face && FT_Load_Char(face, code, FT_LOAD_RENDER) == 0) {
        const FT_GlyphSlot slot = face->glyph;
        glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        // Bitmaps in other pixel modes keep their advance but get no coverage.
        if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            glyph.left = slot->bitmap_left;
            glyph.top = slot->bitmap_top;
            glyph.width = static_cast<int>(slot->bitmap.width);
            glyph.rows = static_cast<int>(slot->bitmap.rows);
            glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
            // Rows are read by pitch, which can exceed the width, and packed into width * rows
            // bytes.
            for (int y = 0; y < glyph.rows; ++y)
                std::copy_n(
                    slot->bitmap.buffer + static_cast<std::ptrdiff_t>(y) * slot->bitmap.pitch,
                    glyph.width, glyph.coverage.data() + static_cast<std::size_t>(y) * glyph.width);
        }
    }
    return cache_.emplace(code, std::move(glyph)).first->second;
}

int FontFace::Width(std::u32string_view line) {
    int width = 0;
    for (char32_t code : line) width += GlyphOf(code).advance;
    return width;
}

std::string FontFile(bool bold, bool italic, bool fixed_pitch) {
    // A non-empty ZKV_FONT_DIR replaces the default folder.
    const char* dir = std::getenv("ZKV_FONT_DIR");
    std::string path = dir && *dir ? dir : kDefaultFontDir;
    std::string name = fixed_pitch ? "DejaVuSansMono" : "DejaVuSans";
    if (bold && italic)
        name += "-BoldOblique";
    else if (bold)
        name += "-Bold";
    else if (italic)
        name += "-Oblique";
    return path + "/" + name + ".ttf";
}

std::u32string DecodeUtf16(const char16_t* text, int count) {
    std::u32string out;
    if (!text) return out;
    std::size_t n = 0;
    // A negative count means the text ends at its first zero unit.
    if (count < 0) {
        while (text[n]) ++n;
    } else {
        n = static_cast<std::size_t>(count);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t unit = text[i];
        // A high surrogate followed by a low one forms one code point, e.g. D83D DE00 gives
        // 0x1F600; a lone surrogate is passed through unchanged.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                          (text[i + 1] - 0xDC00));
            ++i;
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

}  // namespace platform
