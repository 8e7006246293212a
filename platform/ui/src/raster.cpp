// Drawing into a surface view: rectangles, lines, antialiased discs and strokes, and text from
// a font face's glyph coverage, always clipped to the canvas's area.
#include <algorithm>
#include <cmath>

#include "ui_internal.h"

namespace platform::ui::detail {

// When the rectangles don't meet, right and bottom are pulled back to left and top, so the result
// is empty but never inverted. For example, {0,0,10,10} and {20,0,30,10} give {20,0,20,10}.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Zero or negative width or height counts as empty; Contains then matches no point.
bool IsEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// An empty side is ignored, so a union into an empty update area just takes the new rectangle.
// Otherwise the result is the bounding box, and any gap between the two becomes part of it.
RECT Union(const RECT& a, const RECT& b) {
    if (IsEmpty(a)) return b;
    if (IsEmpty(b)) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// The right and bottom edges are exclusive.
bool Contains(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

RECT Offset(RECT r, int dx, int dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Negative amounts shrink the rectangle; the edit control uses -1 to clip one pixel in from its
// edges.
RECT Inflate(RECT r, int dx, int dy) {
    return RECT{r.left - dx, r.top - dy, r.right + dx, r.bottom + dy};
}

namespace {

// Mixes the low three bytes separately, weighted by alpha out of 255 and rounded to nearest; a
// partial blend leaves the top byte 0. For example, under 0 and over 0xFF at alpha 128 give
// (255*128 + 127) / 255 = 128.
std::uint32_t Blend(std::uint32_t under, std::uint32_t over, int alpha) {
    if (alpha >= 255) return over;
    if (alpha <= 0) return under;
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int a = static_cast<int>((under >> shift) & 0xFF);
        const int b = static_cast<int>((over >> shift) & 0xFF);
        out |= static_cast<std::uint32_t>((a * (255 - alpha) + b * alpha + 127) / 255) << shift;
    }
    return out;
}

void Plot(const Canvas& c, int x, int y, std::uint32_t color, int alpha) {
    if (!Contains(c.clip, x, y)) return;
    // Pitch counts 32-bit pixels, not bytes, because it indexes the uint32 array directly.
    std::uint32_t& p = c.pixels[static_cast<std::ptrdiff_t>(y) * c.pitch + x];
    p = Blend(p, color, alpha);
}

// Fills the pixels of `box` by coverage(x + 0.5, y + 0.5), a value from 0 to 1.
template <typename Coverage>
void Shade(const Canvas& c, RECT box, std::uint32_t color, Coverage coverage) {
    // Clips the box first, so coverage is computed only for visible pixels.
    box = Intersect(box, c.clip);
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) {
            const double a = coverage(x + 0.5, y + 0.5);
            // Full coverage becomes alpha 255, which Blend writes straight through.
            if (a > 0) Plot(c, x, y, color, static_cast<int>(std::lround(a * 255)));
        }
}

}  // namespace

// An opaque fill with no blending. Empty or off-canvas rectangles write nothing.
void FillRect(const Canvas& c, const RECT& r, std::uint32_t color) {
    const RECT box = Intersect(r, c.clip);
    for (int y = box.top; y < box.bottom; ++y)
        std::fill_n(c.pixels + static_cast<std::ptrdiff_t>(y) * c.pitch + box.left,
                    box.right - box.left, color);
}

void HLine(const Canvas& c, int x0, int x1, int y, std::uint32_t color) {
    FillRect(c, RECT{x0, y, x1, y + 1}, color);
}

// Four one-pixel edges lying inside r. Corners are written twice, which makes no difference to an
// opaque fill.
void FrameRect(const Canvas& c, const RECT& r, std::uint32_t color) {
    if (IsEmpty(r)) return;
    FillRect(c, RECT{r.left, r.top, r.right, r.top + 1}, color);
    FillRect(c, RECT{r.left, r.bottom - 1, r.right, r.bottom}, color);
    FillRect(c, RECT{r.left, r.top, r.left + 1, r.bottom}, color);
    FillRect(c, RECT{r.right - 1, r.top, r.right, r.bottom}, color);
}

// Every second pixel along each edge, starting at the corners. Each goes through Plot, so the
// frame is clipped pixel by pixel.
void DottedFrame(const Canvas& c, const RECT& r, std::uint32_t color) {
    for (int x = r.left; x < r.right; x += 2) {
        Plot(c, x, r.top, color, 255);
        Plot(c, x, r.bottom - 1, color, 255);
    }
    for (int y = r.top; y < r.bottom; y += 2) {
        Plot(c, r.left, y, color, 255);
        Plot(c, r.right - 1, y, color, 255);
    }
}

// Draws a disc in the d-sized square at (x, y). Coverage ramps over one pixel at the rim: a pixel
// centre exactly on the radius gets 0.5, and one half a pixel inside gets 1.
void FillDisc(const Canvas& c, double x, double y, double d, std::uint32_t color) {
    const double cx = x + d / 2, cy = y + d / 2, radius = d / 2;
    const RECT box{static_cast<LONG>(std::floor(x)), static_cast<LONG>(std::floor(y)),
                   static_cast<LONG>(std::ceil(x + d)), static_cast<LONG>(std::ceil(y + d))};
    Shade(c, box, color, [&](double px, double py) {
        const double distance = std::hypot(px - cx, py - cy);
        return std::clamp(radius - distance + 0.5, 0.0, 1.0);
    });
}

// Draws a segment with round ends. Each pixel's coverage comes from its distance to the nearest
// point on the segment, found by projecting onto the segment and clamping t to 0..1. The box is
// padded by half the width plus one pixel to hold the soft rim.
void Stroke(const Canvas& c, double x0, double y0, double x1, double y1, double width,
            std::uint32_t color) {
    const double half = width / 2;
    const RECT box{static_cast<LONG>(std::floor(std::min(x0, x1) - half - 1)),
                   static_cast<LONG>(std::floor(std::min(y0, y1) - half - 1)),
                   static_cast<LONG>(std::ceil(std::max(x0, x1) + half + 1)),
                   static_cast<LONG>(std::ceil(std::max(y0, y1) + half + 1))};
    const double dx = x1 - x0, dy = y1 - y0;
    const double length2 = dx * dx + dy * dy;
    Shade(c, box, color, [&](double px, double py) {
        // A zero-length segment measures every pixel from (x0, y0), giving a round dot as wide as
        // the stroke.
        double t = length2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / length2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double distance = std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
        return std::clamp(half - distance + 0.5, 0.0, 1.0);
    });
}

// Fills without antialiasing. A pixel centre is inside when all three edge functions share a sign,
// so either winding order works and points on an edge count as inside. The +1 on the box is needed
// because right and bottom are exclusive.
void FillTriangle(const Canvas& c, POINT a, POINT b, POINT p, std::uint32_t color) {
    auto edge = [](POINT u, POINT v, double x, double y) {
        return (v.x - u.x) * (y - u.y) - (v.y - u.y) * (x - u.x);
    };
    const RECT box{std::min({a.x, b.x, p.x}), std::min({a.y, b.y, p.y}),
                   std::max({a.x, b.x, p.x}) + 1, std::max({a.y, b.y, p.y}) + 1};
    Shade(c, box, color, [&](double x, double y) {
        const double e0 = edge(a, b, x, y), e1 = edge(b, p, x, y), e2 = edge(p, a, x, y);
        return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0) ? 1.0 : 0.0;
    });
}

// Decodes UTF-16 to code points, with the length clamped to the int range. When prefix is set, &&
// gives one literal & and a lone & marks the next character as the mnemonic, and is itself
// dropped. For example, "Save && E&xit" gives "Save & Exit" with mnemonic 8.
Label ParseLabel(std::u16string_view text, bool prefix) {
    Label label;
    const std::u32string decoded =
        DecodeUtf16(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 0x7FFFFFFF)));
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (prefix && decoded[i] == U'&') {
            if (i + 1 < decoded.size() && decoded[i + 1] == U'&') {
                label.text.push_back(U'&');
                ++i;
                continue;
            }
            // A trailing & marks nothing. Any & after the first mnemonic is dropped without
            // marking.
            if (i + 1 < decoded.size() && label.mnemonic < 0)
                label.mnemonic = static_cast<int>(label.text.size());
            continue;
        }
        label.text.push_back(decoded[i]);
    }
    return label;
}

