// The channel preview: the preview thread that creates and releases a channel's Direct3D 9
// objects, and the drawing of raw UYVY or decoded 4:2:0 pictures (with the privacy masks,
// virtual-area outlines and OSD text over raw pictures) into the channel's window. The channel
// operations themselves are CChannel members (board_channel.h); this header adds the vertex
// formats, the OSD palette and the thread routine. The thread that has a picture (the board's
// primary thread in raw mode, the capture engine's delivery thread in decoded mode) only offers a
// copy of it; the preview thread draws the newest one and skips (and counts) the pictures it was
// too slow for, so a slow draw never holds up the reading or the delivery of encoded data. Each
// Direct3D device is created, drawn with and released on its channel's preview thread; the
// channel's preview lock keeps a draw made on another thread and the release apart.
#pragma once

#include <cstdint>

#include "board_channel.h"
#include "win32/types.h"

namespace boardkit {

// A vertex of the picture quad (XYZRHW | DIFFUSE | TEX1).
struct TEXTURED_VERTEX {
    float x, y, z, rhw;
    std::uint32_t colour;
    float u, v;
};
static_assert(sizeof(TEXTURED_VERTEX) == 28, "TEXTURED_VERTEX is 28 bytes");

inline constexpr DWORD kPreviewVertexFvf = 0x44;    // XYZRHW | DIFFUSE
inline constexpr DWORD kTexturedVertexFvf = 0x144;  // XYZRHW | DIFFUSE | TEX1
inline constexpr std::uint32_t kSelectedAreaColour = 0xFFFAFAFAu;
inline constexpr std::uint32_t kAreaColour = 0xFFFF0A0Au;
inline constexpr std::uint32_t kPictureVertexColour = 0xFFFFFFFFu;
inline constexpr int kMaxOverlays = 5;  // masks and virtual areas each

// OSD colours by colour index 1 to 40 as 0xRRGGBB; entry 0 is no colour.
extern const std::uint32_t OsdPalette[41];
// The ARGB text colour of a colour index; an index outside 1 to 40 is taken as the nearest one.
std::uint32_t OsdTextColour(int index);

// The picture quad of a W x H preview: corners (0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1)
// with the texture's corners, W - 1 and H - 1 taken as 0 when W or H is not positive.
void BuildPictureQuad(int width, int height, TEXTURED_VERTEX quad[4]);

// The preview thread's routine; the argument is the CChannel. Exit codes below.
inline constexpr DWORD kPreviewExitStopped = 0;
inline constexpr DWORD kPreviewExitNoChannel = 1;
inline constexpr DWORD kPreviewExitInitFailed = 2;
inline constexpr DWORD kPreviewExitReleaseFailed = 3;
DWORD WINAPI PreviewThreadProc(LPVOID channel);

// Called on the preview thread before each draw of an offered picture (NULL: none). For tests
// that need a slow drawer; process-wide.
using PreviewDrawHook = void (*)(CChannel& channel);
void SetPreviewDrawHook(PreviewDrawHook hook);

}  // namespace boardkit
