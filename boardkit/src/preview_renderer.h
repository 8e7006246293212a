// The channel preview: the preview thread that creates and releases a channel's preview surface
// (its Direct3D 9 objects, preview_surface.h) and draws into the channel's window the raw UYVY or
// decoded 4:2:0 pictures offered to it, with the privacy masks, virtual-area outlines and OSD text
// over raw pictures. The channel operations themselves are CChannel members (board_channel.h);
// this header adds the thread routine and a test hook. The thread that has a picture (the board's
// primary thread in raw mode, the capture engine's delivery thread in decoded mode) only offers a
// copy of it; the preview thread draws the newest one and skips (and counts) the pictures it was
// too slow for, so a slow draw never holds up the reading or the delivery of encoded data. Each
// Direct3D device is created, drawn with and released on its channel's preview thread; the
// channel's preview lock keeps a draw made on another thread and the release apart.
#pragma once

#include "board_channel.h"
#include "win32/types.h"

namespace boardkit {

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
