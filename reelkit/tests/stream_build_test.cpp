// Stream builds: the connected pins, a stream without audio, the fallbacks of a stream graph,
// and the process-wide count of failed builds with its question after 30 of them.
#include <condition_variable>
#include <thread>

#include "graph_fixture.h"
#include "testing/packet_builder.h"
#include "testing/wait_until.h"
#include "win32/strings.h"

namespace reelkit_test {
namespace {

using platform::com::ComPtr;
using reelkit::CDXGraph;
using reelkit::g_nStreamBuildFailures;

constexpr char16_t kQuestion[] = u"Fail to OpenStream so many times.Do you want to end it?";

class StreamBuild : public GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        RegisterLibraries();
        head_ = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
    }
    // Takes the head by value, so a caller's vector is never touched; the third argument is always
    // 0 here.
    bool Build(CDXGraph& graph, std::vector<BYTE> head) {
        return graph.BuildStreamGraph(head.data(), static_cast<DWORD>(head.size()), 0);
    }
    // Creates the graph only when it is not created yet, then breaks a copy of the good head by
    // overwriting its first byte, so each call is one failed build that raises
    // g_nStreamBuildFailures by one.
    bool FailOnce(CDXGraph& graph) {
        if (!graph.IsCreated() && !graph.Create()) return false;
        std::vector<BYTE> bad = head_;
        bad[0] = 'X';
        return Build(graph, bad);
    }
    // Counts only boxes whose text is exactly kQuestion; each match adds the bool as 0 or 1.
    int Questions() {
        int count = 0;
        for (const auto& box : boxes_.Boxes()) count += box.text == kQuestion;
        return count;
    }
    std::vector<BYTE> head_;
};

// The filter pointer is only needed by the call; success alone means a filter of that name is in
// the graph.
bool InGraph(IFilterGraph* graph, const char16_t* name) {
    ComPtr<IBaseFilter> filter;
    return SUCCEEDED(graph->FindFilterByName(name, filter.put()));
}

// Gives a graph only when exactly one running object is registered; with none or several it
// returns an empty pointer.
ComPtr<IFilterGraph> RotGraph() {
    const auto entries = platform::com::RunningObjects();
    ComPtr<IFilterGraph> graph;
    if (entries.size() == 1) entries[0].object->QueryInterface(IID_IFilterGraph, graph.put_void());
    return graph;
}

TEST_F(StreamBuild, ConnectsBothPinsAndAnswersTheStreamGraphFallbacks) {
    CDXGraph graph;
    ASSERT_TRUE(graph.Create());
    // A nonzero count before a good build shows that a success sets it back to 0.
    g_nStreamBuildFailures = 7;
    ASSERT_TRUE(Build(graph, head_));
    EXPECT_EQ(g_nStreamBuildFailures, 0);
    EXPECT_TRUE(graph.IsVideoConnected());
    EXPECT_TRUE(graph.IsAudioConnected());
    EXPECT_TRUE(boxes_.Boxes().empty());
    const ComPtr<IFilterGraph> manager = RotGraph();
    for (const char16_t* name :
         {u"NetFilter", u"Video Render", u"Audio Render", u"H264 Decoder", u"G723 Decode Filter"})
        EXPECT_TRUE(InGraph(manager.get(), name)) << platform::Utf16ToUtf8(name);
    EXPECT_TRUE(graph.IsStopped());
    // The expected numbers are the values this stream graph answers, checked as given, not frames
    // read from a stream.
    EXPECT_EQ(graph.GetCurrentFrameNum(), 100);
    EXPECT_EQ(graph.GetFileTotalFrames(), 200);
    EXPECT_EQ(graph.GetVolume(), 0);
    EXPECT_FALSE(graph.SetVolume(0));
    // A stopped receiver takes no packet.
    auto packet = testing_support::MakeFilledPacket(ZKV_FRAME_TYPE_I, 100, 1);
    EXPECT_FALSE(graph.PushVideoFrame(packet.data(), static_cast<LONG>(packet.size())));

    // Release must drop both connection flags, or a later build would report pins it never
    // connected.
    graph.Release();
    EXPECT_FALSE(graph.IsVideoConnected());
    EXPECT_FALSE(graph.IsAudioConnected());
}

TEST_F(StreamBuild, AHeadWithoutAudioBuildsWithoutAnAudioRenderer) {
    CDXGraph graph;
    ASSERT_TRUE(graph.Create());
    ASSERT_TRUE(Build(graph, testing_support::MakeStreamHead(
                                 testing_support::CardStreamInfo(352, 288), true, false)));
    EXPECT_TRUE(graph.IsVideoConnected());
    EXPECT_FALSE(graph.IsAudioConnected());
    EXPECT_FALSE(InGraph(RotGraph().get(), u"Audio Render"));
}

TEST_F(StreamBuild, APrefixedHeadBuilds) {
    CDXGraph graph;
    ASSERT_TRUE(graph.Create());
    ASSERT_TRUE(Build(graph, testing_support::MakeStreamHead(
                                 testing_support::CardStreamInfo(352, 288), true, true, true)));
    EXPECT_TRUE(graph.IsVideoConnected());
}

