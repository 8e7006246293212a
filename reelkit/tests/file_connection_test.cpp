// How the file build joins the reader's pins: two pins whose video the renderer refuses still
// play the sound; one pin the video renderer refuses goes to the audio renderer; a second build
// into a built graph meets its own names; the file name is read within bounds.
#include <string>

#include "fake_filters.h"
#include "testing/dshow/filter_harness.h"
#include "graph_fixture.h"

namespace reelkit_test {
namespace {

using platform::com::ComPtr;
using reelkit::CDXGraph;

std::u16string PeerOfPin(IFilterGraph* graph, const char16_t* filter_name, int index) {
    ComPtr<IBaseFilter> filter;
    if (FAILED(graph->FindFilterByName(filter_name, filter.put()))) return u"?";
    return testing_support::dshow::PeerFilterName(
        testing_support::dshow::PinOf(filter.get(), index));
}

class FileConnection : public GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        RegisterLibraries();
        ASSERT_TRUE(graph_.Create());
    }
    void TearDown() override {
        graph_.Release();
        GraphFixture::TearDown();
    }
    CDXGraph graph_;
};

TEST_F(FileConnection, BothPinsConnectThroughTheDecoders) {
    ASSERT_TRUE(graph_.BuildFileGraph(WriteRecording("both.vexa", 10).string().c_str()));
    const ComPtr<IFilterGraph> graph = RotGraph();
    EXPECT_EQ(PeerOfPin(graph.get(), u"Source Filter", 0), u"H264 Decoder");
    EXPECT_EQ(PeerOfPin(graph.get(), u"Source Filter", 1), u"G723 Decode Filter");
    int width = 0, height = 0;
    EXPECT_TRUE(graph_.GetVideoSize(&width, &height));
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);
    EXPECT_GT(graph_.GetFileTotalFrames(), 1);
    EXPECT_EQ(graph_.GetVolume(), 0);  // full volume
    EXPECT_TRUE(graph_.SetVolume(-2000));
    EXPECT_EQ(graph_.GetVolume(), -2000);
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_EQ(debug_.Lines().size(), 0u);
}

TEST_F(FileConnection, ThePinHelpersSkipConnectedPinsAndRefuseMissingArguments) {
    ASSERT_TRUE(graph_.BuildFileGraph(WriteRecording("pins.vexa", 3).string().c_str()));
    ComPtr<IBaseFilter> source, renderer;
    ASSERT_EQ(RotGraph()->FindFilterByName(u"Source Filter", source.put()), S_OK);
    ASSERT_EQ(RotGraph()->FindFilterByName(u"Video Render", renderer.put()), S_OK);
    IPin* pin = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(reelkit::GetUnconnectedPin(source.get(), PINDIR_OUTPUT, &pin), E_FAIL);
    EXPECT_EQ(pin, nullptr);
    reelkit::PinList pins{ComPtr<IPin>()};
    EXPECT_EQ(reelkit::GetUnconnectedPins(source.get(), PINDIR_OUTPUT, &pins), S_OK);
    EXPECT_TRUE(pins.empty());
    EXPECT_EQ(reelkit::GetUnconnectedPins(nullptr, PINDIR_OUTPUT, &pins), S_FALSE);
    EXPECT_EQ(reelkit::ConnectToFilter(nullptr, nullptr, renderer.get()), E_POINTER);
    ComPtr<IGraphBuilder> builder;
    RotGraph()->QueryInterface(IID_IGraphBuilder, builder.put_void());
    // The renderer's only input is taken: nothing to connect to.
    EXPECT_EQ(reelkit::ConnectToFilter(
                  builder.get(), testing_support::dshow::PinOf(source.get(), 0), renderer.get()),
              E_FAIL);
}

