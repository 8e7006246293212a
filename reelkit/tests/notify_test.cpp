// The notification window and graph events, the display windows' subclass, the display-callback
// thread, and closes from inside the library's own callbacks and threads.
#include <atomic>
#include <chrono>
#include <thread>

#include "callback_tables.h"
#include "notify_window.h"
#include "play_port.h"
#include "player_fixture.h"
#include "testing/packet_builder.h"
#include "testing/wait_until.h"
#include "win32/kernel.h"
#include "win32/module.h"

namespace reelkit_test {
namespace {

using namespace std::chrono_literals;
using platform::com::ComPtr;
using reelkit::g_portTable;

constexpr UINT kFileEnd = WM_USER + 77;

class Notify : public PlayerFixture {
  protected:
    int FileEnds(HWND window) {
        int count = 0;
        for (const LoggedMessage& m : windows_.Log())
            if (m.window == window && m.message == kFileEnd) ++count;
        return count;
    }
};

TEST_F(Notify, TheFileEndIsSentOnceWithThePort) {
    const std::string file = Recording("end.vexa", 8);
    HWND display = windows_.Create();
    HWND receiver = windows_.Create();
    for (const int port : {5, 63}) {
        SCOPED_TRACE(port);
        windows_.ClearLog();
        ASSERT_EQ(ZKV_Kino_OpenFile(port, file.c_str()), 1);
        EXPECT_EQ(ZKV_Kino_SetFileEndMsg(port, receiver, kFileEnd), 1);
        ASSERT_EQ(ZKV_Kino_Play(port, display), 1);
        ASSERT_TRUE(PumpUntil([&] { return FileEnds(receiver) > 0; }));
        // Nothing more arrives once the events are drained.
        PostMessageW(reelkit::NotifyWindow(), ZKV_PLAY_NOTIFY_BASE + port, 0, 0);
        SendMessageW(reelkit::NotifyWindow(), WM_NULL, 0, 0);
        PumpMessages();
        EXPECT_EQ(FileEnds(receiver), 1);
        for (const LoggedMessage& m : windows_.Log()) {
            if (m.message != kFileEnd) continue;
            EXPECT_EQ(m.wparam, static_cast<WPARAM>(port));
            EXPECT_EQ(m.lparam, 0);
        }
        EXPECT_EQ(ZKV_Kino_CloseFile(port), 1);
    }
}

TEST_F(Notify, TheMessagePastTheLastPortsIsNoPortsNotification) {
    const std::string file = Recording("past.vexa", 8);
    ASSERT_EQ(ZKV_Kino_OpenFile(63, file.c_str()), 1);
    const ComPtr<IMediaEventEx> events = Player(63)->Graph().GetMediaEvent();
    ASSERT_TRUE(events);
    ComPtr<IMediaEventSink> sink;
    ASSERT_EQ(events->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)), S_OK);
    constexpr LONG kMark = EC_USER + 7;
    // True when the mark waits among the port's graph events (taking those before it).
    const auto take_the_mark = [&] {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            events->FreeEventParams(code, p1, p2);
            if (code == kMark) return true;
        }
        return false;
    };
    const HWND notify = reelkit::NotifyWindow();
    // Message 1108 goes to the default procedure: it answers 0 as a port's message does, but it
    // is no port's, so port 63's events stay where they are.
    ASSERT_EQ(sink->Notify(kMark, 0, 0), S_OK);
    EXPECT_EQ(SendMessageW(notify, ZKV_PLAY_NOTIFY_BASE + 64, 0, 0), 0);
    EXPECT_TRUE(take_the_mark());
    // Port 63's own message, 1107, drains them.
    ASSERT_EQ(sink->Notify(kMark, 0, 0), S_OK);
    EXPECT_EQ(SendMessageW(notify, ZKV_PLAY_NOTIFY_BASE + 63, 0, 0), 0);
    EXPECT_FALSE(take_the_mark());
    EXPECT_EQ(ZKV_Kino_CloseFile(63), 1);
}

