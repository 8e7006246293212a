// The exported C interface: each CAP_* function forwards to the process's one capture manager,
// a static object built when the library loads and destroyed when it unloads (which stops the
// delivery thread and waits for it before the channels go).
#include "audio_preview_player.h"
#include "capture_manager.h"
#include "win32/window.h"
#include "zkv/capture.h"

namespace {

capture::CCaptureManager g_manager(&capture::MakeAudioPreviewPlayer);

}  // namespace

int CAP_BeginCapture(int channels) {
    return g_manager.BeginCapture(channels);
}

int CAP_EndCapture(void) {
    return 0;
}

int CAP_StartVideoPreview(int channel, HWND window) {
    // NULL is no window; any other handle must name a live one.
    if (window && !IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 1;
    }
    return g_manager.StartVideoPreview(channel, window);
}

int CAP_StopVideoPreview(int channel) {
    return g_manager.StopVideoPreview(channel);
}

int CAP_SetStreamType(int channel, int type) {
    return g_manager.SetStreamType(channel, type);
}

int CAP_StartVideoCapture(int channel, const ZKV_STREAM_INFO* info) {
    return g_manager.StartVideoCapture(channel, info);
}

int CAP_StopVideoCapture(int channel) {
    return g_manager.StopVideoCapture(channel);
}

int CAP_OnCaptureNew(int channel, const ZKV_CAPTURE_RECORD* record) {
    return g_manager.OnCaptureNew(channel, record);
}

int CAP_BeginCaptureBlock(void) {
    g_manager.BeginReadBlock();
    return 0;
}

int CAP_EndCaptureBlock(void) {
    g_manager.EndReadBlock();
    return 0;
}

int CAP_RegisterStreamDirectReadCallback(StreamDirectReadCallback fn, void* user) {
    return g_manager.RegisterStreamDirectReadCallback(fn, user);
}

int CAP_GetFramesStatistics(int channel, ZKV_FRAMES_STATISTICS* stats) {
    return g_manager.GetFramesStatistics(channel, stats);
}

int CAP_SetupMotionDetection(int channel, const ZKV_MOTION_REGION* regions, int count) {
    return g_manager.SetupMotionDetection(channel, regions, count);
}

int CAP_StartMotionDetection(int channel) {
    return g_manager.SetMotionDetection(channel, true);
}

int CAP_StopMotionDetection(int channel) {
    return g_manager.SetMotionDetection(channel, false);
}

int CAP_MotionAnalyzer(int channel, const ZKV_MOTION_BITMAP* bitmap, int /*reserved*/, int* hits) {
    return g_manager.MotionAnalyzer(channel, bitmap, hits);
}

int CAP_SetAudioPreview(int channel, int32_t on) {
    return g_manager.SetAudioPreview(channel, on);
}

int OnCapture(const ZKV_CAPTURE_RECORD* record) {
    return record == nullptr ? static_cast<int>(E_FAIL) : 0;
}
