// The board SDK's exported channel functions: each resolves its handle against the live
// channels (never touching an unknown value), runs the channel operation and turns its result
// into the export's result code. Capture-engine calls are made only for an open channel.
#include "bmp_writer.h"
#include "board_sdk.h"
#include "channel_commands.h"
#include "channel_handle.h"
#include "live_audio.h"
#include "registry_settings.h"
#include "zkv/boardkit.h"

using boardkit::CChannel;

namespace {

// The capture index of an open channel, or -1.
int CaptureIndex(const CChannel& channel) {
    // -1 means the channel has no capture index; callers then skip the capture-engine call and
    // still report success.
    return channel.CaptureIndex();
}

// Runs `op` on the live channel of `handle`; the plain export pattern.
template <typename Op>
int Pattern(ZKV_CHANNEL_HANDLE handle, Op op) {
    // A null result, meaning the handle is not a live channel, is the only failure this pattern
    // reports: op's own outcome is dropped and ZKV_OK returned.
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    op(*channel);
    return ZKV_OK;
}

}  // namespace

// The handle from OpenChannel is passed through unchanged; the heap test treats ZKV_NO_CHANNEL as
// a failed open.
ZKV_EXPORT ZKV_CHANNEL_HANDLE ZKV_ChannelOpen(unsigned channelNo) {
    return boardkit::OpenChannel(boardkit::ProcessSdk(), channelNo);
}

ZKV_EXPORT int ZKV_ChannelClose(ZKV_CHANNEL_HANDLE handle) {
    // Close's own outcome is not reported; only an unknown handle gives an error.
    return Pattern(handle, [](CChannel& c) { c.Close(); });
}

ZKV_EXPORT int ZKV_StartVideoPreview(ZKV_CHANNEL_HANDLE handle, struct HWND__* wnd,
                                     const struct RECT* dest, uint8_t reserved1, int reserved2,
                                     int reserved3) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    // Any negative result from StartPreview becomes ZKV_ERR_FAILED; zero or positive becomes
    // ZKV_OK.
    return channel->StartPreview(wnd, dest, reserved1, reserved2, reserved3) < 0 ? ZKV_ERR_FAILED
                                                                                 : ZKV_OK;
}

ZKV_EXPORT int ZKV_StopVideoPreview(ZKV_CHANNEL_HANDLE handle) {
    return Pattern(handle, [](CChannel& c) { c.StopPreview(); });
}

ZKV_EXPORT int ZKV_StartVideoCapture(ZKV_CHANNEL_HANDLE handle) {
    // A null handle is refused with ZKV_ERR_FAILED before resolution, which keeps it apart from a
    // non-null handle that matches no live channel (ZKV_ERR_INVALID_HANDLE).
    if (!handle) return ZKV_ERR_FAILED;
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    return channel->StartCapture() < 0 ? ZKV_ERR_FAILED : ZKV_OK;
}

ZKV_EXPORT int ZKV_StopVideoCapture(ZKV_CHANNEL_HANDLE handle) {
    // Stopping "no channel" is a no-op, as cleanup code expects.
    if (boardkit::IsNoChannelHandle(handle)) return ZKV_OK;
    // This check runs after the no-channel test, so any handle that IsNoChannelHandle accepts
    // returns ZKV_OK before it gets here.
    if (!handle) return ZKV_ERR_FAILED;
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    return channel->StopCapture() < 0 ? ZKV_ERR_FAILED : ZKV_OK;
}

ZKV_EXPORT int ZKV_SetStreamType(ZKV_CHANNEL_HANDLE handle, int type) {
    // Unlike the capture exports, a null handle succeeds here without touching any channel.
    if (!handle) return ZKV_OK;
    return Pattern(handle, [type](CChannel& c) { c.SetStreamType(type); });
}

ZKV_EXPORT int ZKV_GetStreamType(ZKV_CHANNEL_HANDLE handle, short* type) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    // The handle is checked before the output pointer, so a bad handle with a null type reports
    // ZKV_ERR_INVALID_HANDLE.
    if (!type) return ZKV_ERR_FAILED;
    channel->GetStreamType(type);
    return ZKV_OK;
}

ZKV_EXPORT int ZKV_GetVideoSignal(ZKV_CHANNEL_HANDLE handle) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    // A bad handle gets E_FAIL cast to int rather than a ZKV_ code; otherwise the channel's signal
    // value is returned as it is.
    if (!channel) return static_cast<int>(E_FAIL);
    return channel->VideoSignal();
}

ZKV_EXPORT int ZKV_SetAudioPreview(ZKV_CHANNEL_HANDLE handle, int32_t on) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    const int index = CaptureIndex(*channel);
    // A channel with no capture index has no live audio to switch, and this counts as success;
    // otherwise RequestLiveAudio's result is the export's result.
    return index == -1 ? ZKV_OK : boardkit::RequestLiveAudio(*channel, index, on);
}

