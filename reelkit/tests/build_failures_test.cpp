// Every step of the file and stream builds made to fail in turn: the exact text and kind of the
// box shown (or none), the reason on the box's second line and in the debugger output (the class,
// the filter or the file that failed), the graph object released, and, for stream builds, the
// failure counted.
#include "fake_filters.h"
#include "graph_fixture.h"
#include "testing/debug_capture.h"
#include "win32/strings.h"
#include "testing/dshow/graph_filters.h"
#include "h264filter/h264filter.h"
#include "testing/packet_builder.h"

namespace reelkit_test {
namespace {

using platform::com::ComPtr;
using reelkit::CDXGraph;

// The kind of box a row expects: kNone expects no box at all, kPlain expects caption "Error" and a
// type of exactly MB_OK, and kFramework expects the host program's path as caption and only the
// MB_TYPEMASK bits to equal MB_OK.
enum class Box { kNone, kPlain, kFramework };

// Declared ahead of Row so that Row's setup pointer can name the fixture.
class BuildFailure;
// One failing step per row. The defaults create the graph, register every library, keep the real
// decoder and expect a framework box, so each row sets only what makes its own step fail.
struct Row {
    // The name becomes the test's name through the instantiation's name generator, and PrintTo
    // prints it.
    const char* name;
    bool create = true;  // the graph object is created before the build
    // Passed to RegisterLibraries in SetUp. Clearing a flag leaves that library unregistered, so
    // the step that needs its class fails; for example, reader = false gives the NoReader row.
    bool reader = true, receiver = true, audio_decoder = true;
    bool fake_decoder = false;  // the "H264 Decoder" class is a filter without pins
    // Called after Create, with the graph manager.
    void (*setup)(BuildFailure& test, IGraphBuilder* graph) = nullptr;
    // The expected first line of the box. When reason is also set, this text must appear in the
    // debugger output as well.
    const char16_t* text = nullptr;
    Box box = Box::kFramework;
    // A part of the reason that the box's second line and the debugger output give.
    const char* reason = nullptr;
};

// Lets gtest print a row by its name instead of dumping the struct's bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class BuildFailure : public GraphFixture, public ::testing::WithParamInterface<Row> {
  public:
    // The ClassOverride stays in overrides_ until TearDown, so the fake class remains in place
    // through the build and the graph's release.
    void Override(REFCLSID clsid, FakeOptions options) {
        overrides_.push_back(std::make_unique<ClassOverride>(clsid, options));
    }
    // A filter already in the graph under `name`, so the build's own meets a taken name.
    void TakeName(IGraphBuilder* graph, const char16_t* name) {
        // The renderer is kept in taken_ until TearDown because the graph holds it under the taken
        // name during the build.
        taken_.push_back(std::make_unique<testing_support::dshow::TestRenderer>());
        // Adding must succeed with exactly S_OK, or the name would not be taken and the row would
        // test nothing.
        ASSERT_EQ(graph->AddFilter(taken_.back()->filter(), name), S_OK);
    }
    // Public so that the free setup functions can change the file or the stream head after Create
    // and before the build.
    std::filesystem::path recording_;
    std::vector<BYTE> head_;

  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        const Row& row = GetParam();
        // The first argument is always true; only the reader, receiver and audio decoder vary from
        // row to row.
        RegisterLibraries(true, row.reader, row.receiver, row.audio_decoder);
        // A default FakeOptions filter answers no extra interface and has no pins, so connecting
        // the video to it fails.
        if (row.fake_decoder) Override(CLSID_H264Decoder, FakeOptions{});
        // The path is written before any setup runs; MissingFile then swaps in a sibling name that
        // was never written.
        recording_ = WriteRecording("failure.vexa", 5);
        // The stream builds' head for a 352 by 288 picture. HeadWithoutMagic's reason shows it is
        // 78 bytes long.
        head_ = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
    }
    void TearDown() override {
        // The graph goes first, so it no longer holds the taken renderers or any fakes when those
        // and their class overrides are removed.
        graph_.Release();
        taken_.clear();
        overrides_.clear();
        GraphFixture::TearDown();
    }
    // Creates the graph, runs the row's setup and `build`, and checks the outcome.
    void Expect(const std::function<bool()>& build) {
        // Steps run in this order: Create, then setup, then the captured build, then the checks.
        const Row& row = GetParam();
        // With create false the build runs on a graph object that was never created (the NoGraph
        // rows).
        if (row.create) {
            ASSERT_TRUE(graph_.Create());
            if (row.setup) {
                // The setup needs the graph manager. It is taken from the running objects, which
                // must hold exactly one entry: the graph just created.
                const auto entries = platform::com::RunningObjects();
                ASSERT_EQ(entries.size(), 1u);
                ComPtr<IGraphBuilder> manager;
                entries[0].object->QueryInterface(IID_IGraphBuilder, manager.put_void());
                row.setup(*this, manager.get());
            }
        }
        // Capture starts after setup, so only the build's own debugger output is searched.
        testing_support::DebugCapture debug;
        EXPECT_FALSE(build());
        EXPECT_FALSE(graph_.IsCreated());
        // An empty list of running objects shows the graph was released as well as marked not
        // created.
        EXPECT_TRUE(platform::com::RunningObjects().empty());
        if (row.reason) {
            std::string all;
            // The lines are joined into one string, so a reason is found whichever line carries
            // it.
            for (const std::string& line : debug.Lines()) all += line;
            EXPECT_NE(all.find(row.reason), std::string::npos) << all;
            if (row.text) {
                // The box text is UTF-16 and the debugger lines are UTF-8, so the text is
                // converted before the search.
                EXPECT_NE(all.find(platform::Utf16ToUtf8(row.text)), std::string::npos) << all;
            }
        }
        const auto boxes = boxes_.Boxes();
        if (row.box == Box::kNone) {
            EXPECT_TRUE(boxes.empty());
            return;
        }
        // A failing step must show exactly one box, never a second for the same failure.
        ASSERT_EQ(boxes.size(), 1u);
        // The box's first line is the step's text; the second says why.
        const std::u16string& text = boxes[0].text;
        // With no newline, npos makes substr return the whole text, so a one-line box is still
        // compared in full.
        const std::size_t newline = text.find(u'\n');
        EXPECT_EQ(text.substr(0, newline), row.text);
        if (row.reason) {
            // A row with a reason needs a second line; stopping here avoids taking substr past
            // npos.
            ASSERT_NE(newline, std::u16string::npos) << platform::Utf16ToUtf8(text);
            EXPECT_NE(platform::Utf16ToUtf8(text.substr(newline + 1)).find(row.reason),
                      std::string::npos)
                << platform::Utf16ToUtf8(text);
        }
        // Every expected box has no owner window.
        EXPECT_EQ(boxes[0].owner, nullptr);
        if (row.box == Box::kPlain) {
            EXPECT_EQ(boxes[0].caption, u"Error");
            EXPECT_EQ(boxes[0].type, MB_OK);
        } else {
            EXPECT_EQ(boxes[0].caption, HostProgramPath());
            EXPECT_EQ(boxes[0].type & MB_TYPEMASK, MB_OK);
        }
    }

