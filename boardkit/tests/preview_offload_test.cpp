// A board streaming on the real clock with every channel previewed in raw mode and channel 0
// capturing, while the preview draws are held up (a draw that does not end until the test lets
// it): the reader goes on reading, channel 0's packets keep arriving complete, and the pictures
// the held preview thread could not draw are skipped and counted. Real threads; run under TSan.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "board_fixture.h"
#include "channel_probe.h"
#include "packet_collector.h"
#include "preview_renderer.h"
#include "stream_forwarder.h"
#include "win32/clock.h"
#include "win32/window.h"

namespace boardkit_test {
namespace {

using namespace std::chrono_literals;

// The held draw: every draw of an offered picture waits until the gate opens.
struct DrawGate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> held{0};
};
DrawGate g_gate;

void HeldDraw(boardkit::CChannel&) {
    std::unique_lock lock(g_gate.lock);
    ++g_gate.held;
    g_gate.opened.wait(lock, [] { return g_gate.open; });
}

void OpenGate() {
    std::lock_guard lock(g_gate.lock);
    g_gate.open = true;
    g_gate.opened.notify_all();
}

// The board fixture on the real clock: the board's frame slots pass in real time, as for an
// application, so a reader held up really misses them.
class PreviewOffload : public BoardFixture {
  protected:
    void SetUp() override {
        BoardFixture::SetUp();
        virtual_clock_ = platform::SetClock(nullptr);
        {
            std::lock_guard lock(g_gate.lock);
            g_gate.open = false;
        }
        g_gate.held = 0;
    }
    void TearDown() override {
        OpenGate();
        boardkit::SetPreviewDrawHook(nullptr);
        for (int k = 0; k < 4; ++k)
            if (!boardkit::ProcessSdk().Boards().empty())
                boardkit::ProcessSdk().Boards()[0]->m_Channels[k].Close();
        boardkit::RegisterStreamCallback(nullptr, nullptr);
        for (HWND w : windows_)
            if (w) DestroyWindow(w);
        platform::SetClock(virtual_clock_);
        BoardFixture::TearDown();
    }

    std::shared_ptr<platform::Clock> virtual_clock_;
    HWND windows_[4] = {};
    // Outlives the callback's registration, which TearDown ends.
    Collector collector;
};

TEST_F(PreviewOffload, AHeldDrawNeverHoldsUpTheEncodedStream) {
    Boards(1);
    ASSERT_EQ(Init(), 4);
    boardkit::RegisterStreamCallback(Collect, &collector);
    boardkit::CDeviceManager& board = *boardkit::ProcessSdk().Boards()[0];
    for (int k = 0; k < 4; ++k) {
        boardkit::CChannel& c = board.m_Channels[k];
        const int w = c.PreviewWidth(), h = c.PreviewHeight();
        windows_[k] = platform::CreateSurfaceWindow(w, h);
        ASSERT_NE(windows_[k], nullptr);
        const RECT dest{0, 0, w, h};
        c.SetCaptureIndex(k);
        ASSERT_EQ(c.StartPreview(windows_[k], &dest, 0, 0, 0), 0);
        ASSERT_TRUE(Eventually([&] { return c.PreviewRunning() == 1; }));
    }
    boardkit::CChannel& channel = board.m_Channels[0];
    ASSERT_EQ(channel.StartCapture(), 0);
    // Pictures are drawn while nothing holds the draws up.
    ASSERT_TRUE(Eventually([&] { return channel.PreviewPicturesDrawn() >= 5; }));

    boardkit::SetPreviewDrawHook(HeldDraw);
    ASSERT_TRUE(Eventually([] { return g_gate.held.load() == 4; })) << "every preview is held";
    const std::size_t videos = static_cast<std::size_t>(collector.VideoCount(0));
    const std::uint64_t skipped = channel.PreviewPicturesSkipped();
    const std::uint64_t drawn = channel.PreviewPicturesDrawn();
    // Two seconds of pictures arrive while no draw can end.
    EXPECT_TRUE(
        Eventually([&] { return collector.VideoCount(0) >= static_cast<int>(videos) + 50; }, 60s));
    EXPECT_EQ(g_gate.held.load(), 4);
    EXPECT_EQ(channel.PreviewPicturesDrawn(), drawn);
    // All but the newest of the pictures offered meanwhile were skipped.
    EXPECT_GE(channel.PreviewPicturesSkipped(), skipped + 40);

    OpenGate();
    boardkit::SetPreviewDrawHook(nullptr);
    EXPECT_TRUE(Eventually([&] { return channel.PreviewPicturesDrawn() >= drawn + 5; }));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(board.m_Channels[k].StopPreview(), 0);
    boardkit::RegisterStreamCallback(nullptr, nullptr);
    // The stop says what the preview skipped.
    int said = 0;
    for (const std::string& line : debug_.Lines())
        said += line.rfind("[ZKVSDK]preview of channel 0 skipped ", 0) == 0 &&
                line.find(" pictures!!\n") != std::string::npos;
    EXPECT_EQ(said, 1);
    // Every picture offered was drawn or skipped, but one left in the mailbox at the stop.
    const std::uint64_t offered = Probe(channel).mailbox().offered();
    const std::uint64_t handled = channel.PreviewPicturesSkipped() + channel.PreviewPicturesDrawn();
    EXPECT_GE(offered, handled);
    EXPECT_LE(offered, handled + 1);

    // Every packet the capture engine numbered reached the callback, every record with its
    // video packet.
    std::lock_guard guard(collector.lock);
    const std::vector<Packet>& packets = collector.channels[0];
    ASSERT_GT(packets.size(), videos + 50);
    ASSERT_EQ(packets[0].type, ZKV_FRAME_TYPE_FILE_HEADER);
    std::uint64_t last_sequence = 0, last_record = 0;
    bool first = true, first_video = true;
    for (std::size_t i = 1; i < packets.size(); ++i) {
        if (packets[i].type == ZKV_FRAME_TYPE_MOTION) continue;  // a bare bitmap, unnumbered
        const ZKV_FRAME_HEADER h = packets[i].header();
        if (!first) {
            EXPECT_EQ(h.sequence, last_sequence + 1) << i;
        }
        first = false;
        last_sequence = h.sequence;
        if (packets[i].type == ZKV_FRAME_TYPE_AUDIO) continue;
        if (!first_video) {
            EXPECT_EQ(h.record_number, last_record + 1) << i;
        }
        first_video = false;
        last_record = h.record_number;
    }
}

}  // namespace
}  // namespace boardkit_test
