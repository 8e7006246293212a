// The recording writer filter between a test source and its recording folder: its interfaces,
// the types it accepts, Receive, state changes, and its own ten-minute switch timer on a virtual
// clock, pumped by the thread that ran it.
#include <thread>

#include "file_writer.h"
#include "store_test_support.h"
#include "testing/dshow/filter_harness.h"
#include "testing/wait_until.h"
#include "win32/kernel.h"
#include "win32/window.h"

namespace recsink_test {
namespace {

using testing_support::dshow::SetState;
using testing_support::dshow::TestGraph;
using testing_support::dshow::TestSource;

// Builds the upstream type: 704 by 576 UYVY at 16 bits in a VIDEOINFO block, with a fixed sample
// size of 16384 that matches the buffer size the rig's test source asks for.
CMediaType Uyvy() {
    CMediaType type = testing_support::dshow::VideoType(MEDIASUBTYPE_UYVY, 704, 576, 16);
    type.SetSampleSize(16384);
    return type;
}

// Dispatches every message the calling thread has; the number of timer messages among them.
int Pump() {
    // Timers belong to the thread that ran the writer, so only that thread sees WM_TIMER here;
    // every other message is dispatched too, so nothing is left queued between calls.
    int timers = 0;
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_TIMER) ++timers;
        DispatchMessageW(&msg);
    }
    return timers;
}

// Holds one writer and its own test source in a graph shared with other rigs; the writer is held
// by a NonDelegatingAddRef, which Destroy gives back after stopping and removing both filters.
class WriterRig {
  public:
    explicit WriterRig(TestGraph* graph, const std::u16string& name = u"writer")
        : source_({Uyvy()}, {2, 16384, 1, 0}), graph_(graph) {
        HRESULT hr = S_OK;
        dump_ = static_cast<recsink::CDump*>(recsink::CDump::CreateInstance(nullptr, &hr));
        dump_->NonDelegatingAddRef();
        // The source's name comes from the writer's name, so two rigs in one graph add filters
        // with different names.
        graph_->AddFilter(source_.filter(), (name + u" source").c_str());
        graph_->AddFilter(filter(), name.c_str());
    }
    ~WriterRig() {
        // Destroy clears dump_, so a rig already destroyed by the test is not released a second
        // time here.
        if (dump_) Destroy();
    }
    void Destroy() {
        Stop();
        graph_->RemoveFilter(filter());
        graph_->RemoveFilter(source_.filter());
        dump_->NonDelegatingRelease();
        dump_ = nullptr;
    }
    IBaseFilter* filter() { return dump_->filter(); }
    recsink::CDump* dump() { return dump_; }
    recsink::CZKVFileWriter* writer() { return dump_->filter(); }
    recsink::RecordingStore& store() { return dump_->pin()->store(); }
    HRESULT Connect() { return graph_->ConnectDirect(source_.pin(), dump_->pin(), nullptr); }
    // SetState moves both filters together, writer first.
    HRESULT Run() { return SetState({filter(), source_.filter()}, State_Running); }
    HRESULT Pause() { return SetState({filter(), source_.filter()}, State_Paused); }
    HRESULT Stop() { return SetState({filter(), source_.filter()}, State_Stopped); }
    HRESULT Push(const std::vector<BYTE>& sample) { return source_.Push(sample, 0, 1); }

  private:
    TestSource source_;
    TestGraph* graph_;
    recsink::CDump* dump_ = nullptr;
};

class WriterTest : public StoreTest {
  protected:
    WriterTest() : graph_(TestGraph::Create()) {}
    ~WriterTest() override {
        // The rig removes its filters from the graph, so it has to go before the graph's last
        // reference is released.
        rig_.reset();
        graph_->Release();
    }
    void SetUp() override {
        rig_ = std::make_unique<WriterRig>(graph_);
        ASSERT_EQ(rig_->Connect(), S_OK);
    }
    WriterRig& rig() { return *rig_; }

    TestGraph* graph_;
    std::unique_ptr<WriterRig> rig_;
};