    CDXGraph graph_;
    std::vector<std::unique_ptr<ClassOverride>> overrides_;
    std::vector<std::unique_ptr<testing_support::dshow::TestRenderer>> taken_;
};

// With fail_create set, CreateFake answers E_OUTOFMEMORY, so the renderer cannot be made.
void FailAudioRenderer(BuildFailure& t, IGraphBuilder*) {
    FakeOptions options;
    options.fail_create = true;
    t.Override(CLSID_DSoundRender, options);
}
// The build's own AddFilter under "Audio Render" then meets a taken name; the row's reason quotes
// that name.
void TakeAudioName(BuildFailure& t, IGraphBuilder* graph) {
    t.TakeName(graph, u"Audio Render");
}
void FailVideoRenderer(BuildFailure& t, IGraphBuilder*) {
    FakeOptions options;
    options.fail_create = true;
    t.Override(CLSID_VideoMixingRenderer, options);
}
void TakeVideoName(BuildFailure& t, IGraphBuilder* graph) {
    t.TakeName(graph, u"Video Render");
}
// Default options answer no IVMRFilterConfig, so the query for it fails.
void RendererWithoutConfig(BuildFailure& t, IGraphBuilder*) {
    t.Override(CLSID_VideoMixingRenderer, FakeOptions{});
}
// The configuration is answered, but SetRenderingMode returns E_FAIL.
void RendererRefusingWindowless(BuildFailure& t, IGraphBuilder*) {
    FakeOptions options;
    options.filter_config = options.mode_fails = true;
    t.Override(CLSID_VideoMixingRenderer, options);
}
// Same directory, a name that was never written, so the source filter cannot be added.
void MissingFile(BuildFailure& t, IGraphBuilder*) {
    t.recording_ = t.recording_.parent_path() / "missing.vexa";
}
// Load is answered, but IVEXAFileReader is not, so the frame counts fail with no box.
void ReaderWithoutFrameCounts(BuildFailure& t, IGraphBuilder*) {
    FakeOptions options;
    options.file_source = true;
    t.Override(CLSID_ZKVFileReader, options);
}
// Both interfaces are answered, but FakeFilter has zero pins, so no output pin is found.
void ReaderWithoutPins(BuildFailure& t, IGraphBuilder*) {
    FakeOptions options;
    options.file_source = options.file_reader = true;
    t.Override(CLSID_ZKVFileReader, options);
}