TEST_F(Notify, WithoutAFileEndWindowNothingIsSentAndTheEventsAreDrained) {
    const std::string file = Recording("quiet.vexa", 8);
    HWND display = windows_.Create();
    ASSERT_EQ(ZKV_Kino_OpenFile(1, file.c_str()), 1);
    EXPECT_EQ(ZKV_Kino_SetFileEndMsg(1, display, 0), 1);
    ASSERT_EQ(ZKV_Kino_Play(1, display), 1);
    const reelkit::PlayerPtr player = Player(1);
    // Drained: once the file has ended, no event is left for the graph to hand out.
    ASSERT_TRUE(PumpUntil([&] {
        double position = 0, duration = 0;
        player->Graph().GetCurrentPosition(&position);
        player->Graph().GetDuration(&duration);
        return duration > 0 && position >= duration;
    }));
    SendMessageW(reelkit::NotifyWindow(), WM_NULL, 0, 0);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    EXPECT_TRUE(PumpUntil([&] {
        SendMessageW(reelkit::NotifyWindow(), ZKV_PLAY_NOTIFY_BASE + 1, 0, 0);
        return player->Graph().GetMediaEvent()->GetEvent(&code, &p1, &p2, 0) != S_OK;
    }));
    EXPECT_EQ(FileEnds(display), 0);
}

TEST_F(Notify, APortClosedFromInsideItsFileEndHandler) {
    const std::string file = Recording("closeinside.vexa", 8);
    HWND display = windows_.Create();
    HWND receiver = windows_.Create();
    std::atomic<int> closes{0};
    windows_.SetHook([&](const LoggedMessage& m) {
        if (m.message == kFileEnd) closes += ZKV_Kino_CloseFile(static_cast<int>(m.wparam));
    });
    ASSERT_EQ(ZKV_Kino_OpenFile(4, file.c_str()), 1);
    ZKV_Kino_SetFileEndMsg(4, receiver, kFileEnd);
    ASSERT_EQ(ZKV_Kino_Play(4, display), 1);
    ASSERT_TRUE(PumpUntil([&] { return closes.load() == 1; }));
    EXPECT_FALSE(HasPlayer(4));
    EXPECT_EQ(g_portTable.SubclassCount(display), 0);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(display, GWLP_WNDPROC)),
              &RecordingWindows::Procedure);
    windows_.SetHook(nullptr);
}

TEST_F(Notify, PlayWithTwoWindowsKeepsTheProcedureChain) {
    const std::string file = Recording("windows.vexa", 50);
    HWND first = windows_.Create();
    HWND second = windows_.Create(320, 240);
    const auto procedure = [](HWND window) {
        return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    };
    ASSERT_EQ(ZKV_Kino_OpenFile(0, file.c_str()), 1);
    ASSERT_EQ(ZKV_Kino_Play(0, first), 1);
    EXPECT_EQ(procedure(first), &reelkit::DisplayWndProc);
    EXPECT_EQ(g_portTable.FindPortByWindow(first), 0);
    // The window's own procedure still sees its messages.
    windows_.ClearLog();
    SendMessageW(first, WM_USER + 1, 2, 3);
    ASSERT_EQ(windows_.Log().size(), 1u);
    EXPECT_EQ(windows_.Log()[0].message, WM_USER + 1u);

    // Another window once stopped: the first gets its procedure back.
    ASSERT_EQ(ZKV_Kino_Stop(0), 1);
    ASSERT_EQ(ZKV_Kino_Play(0, second), 1);
    EXPECT_EQ(procedure(first), &RecordingWindows::Procedure);
    EXPECT_EQ(procedure(second), &reelkit::DisplayWndProc);
    EXPECT_EQ(g_portTable.FindPortByWindow(first), reelkit::kNoPort);
    EXPECT_EQ(g_portTable.FindPortByWindow(second), 1 - 1);

    // A second port on the same window: one subclass, counted twice; the last close restores.
    ASSERT_EQ(ZKV_Kino_OpenFile(1, file.c_str()), 1);
    ASSERT_EQ(ZKV_Kino_Play(1, second), 1);
    EXPECT_EQ(g_portTable.SubclassCount(second), 2);
    EXPECT_EQ(g_portTable.FindPortByWindow(second), 1);
    EXPECT_EQ(ZKV_Kino_CloseFile(1), 1);
    EXPECT_EQ(procedure(second), &reelkit::DisplayWndProc);
    // The window is bound to no port now, and its messages still reach its own procedure.
    windows_.ClearLog();
    SendMessageW(second, WM_USER + 2, 0, 0);
    EXPECT_EQ(windows_.Log().size(), 1u);
    EXPECT_EQ(ZKV_Kino_CloseFile(0), 1);
    EXPECT_EQ(procedure(second), &RecordingWindows::Procedure);
    EXPECT_EQ(g_portTable.SubclassCount(second), 0);
}

