// The graph object: creation with its ROT entry and decoder, the answers of an object without a
// graph, positions and their clamps, event routing, and repaints from several threads.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "fake_filters.h"
#include "graph_fixture.h"
#include "testing/dshow/graph_filters.h"
#include "testing/wait_until.h"
#include "win32/kernel.h"
#include "win32/strings.h"
#include "win32/window.h"

namespace reelkit_test {
namespace {

using platform::com::ComPtr;
using reelkit::CDXGraph;

// Builds the display name expected for a graph in the running object table: the address in at
// least 8 uppercase hex digits, then the process id in 8 lowercase ones. For example, pid 1234
// prints as 000004d2.
std::u16string RotName(const void* graph) {
    char name[64];
    std::snprintf(name, sizeof name, "!FilterGraph %08" PRIXPTR " pid %08x",
                  reinterpret_cast<std::uintptr_t>(graph),
                  static_cast<unsigned>(GetCurrentProcessId()));
    return platform::Utf8ToUtf16(name);
}

bool HasFilter(IFilterGraph* graph, const char16_t* name) {
    ComPtr<IBaseFilter> filter;
    // A null graph gives false without a lookup.
    return graph && SUCCEEDED(graph->FindFilterByName(name, filter.put()));
}

class GraphObject : public GraphFixture {};

// The object must be uncreated until Create, then hold exactly one table entry named after its own
// address, with the decoder already inside the graph.
TEST_F(GraphObject, CreateRegistersTheGraphInTheRotWithTheDecoderAndReleaseRevokesIt) {
    RegisterLibraries();
    CDXGraph graph;
    EXPECT_FALSE(graph.IsCreated());
    ASSERT_TRUE(graph.Create());
    EXPECT_TRUE(graph.IsCreated());
    const auto entries = platform::com::RunningObjects();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].display_name, RotName(entries[0].object));
    EXPECT_TRUE(HasFilter(RotGraph().get(), u"H264 Decoder"));
    EXPECT_TRUE(graph.GetMediaEvent());

    // A second Create keeps the graph held.
    EXPECT_FALSE(graph.Create());
    ASSERT_EQ(platform::com::RunningObjects().size(), 1u);
    EXPECT_EQ(platform::com::RunningObjects()[0].object, entries[0].object);

    graph.Release();
    EXPECT_FALSE(graph.IsCreated());
    EXPECT_TRUE(platform::com::RunningObjects().empty());
    EXPECT_FALSE(graph.GetMediaEvent());
    // Release must be repeatable without touching the table.
    graph.Release();  // nothing left to release
    EXPECT_TRUE(platform::com::RunningObjects().empty());
}

// With the decoder library missing, Create fails whole: no entry is left behind, and IsStopped is
// false because there is no graph to be stopped. Registering the library afterwards lets the same
// object create.
TEST_F(GraphObject, CreateWithoutTheDecoderFailsWholeAndTheNextCreateSucceeds) {
    RegisterLibraries(/*decoder=*/false);
    CDXGraph graph;
    EXPECT_FALSE(graph.Create());
    EXPECT_FALSE(graph.IsCreated());
    EXPECT_TRUE(platform::com::RunningObjects().empty());
    EXPECT_FALSE(graph.IsStopped());

    libraries_.push_back(
        std::make_unique<testing_support::dshow::RegisteredLibrary>(ZKV_H264FILTER_LIBRARY));
    ASSERT_TRUE(graph.Create());
    EXPECT_TRUE(HasFilter(RotGraph().get(), u"H264 Decoder"));
}

// No registration and no Create. Every state change fails, and queries that fail leave their
// outputs untouched (seconds stays -1, size stays 7). The frame number and total frames answer the
// fixed 100 and 200. GetVideoSize succeeds with zero sizes.
TEST_F(GraphObject, AnObjectWithoutAGraphAnswersItsFallbacks) {
    CDXGraph graph;
    double seconds = -1;
    int width = -1, height = -1;
    EXPECT_FALSE(graph.IsRunning());
    EXPECT_FALSE(graph.IsPaused());
    EXPECT_FALSE(graph.IsStopped());
    EXPECT_FALSE(graph.Run());
    EXPECT_FALSE(graph.Pause());
    EXPECT_FALSE(graph.Stop());
    EXPECT_FALSE(graph.StepFrame());
    EXPECT_FALSE(graph.SetRate(2.0));
    EXPECT_FALSE(graph.GetDuration(&seconds));
    EXPECT_FALSE(graph.GetCurrentPosition(&seconds));
    EXPECT_EQ(seconds, -1);
    EXPECT_FALSE(graph.SetCurrentPosition(1.0));
    EXPECT_EQ(graph.GetVolume(), 0);
    EXPECT_FALSE(graph.SetVolume(-100));
    EXPECT_EQ(graph.GetCurrentFrameNum(), 100);
    EXPECT_EQ(graph.GetFileTotalFrames(), 200);
    EXPECT_FALSE(graph.SetNotifyWindow(nullptr, 0));
    EXPECT_FALSE(graph.SetDisplayWindow(nullptr));
    EXPECT_TRUE(graph.GetVideoSize(&width, &height));
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    graph.ResizeVideo(nullptr);
    graph.Repaint();
    BYTE buffer[64];
    DWORD size = 7;
    EXPECT_FALSE(graph.GetBitmap(buffer, sizeof buffer, &size));
    EXPECT_EQ(size, 7u);
    EXPECT_FALSE(graph.PushVideoFrame(buffer, sizeof buffer));
    EXPECT_FALSE(graph.PushAudioFrame(buffer, sizeof buffer));
}