// A separate subclass, so the file and stream suites each get their own rows and test names.
class FileBuildFailure : public BuildFailure {};

TEST_P(FileBuildFailure, ShowsItsBoxAndReleasesTheGraph) {
    Expect([&] { return graph_.BuildFileGraph(recording_.string().c_str()); });
    // File build failures are not counted; the stream counter must still read 0.
    EXPECT_EQ(reelkit::g_nStreamBuildFailures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FileBuildFailure,
    ::testing::Values(
        Row{.name = "NoGraph",
            .create = false,
            .box = Box::kNone,
            .reason = "The graph object was not created."},
        Row{.name = "NoReader",
            .reader = false,
            .text = u"Fail to find VEXA file reader filter.",
            .box = Box::kPlain,
            .reason = "The class {98C2967A-A6BE-4E78-AB0D-B8144FB0D533} (\"ZKV File Reader\") is "
                      "not registered in "},
        Row{.name = "AudioRendererCreate",
            .setup = &FailAudioRenderer,
            .text = u"Fail to create AudioRender Filter.",
            .reason = "(\"DirectSound renderer\") cannot be created"},
        Row{.name = "AudioRendererAdd",
            .setup = &TakeAudioName,
            .text = u"Fail to add AudioRender into graph.",
            .reason = "\"Audio Render\" is in it already."},
        Row{.name = "VideoRendererCreate",
            .setup = &FailVideoRenderer,
            .text = u"Fail to create VMR Filter.",
            .reason = "(\"Video Mixing Renderer 7\") cannot be created"},
        Row{.name = "VideoRendererAdd",
            .setup = &TakeVideoName,
            .text = u"Fail to add VMR into graph.",
            .reason = "\"Video Render\" is in it already."},
        Row{.name = "RendererConfig",
            .setup = &RendererWithoutConfig,
            .text = u"Fail to query IID_IVMRFilterConfig interface."},
        Row{.name = "RenderingMode",
            .setup = &RendererRefusingWindowless,
            .text = u"Fail to set Rendering Mode as VMRMode_WindowLess."},
        Row{.name = "SourceFilter",
            .setup = &MissingFile,
            .text = u"Fail to add source filter when render file.",
            .reason = "missing.vexa cannot be read: it does not exist."},
        Row{.name = "FrameCounts",
            .setup = &ReaderWithoutFrameCounts,
            .box = Box::kNone,
            .reason = "is not the recording reader (no IVEXAFileReader)."},
        Row{.name = "NoOutputPin",
            .setup = &ReaderWithoutPins,
            .text = u"The VEXASourceFilter has no output pin."},
        // Both pins found, the audio connection fails (no ADPCM decoder): no fresh start.
        Row{.name = "Connection",
            .audio_decoder = false,
            .box = Box::kNone,
            .reason = "cannot be connected to the renderers"}),
    [](const auto& info) { return std::string(info.param.name); });

// A default fake answers no INetReceiveFilter.
void ReceiverWithoutInterface(BuildFailure& t, IGraphBuilder*) {
    t.Override(CLSID_ZKVNetReceiver, FakeOptions{});
}
void HeadWithoutMagic(BuildFailure& t, IGraphBuilder*) {
    // Only the first byte changes; the length stays at 78, as the reason's "78 bytes" shows.
    t.head_[0] = 'X';
}
void HeadCut(BuildFailure& t, IGraphBuilder*) {
    // One byte short of the full 78-byte head.
    t.head_.resize(77);
}
void PrefixedHeadCut(BuildFailure& t, IGraphBuilder*) {
    t.head_ = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288), true, true,
                                              true, 0x00);
    // A head made with MakeStreamHead's extra arguments, then cut to 117 bytes.
    t.head_.resize(117);
}
void NoHead(BuildFailure& t, IGraphBuilder*) {
    // Empty, so the build receives a null pointer and a size of 0.
    t.head_.clear();
}
void TakeNetName(BuildFailure& t, IGraphBuilder* graph) {
    t.TakeName(graph, u"NetFilter");
}
class StreamBuildFailure : public BuildFailure {};