TEST_F(Notify, ResizingTheDisplayWindowRefitsTheVideoAfterItsOwnProcedure) {
    const std::string file = Recording("resize.vexa", 50);
    HWND window = windows_.Create(352, 288);
    ASSERT_EQ(ZKV_Kino_OpenFile(2, file.c_str()), 1);
    ASSERT_EQ(ZKV_Kino_Play(2, window), 1);
    std::vector<BYTE> image(405558);
    DWORD size = 0;
    ASSERT_TRUE(PumpUntil([&] {
        return ZKV_Kino_GetBMP(2, image.data(), static_cast<DWORD>(image.size()), &size) == 1;
    }));
    ASSERT_EQ(ZKV_Kino_Pause(2, 1), 1);
    EXPECT_EQ(ZKV_Kino_Pause(2, 1), 1);  // already paused
    windows_.ClearLog();
    MoveWindow(window, 0, 0, 176, 144, TRUE);
    PumpMessages();
    bool sized = false;
    for (const LoggedMessage& m : windows_.Log()) sized |= m.message == WM_SIZE;
    EXPECT_TRUE(sized);
    // Repainted paused, the picture fills the smaller window (the new surface starts black).
    SendMessageW(window, WM_PAINT, 0, 0);
    {
        const platform::SurfaceLock surface = platform::LockWindowSurface(window);
        ASSERT_TRUE(surface);
        EXPECT_EQ(surface.width(), 176);
        int lit = 0;
        for (int y = 0; y < 144; y += 8)
            for (int x = 0; x < 176; x += 8) lit += surface.at(x, y) != 0;
        EXPECT_GT(lit, 300);
    }
    EXPECT_TRUE(platform::SaveWindowPng(
        window, std::string(ZKV_REELKIT_PNG_DIR) + "/player_resized_window.png"));
    EXPECT_EQ(ZKV_Kino_Pause(2, 0), 1);
    EXPECT_EQ(ZKV_Kino_Pause(2, 0), 1);  // already running
}

struct DisplayCalls {
    std::atomic<int> calls{0};
    std::atomic<int> bad{0};
    std::atomic<int> threads{0};  // threads that called
    std::atomic<int> inside{0};   // calls running now
    std::atomic<int> most_inside{0};
    std::atomic<bool> linger{false};  // each call takes a while, so two threads would overlap
    std::atomic<bool> close_inside{false};
    std::atomic<int> closed{0};
};
DisplayCalls g_display;

void OnDisplay(int32_t port, uint8_t* image, int32_t size, int32_t width, int32_t height,
               int32_t reserved1, int32_t type, int32_t reserved2) {
    thread_local bool counted = false;
    if (!counted) {
        counted = true;
        ++g_display.threads;
    }
    const int inside = ++g_display.inside;
    int most = g_display.most_inside.load();
    while (inside > most && !g_display.most_inside.compare_exchange_weak(most, inside)) {
    }
    if (g_display.linger) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!image || size != 405558 || width != 352 || height != 288 || reserved1 || reserved2 ||
        type != 7 || image[0] != 'B' || image[1] != 'M')
        ++g_display.bad;
    ++g_display.calls;
    --g_display.inside;
    if (g_display.close_inside.exchange(false)) g_display.closed += ZKV_Kino_CloseFile(port);
}

