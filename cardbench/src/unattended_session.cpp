// The unattended session: clicks through the main dialog and reports.
#include "unattended_session.h"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "cardbench_dlg.h"
#include "resource.h"
#include "test_engine_impl.h"
#include "ui/dialog_driver.h"
#include "win32/kernel.h"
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

std::string Save(HWND window, const UnattendedOptions& options, const char* name) {
    if (options.png_dir.empty()) return "(not saved)";
    const std::filesystem::path path = options.png_dir / name;
    if (!driver::SavePicture(window, path.string())) return "(could not be saved)";
    return path.string();
}

}  // namespace

int RunUnattended(const UnattendedOptions& options) {
    std::FILE* out = options.out;
    if (!options.png_dir.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(options.png_dir, ignored);
    }
    auto owned = std::make_unique<CTestEngine>();  // the boards come up now
    CTestEngine& engine = *owned;
    std::fprintf(out, "cardbench: unattended session\n");
    std::fprintf(out, "  boards: %d (%d channels)\n", ZKV_GetBoardCount(),
                 engine.BoardChannelCount());
    std::fprintf(out, "  streaming library: %s\n",
                 engine.adapter().Loaded() ? "loaded" : "missing (no streaming)");

    CCardbenchDlg dialog(std::move(owned));
    if (!dialog.Create()) {
        std::fprintf(out, "  the main dialog could not be made\n");
        return 1;
    }
    dialog.ShowWindow(SW_SHOW);
    const HWND window = dialog.m_hWnd;
    driver::Paint(window);
    bool ok = true;

    // Preview Capture on every channel, with the on-screen display on.
    driver::Click(window, IDC_OSD);
    driver::Click(window, IDC_PLAY);
    if (!dialog.running()) {
        std::fprintf(out, "  Preview Capture did not start\n");
        ok = false;
    } else {
        std::fprintf(out, "  Preview Capture: %d channels open, previews and capture started\n",
                     engine.OpenChannelCount());
        const std::string url = engine.LastStreamUrl();
        std::fprintf(out, "  channel 0 served at: %s\n",
                     url.empty() ? "(not served)" : url.c_str());
        Pump(options.capture_seconds);
        std::fprintf(out, "  picture while capturing: %s\n",
                     Save(window, options, "cardbench_preview_capture.png").c_str());
        driver::Click(window, IDC_STOP);
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(engine.RecordPath(), error);
    std::fprintf(out,
                 "  packets: %llu delivered over all channels, %llu of channel 0 recorded, "
                 "%llu streamed\n",
                 static_cast<unsigned long long>(engine.PacketsDelivered()),
                 static_cast<unsigned long long>(engine.PacketsRecorded()),
                 static_cast<unsigned long long>(engine.PacketsStreamed()));
    PrintStreamLoss(out, engine.StreamLoss(), engine.OpenChannelCount());
    std::fprintf(out, "  record file: %s (%llu bytes)\n", engine.RecordPath().string().c_str(),
                 error ? 0ull : static_cast<unsigned long long>(size));
    if (error || size == 0 || engine.PacketsRecorded() == 0) ok = false;

    // The record file played back on port 0.
    driver::Click(window, IDC_PLAY_FILE);
    driver::Click(window, IDC_PLAY);
    if (!dialog.running()) {
        std::fprintf(out, "  Play File did not start\n");
        ok = false;
    } else {
        std::fprintf(out, "  Play File: playing the record file on port %d\n", engine.PlayPort());
        Pump(options.play_seconds);
        std::fprintf(out, "  picture while playing: %s\n",
                     Save(window, options, "cardbench_play_file.png").c_str());
        driver::Click(window, IDC_STOP);
    }
    dialog.DestroyWindow();
    std::fprintf(out, "cardbench: %s\n", ok ? "done" : "FAILED");
    return ok ? 0 : 1;
}

}  // namespace cardbench