TEST_F(FileConnection, TwoPinsWhoseVideoIsRefusedPlayTheSoundWithoutAPictureSize) {
    graph_.Release();
    FakeOptions vmr;
    vmr.filter_config = vmr.windowless = true;  // a renderer without an input pin
    ClassOverride fake(CLSID_VideoMixingRenderer, vmr);
    ASSERT_TRUE(graph_.Create());
    ASSERT_TRUE(graph_.BuildFileGraph(WriteRecording("refused.vexa", 10).string().c_str()));
    EXPECT_EQ(PeerOfPin(RotGraph().get(), u"Source Filter", 1), u"G723 Decode Filter");
    EXPECT_EQ(debug_.Count("Video pin not connected; the file plays its sound only\n"), 1);
    int width = -1, height = -1;
    EXPECT_TRUE(graph_.GetVideoSize(&width, &height));
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

TEST_F(FileConnection, OnePinTheVideoRendererRefusesGoesToTheAudioRenderer) {
    graph_.Release();
    FakeOptions source;
    source.audio_pin_source = true;
    ClassOverride fake(CLSID_ZKVFileReader, source);
    ASSERT_TRUE(graph_.Create());
    ASSERT_TRUE(graph_.BuildFileGraph(WriteRecording("one.vexa", 2).string().c_str()));
    EXPECT_EQ(PeerOfPin(RotGraph().get(), u"Source Filter", 0), u"G723 Decode Filter");
    EXPECT_EQ(graph_.GetFileTotalFrames(), 7);
    EXPECT_EQ(graph_.GetCurrentFrameNum(), 3);
}

TEST_F(FileConnection, ASecondBuildIntoABuiltGraphMeetsItsOwnRendererName) {
    const std::string file = WriteRecording("twice.vexa", 5).string();
    ASSERT_TRUE(graph_.BuildFileGraph(file.c_str()));
    EXPECT_FALSE(graph_.BuildFileGraph(file.c_str()));
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              u"Fail to add AudioRender into graph.\nThe graph answered 0x0004022D: \"Audio "
              u"Render\" is in it already.");
    EXPECT_FALSE(graph_.IsCreated());
    // Released whole: nothing of the earlier build answers any more.
    EXPECT_EQ(graph_.GetFileTotalFrames(), 200);
    EXPECT_EQ(graph_.GetCurrentFrameNum(), 100);
    int width = -1, height = -1;
    graph_.GetVideoSize(&width, &height);
    EXPECT_EQ(width, 0);
    BYTE buffer[64];
    DWORD size = 0;
    EXPECT_FALSE(graph_.GetBitmap(buffer, sizeof buffer, &size));
}

TEST_F(FileConnection, FileNamesAreReadWithinTheirBound) {
    const std::filesystem::path file = WriteRecording("bound.vexa", 5);
    // NULL, and a name one byte over the bound (no terminator within reach), fail without a box.
    EXPECT_FALSE(graph_.BuildFileGraph(nullptr));
    EXPECT_FALSE(graph_.IsCreated());
    ASSERT_TRUE(graph_.Create());
    std::vector<char> unterminated(260, 'a');
    EXPECT_FALSE(graph_.BuildFileGraph(unterminated.data()));
    EXPECT_FALSE(graph_.IsCreated());
    EXPECT_TRUE(boxes_.Boxes().empty());
    // A name of exactly 259 bytes is taken (and fails to open: it does not exist).
    ASSERT_TRUE(graph_.Create());
    std::string longest = (dir_.path() / "").string();
    longest.append(259 - longest.size() - 5, 'b');
    longest += ".vexa";
    ASSERT_EQ(longest.size(), 259u);
    EXPECT_FALSE(graph_.BuildFileGraph(longest.c_str()));
    const auto boxes = boxes_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.substr(0, boxes[0].text.find(u'\n')),
              u"Fail to add source filter when render file.");
    // An ordinary name builds.
    ASSERT_TRUE(graph_.Create());
    EXPECT_TRUE(graph_.BuildFileGraph(file.string().c_str()));
}

}  // namespace
}  // namespace reelkit_test
