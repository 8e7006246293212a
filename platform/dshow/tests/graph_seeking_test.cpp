// The graph manager's positions and rate: requests reach every source pin through the
// renderers' pass-through seeking, the current position follows the stream time on the virtual
// clock, and sources move the whole graph again from their own ChangeStart and from their
// streaming thread while holding their pin lock. Also the renderers' controls that the graph
// forwards.
#include <atomic>
#include <thread>

#include "graph_test_support.h"
#include "testing/virtual_clock.h"

namespace {

using graph_test::GraphTest;
using graph_test::Query;
using graph_test::Ref;
using graph_test::Stream;
using graph_test::Uyvy;
using graph_test::Yuy2;
using platform::VirtualClock;
using testing_support::VirtualClockScope;
using testing_support::dshow::ConverterClass;
using testing_support::dshow::TestRenderer;
using testing_support::dshow::TestSource;
using testing_support::dshow::TestStreamSource;
using testing_support::dshow::VideoType;

// The class id under which the converter filter is registered for the first seeking test.
const CLSID kConverter = {0x4B1D0C02, 0x2222, 0x4A4A, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr REFERENCE_TIME kMs = MILLISECONDS;

// Where a source pin was told to start.
REFERENCE_TIME StartOf(IPin* pin) {
    Ref<IMediaSeeking> seeking = Query<IMediaSeeking>(pin, IID_IMediaSeeking);
    LONGLONG current = -1, stop = -1;
    if (seeking) seeking->GetPositions(&current, &stop);
    return current;
}

// Reads a source pin's rate, or 0 when the pin has no IMediaSeeking.
double RateOf(IPin* pin) {
    Ref<IMediaSeeking> seeking = Query<IMediaSeeking>(pin, IID_IMediaSeeking);
    double rate = 0;
    if (seeking) seeking->GetRate(&rate);
    return rate;
}

// The numbers of the samples a renderer has shown, in the order they were shown.
std::vector<std::uint32_t> Numbers(TestRenderer& renderer) {
    std::vector<std::uint32_t> numbers;
    for (const auto& shown : renderer.ShownSamples()) numbers.push_back(shown.number);
    return numbers;
}

LONGLONG Position(IMediaSeeking* seeking) {
    LONGLONG position = -1;
    seeking->GetCurrentPosition(&position);
    return position;
}

// An absolute seek of the current position to the key frame; the stop position is left as it is.
HRESULT SeekTo(IMediaSeeking* seeking, REFERENCE_TIME position) {
    LONGLONG at = position;
    return seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame,
                                 nullptr, AM_SEEKING_NoPositioning);
}

TEST_F(GraphTest, SeeksReachEverySourcePinThroughTheRenderers) {
    // The converter turns UYVY into YUY2. Only the renderer limited to YUY2 needs it, so exactly
    // one instance is built.
    ConverterClass converter(kConverter, u"Converter", MERIT_NORMAL, Uyvy(), Yuy2());
    TestStreamSource short_one(Stream(10)), long_one(Stream(25));
    TestSource unseekable({Uyvy()});
    TestRenderer::Options yuy2;
    yuy2.accepted.push_back(Yuy2());
    TestRenderer direct, converted(yuy2), plain;
    for (IBaseFilter* f : {short_one.filter(), long_one.filter(), unseekable.filter(),
                           direct.filter(), converted.filter(), plain.filter()})
        ASSERT_EQ(graph_->AddFilter(f, nullptr), S_OK);
    ASSERT_EQ(graph_->Connect(short_one.pin(), direct.pin()), S_OK);
    ASSERT_EQ(graph_->Connect(long_one.pin(), converted.pin()), S_OK);  // through the converter
    ASSERT_EQ(graph_->Connect(unseekable.pin(), plain.pin()), S_OK);
    ASSERT_EQ(converter.Created(), 1);

    LONGLONG duration = 0, stop = 0;
    EXPECT_EQ(seeking_->GetDuration(&duration), S_OK);
    // Going by these expectations, each sample spans 40 ms: 25 samples give a duration of 1000 ms,
    // which exceeds the 10-sample stream's 400 ms.
    EXPECT_EQ(duration, 25 * 40 * kMs);  // the longest stream
    EXPECT_EQ(seeking_->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(stop, duration);
    DWORD caps = 0;
    EXPECT_EQ(seeking_->GetCapabilities(&caps), S_OK);
    EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
    EXPECT_TRUE(caps & AM_SEEKING_CanGetCurrentPos);

    // The unseekable chain does not make the seek fail. Each seekable source is told the new start
    // exactly once, through its renderer.
    EXPECT_EQ(SeekTo(seeking_.get(), 200 * kMs), S_OK);
    EXPECT_EQ(StartOf(short_one.pin()), 200 * kMs);
    EXPECT_EQ(StartOf(long_one.pin()), 200 * kMs);
    EXPECT_EQ(short_one.Seeks(), 1);
    EXPECT_EQ(long_one.Seeks(), 1);
    EXPECT_EQ(Position(seeking_.get()), 200 * kMs);

    // Relative to the graph's position, with the position returned.
    LONGLONG step = 100 * kMs;
    // The relative step is added to the graph's position: 200 + 100 = 300 ms.
    // AM_SEEKING_ReturnTime writes that result back into step.
    EXPECT_EQ(seeking_->SetPositions(&step, AM_SEEKING_RelativePositioning | AM_SEEKING_ReturnTime,
                                     nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(step, 300 * kMs);
    EXPECT_EQ(StartOf(short_one.pin()), 300 * kMs);
    EXPECT_EQ(StartOf(long_one.pin()), 300 * kMs);

    LONGLONG end = 500 * kMs;
    EXPECT_EQ(seeking_->SetPositions(nullptr, AM_SEEKING_NoPositioning, &end,
                                     AM_SEEKING_AbsolutePositioning),
              S_OK);
    EXPECT_EQ(seeking_->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(stop, 500 * kMs);
    // Asking for absolute positioning with a null current pointer is rejected.
    EXPECT_EQ(seeking_->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr,
                                     AM_SEEKING_NoPositioning),
              E_POINTER);
}

// A source with no seeking support leaves the graph unable to report a duration, seek or change
// rate. Position still reads 0, and only the media-time format is accepted.
TEST_F(GraphTest, SeekingWithoutSeekableRenderersIsNotSupported) {
    TestSource source({Uyvy()});
    TestRenderer renderer;
    ASSERT_EQ(graph_->AddFilter(source.filter(), nullptr), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), nullptr), S_OK);
    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking_->GetDuration(&duration), E_NOTIMPL);
    EXPECT_EQ(SeekTo(seeking_.get(), 0), E_NOTIMPL);
    EXPECT_EQ(seeking_->SetRate(2.0), E_NOTIMPL);
    EXPECT_EQ(Position(seeking_.get()), 0);
    EXPECT_EQ(seeking_->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(seeking_->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
}

TEST_F(GraphTest, PositionFollowsTheStreamTime) {
    // A manual clock moves only when Advance is called, so each position below is exact.
    VirtualClockScope clock(VirtualClock::Mode::kManual);
    TestStreamSource source(Stream(100));  // 4 s
    TestRenderer renderer;
    ASSERT_EQ(graph_->AddFilter(source.filter(), nullptr), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), nullptr), S_OK);
    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);

    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_EQ(Position(seeking_.get()), 0);
    clock.Advance(300);
    EXPECT_EQ(Position(seeking_.get()), 300 * kMs);
    ASSERT_EQ(control_->Pause(), S_OK);
    clock.Advance(1000);
    // While the graph is paused, stream time stands still: 1000 ms of clock add nothing.
    EXPECT_EQ(Position(seeking_.get()), 300 * kMs);
    ASSERT_EQ(control_->Run(), S_OK);
    clock.Advance(100);
    EXPECT_EQ(Position(seeking_.get()), 400 * kMs);