TEST_F(Notify, TheDisplayCallbackThreadIsKeptSingleAndJoined) {
    g_display.calls = 0;
    g_display.bad = 0;
    g_display.threads = 0;
    g_display.most_inside = 0;
    g_display.closed = 0;
    // Without a picture the thread runs and never calls.
    ASSERT_EQ(ZKV_Kino_SetDisplayCallBack(3, &OnDisplay), 1);
    EXPECT_TRUE(Player(3)->IsDisplayThreadAlive());
    std::this_thread::sleep_for(20ms);  // a window in which a wrong call would show
    EXPECT_EQ(g_display.calls, 0);

    const std::string file = Recording("display.vexa", 50);
    HWND window = windows_.Create();
    ASSERT_EQ(ZKV_Kino_OpenFile(3, file.c_str()), 1);
    ASSERT_EQ(ZKV_Kino_Play(3, window), 1);
    ASSERT_TRUE(PumpUntil([] { return g_display.calls.load() > 3; }));
    EXPECT_EQ(g_display.bad, 0);
    EXPECT_EQ(g_display.threads, 1);

    // A function again while the thread runs: the same thread calls it.
    ASSERT_EQ(ZKV_Kino_SetDisplayCallBack(3, &OnDisplay), 1);
    int before = g_display.calls;
    ASSERT_TRUE(PumpUntil([&] { return g_display.calls.load() > before + 3; }));
    EXPECT_EQ(g_display.threads, 1);

    // NULL then a function at once, many times: a thread that ended is joined before the next
    // one starts, so there is never more than one, and never two calls at once.
    g_display.linger = true;
    for (int n = 0; n < 50; ++n) {
        ZKV_Kino_SetDisplayCallBack(3, nullptr);
        ZKV_Kino_SetDisplayCallBack(3, &OnDisplay);
    }
    before = g_display.calls;
    ASSERT_TRUE(PumpUntil([&] { return g_display.calls.load() > before + 3; }));
    g_display.linger = false;
    EXPECT_TRUE(Player(3)->IsDisplayThreadAlive());
    EXPECT_EQ(g_display.most_inside, 1);

    // NULL ends it.
    ZKV_Kino_SetDisplayCallBack(3, nullptr);
    ASSERT_TRUE(PumpUntil([] { return !Player(3)->IsDisplayThreadAlive(); }));
    const int stopped = g_display.calls;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_display.calls, stopped);

    // The callback closes its own port: no join of its own thread, no freed player used.
    g_display.close_inside = true;
    ASSERT_EQ(ZKV_Kino_SetDisplayCallBack(3, &OnDisplay), 1);
    ASSERT_TRUE(PumpUntil([] { return g_display.closed.load() == 1; }));
    ASSERT_TRUE(PumpUntil([] { return !HasPlayer(3); }));
    EXPECT_EQ(g_display.bad, 0);
    reelkit::SetDisplayCallback(3, nullptr);
}

TEST_F(Notify, ACloseWhileTheDisplayThreadRunsJoinsIt) {
    const std::string file = Recording("closejoin.vexa", 50);
    HWND window = windows_.Create();
    g_display.calls = 0;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(ZKV_Kino_OpenFile(10, file.c_str()), 1);
        ASSERT_EQ(ZKV_Kino_Play(10, window), 1);
        ASSERT_EQ(ZKV_Kino_SetDisplayCallBack(10, &OnDisplay), 1);
        const int before = g_display.calls;
        ASSERT_TRUE(PumpUntil([&] { return g_display.calls.load() > before; }));
        const std::weak_ptr<reelkit::CPlayPort> weak = Player(10);
        EXPECT_EQ(ZKV_Kino_CloseFile(10), 1);
        EXPECT_TRUE(weak.expired());  // the thread is gone with its player
    }
    reelkit::SetDisplayCallback(10, nullptr);
}

TEST_F(Notify, StreamPortsClosePromptlyInEveryState) {
    auto head = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
    const DWORD head_size = static_cast<DWORD>(head.size());
    const std::vector<BYTE> packet = testing_support::MakeFilledPacket(ZKV_FRAME_TYPE_P, 8000, 3);
    // Until the input refuses; a playing port hands each packet to its graph as it is pushed
    // and may never refuse, so the pushes end after four rings' worth.
    const auto fill = [&](int port) {
        const std::size_t bound = 4 * (std::size_t{1} << 20) / packet.size();
        for (std::size_t n = 0;
             n < bound && ZKV_Kino_InputData(port, const_cast<BYTE*>(packet.data()),
                                             static_cast<DWORD>(packet.size())) == 1;
             ++n) {
        }
    };
    HWND window = windows_.Create();
    const struct {
        const char* state;
        DWORD pool;
        bool play;
        bool full;
    } states[] = {
        {"filling, no input", 1 << 20, false, false},
        {"feeding, no input", 0, false, false},
        {"stopped graph, rings full", 0, false, true},
        {"filling, input full", 1 << 20, false, true},
        {"playing, input pushed", 0, true, true},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.state);
        ASSERT_EQ(ZKV_Kino_OpenStream(11, head.data(), head_size, state.pool), 1);
        if (state.play) {
            ASSERT_EQ(ZKV_Kino_Play(11, window), 1);
        }
        if (state.full) fill(11);
        // Closed from another thread while this one pumps; a hang fails the wait.
        std::atomic<bool> closed{false};
        std::thread closer([&] { closed = ZKV_Kino_CloseStream(11) == 1; });
        EXPECT_TRUE(PumpUntil([&] { return closed.load(); }));
        closer.join();
        EXPECT_FALSE(HasPlayer(11));
    }
}

