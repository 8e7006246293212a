// A 5 x 7 bitmap font for the pattern's channel number and the OSD text: ASCII 0x20 to 0x5F,
// lower case drawn as upper case, anything else as a blank. Pure data, any thread.
#ifndef CARDSIM_MEDIA_FONT5X7_H
#define CARDSIM_MEDIA_FONT5X7_H

#include <cstdint>

namespace cardsim::media {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
// Glyph cell with spacing: 6 x 8.
inline constexpr int kGlyphAdvance = 6;
inline constexpr int kGlyphLineHeight = 8;

// Five column bytes; bit r of column c is the pixel in row r (0 at the top).
const uint8_t* GlyphColumns(char c);

}  // namespace cardsim::media

#endif  // CARDSIM_MEDIA_FONT5X7_H