TEST_F(WriterTest, AnswersItsInterfacesButNotTheFileSink) {
    void* object = nullptr;
    EXPECT_EQ(rig().dump()->NonDelegatingQueryInterface(IID_IFileSinkFilter, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // A null out pointer is refused with E_POINTER before the interface is looked up.
    EXPECT_EQ(rig().dump()->NonDelegatingQueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(rig().filter()->QueryInterface(IID_IMediaSeeking, &first), S_OK);
    ASSERT_EQ(rig().filter()->QueryInterface(IID_IMediaSeeking, &second), S_OK);
    // Two queries for IMediaSeeking give the same pointer, and each is released once.
    EXPECT_EQ(first, second);
    static_cast<IUnknown*>(first)->Release();
    static_cast<IUnknown*>(second)->Release();
    for (const IID* iid :
         {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IMediaPosition, &IID_IUnknown}) {
        ASSERT_EQ(rig().dump()->NonDelegatingQueryInterface(*iid, &object), S_OK);
        static_cast<IUnknown*>(object)->Release();
    }
    EXPECT_EQ(rig().dump()->NonDelegatingQueryInterface(IID_IZKVFileTransporter, &object),
              E_NOINTERFACE);
    EXPECT_EQ(rig().writer()->GetPinCount(), 1);
    // There is one pin, so index 1 is already out of range.
    EXPECT_EQ(rig().writer()->GetPin(1), nullptr);
}

struct TypeCase {
    const char* name;
    GUID major, subtype, format;
    HRESULT expected;
};

// Lets gtest print a case by its name rather than its raw bytes.
void PrintTo(const TypeCase& c, std::ostream* out) {
    *out << c.name;
}

class WriterTypes : public WriterTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(WriterTypes, AcceptsUncompressedVideoInVideoInfoOnly) {
    const TypeCase c = GetParam();
    // Starting from Uyvy keeps the format block in place; only the major type, subtype and format
    // type change from case to case.
    CMediaType type = Uyvy();
    type.SetType(&c.major);
    type.SetSubtype(&c.subtype);
    type.SetFormatType(&c.format);
    EXPECT_EQ(rig().dump()->pin()->CheckMediaType(&type), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Types, WriterTypes,
    ::testing::Values(
        TypeCase{"Uyvy", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo, S_OK},
        TypeCase{"Rgb32", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, S_OK},
        TypeCase{"Yuy2", MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, S_OK},
        TypeCase{"VideoPort", MEDIATYPE_Video, MEDIASUBTYPE_VPVideo, FORMAT_VideoInfo, S_OK},
        TypeCase{"UyvyOtherFormat", MEDIATYPE_Video, MEDIASUBTYPE_UYVY, FORMAT_None, E_FAIL},
        TypeCase{"Compressed", MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo, E_FAIL},
        TypeCase{"Audio", MEDIATYPE_Audio, MEDIASUBTYPE_UYVY, FORMAT_VideoInfo, E_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriterTest, StoresEverySampleThatArrives) {
    EXPECT_EQ(rig().dump()->pin()->Receive(nullptr), E_POINTER);
    // Receive checks its argument before the filter state, and it reports that it does not block.
    EXPECT_EQ(rig().dump()->pin()->ReceiveCanBlock(), S_FALSE);
    ASSERT_EQ(rig().Run(), S_OK);
    ASSERT_EQ(rig().Push(Frame(0, I, 100)), S_OK);
    // A malformed sample is not stored but the upstream filter sees S_OK.
    ASSERT_EQ(rig().Push(std::vector<BYTE>(10)), S_OK);
    const ParsedFile file = ParseFile(rig().store().OpenFileName(0));
    // Frame gives one video and one audio packet; the 10-byte sample adds none.
    EXPECT_EQ(file.packets.size(), 2u);
    // No stream relay upstream: zero stream description.
    EXPECT_EQ(Val(file.header.info.width), 0u);
}

TEST_F(WriterTest, StopThenRunGoesOnInTheSameFile) {
    ASSERT_EQ(rig().Run(), S_OK);
    ASSERT_EQ(rig().Push(Frame(1, I, 100)), S_OK);
    const std::string name = rig().store().OpenFileName(1);
    ASSERT_EQ(rig().Stop(), S_OK);
    // Stop ends the switch timer, and Run starts a new one, but the open file and its name are
    // kept.
    EXPECT_EQ(rig().writer()->TimerId(), 0u);
    ASSERT_EQ(rig().Run(), S_OK);
    ASSERT_EQ(rig().Push(Frame(1, P, 200)), S_OK);
    EXPECT_EQ(rig().store().OpenFileName(1), name);
    const ParsedFile file = ParseFile(name);
    // There are two frames of two packets each, in one file that ends on a whole packet.
    EXPECT_EQ(file.packets.size(), 4u);
    EXPECT_EQ(file.stop, zkv::FrameWalker::Status::kEnd);
    EXPECT_EQ(FilesIn(folder_).size(), 1u);
}

TEST_F(WriterTest, TenMinuteSwitchAtTheFirstKeyFrameAfterTheTimer) {
    // 25 minutes, one frame a second, a key frame every ten: the timer fires at 600 s and 1200 s,
    // and each switch waits for the key frame after it.
    ASSERT_EQ(rig().Run(), S_OK);
    ASSERT_NE(rig().writer()->TimerId(), 0u);
    std::vector<int> switched_at;
    std::string current;
    int timers = 0;
    for (int second = 0; second < 1500; ++second) {
        // Timestamps are in 100 ns units, so second n is stamped 10000000 * n, and every tenth
        // second is a key frame.
        ASSERT_EQ(rig().Push(Frame(0, second % 10 == 0 ? I : P, 10000000ull * second)), S_OK);
        if (rig().store().OpenFileName(0) != current) {
            current = rig().store().OpenFileName(0);
            switched_at.push_back(second);
        }
        // Each pass moves the virtual clock one second, so the timer comes due on the Pump after
        // the 600th push; the push at second 600 is then already a key frame, so the switch lands
        // exactly there.
        clock_.clock().Advance(1000);
        timers += Pump();
    }
    EXPECT_EQ(timers, 2);
    EXPECT_EQ(switched_at, (std::vector<int>{0, 600, 1200}));
    const auto files = FilesIn(folder_);
    ASSERT_EQ(files.size(), 3u);
    // Named from the time each name was made: 07:08:09, 07:18:09, 07:28:09.
    EXPECT_EQ(files[0].filename(), "UINumber0channel0_20260305070809.vexa");
    EXPECT_EQ(files[1].filename(), "UINumber0channel0_20260305071809.vexa");
    EXPECT_EQ(files[2].filename(), "UINumber0channel0_20260305072809.vexa");
    std::uint64_t sequence = 0;
    for (const auto& path : files) {
        const ParsedFile file = ParseFile(path);
        EXPECT_EQ(Val(file.packets[0].header.frame_type), I);
        EXPECT_EQ(Val(file.packets[0].header.key_offset), 0u);
        // Sequence numbers carry on across files: each file's first packet follows the last packet
        // of the file before it.
        EXPECT_EQ(Val(file.packets[0].header.sequence), sequence + 1);
        sequence = file.packets.back().header.sequence;
    }
    // The first file holds seconds 0 to 599 (600 frames, 1200 packets); the last holds seconds
    // 1200 to 1499 (300 frames).
    EXPECT_EQ(ParseFile(files[0]).packets.size(), 2u * 600);
    EXPECT_EQ(ParseFile(files[2]).packets.size(), 2u * 300);
}

TEST_F(WriterTest, PauseThenRunKeepsOneTimerAndStopEndsIt) {
    ASSERT_EQ(rig().Pause(), S_OK);
    // Pausing from stopped starts no timer; only Run does, and a second Run after Pause keeps the
    // same id rather than adding a timer.
    EXPECT_EQ(rig().writer()->TimerId(), 0u);
    ASSERT_EQ(rig().Run(), S_OK);
    const UINT_PTR id = rig().writer()->TimerId();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(rig().Pause(), S_OK);
    EXPECT_EQ(rig().writer()->TimerId(), id);
    ASSERT_EQ(rig().Run(), S_OK);
    EXPECT_EQ(rig().writer()->TimerId(), id);
    clock_.clock().Advance(600000);
    EXPECT_EQ(Pump(), 1);
    ASSERT_EQ(rig().Stop(), S_OK);
    clock_.clock().Advance(600000);
    // After Stop, ten more minutes bring no timer message to this thread.
    EXPECT_EQ(Pump(), 0);
}

TEST_F(WriterTest, ADestroyedWriterLeavesNoTimer) {
    ASSERT_EQ(rig().Run(), S_OK);
    ASSERT_EQ(rig().Push(Frame(0, I, 100)), S_OK);
    // Released while running: no Stop of its own reaches the writer first.
    rig_->Destroy();
    clock_.clock().Advance(600000);
    // Once the writer is destroyed, ten minutes pass with no timer message on the thread that ran
    // it.
    EXPECT_EQ(Pump(), 0);
}

TEST_F(WriterTest, EachWriterSwitchesItsOwnFiles) {
    WriterRig other(graph_, u"other");
    ASSERT_EQ(other.Connect(), S_OK);
    ASSERT_EQ(rig().Run(), S_OK);
    ASSERT_EQ(other.Run(), S_OK);  // ran last
    ASSERT_EQ(rig().Push(Frame(0, I, 100)), S_OK);
    ASSERT_EQ(other.Push(Frame(1, I, 100)), S_OK);
    const std::string mine = rig().store().OpenFileName(0);
    const std::string theirs = other.store().OpenFileName(1);
    clock_.clock().Advance(600000);
    // Each writer set its own timer on this thread, so both fire, and each store then switches on
    // its next key frame.
    EXPECT_EQ(Pump(), 2);
    ASSERT_EQ(rig().Push(Frame(0, I, 200)), S_OK);
    ASSERT_EQ(other.Push(Frame(1, I, 200)), S_OK);
    EXPECT_NE(rig().store().OpenFileName(0), mine);
    EXPECT_NE(other.store().OpenFileName(1), theirs);
}

TEST_F(WriterTest, StoppedOnAnotherThreadTheTimerEndsItself) {
    ASSERT_EQ(rig().Run(), S_OK);
    ASSERT_EQ(rig().Push(Frame(0, I, 100)), S_OK);
    const std::string name = rig().store().OpenFileName(0);
    // The stop runs on a thread other than the one that ran the writer.
    std::thread([&] { EXPECT_EQ(rig().Stop(), S_OK); }).join();
    clock_.clock().Advance(600000);
    EXPECT_EQ(Pump(), 1);  // fires once, finds no writer, ends itself
    clock_.clock().Advance(600000);
    EXPECT_EQ(Pump(), 0);
    const auto key = Frame(0, I, 200);
    // The sample goes straight to the store, past the stopped pin, to show that no switch is
    // pending on the open file.
    ASSERT_EQ(rig().store().WriteSample(key.data(), static_cast<LONG>(key.size())), S_OK);
    EXPECT_EQ(rig().store().OpenFileName(0), name);  // no switch was asked for
}

TEST_F(WriterTest, FailuresReachTheGraphAsEvents) {
    { std::ofstream(dir_.path() / "plain", std::ios::binary) << "x"; }
    // This overrides the fixture's folder for this test only; the fixture's value comes back when
    // env is destroyed.
    ScopedEnv env(kRecordingFolderVariable, (dir_.path() / "plain" / "rec").string());
    ASSERT_EQ(rig().Run(), S_OK);
    ASSERT_EQ(rig().Push(Frame(2, I, 100)), S_OK);  // the upstream filter never sees it
    ASSERT_EQ(graph_->CountEvents(EC_RECORDING_FAILED), 1);
    for (const auto& e : graph_->Events())
        if (e.code == EC_RECORDING_FAILED) {
            EXPECT_EQ(e.param1, 2);
            // The event carries the channel in param1 and the failing HRESULT in param2.
            EXPECT_EQ(e.param2, static_cast<LONG_PTR>(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)));
        }
}

TEST_F(WriterTest, ARemovedRecordingFolderReachesTheGraphAsAnEvent) {
    ASSERT_EQ(rig().Run(), S_OK);
    ASSERT_EQ(rig().Push(Frame(3, I, 100)), S_OK);
    const std::filesystem::path first = rig().store().OpenFileName(3);
    std::filesystem::remove_all(folder_);
    // The local time moves one second, so a file name made after the loss cannot be the same as
    // the first one.
    clock_.clock().Advance(1000);
    std::uint64_t time = 100;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            // Each try pushes another P frame 400 units later, until the store notices the file is
            // gone and the event is raised, for up to 20 seconds.
            EXPECT_EQ(rig().Push(Frame(3, P, time += 400)), S_OK);
            return graph_->CountEvents(EC_RECORDING_FILE_GONE) == 1;
        },
        std::chrono::seconds(20)));
    for (const auto& e : graph_->Events())
        if (e.code == EC_RECORDING_FILE_GONE) {
            EXPECT_EQ(e.param1, 3);
            EXPECT_EQ(e.param2, static_cast<LONG_PTR>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
        }
    EXPECT_EQ(graph_->CountEvents(EC_RECORDING_FAILED), 0);
    EXPECT_NE(rig().store().OpenFileName(3), first.string());
    // The loss is reported as gone rather than failed, and the store goes on in a new file inside
    // a recording folder it made again.
    EXPECT_TRUE(std::filesystem::exists(rig().store().OpenFileName(3)));
}

}  // namespace
}  // namespace recsink_test