TEST_F(Notify, ThreadsCallingOnePortWhileItClosesUseNoFreedPlayer) {
    const std::string file = Recording("race.vexa", 20);
    auto head = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int n = 0; n < 3; ++n)
        users.emplace_back([&, n] {
            BYTE byte = 0;
            DWORD size = 0;
            while (!stop) {
                ZKV_Kino_GetPlayPos(13);
                ZKV_Kino_InputData(13, &byte, 1);
                ZKV_Kino_GetBMP(13, &byte, 1, &size);
                ZKV_Kino_Fast(13);
                ZKV_Kino_SetVolume(13, static_cast<WORD>(n));
                ZKV_Kino_PlaySoundShare(13);
            }
        });
    for (int round = 0; round < 6; ++round) {
        if (round % 2)
            ZKV_Kino_OpenStream(13, head.data(), static_cast<DWORD>(head.size()), 0);
        else
            ZKV_Kino_OpenFile(13, file.c_str());
        ZKV_Kino_Play(13, nullptr);
        ZKV_Kino_CloseStream(13);
    }
    stop = true;
    for (auto& user : users) user.join();
}

TEST_F(Notify, AFailedNotificationWindowFailsTheFirstCallCleanlyAndALaterOneRetries) {
    // Only a process whose table has not come up yet can show it (ctest runs each test alone).
    if (reelkit::NotifyWindow()) GTEST_SKIP() << "the notification window already exists";
    WCHAR path[257] = {};
    GetModuleFileNameW(nullptr, path, 256);
    WNDCLASSEXW taken{};
    taken.cbSize = sizeof taken;
    taken.lpfnWndProc = &DefWindowProcW;
    taken.hInstance = GetModuleHandleW(path);
    taken.lpszClassName = u"cdcdcdcd";
    ASSERT_NE(RegisterClassExW(&taken), 0);
    EXPECT_EQ(reelkit::GetPlayPort(0), nullptr);
    EXPECT_EQ(ZKV_Kino_SetVolume(0, 5), 0);
    EXPECT_FALSE(g_portTable.IsInitialised());
    EXPECT_TRUE(g_portTable.Players().empty());
    ASSERT_TRUE(UnregisterClassW(u"cdcdcdcd", taken.hInstance));
    EXPECT_EQ(ZKV_Kino_SetVolume(0, 5), 1);
    EXPECT_NE(reelkit::NotifyWindow(), nullptr);
}

TEST_F(Notify, ReleasingTheTableClosesEveryPlayerAndGivesTheWindowsBack) {
    const std::string file = Recording("release.vexa", 50);
    HWND window = windows_.Create();
    auto head = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
    ASSERT_EQ(ZKV_Kino_OpenFile(20, file.c_str()), 1);
    ASSERT_EQ(ZKV_Kino_Play(20, window), 1);
    ASSERT_EQ(ZKV_Kino_SetDisplayCallBack(20, &OnDisplay), 1);
    ASSERT_EQ(ZKV_Kino_OpenStream(21, head.data(), static_cast<DWORD>(head.size()), 1 << 20), 1);
    ASSERT_EQ(ZKV_Kino_Play(21, window), 1);
    const std::weak_ptr<reelkit::CPlayPort> file_player = Player(20);
    const std::weak_ptr<reelkit::CPlayPort> stream_player = Player(21);
    g_portTable.ReleaseAll();
    EXPECT_TRUE(file_player.expired());
    EXPECT_TRUE(stream_player.expired());
    EXPECT_FALSE(g_portTable.IsInitialised());
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)),
              &RecordingWindows::Procedure);
    reelkit::SetDisplayCallback(20, nullptr);
    // The table comes up again at the next call, on the same notification window.
    const HWND notify = reelkit::NotifyWindow();
    EXPECT_EQ(ZKV_Kino_GetDisplayType(20), 1);
    EXPECT_EQ(reelkit::NotifyWindow(), notify);
}

}  // namespace
}  // namespace reelkit_test
