// The graph manager's state control: the order in which filters change state, the aggregated
// state with cueing renderers and live sources, failed changes, the reference clock and stream
// time (on the virtual clock), and a graph released while it streams.
#include <thread>

#include "graph_test_support.h"
#include "testing/virtual_clock.h"
#include "testing/wait_until.h"
#include "win32/kernel.h"

namespace {

using graph_test::GraphTest;
using graph_test::Query;
using graph_test::Ref;
using graph_test::StateOf;
using graph_test::Uyvy;
using platform::VirtualClock;
using testing_support::VirtualClockScope;
using testing_support::dshow::StateLog;
using testing_support::dshow::TestRenderer;
using testing_support::dshow::TestSource;
using testing_support::dshow::TestStreamSource;
using testing_support::dshow::VideoType;

// Stream source options for UYVY with the given sample count, logging state changes under "source"
// when a log is passed.
TestStreamSource::Options LoggedStream(int samples, StateLog* log = nullptr) {
    TestStreamSource::Options options;
    options.type = Uyvy();
    options.samples = samples;
    options.log = log;
    options.label = "source";
    return options;
}

TEST_F(GraphTest, StateChangesGoFromTheRenderersUpstream) {
    // A manual virtual clock keeps time still while the state changes are logged.
    VirtualClockScope clock(VirtualClock::Mode::kManual);
    StateLog log;
    TestStreamSource source(LoggedStream(100, &log));
    TestRenderer::Options options;
    options.log = &log;
    options.label = "renderer";
    TestRenderer renderer(options);
    // Added source first: the order comes from the connections, not from the list.
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);
    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);

    // Run from stopped first pauses every filter, then runs them, and at each step the renderer
    // changes before the source, downstream before upstream.
    ASSERT_TRUE(SUCCEEDED(control_->Run()));  // from stopped: pauses first
    ASSERT_EQ(control_->Stop(), S_OK);
    using Entry = std::pair<std::string, FILTER_STATE>;
    EXPECT_EQ(log.Entries(), (std::vector<Entry>{{"renderer", State_Paused},
                                                 {"source", State_Paused},
                                                 {"renderer", State_Running},
                                                 {"source", State_Running},
                                                 {"renderer", State_Stopped},
                                                 {"source", State_Stopped}}));
    OAFilterState state = -1;
    EXPECT_EQ(control_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(GraphTest, GetStateIsIntermediateUntilTheRendererCues) {
    TestSource source({Uyvy()});
    TestRenderer renderer;
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);
    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);

    ASSERT_EQ(control_->Pause(), S_OK);
    OAFilterState state = -1;
    // Pause has returned, but until the renderer gets a sample the graph answers
    // VFW_S_STATE_INTERMEDIATE, with the target state already filled in.
    EXPECT_EQ(control_->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);
    // The first sample completes the pause; the renderer holds it until Run.
    std::thread pusher([&] { source.Push({0, 0, 0, 0}, 0, 1); });
    // Waits up to 30 s for the cue, which turns the answer into S_OK.
    EXPECT_EQ(control_->GetState(30000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(control_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    pusher.join();
    EXPECT_TRUE(renderer.WaitForShown(1));
}

TEST_F(GraphTest, ALiveSourceAnswersCantCueWhilePaused) {
    // A source with no samples that reports it cannot cue, as a live source does.
    TestStreamSource::Options options = LoggedStream(0);
    options.cant_cue = true;
    TestStreamSource source(options);
    TestRenderer renderer;
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"NetFilter"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Video Render"), S_OK);
    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);

    // The renderer never cues (nothing comes), yet the graph answers at once.
    OAFilterState state = -1;
    ASSERT_EQ(control_->Pause(), S_OK);
    // VFW_S_CANT_CUE is returned within the 10 ms timeout, although the renderer has nothing, each
    // time the graph is paused; running and stopped give S_OK.
    EXPECT_EQ(control_->GetState(10, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(control_->GetState(10, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(control_->Pause(), S_OK);
    EXPECT_EQ(control_->GetState(10, &state), VFW_S_CANT_CUE);
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(control_->GetState(10, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(StateOf(source.filter()), State_Stopped);
}

// A filter that refuses a state change: the failure is answered and every filter is back in
// the state the call found the graph in.
struct FailCase {
    const char* name;
    FILTER_STATE start;    // where the graph is brought first
    FILTER_STATE target;   // the change that fails
    FILTER_STATE failing;  // which change of the filter fails
    FILTER_STATE after;    // the state every filter is in afterwards
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class StateChangeFailure : public GraphTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(StateChangeFailure, LeavesEveryFilterWhereItWas) {
    const FailCase& c = GetParam();
    TestSource first_source({Uyvy()}), second_source({Uyvy()});
    TestRenderer first, second;
    ASSERT_EQ(graph_->AddFilter(first_source.filter(), u"S1"), S_OK);
    ASSERT_EQ(graph_->AddFilter(second_source.filter(), u"S2"), S_OK);
    ASSERT_EQ(graph_->AddFilter(first.filter(), u"R1"), S_OK);
    ASSERT_EQ(graph_->AddFilter(second.filter(), u"R2"), S_OK);
    ASSERT_EQ(graph_->Connect(first_source.pin(), first.pin()), S_OK);
    ASSERT_EQ(graph_->Connect(second_source.pin(), second.pin()), S_OK);
    if (c.start == State_Paused) {
        ASSERT_TRUE(SUCCEEDED(control_->Pause()));
    }
    if (c.start == State_Running) {
        ASSERT_TRUE(SUCCEEDED(control_->Run()));
    }

    // Only the second renderer fails, and only at the change named by failing; the other three
    // filters are not set to fail.
    second.FailNext(c.failing, E_FAIL);
    HRESULT hr = S_OK;
    // Run from stopped passes through pause, so a failure at either step of run_from_stopped
    // returns the whole graph to stopped.
    if (c.target == State_Paused) hr = control_->Pause();
    if (c.target == State_Running) hr = control_->Run();
    EXPECT_EQ(hr, E_FAIL);
    OAFilterState state = -1;
    control_->GetState(0, &state);
    EXPECT_EQ(state, c.after);
    for (IBaseFilter* f :
         {first_source.filter(), second_source.filter(), first.filter(), second.filter()})
        EXPECT_EQ(StateOf(f), c.after);
    // The graph goes on working.
    EXPECT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_EQ(control_->Stop(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateChangeFailure,
    ::testing::Values(
        FailCase{"pause_from_stopped", State_Stopped, State_Paused, State_Paused, State_Stopped},
        FailCase{"run_from_stopped_in_pause", State_Stopped, State_Running, State_Paused,
                 State_Stopped},
        FailCase{"run_from_stopped_in_run", State_Stopped, State_Running, State_Running,
                 State_Stopped},
        FailCase{"run_from_paused", State_Paused, State_Running, State_Running, State_Paused},
        FailCase{"pause_from_running", State_Running, State_Paused, State_Paused, State_Running}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

TEST_F(GraphTest, AFilterThatFailsToStopDoesNotKeepTheOthersRunning) {
    TestSource source({Uyvy()});
    TestRenderer renderer;
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);
    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    // The renderer refuses Stop: the error is returned, yet the graph and the source both end
    // stopped.
    renderer.FailNext(State_Stopped, E_UNEXPECTED);
    EXPECT_EQ(control_->Stop(), E_UNEXPECTED);
    OAFilterState state = -1;
    control_->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(StateOf(source.filter()), State_Stopped);
}

TEST_F(GraphTest, EveryFilterGetsTheGraphClockAtRun) {
    TestSource source({Uyvy()});
    TestRenderer renderer;
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);
    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);
    IReferenceClock* clock = nullptr;
    ASSERT_EQ(renderer.filter()->GetSyncSource(&clock), S_OK);
    // Before Run the filter has no clock.
    EXPECT_EQ(clock, nullptr);

    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    Ref<IMediaFilter> graph_filter = Query<IMediaFilter>(graph_.get(), IID_IMediaFilter);
    IReferenceClock* graph_clock = nullptr;
    ASSERT_EQ(graph_filter->GetSyncSource(&graph_clock), S_OK);
    ASSERT_NE(graph_clock, nullptr);
    // After Run the graph has a clock and each filter holds that same clock.
    for (IBaseFilter* f : {source.filter(), renderer.filter()}) {
        ASSERT_EQ(f->GetSyncSource(&clock), S_OK);
        EXPECT_EQ(clock, graph_clock);
        if (clock) clock->Release();
    }
    // The clock cannot be changed while the graph runs.
    EXPECT_EQ(graph_filter->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
    ASSERT_EQ(control_->Stop(), S_OK);

    // Without a clock the renderer shows timed samples at once.
    ASSERT_EQ(graph_filter->SetSyncSource(nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    ASSERT_EQ(renderer.filter()->GetSyncSource(&clock), S_OK);
    EXPECT_EQ(clock, nullptr);
    EXPECT_EQ(source.Push({0, 0, 0, 0}, 100 * UNITS, 101 * UNITS), S_OK);
    EXPECT_TRUE(renderer.WaitForShown(1));
    ASSERT_EQ(control_->Stop(), S_OK);
    // SetDefaultSyncSource puts a clock back, which the next Run hands to the renderer.
    ASSERT_EQ(graph_->SetDefaultSyncSource(), S_OK);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    ASSERT_EQ(renderer.filter()->GetSyncSource(&clock), S_OK);
    EXPECT_NE(clock, nullptr);
    if (clock) clock->Release();
    graph_clock->Release();
}

TEST_F(GraphTest, TimedSampleIsShownAtItsStreamTimeOnTheVirtualClock) {
    // The virtual clock starts at 5000 ms and moves only when advanced.
    VirtualClockScope clock(VirtualClock::Mode::kManual, 5000);
    TestSource source({Uyvy()});
    TestRenderer renderer;
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);
    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));  // stream time 0 is now: 5000 ms

    // An untimed sample is shown at once.
    TestSource::Sample untimed;
    untimed.data = {9, 0, 0, 0};
    ASSERT_EQ(source.Push(untimed), S_OK);
    ASSERT_EQ(renderer.ShownSamples().size(), 1u);
    EXPECT_FALSE(renderer.ShownSamples()[0].timed);

    // The sample starts at 500 ms stream time, so it is due at 5000 + 500 = 5500 ms on the clock.
    std::thread pusher([&] { source.Push({1, 0, 0, 0}, 500 * MILLISECONDS, 540 * MILLISECONDS); });
    // The clock is advanced only after the renderer has scheduled the sample, so the advance
    // cannot come before the renderer waits.
    ASSERT_TRUE(renderer.WaitForScheduled());
    // At 5499 ms the sample is one millisecond early; the next millisecond shows it.
    clock.Advance(499);
    EXPECT_EQ(renderer.ShownSamples().size(), 1u);  // its time has not come
    clock.Advance(1);
    ASSERT_TRUE(renderer.WaitForShown(2));
    pusher.join();
    const TestRenderer::Shown shown = renderer.ShownSamples()[1];
    EXPECT_TRUE(shown.timed);
    EXPECT_EQ(shown.start_time, 5000 * MILLISECONDS);
    EXPECT_EQ(shown.clock, 5500 * MILLISECONDS);
    // Clock 5500 ms minus start 5000 ms gives 500 ms, the sample's own start time.
    EXPECT_EQ(shown.clock - shown.start_time, shown.start);

    // Paused for a while, the stream time goes on from where it stood.
    clock.Advance(100);  // stream time 600 ms
    ASSERT_EQ(control_->Pause(), S_OK);
    // Paused at clock 5600 ms with stream time 600 ms, then held for 10000 ms; Run moves the start
    // to 15600 - 600 = 15000 ms, so the 700 ms sample is due at 15700 ms, which the 99 and 1 ms
    // steps bracket.
    clock.Advance(10000);
    ASSERT_EQ(control_->Run(), S_OK);
    std::thread late([&] { source.Push({2, 0, 0, 0}, 700 * MILLISECONDS, 740 * MILLISECONDS); });
    ASSERT_TRUE(renderer.WaitForScheduled());
    clock.Advance(99);
    EXPECT_EQ(renderer.ShownSamples().size(), 2u);
    clock.Advance(1);
    ASSERT_TRUE(renderer.WaitForShown(3));
    late.join();
    const TestRenderer::Shown resumed = renderer.ShownSamples()[2];
    EXPECT_EQ(resumed.clock - resumed.start_time, 700 * MILLISECONDS);
    ASSERT_EQ(control_->Stop(), S_OK);
}

// The system clock's advises each fire once their time has come on the platform clock,
// whatever order they were made in: one made after a later one (which the advise thread
// sleeps for) still fires at its own time, and one at the same time as another with it.
TEST_F(GraphTest, SystemClockAdvisesFireAtTheirTimesInAnyOrder) {
    // The clock starts at 1000 ms, equal to base, so each advise time is its offset from now.
    testing_support::VirtualClockScope clock(platform::VirtualClock::Mode::kManual, 1000);
    IReferenceClock* system = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IReferenceClock, reinterpret_cast<void**>(&system)),
              S_OK);
    const REFERENCE_TIME base = 1000 * MILLISECONDS;
    struct Case {
        REFERENCE_TIME at;  // after base
        HANDLE event;
    };
    std::vector<Case> cases;
    // Made in the order 100, 50, 100, 200 ms: the 50 ms advise comes after a later one, and two
    // share 100 ms.
    for (const REFERENCE_TIME at : {100, 50, 100, 200}) {
        // Manual-reset events stay signalled, so each later step can check again that a fired
        // advise remains fired.
        cases.push_back({at * MILLISECONDS, CreateEventW(nullptr, TRUE, FALSE, nullptr)});
        DWORD_PTR cookie = 0;
        ASSERT_EQ(system->AdviseTime(base, cases.back().at,
                                     reinterpret_cast<HEVENT>(cases.back().event), &cookie),
                  S_OK);
    }
    const auto fired = [](HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; };
    // Steps fall on both sides of each due time: 49 and 50, 99 and 100, 199 and 200 ms after base.
    for (const REFERENCE_TIME step : {49, 50, 99, 100, 199, 200}) {
        clock.clock().AdvanceTo(1000 + static_cast<std::uint64_t>(step));
        for (const Case& c : cases) {
            // An advise fires on the clock's own thread, so a due event is waited for, while one
            // not yet due is checked at once.
            if (c.at <= step * MILLISECONDS)
                EXPECT_TRUE(testing_support::WaitUntil([&] { return fired(c.event); }))
                    << "at " << step << " ms, the advise for " << c.at / MILLISECONDS << " ms";
            else
                EXPECT_FALSE(fired(c.event)) << "at " << step << " ms";
        }
    }
    system->Release();
    for (const Case& c : cases) CloseHandle(c.event);
}

TEST_F(GraphTest, AGraphReleasedWhileStreamingStopsItsThreadsFirst) {
    // An auto virtual clock lets time run so that the renderer keeps showing samples.
    VirtualClockScope clock(VirtualClock::Mode::kAuto);
    // A million samples keep the source streaming until the graph is released.
    TestStreamSource source(LoggedStream(1000000));
    TestRenderer renderer;
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);
    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    ASSERT_TRUE(renderer.WaitForShown(20));

    // Every reference the fixture holds is dropped, so the graph reset is its last release while
    // it is still running.
    control_.reset();
    events_.reset();
    seeking_.reset();
    graph_.reset();  // the last reference: no Stop before it
    // Releasing the graph stopped both filters and took them out of the graph.
    EXPECT_EQ(StateOf(source.filter()), State_Stopped);
    EXPECT_EQ(StateOf(renderer.filter()), State_Stopped);
    FILTER_INFO info{};
    ASSERT_EQ(source.filter()->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
}

}  // namespace