    // A seek while running: the position starts from there.
    ASSERT_EQ(SeekTo(seeking_.get(), 2 * UNITS), S_OK);
    EXPECT_EQ(Position(seeking_.get()), 2 * UNITS);
    clock.Advance(50);
    EXPECT_EQ(Position(seeking_.get()), 2 * UNITS + 50 * kMs);
    clock.Advance(10000);
    // 100 samples end at 4 s; 2 s + 10000 ms would pass that, so the position stops at the end.
    EXPECT_EQ(Position(seeking_.get()), 4 * UNITS);  // not beyond the end

    // Stopped, the graph stays where it was, and the source is moved there.
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(Position(seeking_.get()), 4 * UNITS);
    EXPECT_EQ(StartOf(source.pin()), 4 * UNITS);

    // At rate 2 the position moves twice as fast.
    ASSERT_EQ(seeking_->SetRate(2.0), S_OK);
    ASSERT_EQ(SeekTo(seeking_.get(), 0), S_OK);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    clock.Advance(100);
    // At rate 2, 100 ms of clock moves the position 2 × 100 = 200 ms.
    EXPECT_EQ(Position(seeking_.get()), 200 * kMs);
    ASSERT_EQ(control_->Stop(), S_OK);
}

TEST_F(GraphTest, RateReachesEverySourceAndARefusedRateChangesNothing) {
    TestStreamSource first(Stream(10)), second(Stream(10));
    TestRenderer r1, r2;
    for (IBaseFilter* f : {first.filter(), second.filter(), r1.filter(), r2.filter()})
        ASSERT_EQ(graph_->AddFilter(f, nullptr), S_OK);
    ASSERT_EQ(graph_->Connect(first.pin(), r1.pin()), S_OK);
    ASSERT_EQ(graph_->Connect(second.pin(), r2.pin()), S_OK);

    EXPECT_EQ(seeking_->SetRate(2.0), S_OK);
    EXPECT_EQ(RateOf(first.pin()), 2.0);
    EXPECT_EQ(RateOf(second.pin()), 2.0);
    // A rate of 0 is refused, and the graph keeps 2.0 on itself and on both sources.
    EXPECT_EQ(seeking_->SetRate(0), E_FAIL);  // the sources refuse it
    double rate = 0;
    EXPECT_EQ(seeking_->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);
    EXPECT_EQ(RateOf(first.pin()), 2.0);
    EXPECT_EQ(RateOf(second.pin()), 2.0);
    // Stopped, a rate change only sets the rate and moves no source.
    EXPECT_EQ(first.Seeks(), 0);  // stopped: no seek

    // While the graph plays, a new rate moves the sources to where it stands.
    ASSERT_TRUE(SUCCEEDED(control_->Pause()));
    // When the graph is paused, each source is also seeked once to the current position along with
    // the new rate.
    EXPECT_EQ(seeking_->SetRate(0.5), S_OK);
    EXPECT_EQ(first.Seeks(), 1);
    EXPECT_EQ(second.Seeks(), 1);
    EXPECT_EQ(RateOf(first.pin()), 0.5);
}

