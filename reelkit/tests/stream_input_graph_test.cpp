// The live-stream input over a real stream graph (net receiver, "H264 Decoder", the stock
// renderers): the simulated card's packets pushed in chunks show pictures (a PNG among the
// build's artefacts), and the input stops promptly with the graph stopped or paused and its
// rings full.
#include <algorithm>
#include <random>

#include "dsound/dsound_test_hooks.h"
#include "graph_fixture.h"
#include "stream_input.h"
#include "testing/packet_builder.h"
#include "testing/stream/live_media.h"
#include "testing/wait_until.h"
#include "win32/window.h"

namespace reelkit_test {
namespace {

using reelkit::CDXGraph;
using reelkit::CStreamInput;
using Result = CStreamInput::InputResult;

class StreamInputGraph : public GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        RegisterLibraries();
        dsound_test::PaceByWriter(true);
        window_ = platform::CreateSurfaceWindow(352, 288);
        auto head = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
        ASSERT_TRUE(graph_.Create());
        ASSERT_TRUE(graph_.BuildStreamGraph(head.data(), static_cast<DWORD>(head.size()), 0));
        ASSERT_TRUE(graph_.IsVideoConnected());
        ASSERT_TRUE(graph_.IsAudioConnected());
        ASSERT_TRUE(graph_.SetDisplayWindow(window_));
    }
    void TearDown() override {
        graph_.Stop();
        input_.Stop();
        graph_.Release();
        DestroyWindow(window_);
        dsound_test::ResetHooks();
        GraphFixture::TearDown();
    }
    // The card's stream after its header: each frame's video packet, then its audio packet.
    static std::vector<BYTE> CardPackets(int frames, int width = 352, int height = 288,
                                         std::uint64_t time_from = 0) {
        testing_support::LiveMedia media(width, height, 25);
        EXPECT_TRUE(media.ok());
        testing_support::PacketStreamBuilder stream;
        for (int n = 0; n < frames; ++n) {
            const testing_support::LiveFrame frame = media.Next();
            stream.Video(static_cast<std::uint32_t>(frame.type), frame.video,
                         time_from + frame.timestamp, static_cast<std::uint32_t>(width),
                         static_cast<std::uint32_t>(height));
            stream.Audio(frame.audio, time_from + frame.timestamp);
        }
        return stream.bytes();
    }
    void Push(const std::vector<BYTE>& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += 4000) {
            const std::size_t chunk = std::min<std::size_t>(4000, bytes.size() - at);
            ASSERT_TRUE(testing_support::WaitUntil(
                [&] { return input_.Input(bytes.data() + at, chunk) == Result::kStored; }));
        }
    }

    CDXGraph graph_;
    reelkit::CGraphStreamTarget target_{graph_};
    CStreamInput input_{0};
    HWND window_ = nullptr;
};

TEST_F(StreamInputGraph, TheCardsPacketsPushedInChunksShowPictures) {
    ASSERT_TRUE(graph_.Run());
    ASSERT_TRUE(input_.Start(0, graph_.IsVideoConnected(), graph_.IsAudioConnected(), &target_));
    const std::vector<BYTE> bytes = CardPackets(30);
    std::mt19937 rng(5);
    std::size_t at = 0;
    for (const std::size_t chunk : testing_support::RandomChunks(bytes.size(), 4000, rng)) {
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] { return input_.Input(bytes.data() + at, chunk) == Result::kStored; }));
        at += chunk;
    }
    std::vector<BYTE> image(405558);
    DWORD size = 0;
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return graph_.GetBitmap(image.data(), static_cast<DWORD>(image.size()), &size); }));
    // Everything pushed reaches the receiver.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return input_.Remain() == 0; }));
    graph_.Repaint();
    EXPECT_TRUE(platform::SaveWindowPng(
        window_, std::string(ZKV_REELKIT_PNG_DIR) + "/stream_input_picture.png"));
    std::vector<std::uint32_t> seen;
    {
        const platform::SurfaceLock surface = platform::LockWindowSurface(window_);
        for (int y = 0; y < surface.height(); y += 7)
            for (int x = 0; x < surface.width(); x += 7) seen.push_back(surface.at(x, y));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 8);
    // The player's close: the graph first, so the receiver takes pushes at once, then the input.
    EXPECT_TRUE(graph_.Stop());
    input_.Stop();
    EXPECT_FALSE(input_.IsRunning());
}

// A pushed stream that changes from CIF to D1 at a key frame is shown at its new size, the
// whole D1 picture and not a CIF corner of it.
TEST_F(StreamInputGraph, AStreamThatChangesFromCifToD1IsShownAtItsNewSize) {
    ASSERT_TRUE(graph_.Run());
    ASSERT_TRUE(input_.Start(0, graph_.IsVideoConnected(), graph_.IsAudioConnected(), &target_));
    Push(CardPackets(10));
    int width = 0, height = 0;
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        graph_.GetVideoSize(&width, &height);
        return width == 352;
    }));
    Push(CardPackets(10, 704, 576, 10 * 400000));
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        graph_.GetVideoSize(&width, &height);
        return width == 704 && height == 576;
    })) << width
        << " x " << height;
    EXPECT_TRUE(testing_support::WaitUntil([&] { return input_.Remain() == 0; }));
    std::vector<BYTE> image(704 * 576 * 4 + 1024);
    DWORD size = 0;
    ASSERT_TRUE(graph_.GetBitmap(image.data(), static_cast<DWORD>(image.size()), &size));
    EXPECT_EQ(size, 14u + 40u + 704u * 576u * 4u);
    EXPECT_TRUE(graph_.Stop());
    input_.Stop();
}

// A graph that does not run refuses every push, and a paused renderer may hold a feeder inside
// its push, until the rings are full; the player's close stops the graph first, which releases
// the feeder, and then the input stops at once.
TEST_F(StreamInputGraph, WithTheGraphStoppedOrPausedTheRingsFillAndTheCloseIsPrompt) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "stopped");
        if (paused) {
            ASSERT_TRUE(graph_.Pause());
        }
        ASSERT_TRUE(
            input_.Start(0, graph_.IsVideoConnected(), graph_.IsAudioConnected(), &target_));
        const std::vector<BYTE> bytes = CardPackets(10);
        Result result = Result::kStored;
        for (int n = 0; n < 10000 && result == Result::kStored; ++n)
            result = input_.Input(bytes.data(), bytes.size());
        EXPECT_EQ(result, Result::kFull);
        EXPECT_TRUE(graph_.Stop());
        input_.Stop();
        EXPECT_FALSE(input_.IsRunning());
    }
}

}  // namespace
}  // namespace reelkit_test