// Each change succeeds even when the graph is already in that state, for example a Stop when
// stopped or a second Pause.
TEST_F(GraphObject, StateChangesOnACreatedGraph) {
    RegisterLibraries();
    CDXGraph graph;
    ASSERT_TRUE(graph.Create());
    EXPECT_TRUE(graph.IsStopped());
    EXPECT_TRUE(graph.Stop());  // already stopped: no call
    EXPECT_TRUE(graph.Pause());
    EXPECT_TRUE(graph.IsPaused());
    EXPECT_TRUE(graph.Pause());
    EXPECT_TRUE(graph.Run());
    EXPECT_TRUE(graph.IsRunning());
    EXPECT_TRUE(graph.Stop());
    EXPECT_TRUE(graph.IsStopped());
    // A graph without a renderer has no volume; a file build gives it one.
    EXPECT_EQ(graph.GetVolume(), 0);
    EXPECT_FALSE(graph.SetVolume(-10000));
}

// A source of 225 samples of 40 ms (9 s) feeding a test renderer, attached to the object.
class Positions : public GraphFixture {
  protected:
    // 225 samples of 40 ms each make 225 * 0.04 = 9 s. The object attaches to an outside manager
    // instead of creating one, which is why IsCreated stays false.
    void SetUp() override {
        GraphFixture::SetUp();
        RegisterLibraries();
        testing_support::dshow::TestStreamSource::Options options;
        options.type = testing_support::dshow::VideoType(MEDIASUBTYPE_IYUV, 16, 16, 12,
                                                         MAKEFOURCC('I', 'Y', 'U', 'V'));
        options.samples = 225;
        source_ = std::make_unique<testing_support::dshow::TestStreamSource>(options);
        IGraphBuilder* manager = manager_.graph();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->AddFilter(source_->filter(), u"Source"), S_OK);
        ASSERT_EQ(manager->AddFilter(renderer_.filter(), u"Renderer"), S_OK);
        ASSERT_EQ(manager->ConnectDirect(source_->pin(), renderer_.pin(), nullptr), S_OK);
        graph_.Attach(manager);
    }
    void TearDown() override {
        // The object lets go of the manager before the base TearDown restores the exit hook.
        graph_.Release();
        GraphFixture::TearDown();
    }
    testing_support::dshow::GraphManager manager_;
    std::unique_ptr<testing_support::dshow::TestStreamSource> source_;
    testing_support::dshow::TestRenderer renderer_;
    CDXGraph graph_;
};

TEST_F(Positions, SecondsConvertToUnitsAndBack) {
    double seconds = 0;
    ASSERT_TRUE(graph_.GetDuration(&seconds));
    EXPECT_DOUBLE_EQ(seconds, 9.0);
    ASSERT_TRUE(graph_.SetCurrentPosition(2.5));
    ASSERT_TRUE(graph_.GetCurrentPosition(&seconds));
    EXPECT_DOUBLE_EQ(seconds, 2.5);
    EXPECT_FALSE(graph_.IsCreated());  // attached, not created
}

// NaN and anything below zero land at 0. Anything past the 9 s length, infinity included, lands at
// 9. In-range 4.0 is kept. Every seek reports success even when clamped.
TEST_F(Positions, SeeksOutsideTheMediaAreClampedIntoIt) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double asked, landed;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {-inf, 0.0},
        {-3.0, 0.0},
        {inf, 9.0},
        {1e300, 9.0},
        {9.5, 9.0},
        {4.0, 4.0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(graph_.SetCurrentPosition(c.asked)) << c.asked;
        double seconds = -1;
        ASSERT_TRUE(graph_.GetCurrentPosition(&seconds));
        EXPECT_DOUBLE_EQ(seconds, c.landed) << c.asked;
    }
}