int TextWidth(FontObject& font, std::u32string_view text) {
    // Measures under the face's mutex, as drawing and wrapping do, so one face can be shared
    // across threads.
    std::lock_guard lock(font.face().mutex());
    return font.face().Width(text);
}

// Draws each glyph's coverage bitmap relative to a baseline one ascent below y, advancing the pen
// by the glyph's advance. The optional background fills the measured text box first, and the
// return value is that width.
int DrawTextLine(const Canvas& c, FontObject& font, int x, int y, const Label& label,
                 std::uint32_t color, std::optional<std::uint32_t> background) {
    FontFace& face = font.face();
    std::lock_guard lock(face.mutex());
    const int width = face.Width(label.text);
    if (background) FillRect(c, RECT{x, y, x + width, y + face.cell()}, *background);
    const int baseline = y + face.ascent();
    int pen = x;
    for (std::size_t i = 0; i < label.text.size(); ++i) {
        const Glyph& glyph = face.GlyphOf(label.text[i]);
        for (int gy = 0; gy < glyph.rows; ++gy)
            for (int gx = 0; gx < glyph.width; ++gx) {
                const int alpha = glyph.coverage[static_cast<std::size_t>(gy) * glyph.width + gx];
                if (alpha) Plot(c, pen + glyph.left + gx, baseline - glyph.top + gy, color, alpha);
            }
        // Underlines one pixel below the baseline across the glyph's advance: only the mnemonic
        // glyph, or every glyph when the font is underlined.
        if (static_cast<int>(i) == label.mnemonic || font.underline())
            HLine(c, pen, pen + glyph.advance, baseline + 1, color);
        pen += glyph.advance;
    }
    return width;
}

