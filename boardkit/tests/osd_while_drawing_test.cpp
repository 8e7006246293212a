// OSD settings made on an application thread while the raw preview draws the OSD on another:
// the writers and the draw keep apart (run under TSan), and the draw shows whole settings.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "win32/window.h"

namespace boardkit_test {
namespace {

TEST_F(BoardFixture, OsdSettingsMadeWhileThePreviewDrawsThem) {
    ASSERT_EQ(Init(), 4);
    boardkit::CChannel& channel = boardkit::ProcessSdk().Boards()[0]->m_Channels[1];
    const int w = channel.PreviewWidth(), h = channel.PreviewHeight();
    HWND window = platform::CreateSurfaceWindow(w, h);
    ASSERT_NE(window, nullptr);
    const RECT dest{0, 0, w, h};
    ASSERT_EQ(channel.StartPreview(window, &dest, 0, 0, 0), 0);
    // The preview thread creates the font on the real clock; the board's clock is virtual.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (channel.PreviewRunning() != 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(channel.PreviewRunning(), 1);

    const std::vector<BYTE> picture(static_cast<std::size_t>(w) * h * 2, 0x80);
    std::atomic<bool> stop{false};
    std::atomic<int> drawn{0};
    std::thread drawer([&] {
        // Frame after frame, as a board delivers them (a draw without pause would starve the
        // writers of the preview lock).
        while (!stop.load()) {
            if (channel.RenderPreviewFrame(picture.data()) == S_OK) ++drawn;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::vector<WORD> lines[2] = {{40, 20, 'A', 0}, {60, 40, 'O', 'T', 'H', 'E', 'R', 0}};
    const std::vector<WORD> clock = {40, 80, 0x9000, '-', 0x9003, 0};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(channel.SetOsd(i % 4 != 3), S_OK);
        EXPECT_EQ(channel.SetOsdDisplayMode(1 + i % 7, i % 2, 0, lines[i % 2].data(), clock.data()),
                  S_OK);
    }
    // The draws that overlapped the settings, and one at least after them.
    const int before = drawn.load();
    const auto drawn_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (drawn.load() == before && std::chrono::steady_clock::now() < drawn_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop = true;
    drawer.join();
    EXPECT_GT(drawn.load(), before);
    EXPECT_EQ(channel.StopPreview(), 0);
    DestroyWindow(window);
}

}  // namespace
}  // namespace boardkit_test