// Message 0 makes the object post 1044; any other value is posted as given, for example 1044 + 63
// = 1107.
TEST_F(GraphObject, GraphEventsReachTheNotifyWindowAsTheMessageGiven) {
    RegisterLibraries();
    CDXGraph graph;
    ASSERT_TRUE(graph.Create());
    const HWND window = platform::CreateSurfaceWindow(16, 16);
    ComPtr<IMediaEventSink> sink = graph.GetMediaEvent().As<IMediaEventSink>(IID_IMediaEventSink);
    ASSERT_TRUE(sink);
    // The event is drained after each message, so the next round starts with an empty queue. A
    // timeout returns 0, which fails the comparison.
    const auto message_after_event = [&](UINT message) -> UINT {
        EXPECT_TRUE(graph.SetNotifyWindow(window, message));
        EXPECT_EQ(sink->Notify(EC_USER + 1, 0, 0), S_OK);
        MSG msg{};
        if (!testing_support::WaitUntil(
                [&] { return PeekMessageW(&msg, window, 0, 0, PM_REMOVE) != FALSE; }))
            return 0;
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        ComPtr<IMediaEventEx> events = graph.GetMediaEvent();
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) events->FreeEventParams(code, p1, p2);
        return msg.message;
    };
    EXPECT_EQ(message_after_event(0), 1044u);
    EXPECT_EQ(message_after_event(1044 + 63), 1107u);
    graph.Release();
    DestroyWindow(window);
}

// The faked mixing renderer counts repaints and flags any two that run at once. Both threads spin
// on go so their 40 repaints each start together.
TEST_F(GraphObject, RepaintsFromTwoThreadsNeverOverlap) {
    RegisterLibraries();
    FakeOptions vmr;
    vmr.filter_config = vmr.windowless = true;
    ClassOverride fake(CLSID_VideoMixingRenderer, vmr);
    CDXGraph graph;
    ASSERT_TRUE(graph.Create());
    ASSERT_TRUE(graph.BuildFileGraph(WriteRecording("repaint.vexa", 10).string().c_str()));
    const HWND window = platform::CreateSurfaceWindow(32, 32);
    ASSERT_TRUE(graph.SetDisplayWindow(window));
    ASSERT_TRUE(graph.Pause());
    // The counters are reset after Pause, so only repaints from the two threads and the final
    // check are counted.
    Record().repaints = Record().overlaps = 0;
    std::atomic<bool> go{false};
    const auto repaint = [&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 40; ++i) graph.Repaint();
    };
    std::thread first(repaint), second(repaint);
    go = true;
    // The stop waits until at least 10 repaints have happened, so it lands while the threads are
    // still repainting.
    std::thread stopper([&] {
        // A Stop while repaints run leaves their mark alone.
        testing_support::WaitUntil([] { return Record().repaints >= 10; });
        graph.Stop();
    });
    first.join();
    second.join();
    stopper.join();
    EXPECT_EQ(Record().overlaps, 0);
    EXPECT_GE(Record().repaints, 10);
    // Stopped: a repaint only clears its mark.
    const int before = Record().repaints;
    graph.Repaint();
    EXPECT_EQ(Record().repaints, before);
    graph.Release();
    DestroyWindow(window);
}

// One thread keeps calling the object's accessors while the main thread creates, builds, runs and
// releases it three times. No call may touch a graph that has been released.
TEST_F(GraphObject, ReleaseWhileOtherThreadsUseTheGraphFreesNothingInUse) {
    RegisterLibraries();
    const std::string file = WriteRecording("shared.vexa", 10).string();
    const HWND window = platform::CreateSurfaceWindow(64, 48);
    CDXGraph graph;
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    // The notification, display-window and display-callback threads' calls.
    std::thread user([&] {
        // Room for a 352 x 288 picture at 4 bytes per pixel plus a 54-byte bitmap header: 352 *
        // 288 * 4 + 54 = 405558.
        std::vector<BYTE> image(405558);
        while (!stop) {
            DWORD size = 0;
            int width = 0, height = 0;
            graph.GetVideoSize(&width, &height);
            graph.GetBitmap(image.data(), static_cast<DWORD>(image.size()), &size);
            if (ComPtr<IMediaEventEx> events = graph.GetMediaEvent()) {
                LONG code = 0;
                LONG_PTR p1 = 0, p2 = 0;
                while (events->GetEvent(&code, &p1, &p2, 0) == S_OK)
                    events->FreeEventParams(code, p1, p2);
            }
            graph.ResizeVideo(nullptr);
            graph.Repaint();
            graph.GetCurrentFrameNum();
            ++passes;
        }
    });
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(graph.Create());
        ASSERT_TRUE(graph.BuildFileGraph(file.c_str()));
        ASSERT_TRUE(graph.SetDisplayWindow(window));
        ASSERT_TRUE(graph.Run());
        // Waiting for more than five further passes makes sure the user thread ran against each
        // live graph before it is released.
        const int seen = passes;
        ASSERT_TRUE(testing_support::WaitUntil([&] { return passes > seen + 5; }));
        graph.Release();
    }
    // The loop ends only after the last release, so the user thread also runs against an object
    // without a graph.
    stop = true;
    user.join();
    DestroyWindow(window);
}

}  // namespace
}  // namespace reelkit_test
