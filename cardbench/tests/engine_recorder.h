// A test engine that records what the dialogs ask of it, one line per call, and answers as a
// test says. Safe from any thread (a dialog's thread calls it, the test thread reads it).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"
#include "ui/afxwin.h"

namespace cardbench_test {

using cardbench::CVideoWin;

// Each SDK-facing override either logs a line in calls_ through Note, logs a line in previews_, or
// returns an answer the test set. mutex_ guards every member, and callbacks run only after it is
// released.
class EngineRecorder : public cardbench::ITestEngine {
  public:
    // What the fake handle of channel i is: 0x1000 + i, or ZKV_NO_CHANNEL for a closed one.
    static ZKV_CHANNEL_HANDLE HandleOf(int channel) {
        // Channel 3 gives the pointer value 0x1003, which Name turns back into "3".
        return reinterpret_cast<ZKV_CHANNEL_HANDLE>(static_cast<std::intptr_t>(0x1000 + channel));
    }

    void SetVideoWindow(CVideoWin* video) override {
        std::lock_guard lock(mutex_);
        video_ = video;
    }
    // on_init is copied under the lock and called after it is released. A callback that calls back
    // into the recorder, such as video(), then does not lock mutex_ twice.
    void SetProgramFolder(const std::u16string& folder) override {
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex_);
            folder_ = folder;
            notify = on_init;
        }
        if (notify) notify();
    }
    // Bools are logged as 0 or 1, e.g. "StartPreviewCapture(2, 0, 1, 1)". Note takes the lock
    // itself, so it is called before the lock here.
    int StartPreviewCapture(int standard, int mode, bool preview, bool capture,
                            HWND window) override {
        Note("StartPreviewCapture(" + std::to_string(standard) + ", " + std::to_string(mode) +
             ", " + std::to_string(preview) + ", " + std::to_string(capture) + ")");
        std::lock_guard lock(mutex_);
        start_window_ = window;
        return start_result;
    }
    int StopAll() override {
        Note("StopAll");
        return 0;
    }
    // Shares start_window_ with StartPreviewCapture, so start_window() holds the window from
    // whichever of the two ran last.
    int PlayRecordFile(HWND window) override {
        Note("PlayRecordFile");
        std::lock_guard lock(mutex_);
        start_window_ = window;
        return play_result;
    }
    std::string RecordingStoppedEarly() const override {
        std::lock_guard lock(mutex_);
        return stopped_early;
    }
    std::string LastFailure() const override {
        std::lock_guard lock(mutex_);
        return failure;
    }
    // Note returns its second argument, so these switches answer 1.
    int SetOsdAll(int on) override { return Note("SetOsdAll(" + std::to_string(on) + ")", 1); }
    int SetMaskAll(int on) override { return Note("SetMaskAll(" + std::to_string(on) + ")", 1); }
    int SetMotionDetectionAll(int on) override {
        return Note("SetMotionDetectionAll(" + std::to_string(on) + ")", 1);
    }
    int SetLiveAudio(int channel, int on) override {
        return Note("SetLiveAudio(" + std::to_string(channel) + ", " + std::to_string(on) + ")", 1);
    }
    int PlayPort() const override { return 0; }
    int KinoStop(int port) override {
        return Note("ZKV_Kino_Stop(" + std::to_string(port) + ")", 1);
    }
    int KinoCloseFile(int port) override {
        return Note("ZKV_Kino_CloseFile(" + std::to_string(port) + ")", 1);
    }
    // Channels outside 0 to kMaxOpenChannels - 1 have no handle. A channel is closed only if
    // SetClosed marked it; closed_ only reaches past the highest channel marked.
    ZKV_CHANNEL_HANDLE ChannelHandle(int channel) const override {
        std::lock_guard lock(mutex_);
        if (channel < 0 || channel >= cardbench::kMaxOpenChannels) return ZKV_NO_CHANNEL;
        return closed_.size() > static_cast<std::size_t>(channel) && closed_[channel]
                   ? ZKV_NO_CHANNEL
                   : HandleOf(channel);
    }
    int TotalChannels() override {
        std::lock_guard lock(mutex_);
        return total_channels;
    }
    // Logged in previews_, not calls_, and on_call is not told. A closed handle shows as "none",
    // e.g. "Start(none, 0, 0, 160, 120)".
    int StartVideoPreview(ZKV_CHANNEL_HANDLE handle, HWND window, const RECT& r) override {
        std::lock_guard lock(mutex_);
        (void)window;
        previews_.push_back("Start(" + Name(handle) + ", " + std::to_string(r.left) + ", " +
                            std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
                            std::to_string(r.bottom) + ")");
        return 0;
    }
    int StopVideoPreview(ZKV_CHANNEL_HANDLE handle) override {
        std::lock_guard lock(mutex_);
        previews_.push_back("Stop(" + Name(handle) + ")");
        return 0;
    }

    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> Previews() {
        std::lock_guard lock(mutex_);
        return previews_;
    }
    // Empties both logs. Closed channels and the answers stay as they are.
    void Clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        previews_.clear();
    }
    // Grows closed_ to cover the channel; the entries added between stay false (open).
    void SetClosed(int channel) {
        std::lock_guard lock(mutex_);
        if (closed_.size() <= static_cast<std::size_t>(channel)) closed_.resize(channel + 1);
        closed_[channel] = true;
    }
    std::u16string folder() {
        std::lock_guard lock(mutex_);
        return folder_;
    }
    CVideoWin* video() {
        std::lock_guard lock(mutex_);
        return video_;
    }
    HWND start_window() {
        std::lock_guard lock(mutex_);
        return start_window_;
    }

    // Called when the dialog's initialisation hands over the program folder, and with every
    // call recorded (set before the dialog runs).
    std::function<void()> on_init;
    std::function<void(const std::string&)> on_call;
    // Answers, set before the dialog runs.
    int start_result = 1;
    int play_result = 1;
    // Four channels give the video window a 2 x 2 grid.
    int total_channels = 4;
    std::string failure;        // LastFailure
    std::string stopped_early;  // RecordingStoppedEarly

  private:
    // Inverse of HandleOf: the pointer value minus 0x1000.
    static std::string Name(ZKV_CHANNEL_HANDLE handle) {
        if (handle == ZKV_NO_CHANNEL) return "none";
        return std::to_string(reinterpret_cast<std::intptr_t>(handle) - 0x1000);
    }
    // The line is appended under the lock and on_call runs after it is released. The result
    // argument lets each override log and answer in one statement.
    int Note(const std::string& call, int result = 0) {
        std::function<void(const std::string&)> notify;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
            notify = on_call;
        }
        if (notify) notify(call);
        return result;
    }

    // mutable so that the const overrides can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> previews_;
    std::vector<bool> closed_;
    std::u16string folder_;
    CVideoWin* video_ = nullptr;
    HWND start_window_ = nullptr;
};

// Joins the name onto ZKV_CARDBENCH_PNG_DIR with a "/".
inline std::string PngPath(const std::string& name) {
    return std::string(ZKV_CARDBENCH_PNG_DIR) + "/" + name;
}

}  // namespace cardbench_test