ZKV_EXPORT int ZKV_GetFramesStatistics(ZKV_CHANNEL_HANDLE handle, ZKV_FRAMES_STATISTICS* stats) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    if (!stats) return ZKV_ERR_FAILED;
    const int index = CaptureIndex(*channel);
    // When there is no capture index, *stats is not written, yet the call returns ZKV_OK.
    if (index != -1) CAP_GetFramesStatistics(index, stats);
    return ZKV_OK;
}

ZKV_EXPORT int ZKV_SetupMotionDetection(ZKV_CHANNEL_HANDLE handle, const ZKV_MOTION_REGION* regions,
                                        int count) {
    return Pattern(handle, [regions, count](CChannel& c) {
        const int index = CaptureIndex(c);
        // This runs inside Pattern, so a channel with no capture index and a completed setup both
        // yield ZKV_OK.
        if (index != -1) CAP_SetupMotionDetection(index, regions, count);
    });
}

ZKV_EXPORT int ZKV_MotionAnalyzer(ZKV_CHANNEL_HANDLE handle, const ZKV_MOTION_BITMAP* bitmap,
                                  int reserved, int* hits) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    // Both output pointers are required even when no analysis will run.
    if (!bitmap || !hits) return ZKV_ERR_FAILED;
    const int index = CaptureIndex(*channel);
    if (index != -1) CAP_MotionAnalyzer(index, bitmap, reserved, hits);
    return ZKV_OK;
}

ZKV_EXPORT int ZKV_StartMotionDetection(ZKV_CHANNEL_HANDLE handle) {
    return Pattern(handle, [](CChannel& c) { c.StartMotionDetection(); });
}

ZKV_EXPORT int ZKV_StopMotionDetection(ZKV_CHANNEL_HANDLE handle) {
    return Pattern(handle, [](CChannel& c) { c.StopMotionDetection(); });
}

ZKV_EXPORT int ZKV_CaptureIFrame(ZKV_CHANNEL_HANDLE handle) {
    return Pattern(handle, [](CChannel& c) { c.CaptureIFrame(); });
}

ZKV_EXPORT int ZKV_SetIBPMode(ZKV_CHANNEL_HANDLE handle, int keyFrameInterval, int bFrames,
                              int reserved, int frameRate) {
    return Pattern(
        handle, [=](CChannel& c) { c.SetIBPMode(keyFrameInterval, bFrames, reserved, frameRate); });
}

ZKV_EXPORT int ZKV_SetBitrateControlMode(ZKV_CHANNEL_HANDLE handle, int mode) {
    return Pattern(handle, [mode](CChannel& c) { c.SetBitrateControlMode(mode); });
}

ZKV_EXPORT int ZKV_SetupBitrateControl(ZKV_CHANNEL_HANDLE handle, int maxRate, int rate) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    // Outside rate mode the call succeeds without applying the rates or checking the owner. For
    // example, a channel in another mode with no owner still returns ZKV_OK.
    if (channel->Settings().m_nBitrateMode != ZKV_BITRATE_BY_RATE) return ZKV_OK;
    if (!channel->Owner()) return ZKV_ERR_FAILED;
    return channel->SetupBitrateControl(maxRate, rate) < 0 ? ZKV_ERR_FAILED : ZKV_OK;
}

ZKV_EXPORT int ZKV_SetDefaultQuant(ZKV_CHANNEL_HANDLE handle, int q1, int q2, int q3) {
    return Pattern(handle, [=](CChannel& c) { c.SetDefaultQuant(q1, q2, q3); });
}

ZKV_EXPORT int ZKV_SetVideoPara(ZKV_CHANNEL_HANDLE handle, int brightness, int contrast,
                                int saturation, int hue) {
    return Pattern(handle,
                   [=](CChannel& c) { c.SetVideoPara(brightness, contrast, saturation, hue); });
}

ZKV_EXPORT int ZKV_GetVideoPara(ZKV_CHANNEL_HANDLE handle, int* standard, int* brightness,
                                int* contrast, int* saturation, int* hue) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    // A missing owner is treated like a bad handle; both return E_FAIL.
    if (!channel || !channel->Owner()) return static_cast<int>(E_FAIL);
    if (!standard || !brightness || !contrast || !saturation || !hue)
        return static_cast<int>(E_FAIL);
    boardkit::VideoPara para;
    // The outputs are written only after the read returns 0, so on failure the caller's values
    // stay as they were.
    if (boardkit::ReadVideoPara(channel, channel->Owner(), &para) != 0)
        return static_cast<int>(E_FAIL);
    *standard = para.standard;
    *brightness = para.brightness;
    *contrast = para.contrast;
    *saturation = para.saturation;
    *hue = para.hue;
    // The values just read replace the channel's cached settings, so later reads of Settings()
    // match what was returned; the standard is not cached.
    boardkit::EncoderSettings& cached = channel->Settings();
    cached.m_nBrightness = para.brightness;
    cached.m_nContrast = para.contrast;
    cached.m_nSaturation = para.saturation;
    cached.m_nHue = para.hue;
    return ZKV_OK;
}