// The good build leaves the count at 0, so the single failure that follows brings it to exactly 1.
TEST_F(StreamBuild, AFailedBuildClearsTheFlagsOfAnEarlierOne) {
    CDXGraph graph;
    ASSERT_TRUE(graph.Create());
    ASSERT_TRUE(Build(graph, head_));
    ASSERT_TRUE(graph.IsAudioConnected());
    EXPECT_FALSE(FailOnce(graph));  // the graph is still created: no fresh Create
    EXPECT_FALSE(graph.IsVideoConnected());
    EXPECT_FALSE(graph.IsAudioConnected());
    EXPECT_EQ(g_nStreamBuildFailures, 1);
}

// With 30 failures already counted, this build asks before building; the default answer No ends
// the graph and resets the count, yet records no exit code.
TEST_F(StreamBuild, TheQuestionAnsweredNoStartsTheCountAgainAndFailsThisBuild) {
    CDXGraph graph;
    ASSERT_TRUE(graph.Create());
    g_nStreamBuildFailures = 30;
    EXPECT_FALSE(Build(graph, head_));
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kQuestion);
    EXPECT_EQ(boxes[0].caption, u"Error");
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].type, MB_YESNO);
    EXPECT_EQ(g_nStreamBuildFailures, 0);
    EXPECT_FALSE(graph.IsCreated());
    EXPECT_TRUE(ExitCodes().empty());
    // The next open builds.
    ASSERT_TRUE(graph.Create());
    EXPECT_TRUE(Build(graph, head_));
}

TEST_F(StreamBuild, TheQuestionAnsweredYesEndsTheHostThroughTheExitHook) {
    boxes_.AnswerQuestionsWith(IDYES);
    CDXGraph graph;
    ASSERT_TRUE(graph.Create());
    // Any count above 30 asks too; the Yes answer reaches the exit hook with -1.
    g_nStreamBuildFailures = 31;
    EXPECT_FALSE(Build(graph, head_));
    EXPECT_EQ(ExitCodes(), std::vector<int>{-1});
    EXPECT_EQ(Questions(), 1);
    EXPECT_EQ(g_nStreamBuildFailures, 0);
}

TEST_F(StreamBuild, WhileTheQuestionShowsOtherStreamBuildsAnswerFalseAtOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    bool asking = false, answer = false;
    // The hook holds the asking thread inside the question: it flags that it is asking, then waits
    // until the test sets answer before returning No.
    const auto previous = platform::ui::SetMessageBoxHook([&](const auto&) {
        std::unique_lock lock(mutex);
        asking = true;
        changed.notify_all();
        changed.wait(lock, [&] { return answer; });
        return IDNO;
    });
    CDXGraph asker, other;
    ASSERT_TRUE(asker.Create());
    ASSERT_TRUE(other.Create());
    g_nStreamBuildFailures = 30;
    std::thread thread([&] { EXPECT_FALSE(Build(asker, head_)); });
    {
        std::unique_lock lock(mutex);
        // Waits at most 30 seconds for the question to open, so a build that never asks fails the
        // test instead of hanging.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return asking; }));
    }
    // While the question is open the count reads -1, which is what makes other builds answer
    // false.
    EXPECT_EQ(g_nStreamBuildFailures, -1);
    EXPECT_FALSE(Build(other, head_));
    EXPECT_TRUE(other.IsCreated());  // not released, not counted
    EXPECT_EQ(g_nStreamBuildFailures, -1);
    {
        std::lock_guard lock(mutex);
        answer = true;
        changed.notify_all();
    }
    thread.join();
    // The previous hook is put back only after the asking thread has finished using this one.
    platform::ui::SetMessageBoxHook(previous);
    EXPECT_EQ(g_nStreamBuildFailures, 0);
    EXPECT_TRUE(Build(other, head_));
}

TEST_F(StreamBuild, ASuccessBetweenFailuresKeepsTheQuestionAway) {
    CDXGraph graph;
    // Each FailOnce creates the graph afresh, so 29 calls give a count of 29 without a question.
    for (int i = 0; i < 29; ++i) ASSERT_FALSE(FailOnce(graph));
    EXPECT_EQ(g_nStreamBuildFailures, 29);
    ASSERT_TRUE(graph.Create());
    ASSERT_TRUE(Build(graph, head_));
    EXPECT_EQ(g_nStreamBuildFailures, 0);
    // The graph is released so the next FailOnce creates it again.
    graph.Release();
    for (int i = 0; i < 29; ++i) ASSERT_FALSE(FailOnce(graph));
    EXPECT_EQ(g_nStreamBuildFailures, 29);
    EXPECT_EQ(Questions(), 0);
    // The thirtieth failure brings the question to the next build.
    EXPECT_FALSE(FailOnce(graph));
    EXPECT_FALSE(FailOnce(graph));
    EXPECT_EQ(Questions(), 1);
}

}  // namespace
}  // namespace reelkit_test