// One source takes the new rate and the other refuses it: the graph answers the failure and
// puts every source back at the rate it had, whichever renderer is asked first.
TEST_F(GraphTest, ARateOneSourceRefusesIsUndoneOnEverySource) {
    for (const bool refusing_first : {true, false}) {
        SCOPED_TRACE(refusing_first ? "refusing source added first" : "refusing source last");
        TestStreamSource::Options limited = Stream(10);
        // This source accepts rates up to 4.0, so 8.0 fails on it whichever order the sources are
        // asked in.
        limited.max_rate = 4.0;
        TestStreamSource free_one(Stream(10)), limited_one(limited);
        TestRenderer r1, r2;
        TestStreamSource& a = refusing_first ? limited_one : free_one;
        TestStreamSource& b = refusing_first ? free_one : limited_one;
        for (IBaseFilter* f : {a.filter(), b.filter(), r1.filter(), r2.filter()})
            ASSERT_EQ(graph_->AddFilter(f, nullptr), S_OK);
        ASSERT_EQ(graph_->Connect(a.pin(), r1.pin()), S_OK);
        ASSERT_EQ(graph_->Connect(b.pin(), r2.pin()), S_OK);

        EXPECT_EQ(seeking_->SetRate(2.0), S_OK);
        EXPECT_EQ(seeking_->SetRate(8.0), E_FAIL);
        double rate = 0;
        EXPECT_EQ(seeking_->GetRate(&rate), S_OK);
        EXPECT_EQ(rate, 2.0);
        EXPECT_EQ(RateOf(free_one.pin()), 2.0);
        EXPECT_EQ(RateOf(limited_one.pin()), 2.0);
        EXPECT_EQ(seeking_->SetRate(4.0), S_OK);
        EXPECT_EQ(RateOf(free_one.pin()), 4.0);
        EXPECT_EQ(RateOf(limited_one.pin()), 4.0);

        // The filters are removed so the next round starts with an empty graph.
        for (IBaseFilter* f : {a.filter(), b.filter(), r1.filter(), r2.filter()})
            ASSERT_EQ(graph_->RemoveFilter(f), S_OK);
    }
}