TEST_P(StreamBuildFailure, ShowsItsBoxReleasesTheGraphAndCounts) {
    // The counter is preset to 4 so that a rise of exactly one, to 5, is checked. The NoGraph row
    // expects this rise too.
    reelkit::g_nStreamBuildFailures = 4;
    Expect([&] {
        // An empty head is passed as nullptr explicitly instead of whatever data() returns for an
        // empty vector.
        return graph_.BuildStreamGraph(head_.empty() ? nullptr : head_.data(),
                                       static_cast<DWORD>(head_.size()), 0);
    });
    EXPECT_EQ(reelkit::g_nStreamBuildFailures, 5);
    // After a failed stream build, neither pin reports a connection.
    EXPECT_FALSE(graph_.IsVideoConnected());
    EXPECT_FALSE(graph_.IsAudioConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StreamBuildFailure,
    ::testing::Values(
        Row{.name = "NoGraph", .create = false, .box = Box::kNone},
        Row{.name = "NoReceiver",
            .receiver = false,
            .text = u"Fail to create NetReceiveFilter.",
            .reason = "(\"ZKV Net Receiver\") is not registered in "},
        Row{.name = "ReceiverInterface",
            .setup = &ReceiverWithoutInterface,
            .text = u"There is not INetReceiveFilter."},
        Row{.name = "HeadWithoutMagic",
            .setup = &HeadWithoutMagic,
            .text = u"Fail to OpenStream.",
            .reason = "The 78 bytes given are no stream header"},
        Row{.name = "HeadCut", .setup = &HeadCut, .text = u"Fail to OpenStream."},
        Row{.name = "PrefixedHeadCut", .setup = &PrefixedHeadCut, .text = u"Fail to OpenStream."},
        Row{.name = "NoHead", .setup = &NoHead, .text = u"Fail to OpenStream."},
        Row{.name = "ReceiverAdd",
            .setup = &TakeNetName,
            .text = u"Fail to add NetSourceFilter into graph."},
        Row{.name = "VideoRendererCreate",
            .setup = &FailVideoRenderer,
            .text = u"Fail to create VMR Filter."},
        Row{.name = "RenderingMode",
            .setup = &RendererRefusingWindowless,
            .text = u"Fail to set Rendering Mode as VMRMode_WindowLess."},
        Row{.name = "VideoConnection",
            .fake_decoder = true,
            .text = u"Fail to connect video pin.",
            .reason = "is the \"H264 Decoder\" filter registered?"},
        Row{.name = "AudioRendererCreate",
            .setup = &FailAudioRenderer,
            .text = u"Fail to create AudioRender Filter."},
        Row{.name = "AudioRendererAdd",
            .setup = &TakeAudioName,
            .text = u"Fail to add AudioRender into graph."},
        Row{.name = "AudioConnection",
            .audio_decoder = false,
            .text = u"Fail to connect audio pin."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reelkit_test