// Wraps greedily. Each step takes leading spaces plus the next word, and starts a new line when
// the current line is non-empty and would grow past width. At least one line is always returned;
// \n forces a break, \r is dropped, and a word wider than width stays whole on its own line. The
// mnemonic index is carried over to whichever line holds its character.
std::vector<Label> WrapText(FontObject& font, const Label& label, int width) {
    std::vector<Label> lines(1);
    std::lock_guard lock(font.face().mutex());
    FontFace& face = font.face();
    std::size_t i = 0;
    const std::u32string& text = label.text;
    auto append = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            if (static_cast<int>(k) == label.mnemonic)
                lines.back().mnemonic = static_cast<int>(lines.back().text.size());
            lines.back().text.push_back(text[k]);
        }
    };
    while (i < text.size()) {
        if (text[i] == U'\n') {
            lines.emplace_back();
            ++i;
            continue;
        }
        if (text[i] == U'\r') {
            ++i;
            continue;
        }
        // The next word and the spaces before it.
        std::size_t end = i;
        while (end < text.size() && text[end] == U' ') ++end;
        while (end < text.size() && text[end] != U' ' && text[end] != U'\n') ++end;
        std::u32string candidate = lines.back().text + text.substr(i, end - i);
        // The whole line so far is measured again at each step, so kerning or other width effects
        // across words are counted.
        if (!lines.back().text.empty() && face.Width(candidate) > width) {
            lines.emplace_back();
            while (i < end && text[i] == U' ') ++i;  // a broken line starts with the word
        }
        append(i, end);
        i = end;
    }
    return lines;
}

}  // namespace platform::ui::detail