TEST_F(GraphTest, PositionInterfaceWorksInSeconds) {
    TestStreamSource source(Stream(10));
    TestRenderer renderer;
    ASSERT_EQ(graph_->AddFilter(source.filter(), nullptr), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), nullptr), S_OK);
    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);
    Ref<IMediaPosition> position = Query<IMediaPosition>(graph_.get(), IID_IMediaPosition);

    REFTIME seconds = 0;
    EXPECT_EQ(position->get_Duration(&seconds), S_OK);
    // IMediaPosition counts in seconds: 10 samples × 40 ms = 0.4 s.
    EXPECT_DOUBLE_EQ(seconds, 0.4);
    EXPECT_EQ(position->put_CurrentPosition(0.2), S_OK);
    // 0.2 s reaches the pin as 2,000,000 in the 100-ns units of REFERENCE_TIME.
    EXPECT_EQ(StartOf(source.pin()), 2000000);
    EXPECT_EQ(position->get_CurrentPosition(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 0.2);
    EXPECT_EQ(position->put_Rate(1.5), S_OK);
    EXPECT_EQ(RateOf(source.pin()), 1.5);
    LONG can = 0;
    EXPECT_EQ(position->CanSeekForward(&can), S_OK);
    EXPECT_EQ(can, OATRUE);
}

// ---------------------------------------------------------------------------------------------
// Sources that move the whole graph themselves.

TEST_F(GraphTest, ASeekNestedInASourcesChangeStartDecidesThePosition) {
    VirtualClockScope clock(VirtualClock::Mode::kAuto);
    TestStreamSource::Options options = Stream(40);
    options.key_interval = 5;
    // With reposition_graph, the source's ChangeStart seeks the whole graph again to its key
    // frame, from inside the graph's own seek.
    options.reposition_graph = true;
    TestStreamSource source(options);
    TestRenderer renderer;
    ASSERT_EQ(graph_->AddFilter(source.filter(), nullptr), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), nullptr), S_OK);
    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);

    ASSERT_EQ(control_->Pause(), S_OK);
    // 1.3 s is sample 32; the source moves the graph to its key frame 30 (1.2 s).
    EXPECT_EQ(SeekTo(seeking_.get(), 1300 * kMs), S_OK);
    // Only one seek is counted on the source, even though the graph was moved a second time from
    // within it.
    EXPECT_EQ(source.Seeks(), 1);
    EXPECT_EQ(Position(seeking_.get()), 1200 * kMs);
    EXPECT_EQ(StartOf(source.pin()), 1200 * kMs);

    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(renderer.WaitForShown(10));
    const std::vector<std::uint32_t> shown = Numbers(renderer);
    EXPECT_EQ(std::vector<std::uint32_t>(shown.begin(), shown.begin() + 10),
              (std::vector<std::uint32_t>{30, 31, 32, 33, 34, 35, 36, 37, 38, 39}));
    EXPECT_EQ(renderer.ShownSamples()[0].start, 0);  // times start again at the key frame
    ASSERT_EQ(control_->Stop(), S_OK);
}

TEST_F(GraphTest, ASourcesStreamingThreadMovesTheGraphHoldingItsPinLock) {
    VirtualClockScope clock(VirtualClock::Mode::kAuto);
    TestStreamSource::Options options = Stream(40);
    options.resync_at = 3;  // before delivering sample 3 the stream moves on to sample 20
    options.resync_to = 20;
    TestStreamSource source(options);
    TestRenderer renderer;
    ASSERT_EQ(graph_->AddFilter(source.filter(), nullptr), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), nullptr), S_OK);
    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);

    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    ASSERT_TRUE(renderer.WaitForShown(23));
    EXPECT_TRUE(source.Resynced());
    // Samples 0 to 2, then the jump to 20 through 39: 3 + 20 = 23 samples, the count waited for
    // above.
    std::vector<std::uint32_t> expected{0, 1, 2};
    for (std::uint32_t n = 20; n < 40; ++n) expected.push_back(n);
    EXPECT_EQ(Numbers(renderer), expected);
    // The graph took the position the stream chose, and started its stream time again.
    ASSERT_EQ(control_->Pause(), S_OK);
    const LONGLONG position = Position(seeking_.get());
    // Sample 20 starts at 20 × 40 = 800 ms, and the stream ends at 40 × 40 = 1600 ms, so the
    // position must lie between them.
    EXPECT_GE(position, 800 * kMs);
    EXPECT_LE(position, 1600 * kMs);
    ASSERT_EQ(control_->Stop(), S_OK);
}

