// What the demo program's dialogs ask of the test engine, the object that drives the board SDK
// and the playback SDK for them. The engine brings the boards up when it is made, owns the
// channel handle table (16 entries; ZKV_NO_CHANNEL where no channel is open), records channel
// 0's stream beside the program and plays it back. Every call comes from the dialogs' thread.
// CreateTestEngine makes the program's engine; the dialogs' tests put a recorder in its place.
#pragma once

#include <memory>
#include <string>

#include "win32/types.h"
#include "zkv/boardkit.h"

namespace cardbench {

class CVideoWin;

constexpr int kMaxOpenChannels = 16;

class ITestEngine {
  public:
    virtual ~ITestEngine() = default;

    // The video window whose cells are the channels' preview rectangles (CVideoWin::PreviewCell
    // gives cell i, laid out again first when the boards were brought up again with another
    // channel count). Set by the main dialog when it is made; it outlives the engine's use.
    virtual void SetVideoWindow(CVideoWin* video) = 0;
    // The folder of the program file, ending in its separator; the record file lies there.
    virtual void SetProgramFolder(const std::u16string& folder) = 0;

    // Brings the boards up again when the standard or preview mode changed, opens the channels,
    // starts preview (into `window`'s cells) and/or capture; 1 when either started, else 0.
    virtual int StartPreviewCapture(int standard, int preview_mode, bool preview, bool capture,
                                    HWND window) = 0;
    // Stops preview and capture and closes every channel; 0.
    virtual int StopAll() = 0;
    // Plays the record file into `window` on the play port; the playback SDK's result (1 success).
    virtual int PlayRecordFile(HWND window) = 0;
    // Why the last StartPreviewCapture or PlayRecordFile failed, as one line: the call that
    // failed with its result (and the playback SDK's last error); empty after one that worked.
    virtual std::string LastFailure() const = 0;
    // Why the last recording of channel 0 ended before its capture did (a failed write, a disk
    // that blocked), as one line; empty when it did not.
    virtual std::string RecordingStoppedEarly() const = 0;
    virtual int SetOsdAll(int on) = 0;
    virtual int SetMaskAll(int on) = 0;
    virtual int SetMotionDetectionAll(int on) = 0;
    virtual int SetLiveAudio(int channel, int on) = 0;

    // File playback is stopped by the dialog itself, on the engine's play port (0):
    // ZKV_Kino_Stop, then ZKV_Kino_CloseFile.
    virtual int PlayPort() const = 0;
    virtual int KinoStop(int port) = 0;
    virtual int KinoCloseFile(int port) = 0;

    // The video window's calls: the handle table, ZKV_GetTotalChannels, and
    // ZKV_StartVideoPreview(handle, window, rect, 0, 0, 25) / ZKV_StopVideoPreview. Handles of
    // ZKV_NO_CHANNEL are passed on as they are (the board SDK refuses them).
    virtual ZKV_CHANNEL_HANDLE ChannelHandle(int channel) const = 0;
    virtual int TotalChannels() = 0;
    virtual int StartVideoPreview(ZKV_CHANNEL_HANDLE handle, HWND window, const RECT& rect) = 0;
    virtual int StopVideoPreview(ZKV_CHANNEL_HANDLE handle) = 0;
};

// The program's engine: the boards come up now.
std::unique_ptr<ITestEngine> CreateTestEngine();

}  // namespace cardbench
