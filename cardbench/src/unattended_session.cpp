// The unattended session: clicks through the main dialog and reports.
#include "unattended_session.h"

#include <chrono>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>
#include <system_error>
#include <thread>

#include "cardbench_dlg.h"
#include "resource.h"
#include "engine_impl.h"
#include "ui/dialog_driver.h"
#include "ui/message_box.h"
#include "win32/kernel.h"
#include "win32/strings.h"
#include "win32/window.h"

namespace cardbench {

namespace {

namespace driver = platform::ui::driver;

// Runs the dialog's messages (the previews draw from the board SDK's threads meanwhile).
void Pump(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    MSG msg;
    while (std::chrono::steady_clock::now() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Prints one line and flushes it, so that a log read while the session runs shows it at once.
[[gnu::format(printf, 2, 3)]] void Say(std::FILE* out, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fflush(out);
}

// Answers every message box the session meets (nobody is there to answer one) and keeps the
// texts of the libraries' boxes, which the session prints; the previous hook comes back when
// the session ends.
class BoxCatcher {
  public:
    BoxCatcher()
        : previous_(platform::ui::SetMessageBoxHook(
              [this](const platform::ui::MessageBoxRequest& request) {
                  // The dialog's own box says what the session prints anyway.
                  if (request.caption != kDialogCaption) {
                      std::lock_guard lock(mutex_);
                      texts_.push_back(platform::Utf16ToUtf8(request.text));
                  }
                  return platform::ui::SafeMessageBoxAnswer(request.type);
              })) {}
    ~BoxCatcher() { platform::ui::SetMessageBoxHook(std::move(previous_)); }
    BoxCatcher(const BoxCatcher&) = delete;
    BoxCatcher& operator=(const BoxCatcher&) = delete;

    // The texts of the boxes shown since the last call, each on one line.
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts = std::move(texts_);
        texts_.clear();
        for (std::string& text : texts)
            for (char& c : text)
                if (c == '\n') c = ' ';
        return texts;
    }

  private:
    platform::ui::MessageBoxHook previous_;
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

void SayBoxes(std::FILE* out, BoxCatcher& boxes) {
    for (const std::string& text : boxes.Take()) Say(out, "  message box: %s\n", text.c_str());
}

std::string Save(HWND window, const UnattendedOptions& options, const char* name) {
    if (options.png_dir.empty()) return "(not saved)";
    const std::filesystem::path path = options.png_dir / name;
    if (!driver::SavePicture(window, path.string())) return "(could not be saved)";
    return path.string();
}

}  // namespace

bool ReportRecording(std::FILE* out, const CTestEngine& engine) {
    std::error_code error;
    const auto size = std::filesystem::file_size(engine.RecordPath(), error);
    Say(out,
        "  packets: %llu delivered over all channels, %llu of channel 0 recorded, "
        "%llu streamed\n",
        static_cast<unsigned long long>(engine.PacketsDelivered()),
        static_cast<unsigned long long>(engine.PacketsRecorded()),
        static_cast<unsigned long long>(engine.PacketsStreamed()));
    PrintStreamLoss(out, engine.StreamLoss(), engine.OpenChannelCount());
    Say(out, "  record file: %s (%llu bytes)\n", engine.RecordPath().string().c_str(),
        error ? 0ull : static_cast<unsigned long long>(size));
    bool ok = true;
    if (error || size == 0 || engine.PacketsRecorded() == 0) {
        // The system's reason the file could not be written comes first: without it, a file
        // that was never made would only be said to be unreadable.
        const std::string unwritable = engine.RecordFileError();
        const std::string why = !unwritable.empty()
                                    ? "the record file cannot be written (" + unwritable + ")"
                                : error ? "the record file cannot be read (" + error.message() + ")"
                                        : "no packet of channel 0 reached the record file";
        Say(out, "  recording failed: %s\n", why.c_str());
        ok = false;
    }
    // The file keeps what it had, but the recording did not last the capture.
    if (const std::string early = engine.RecordingStoppedEarly(); !early.empty()) {
        Say(out, "  recording stopped early: %s\n", early.c_str());
        ok = false;
    }
    return ok;
}

int RunUnattended(const UnattendedOptions& options) {
    std::FILE* out = options.out;
    if (!options.png_dir.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(options.png_dir, ignored);
    }
    BoxCatcher boxes;
    auto owned = std::make_unique<CTestEngine>();  // the boards come up now
    CTestEngine& engine = *owned;
    Say(out, "cardbench: unattended session\n");
    Say(out, "  boards: %d (%d channels)\n", ZKV_GetBoardCount(), engine.BoardChannelCount());
    Say(out, "  streaming library: %s\n",
        engine.adapter().Loaded() ? "loaded" : "missing (no streaming)");

    CCardbenchDlg dialog(std::move(owned));
    if (!dialog.Create()) {
        Say(out, "  the main dialog could not be made\n");
        return 1;
    }
    dialog.ShowWindow(SW_SHOW);
    const HWND window = dialog.m_hWnd;
    driver::Paint(window);
    bool ok = true;

    // Preview Capture on every channel, with the on-screen display on.
    driver::Click(window, IDC_OSD);
    driver::Click(window, IDC_PLAY);
    SayBoxes(out, boxes);
    if (!dialog.running()) {
        Say(out, "  Preview Capture did not start: %s\n", engine.LastFailure().c_str());
        ok = false;
    } else {
        Say(out, "  Preview Capture: %d channels open, previews and capture started\n",
            engine.OpenChannelCount());
        const std::string url = engine.LastStreamUrl();
        Say(out, "  channel 0 served at: %s\n", url.empty() ? "(not served)" : url.c_str());
        Pump(options.capture_seconds);
        Say(out, "  picture while capturing: %s\n",
            Save(window, options, "cardbench_preview_capture.png").c_str());
        driver::Click(window, IDC_STOP);
    }
    if (!ReportRecording(out, engine)) ok = false;

    // The record file played back on port 0.
    driver::Click(window, IDC_PLAY_FILE);
    driver::Click(window, IDC_PLAY);
    SayBoxes(out, boxes);
    if (!dialog.running()) {
        Say(out, "  Play File did not start: %s\n", engine.LastFailure().c_str());
        ok = false;
    } else {
        Say(out, "  Play File: playing the record file on port %d\n", engine.PlayPort());
        Pump(options.play_seconds);
        Say(out, "  picture while playing: %s\n",
            Save(window, options, "cardbench_play_file.png").c_str());
        driver::Click(window, IDC_STOP);
    }
    dialog.DestroyWindow();
    Say(out, "cardbench: %s\n", ok ? "done" : "FAILED");
    return ok ? 0 : 1;
}

}  // namespace cardbench