TEST_F(GraphTest, SeeksFromEveryThreadAtOnceNeitherDeadlockNorRace) {
    VirtualClockScope clock(VirtualClock::Mode::kAuto);
    TestStreamSource::Options video = Stream(400);
    video.key_interval = 10;
    video.reposition_graph = true;
    video.resync_at = 50;
    video.resync_to = 100;
    // The second stream follows, as a reader's audio pin does: a source that moves the graph
    // takes its own pin lock before any other source's, never the other way round.
    TestStreamSource first(video), second(Stream(400));
    TestRenderer r1, r2;
    for (IBaseFilter* f : {first.filter(), second.filter(), r1.filter(), r2.filter()})
        ASSERT_EQ(graph_->AddFilter(f, nullptr), S_OK);
    ASSERT_EQ(graph_->Connect(first.pin(), r1.pin()), S_OK);
    ASSERT_EQ(graph_->Connect(second.pin(), r2.pin()), S_OK);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));

    std::atomic<bool> done{false};
    // The poller reads position, duration and state from a third thread while the test thread
    // seeks and the first source moves the graph from its own threads.
    std::thread poller([&] {
        while (!done) {
            Position(seeking_.get());
            LONGLONG duration;
            seeking_->GetDuration(&duration);
            OAFilterState state;
            control_->GetState(0, &state);
        }
    });
    for (int i = 0; i < 30; ++i) {
        // Targets cycle through (i × 37 mod 16) × 100 ms, for example i = 1 gives 500 ms and i = 2
        // gives 1000 ms, all within the 16 s stream. At i = 5, 15 and 25 the graph is also paused
        // and run again.
        EXPECT_EQ(SeekTo(seeking_.get(), (i * 37 % 16) * 100 * kMs), S_OK);
        if (i % 10 == 5) {
            ASSERT_EQ(control_->Pause(), S_OK);
            ASSERT_EQ(control_->Run(), S_OK);
        }
    }
    done = true;
    poller.join();
    EXPECT_TRUE(r1.WaitForShown(1));
    EXPECT_TRUE(r2.WaitForShown(1));
    EXPECT_EQ(control_->Stop(), S_OK);
    // At least 30 seeks: each graph seek reaches the first source, and its own repositioning and
    // resync can add more.
    EXPECT_GE(first.Seeks(), 30);
}

// ---------------------------------------------------------------------------------------------

TEST_F(GraphTest, RendererControlsGoToTheRendererThatHasThem) {
    Ref<IBasicAudio> audio = Query<IBasicAudio>(graph_.get(), IID_IBasicAudio);
    Ref<IVideoWindow> window = Query<IVideoWindow>(graph_.get(), IID_IVideoWindow);
    Ref<IBasicVideo> video = Query<IBasicVideo>(graph_.get(), IID_IBasicVideo);
    Ref<IVideoFrameStep> step = Query<IVideoFrameStep>(graph_.get(), IID_IVideoFrameStep);
    ASSERT_TRUE(audio && window && video && step);
    LONG volume = 1;
    // With no renderer in the graph, the forwarded controls fail and frame stepping is reported as
    // unsupported.
    EXPECT_TRUE(FAILED(audio->get_Volume(&volume)));
    EXPECT_EQ(step->Step(1, nullptr), VFW_E_FRAME_STEP_UNSUPPORTED);

    TestRenderer::Options with_controls;
    with_controls.audio_controls = true;
    with_controls.frame_step = true;
    TestRenderer plain, controls(with_controls);
    ASSERT_EQ(graph_->AddFilter(plain.filter(), u"Video Render"), S_OK);
    ASSERT_EQ(graph_->AddFilter(controls.filter(), u"Audio Render"), S_OK);
    // The volume reaches the renderer created with audio_controls, and reading it back returns the
    // same value.
    EXPECT_EQ(audio->put_Volume(-10000), S_OK);
    EXPECT_EQ(controls.Volume(), -10000);
    EXPECT_EQ(audio->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, -10000);
    EXPECT_EQ(step->Step(1, nullptr), S_OK);
    EXPECT_EQ(controls.StepsAsked(), 1u);
    // Naming the plain renderer, which has no frame stepping, gives unsupported even though
    // another renderer could step.
    EXPECT_EQ(step->Step(2, plain.filter()), VFW_E_FRAME_STEP_UNSUPPORTED);

    // No renderer has a window of its own: the calls fail and change nothing.
    EXPECT_TRUE(FAILED(window->put_Visible(OAFALSE)));
    EXPECT_TRUE(FAILED(window->put_MessageDrain(0)));
    EXPECT_TRUE(FAILED(window->put_Owner(0)));
    LONG width = 0, height = 0;
    EXPECT_TRUE(FAILED(video->GetVideoSize(&width, &height)));
}

}  // namespace
