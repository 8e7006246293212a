// The calls the test engine makes into the board SDK, the playback SDK and the C library's file
// writes, as one table of function pointers. The program's table (SdkExports) holds the real
// exports; a test puts its own functions in a copy to watch the order of the calls or to make
// one fail.
#pragma once

#include <cstddef>
#include <cstdio>

#include "win32/types.h"
#include "zkv/boardkit.h"
#include "zkv/capture.h"
#include "zkv/reelkit.h"

namespace cardbench {

struct EngineApi {
    // Board bring-up.
    int (*SetDefaultVideoStandard)(int standard);
    int (*SetPreviewMode)(int mode);
    int (*InitDSPs)();
    int (*DeInitDSPs)();
    int (*GetTotalChannels)();
    // Channels.
    ZKV_CHANNEL_HANDLE (*ChannelOpen)(unsigned channel);
    int (*ChannelClose)(ZKV_CHANNEL_HANDLE handle);
    int (*StartVideoPreview)(ZKV_CHANNEL_HANDLE handle, HWND window, const RECT* rect,
                             std::uint8_t reserved1, int reserved2, int reserved3);
    int (*StopVideoPreview)(ZKV_CHANNEL_HANDLE handle);
    int (*RegisterStreamDirectReadCallback)(StreamDirectReadCallback fn, void* user);
    int (*SetIBPMode)(ZKV_CHANNEL_HANDLE handle, int key_interval, int b_frames, int reserved,
                      int frame_rate);
    int (*SetBitrateControlMode)(ZKV_CHANNEL_HANDLE handle, int mode);
    int (*SetDefaultQuant)(ZKV_CHANNEL_HANDLE handle, int q1, int q2, int q3);
    int (*StartVideoCapture)(ZKV_CHANNEL_HANDLE handle);
    int (*CaptureIFrame)(ZKV_CHANNEL_HANDLE handle);
    int (*StopVideoCapture)(ZKV_CHANNEL_HANDLE handle);
    int (*SetOsd)(ZKV_CHANNEL_HANDLE handle, int32_t on);
    int (*SetOsdDisplayMode)(ZKV_CHANNEL_HANDLE handle, int colour, int box_mode, int reserved,
                             const std::uint16_t* line1, const std::uint16_t* line2);
    int (*SetupMask)(ZKV_CHANNEL_HANDLE handle, const RECT* rects, int count);
    int (*StopMask)(ZKV_CHANNEL_HANDLE handle);
    int (*SetVirtualArea)(ZKV_CHANNEL_HANDLE handle, const RECT* rects, int count, int selected);
    int (*StartMotionDetection)(ZKV_CHANNEL_HANDLE handle);
    int (*StopMotionDetection)(ZKV_CHANNEL_HANDLE handle);
    int (*SetAudioPreview)(ZKV_CHANNEL_HANDLE handle, int32_t on);
    // File playback (results 1 for success).
    std::int32_t (*KinoOpenFile)(std::int32_t port, const char* file_name);
    std::int32_t (*KinoSetFileEndMsg)(std::int32_t port, HWND window, std::uint32_t message);
    std::int32_t (*KinoPlay)(std::int32_t port, HWND window);
    std::int32_t (*KinoPlaySoundShare)(std::int32_t port);
    std::int32_t (*KinoStop)(std::int32_t port);
    std::int32_t (*KinoCloseFile)(std::int32_t port);
    std::uint32_t (*KinoGetLastError)(std::int32_t port);  // read after a failed call: it clears
    // The record file's writes, on its writer's thread: std::fwrite.
    std::size_t (*WriteFile)(const void* data, std::size_t size, std::size_t count,
                             std::FILE* file);
};

// The real exports of libboardkit.so and libreelkit.so, and std::fwrite.
const EngineApi& SdkExports();

}  // namespace cardbench
