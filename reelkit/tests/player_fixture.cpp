// The player tests' shared fixture.
#include "player_fixture.h"

#include "callback_tables.h"
#include "dsound/dsound_test_hooks.h"
#include "play_port.h"
#include "testing/wait_until.h"
#include "win32/kernel.h"

namespace reelkit_test {

namespace {

// Class name that the constructor registers and Create uses; every RecordingWindows instance
// shares this one class.
constexpr char16_t kClass[] = u"reelkit-player-test";
// One non-recursive mutex guards both the log and the hook, because the static Procedure writes
// them from whichever thread owns the window.
std::mutex g_logLock;
std::vector<LoggedMessage> g_log;
std::function<void(const LoggedMessage&)> g_hook;

}  // namespace

RecordingWindows::RecordingWindows() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &RecordingWindows::Procedure;
    window_class.lpszClassName = kClass;
    // When a second instance registers the same class, RegisterClassExW fails because the class
    // already exists; the result is ignored, and Create still finds the class.
    RegisterClassExW(&window_class);  // kept by the process once registered
}

RecordingWindows::~RecordingWindows() {
    // The windows are destroyed before the hook is dropped and the log is cleared, so the next
    // test starts with an empty log and no hook.
    for (HWND window : windows_) DestroyWindow(window);
    SetHook(nullptr);
    ClearLog();
}

HWND RecordingWindows::Create(int width, int height) {
    HWND window =
        CreateWindowExW(0, kClass, u"", 0, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
    windows_.push_back(window);
    return window;
}

std::vector<LoggedMessage> RecordingWindows::Log() {
    // The log is returned as a copy taken under the lock, so the caller can read it while window
    // threads keep appending.
    std::lock_guard lock(g_logLock);
    return g_log;
}

void RecordingWindows::ClearLog() {
    std::lock_guard lock(g_logLock);
    g_log.clear();
}

void RecordingWindows::SetHook(std::function<void(const LoggedMessage&)> hook) {
    std::lock_guard lock(g_logLock);
    g_hook = std::move(hook);
}

LRESULT RecordingWindows::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message >= WM_USER || message == WM_SIZE || message == WM_PAINT) {
        const LoggedMessage logged{window, message, wparam, lparam};
        // The hook is copied under the lock and called after the lock is released, so a hook that
        // calls Log, ClearLog or SetHook does not deadlock on the mutex.
        std::function<void(const LoggedMessage&)> hook;
        {
            std::lock_guard lock(g_logLock);
            g_log.push_back(logged);
            hook = g_hook;
        }
        if (hook) hook(logged);
    }
    // Every message, logged or not, still gets default handling.
    return DefWindowProcW(window, message, wparam, lparam);
}

void PumpMessages() {
    MSG msg{};
    // A null window handle drains every message for the calling thread, not just messages for one
    // window.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // The condition is checked again after each pump, so messages posted to the test thread's
    // windows are handled while it waits.
    return testing_support::WaitUntil(
        [&] {
            PumpMessages();
            return condition();
        },
        timeout);
}

void PlayerFixture::SetUp() {
    GraphFixture::SetUp();
    RegisterLibraries();
    // Unlike the playback fixture, this fixture does not capture played sound; it only paces the
    // device.
    dsound_test::PaceByWriter(true);
}

void PlayerFixture::TearDown() {
    // The players are released first, then every port's file-ref and display callbacks are
    // cleared, because those tables are kept per port outside the players and would otherwise leak
    // into the next test.
    reelkit::g_portTable.ReleaseAll();
    for (int port = 0; port < ZKV_PLAY_MAX_PORTS; ++port) {
        reelkit::SetFileRefCallback(port, nullptr, nullptr);
        reelkit::SetDisplayCallback(port, nullptr);
    }
    dsound_test::ResetHooks();
    GraphFixture::TearDown();
}

std::string PlayerFixture::Recording(const std::string& name, int frames, bool audio) {
    // WriteRecording returns a filesystem path; the exports take a narrow C string, so the path is
    // returned as a std::string.
    return WriteRecording(name, frames, audio).string();
}

}  // namespace reelkit_test
