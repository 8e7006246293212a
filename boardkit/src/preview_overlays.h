// The privacy masks and virtual-area outlines a board channel's raw preview draws over the
// picture: the mask rectangles as the DSP has them (aligned, in its 704-wide coordinates), their
// filled quads at half those coordinates and how many are active, and the closed outlines of up
// to five virtual areas, which exist only on the preview. Plain values in preview coordinates
// (pixels of the preview picture); the channel owns one and holds its preview lock around the
// changes a running preview could see, and the drawing reads it under that lock.
#pragma once

#include <cstdint>

#include "win32/types.h"

namespace boardkit {

// A vertex of the preview overlays (XYZRHW | DIFFUSE).
struct PREVIEW_VERTEX {
    float x, y, z, rhw;
    std::uint32_t colour;
};
static_assert(sizeof(PREVIEW_VERTEX) == 20, "PREVIEW_VERTEX is 20 bytes");

inline constexpr std::uint32_t kOverlayColour = 0xFFC1CC0Cu;
inline constexpr std::uint32_t kSelectedAreaColour = 0xFFFAFAFAu;
inline constexpr std::uint32_t kAreaColour = 0xFFFF0A0Au;
inline constexpr int kMaxOverlays = 5;  // masks and virtual areas each

struct PreviewOverlays {
    PREVIEW_VERTEX m_MaskQuads[kMaxOverlays][4] = {};
    PREVIEW_VERTEX m_AreaOutlines[kMaxOverlays][5] = {};
    int m_nMaskCount = 0;  // active masks, 0 to 5
    int m_nAreaCount = 0;  // virtual areas, at most 5 (a count of 0 or less draws none)
    RECT m_MaskRects[kMaxOverlays] = {};

    // The channel's reset: no mask, no area, the rectangles zeroed, every quad and outline
    // vertex at 0 with z 0, rhw 1 and the overlay colour.
    void Reset();
    // The first `count` mask rectangles are active: their quads follow them, halved.
    void ShowMasks(int count);
    // No mask is active and the rectangles are zeroed.
    void ClearMasks();
    // Outlines at half the coordinates of up to five rectangles (truncating, no alignment), in
    // the selected area's colour or the plain one. Gives the number of outlines made (0 for no
    // rectangles or a count of 0 or less, which a non-NULL `rects` keeps as the area count).
    int SetAreas(const RECT* rects, int count, int selected);
};

// Number of overlays a count stands for, 0 to 5.
int OverlayCount(int count);

}  // namespace boardkit
