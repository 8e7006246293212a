// The privacy masks and virtual-area outlines of a board channel's raw preview.
#include "preview_overlays.h"

#include <algorithm>

namespace boardkit {

namespace {

// Sets each of the `count` vertices to position (0, 0), z 0 and rhw 1 in `colour`; it is called
// with 4 for a mask quad and 5 for an area outline.
void ResetVertices(PREVIEW_VERTEX* vertices, int count, std::uint32_t colour) {
    for (int i = 0; i < count; ++i) vertices[i] = PREVIEW_VERTEX{0.0f, 0.0f, 0.0f, 1.0f, colour};
}

}  // namespace

// Clamps to 0 to kMaxOverlays: 7 gives 5 and -2 gives 0. Draw uses this so that a negative or too
// large count never indexes past the five buffers.
int OverlayCount(int count) {
    return std::clamp(count, 0, kMaxOverlays);
}

void PreviewOverlays::Reset() {
    for (RECT& rect : m_MaskRects) rect = RECT{};
    m_nMaskCount = 0;
    m_nAreaCount = 0;
    for (auto& quad : m_MaskQuads) ResetVertices(quad, 4, kOverlayColour);
    for (auto& outline : m_AreaOutlines) ResetVertices(outline, 5, kOverlayColour);
}

// `count` indexes the five-element arrays without a check, so the caller keeps it between 0 and
// kMaxOverlays. Only x and y change; the colour and rhw stay as Reset left them.
void PreviewOverlays::ShowMasks(int count) {
    for (int k = 0; k < count; ++k) {
        const RECT& r = m_MaskRects[k];
        // The halving is integer division before the conversion: a left of 705 becomes 352.0, not
        // 352.5.
        const float left = static_cast<float>(r.left / 2), top = static_cast<float>(r.top / 2);
        const float right = static_cast<float>(r.right / 2);
        const float bottom = static_cast<float>(r.bottom / 2);
        PREVIEW_VERTEX* quad = m_MaskQuads[k];
        const float corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
        for (int v = 0; v < 4; ++v) {
            quad[v].x = corners[v][0];
            quad[v].y = corners[v][1];
        }
    }
    m_nMaskCount = count;
}

// The quads keep their old corners; with the count at 0 none of them is drawn.
void PreviewOverlays::ClearMasks() {
    m_nMaskCount = 0;
    for (RECT& r : m_MaskRects) r = RECT{};
}

int PreviewOverlays::SetAreas(const RECT* rects, int count, int selected) {
    m_nAreaCount = 0;
    // A count of 7 gives n = 5. A count of -3 with non-NULL `rects` leaves -3 as the area count,
    // which OverlayCount turns into none drawn.
    const int n = std::min(count, kMaxOverlays);
    if (n <= 0 || !rects) {
        m_nAreaCount = rects ? n : 0;
        return 0;
    }
    for (int k = 0; k < n; ++k) {
        const RECT r = rects[k];
        const float left = static_cast<float>(r.left / 2), top = static_cast<float>(r.top / 2);
        const float right = static_cast<float>(r.right / 2);
        const float bottom = static_cast<float>(r.bottom / 2);
        // A `selected` outside 0 to n - 1 highlights no outline.
        const std::uint32_t colour = k == selected ? kSelectedAreaColour : kAreaColour;
        PREVIEW_VERTEX* outline = m_AreaOutlines[k];
        // The fifth vertex repeats the first, so the four-segment line strip closes the rectangle.
        outline[0] = {left, top, 0.0f, 1.0f, colour};
        outline[1] = {right, top, 0.0f, 1.0f, colour};
        outline[2] = {right, bottom, 0.0f, 1.0f, colour};
        outline[3] = {left, bottom, 0.0f, 1.0f, colour};
        outline[4] = {left, top, 0.0f, 1.0f, colour};
    }
    m_nAreaCount = n;
    return n;
}

}  // namespace boardkit