ZKV_EXPORT int ZKV_SetEncoderPictureFormat(ZKV_CHANNEL_HANDLE handle, int format) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    // An ownerless channel reports ZKV_ERR_SETTING_FAILED, not ZKV_ERR_INVALID_HANDLE.
    if (!channel->Owner()) return ZKV_ERR_SETTING_FAILED;
    boardkit::SetEncoderPictureFormat(channel, format);
    return ZKV_OK;
}

ZKV_EXPORT int ZKV_SetVideoStandard(ZKV_CHANNEL_HANDLE handle, int /*standard*/) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    // Succeeds exactly when the resolved channel has an owner.
    return channel->Owner() ? ZKV_OK : ZKV_ERR_SETTING_FAILED;
}

ZKV_EXPORT int ZKV_SetupMask(ZKV_CHANNEL_HANDLE handle, const struct RECT* rects, int count) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    // SetupMask's negative results become ZKV_ERR_FAILED.
    return channel->SetupMask(rects, count) < 0 ? ZKV_ERR_FAILED : ZKV_OK;
}

ZKV_EXPORT int ZKV_StopMask(ZKV_CHANNEL_HANDLE handle) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    // An ownerless channel fails before StopMask is called.
    if (!channel->Owner()) return ZKV_ERR_FAILED;
    return channel->StopMask() < 0 ? ZKV_ERR_FAILED : ZKV_OK;
}

ZKV_EXPORT int ZKV_SetVirtualArea(ZKV_CHANNEL_HANDLE handle, const struct RECT* rects, int count,
                                  int selected) {
    return Pattern(handle, [=](CChannel& c) { c.SetVirtualArea(rects, count, selected); });
}

ZKV_EXPORT int ZKV_SetOsd(ZKV_CHANNEL_HANDLE handle, int32_t enable) {
    return Pattern(handle, [enable](CChannel& c) { c.SetOsd(enable); });
}

ZKV_EXPORT int ZKV_SetOsdDisplayMode(ZKV_CHANNEL_HANDLE handle, int colour, int boxMode,
                                     int reserved, const uint16_t* line1, const uint16_t* line2) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    // A negative result maps to ZKV_ERR_SETTING_FAILED, not to ZKV_ERR_FAILED as it does for
    // preview and mask.
    return channel->SetOsdDisplayMode(colour, boxMode, reserved, line1, line2) < 0
               ? ZKV_ERR_SETTING_FAILED
               : ZKV_OK;
}

ZKV_EXPORT int ZKV_GetOriginalImage(ZKV_CHANNEL_HANDLE handle, uint8_t* buffer, int* size) {
    CChannel* channel = boardkit::ResolveChannel(boardkit::ProcessSdk(), handle);
    if (!channel) return ZKV_ERR_INVALID_HANDLE;
    if (!size) return ZKV_ERR_FAILED;
    // The channel answers 0 also when a close withdrew the request and nothing was copied; only
    // a size it wrote means the buffer holds a frame.
    int copied = -1;
    // For example, a return of 0 with copied still at -1 fails, and *size is written only when a
    // frame was copied.
    if (channel->GetOriginalImage(buffer, &copied) != 0 || copied < 0) return ZKV_ERR_FAILED;
    *size = copied;
    return ZKV_OK;
}

ZKV_EXPORT int ZKV_GetBoardCount(void) {
    // The board count comes straight from the process SDK.
    return boardkit::ProcessSdk().BoardCount();
}

ZKV_EXPORT int ZKV_GetTotalChannels(void) {
    // Both this count and the encode-channel count come from TotalChannels, so the two exports
    // always agree.
    return boardkit::TotalChannels(boardkit::ProcessSdk());
}

ZKV_EXPORT int ZKV_GetEncodeChannelCount(void) {
    return boardkit::TotalChannels(boardkit::ProcessSdk());
}

ZKV_EXPORT int ZKV_SaveYUVToBmpFile(const char* fileName, const uint8_t* uyvy, int width,
                                    int height) {
    // Any negative HRESULT, such as E_POINTER, E_INVALIDARG, E_OUTOFMEMORY or E_FAIL, becomes
    // ZKV_ERR_FAILED.
    return boardkit::SaveUYVYAsBmp(fileName, uyvy, width, height) < 0 ? ZKV_ERR_FAILED : ZKV_OK;
}
