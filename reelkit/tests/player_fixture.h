// Shared by the player tests: the graph fixture's registry and filters, the sound device paced
// by its writer, every port closed after each test, a recording window class whose windows log
// what they receive (and can run a hook on a message), and a message pump for the test thread,
// which owns those windows.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "graph_fixture.h"
#include "port_table.h"
#include "win32/window.h"
#include "zkv/reelkit.h"

namespace reelkit_test {

struct LoggedMessage {
    HWND window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

// Windows of a class of their own whose procedure logs every message at or above WM_USER and
// WM_SIZE / WM_PAINT, then runs the hook (if any) and DefWindowProcW.
class RecordingWindows {
  public:
    RecordingWindows();
    ~RecordingWindows();
    HWND Create(int width = 352, int height = 288);
    std::vector<LoggedMessage> Log();
    void ClearLog();
    // Called with each logged message on the window's thread, without the log's lock.
    void SetHook(std::function<void(const LoggedMessage&)> hook);
    static LRESULT Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  private:
    std::vector<HWND> windows_;
};

// Dispatches what waits in the calling thread's queue (sent messages included).
void PumpMessages();
// WaitUntil with the test thread's messages pumped meanwhile.
bool PumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

class PlayerFixture : public GraphFixture {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A recording of real pictures and sound (WriteRecording), as a narrow path.
    std::string Recording(const std::string& name, int frames, bool audio = true);
    // True when `port` has a player (none is created by asking).
    static bool HasPlayer(int port) { return reelkit::g_portTable.Find(port) != nullptr; }
    static reelkit::PlayerPtr Player(int port) { return reelkit::g_portTable.Find(port); }

    RecordingWindows windows_;
};

}  // namespace reelkit_test
