// The test engine over a fake SDK table and the recording stand-in of the streaming library:
// the bring-up and re-initialisation rules, the call order of a capture start and stop, what
// reaches the record file (channel and type, whole blocks only, truncated by the next capture,
// a short write), what start reports, OSD, mask and live-audio switching, file playback, and
// stream callbacks racing StopCapture on a thread of their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "fake_sdk.h"
#include "engine_impl.h"
#include "testing/loop_fs.h"
#include "testing/packet_builder.h"
#include "testing/recording_file.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"
#include "unattended_session.h"

namespace cardbench_test {
namespace {

using cardbench::CTestEngine;
using Calls = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

Bytes Head() {
    return testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
}

Bytes Frame(int type, std::uint32_t seed, std::uint32_t size = 100) {
    testing_support::PacketFields fields;
    fields.frame_type = static_cast<std::uint32_t>(type);
    fields.timestamp = 400000ull * seed;
    fields.sequence = seed;
    return testing_support::MakePacket(fields, testing_support::PayloadBytes(size, seed));
}

Bytes Motion() {
    return Bytes(ZKV_MOTION_BITMAP_SIZE, 0x11);
}

Bytes FileBytes(const std::filesystem::path& path) {
    return testing_support::ReadFileBytes(path);
}

class TestEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        sdk().Reset();
        ASSERT_TRUE(sdk().livefeed().ok());
    }
    void TearDown() override { engine_.reset(); }

    static FakeSdk& sdk() { return FakeSdk::Get(); }
    CTestEngine& Make() {
        engine_ = std::make_unique<CTestEngine>(FakeSdk::Api(),
                                                std::filesystem::path(FakeSdk::LivefeedPath()));
        engine_->SetProgramFolder(folder_.path().u16string() + u"/");
        return *engine_;
    }
    // Delivers a block as the board SDK's forwarder would, to the callback registered last.
    void Deliver(int channel, Bytes block, int type) {
        StreamDirectReadCallback fn = sdk().callback();
        ASSERT_NE(fn, nullptr);
        fn(channel, block.data(), static_cast<int>(block.size()), type, sdk().callback_user());
    }
    std::filesystem::path Record() const { return folder_.path() / CTestEngine::kRecordFileName; }

    testing_support::TempDir folder_;
    std::unique_ptr<CTestEngine> engine_;
};

TEST_F(TestEngine, ConstructionBringsTheBoardsUpInPalWithDecodedPreview) {
    CTestEngine& engine = Make();
    EXPECT_EQ(sdk().Calls(),
              (Calls{"SetDefaultVideoStandard(2)", "SetPreviewMode(1)", "InitDSPs"}));
    EXPECT_EQ(engine.BoardChannelCount(), 8);
    for (int i = 0; i < cardbench::kMaxOpenChannels; ++i)
        EXPECT_EQ(engine.ChannelHandle(i), ZKV_NO_CHANNEL);
    EXPECT_EQ(engine.ChannelHandle(-1), ZKV_NO_CHANNEL);
    EXPECT_EQ(engine.ChannelHandle(16), ZKV_NO_CHANNEL);
    EXPECT_EQ(engine.RecordPath(), Record());
}

TEST_F(TestEngine, CaptureStartAndStopCallOrder) {
    sdk().total_channels = 2;
    CTestEngine& engine = Make();
    sdk().ClearCalls();
    ASSERT_EQ(
        engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false, true, nullptr), 1);
    const Calls start{
        "ChannelOpen(0)", "ChannelOpen(1)",
        // OSD, masks and motion detection off on every open channel
        "SetOsd(h0, 0)", "SetOsd(h1, 0)", "StopMask(h0)", "SetVirtualArea(h0, null, 0, 0)",
        "StopMask(h1)", "SetVirtualArea(h1, null, 0, 0)", "StopMotionDetection(h0)",
        "StopMotionDetection(h1)",
        // streaming first, then the callback, then the encoders
        "livefeed:construct", "livefeed:new_session", "livefeed:get_session_url", "livefeed:start",
        "RegisterStreamDirectReadCallback(engine)", "SetIBPMode(h0, 30, 2, 0, 25)",
        "SetBitrateControlMode(h0, 1)", "SetDefaultQuant(h0, 28, 30, 28)", "StartVideoCapture(h0)",
        "CaptureIFrame(h0)", "SetIBPMode(h1, 30, 2, 0, 25)", "SetBitrateControlMode(h1, 1)",
        "SetDefaultQuant(h1, 28, 30, 28)", "StartVideoCapture(h1)", "CaptureIFrame(h1)"};
    EXPECT_EQ(sdk().Calls(), start);
    EXPECT_TRUE(engine.Capturing());
    EXPECT_TRUE(engine.Recording());
    EXPECT_FALSE(engine.LastStreamUrl().empty());

    sdk().ClearCalls();
    EXPECT_EQ(engine.StopAll(), 0);
    const Calls stop{
        "StopVideoPreview(h0)", "StopVideoPreview(h1)", "RegisterStreamDirectReadCallback(null)",
        "StopVideoCapture(h0)", "StopVideoCapture(h1)", "livefeed:stop",
        "livefeed:del_session", "livefeed:destruct",    "ChannelClose(h0)",
        "ChannelClose(h1)"};
    EXPECT_EQ(sdk().Calls(), stop);
    EXPECT_FALSE(engine.Capturing());
    EXPECT_FALSE(engine.Recording());
    EXPECT_EQ(engine.ChannelHandle(0), ZKV_NO_CHANNEL);
    EXPECT_EQ(engine.OpenChannelCount(), 2);  // the count keeps its value
    EXPECT_EQ(sdk().livefeed().BadCalls(), 0);
    EXPECT_EQ(sdk().livefeed().LiveServers(), 0);
}

TEST_F(TestEngine, DestructionWhileCapturingTakesEverythingDownOnce) {
    sdk().total_channels = 2;
    CTestEngine& engine = Make();
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, true, true, nullptr);
    Deliver(0, Head(), ZKV_FRAME_TYPE_FILE_HEADER);
    sdk().ClearCalls();
    engine_.reset();
    EXPECT_EQ(sdk().Calls(),
              (Calls{"StopVideoPreview(h0)", "StopVideoPreview(h1)",
                     "RegisterStreamDirectReadCallback(null)", "StopVideoCapture(h0)",
                     "StopVideoCapture(h1)", "livefeed:stop", "livefeed:del_session",
                     "livefeed:destruct", "ChannelClose(h0)", "ChannelClose(h1)", "DeInitDSPs"}));
    EXPECT_EQ(sdk().livefeed().LiveServers(), 0);
    EXPECT_EQ(sdk().livefeed().BadCalls(), 0);
    EXPECT_EQ(FileBytes(Record()), Head());
}

TEST_F(TestEngine, PreviewStartsEveryOpenChannelAndOnlySixteen) {
    sdk().total_channels = 20;
    sdk().refused_open = {3};
    CTestEngine& engine = Make();
    sdk().ClearCalls();
    EXPECT_EQ(
        engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, true, false, nullptr), 1);
    EXPECT_EQ(engine.OpenChannelCount(), 16);
    EXPECT_EQ(sdk().CallsStartingWith("ChannelOpen").size(), 16u);
    const Calls previews = sdk().CallsStartingWith("StartVideoPreview");
    ASSERT_EQ(previews.size(), 15u);  // channel 3 stays closed and is skipped
    EXPECT_EQ(previews[0], "StartVideoPreview(h0, 0 0 0 0, 0, 0, 25)");  // no video window
    EXPECT_EQ(previews[3], "StartVideoPreview(h4, 0 0 0 0, 0, 0, 25)");
    EXPECT_EQ(previews.back(), "StartVideoPreview(h15, 0 0 0 0, 0, 0, 25)");
    EXPECT_TRUE(sdk().CallsStartingWith("Register").empty());
    // A later start tries the refused channel again.
    engine.StopAll();
    sdk().refused_open.clear();
    sdk().ClearCalls();
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, true, false, nullptr);
    EXPECT_EQ(engine.ChannelHandle(3), FakeSdk::HandleOf(3));
}

TEST_F(TestEngine, BoardsComeUpAgainOnlyWhenStandardOrModeChanges) {
    struct Case {
        const char* what;
        int standard;
        int mode;
        bool again;
    };
    const Case cases[] = {
        {"same as construction", ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false},
        {"raw preview", ZKV_STANDARD_PAL, ZKV_PREVIEW_RAW, true},
        {"raw preview again", ZKV_STANDARD_PAL, ZKV_PREVIEW_RAW, false},
        {"NTSC", ZKV_STANDARD_NTSC, ZKV_PREVIEW_RAW, true},
        {"NTSC again", ZKV_STANDARD_NTSC, ZKV_PREVIEW_RAW, false},
        {"both back", ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, true},
    };
    sdk().total_channels = 4;
    CTestEngine& engine = Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sdk().ClearCalls();
        engine.StartPreviewCapture(c.standard, c.mode, true, false, nullptr);
        const Calls calls = sdk().Calls();
        const Calls expected_again{"DeInitDSPs",
                                   "SetDefaultVideoStandard(" + std::to_string(c.standard) + ")",
                                   "SetPreviewMode(" + std::to_string(c.mode) + ")", "InitDSPs"};
        const Calls head(calls.begin(), calls.begin() + std::min<std::size_t>(4, calls.size()));
        if (c.again)
            EXPECT_EQ(head, expected_again);
        else
            EXPECT_TRUE(sdk().CallsStartingWith("DeInitDSPs").empty());
        engine.StopAll();
    }
}

TEST_F(TestEngine, ChannelsLeftOpenAreReleasedBeforeTheBoardsGoDown) {
    // A start whose capture failed on every channel leaves the previews and channels open (the
    // dialog's Stop is not called for it here); a start in another mode takes them down before
    // DeInitDSPs, so no preview thread or handle outlives its board.
    sdk().total_channels = 2;
    sdk().refused_preview = {0, 1};
    sdk().refused_capture = {0, 1};
    CTestEngine& engine = Make();
    EXPECT_EQ(
        engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, true, true, nullptr), 0);
    EXPECT_EQ(engine.ChannelHandle(0), FakeSdk::HandleOf(0));
    sdk().ClearCalls();
    sdk().refused_preview.clear();
    engine.StartPreviewCapture(ZKV_STANDARD_NTSC, ZKV_PREVIEW_DECODED, true, false, nullptr);
    const Calls calls = sdk().Calls();
    const Calls head(calls.begin(), calls.begin() + 5);
    EXPECT_EQ(head, (Calls{"StopVideoPreview(h0)", "StopVideoPreview(h1)", "ChannelClose(h0)",
                           "ChannelClose(h1)", "DeInitDSPs"}));

    // And at destruction.
    sdk().ClearCalls();
    engine_.reset();
    EXPECT_EQ(sdk().Calls(), (Calls{"StopVideoPreview(h0)", "StopVideoPreview(h1)",
                                    "ChannelClose(h0)", "ChannelClose(h1)", "DeInitDSPs"}));
}

TEST_F(TestEngine, StartReportsSuccessOnlyWhenSomethingStarted) {
    struct Case {
        const char* what;
        int init_result;
        int total_channels;
        std::set<int> refused_preview;
        std::set<int> refused_capture;
        bool preview;
        bool capture;
        int result;
        const char* failure;  // LastFailure afterwards
    };
    const std::set<int> all = {0, 1, 2, 3, 4, 5, 6, 7};
    const Case cases[] = {
        {"preview of every channel", 8, 8, {}, {}, true, false, 1, ""},
        {"one preview of eight", 8, 8, {0, 1, 2, 3, 4, 5, 6}, {}, true, false, 1, ""},
        {"no preview started",
         8,
         8,
         all,
         {},
         true,
         false,
         0,
         "ZKV_StartVideoPreview(channel 0) answered 1"},
        {"no board, preview",
         0,
         0,
         {},
         {},
         true,
         false,
         0,
         "ZKV_InitDSPs brought no board up (0 channels)"},
        {"boards but no channel", 8, 0, {}, {}, true, false, 0, "ZKV_GetTotalChannels answered 0"},
        {"capture of every channel", 8, 8, {}, {}, false, true, 1, ""},
        {"one capture of eight", 8, 8, {}, {1, 2, 3, 4, 5, 6, 7}, false, true, 1, ""},
        {"no capture started",
         8,
         8,
         {},
         all,
         false,
         true,
         0,
         "ZKV_StartVideoCapture(channel 0) answered 1"},
        {"no board, capture",
         0,
         0,
         {},
         {},
         false,
         true,
         0,
         "ZKV_InitDSPs brought no board up (0 channels)"},
        {"preview alone of both", 8, 8, {}, all, true, true, 1, ""},
        {"neither of both",
         8,
         8,
         {1, 2, 3, 4, 5, 6, 7, 0},
         all,
         true,
         true,
         0,
         "ZKV_StartVideoPreview(channel 0) answered 1; ZKV_StartVideoCapture(channel 0) answered "
         "1"},
        {"neither asked",
         8,
         8,
         {},
         {},
         false,
         false,
         0,
         "neither preview nor capture was asked for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sdk().Reset();
        sdk().init_result = c.init_result;
        sdk().total_channels = c.total_channels;
        sdk().refused_preview = c.refused_preview;
        sdk().refused_capture = c.refused_capture;
        CTestEngine& engine = Make();
        EXPECT_EQ(engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, c.preview,
                                             c.capture, nullptr),
                  c.result);
        EXPECT_EQ(engine.LastFailure(), c.failure);
        if (c.capture && c.result == 0) {
            // Nothing captures: no callback stays registered, no server runs, nothing records.
            EXPECT_EQ(sdk().callback(), nullptr);
            EXPECT_FALSE(engine.Capturing());
            EXPECT_FALSE(engine.Recording());
            EXPECT_EQ(sdk().livefeed().LiveServers(), 0);
        }
        engine.StopAll();
        engine_.reset();
    }
}

// What reaches the record file, by channel and type: exactly the accepted blocks, as they came.
TEST_F(TestEngine, RecordFileHoldsChannelZeroHeaderVideoAndAudio) {
    struct Block {
        int channel;
        int type;
        Bytes bytes;
        bool recorded;
    };
    const std::vector<Block> blocks = {
        {0, ZKV_FRAME_TYPE_FILE_HEADER, Head(), true},
        {1, ZKV_FRAME_TYPE_FILE_HEADER, Head(), false},
        {0, ZKV_FRAME_TYPE_I, Frame(ZKV_FRAME_TYPE_I, 1), true},
        {0, ZKV_FRAME_TYPE_MOTION, Motion(), false},
        {0, ZKV_FRAME_TYPE_AUDIO, Frame(ZKV_FRAME_TYPE_AUDIO, 2, 120), true},
        {0, ZKV_FRAME_TYPE_UNKNOWN, Frame(ZKV_FRAME_TYPE_P, 3), false},
        {2, ZKV_FRAME_TYPE_P, Frame(ZKV_FRAME_TYPE_P, 4), false},
        {0, ZKV_FRAME_TYPE_P, Frame(ZKV_FRAME_TYPE_P, 5), true},
        {0, ZKV_FRAME_TYPE_B, Frame(ZKV_FRAME_TYPE_B, 6), true},
        {7, ZKV_FRAME_TYPE_I, Frame(ZKV_FRAME_TYPE_I, 7), false},
        // blocks that would tear the file: too short, a wrong magic, a length that is not the
        // header's, a stream header of another size
        {0, ZKV_FRAME_TYPE_P, Bytes(47, 0x20), false},
        {0, ZKV_FRAME_TYPE_P, Bytes(100, 0x00), false},
        {0, ZKV_FRAME_TYPE_P,
         [] {
             Bytes b = Frame(ZKV_FRAME_TYPE_P, 8);
             b.pop_back();
             return b;
         }(),
         false},
        {0, ZKV_FRAME_TYPE_FILE_HEADER, Bytes(60, 0x41), false},
        {0, ZKV_FRAME_TYPE_AUDIO, Frame(ZKV_FRAME_TYPE_AUDIO, 9, 120), true},
    };
    sdk().total_channels = 8;
    CTestEngine& engine = Make();
    ASSERT_EQ(
        engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false, true, nullptr), 1);
    EXPECT_FALSE(std::filesystem::exists(Record()));  // created at channel 0's first block
    Bytes expected;
    for (const Block& b : blocks) {
        Deliver(b.channel, b.bytes, b.type);
        if (b.recorded) expected.insert(expected.end(), b.bytes.begin(), b.bytes.end());
    }
    ASSERT_TRUE(engine.WaitForRecordFile());
    EXPECT_EQ(engine.PacketsRecorded(), 5u);  // the stream header is none
    engine.StopAll();
    EXPECT_EQ(FileBytes(Record()), expected);
    const auto parsed = testing_support::ParseRecording(expected);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->packets.size(), 5u);
    // The count the summary prints: the file's packets, its stream header not among them.
    EXPECT_EQ(engine.PacketsRecorded(), parsed->packets.size());
    EXPECT_EQ(parsed->stop, zkv::FrameWalker::Status::kEnd);

    // The next capture empties the file at its first channel-0 block, not before.
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false, true, nullptr);
    Deliver(1, Frame(ZKV_FRAME_TYPE_I, 20), ZKV_FRAME_TYPE_I);
    EXPECT_EQ(FileBytes(Record()), expected);
    const Bytes head = Head();
    Deliver(0, head, ZKV_FRAME_TYPE_FILE_HEADER);
    engine.StopAll();
    EXPECT_EQ(FileBytes(Record()), head);
}

TEST_F(TestEngine, StreamingGetsChannelZeroVideoAndAudioOnly) {
    sdk().total_channels = 4;
    CTestEngine& engine = Make();
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false, true, nullptr);
    Deliver(0, Head(), ZKV_FRAME_TYPE_FILE_HEADER);
    Deliver(0, Frame(ZKV_FRAME_TYPE_I, 1), ZKV_FRAME_TYPE_I);
    Deliver(1, Frame(ZKV_FRAME_TYPE_I, 2), ZKV_FRAME_TYPE_I);
    Deliver(0, Motion(), ZKV_FRAME_TYPE_MOTION);
    Deliver(0, Frame(ZKV_FRAME_TYPE_AUDIO, 3, 120), ZKV_FRAME_TYPE_AUDIO);
    Deliver(0, Frame(ZKV_FRAME_TYPE_P, 4), ZKV_FRAME_TYPE_P);
    engine.StopAll();
    ASSERT_EQ(sdk().livefeed().FrameCount(), 3);
    EXPECT_EQ(sdk().livefeed().Frame(0).frame_kind, STREAMING_FRAME_I);
    EXPECT_EQ(sdk().livefeed().Frame(1).media, STREAMING_MEDIA_AUDIO);
    EXPECT_EQ(sdk().livefeed().Frame(1).length, 120u);
    EXPECT_EQ(sdk().livefeed().Frame(2).frame_kind, STREAMING_FRAME_P);
    EXPECT_EQ(engine.PacketsStreamed(), 3u);
}

TEST_F(TestEngine, AShortWriteStopsRecordingWithWholeBlocksKept) {
    sdk().total_channels = 1;
    CTestEngine& engine = Make();
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false, true, nullptr);
    const Bytes head = Head();
    const Bytes i_frame = Frame(ZKV_FRAME_TYPE_I, 1);
    // The disk fills in the middle of the second packet.
    sdk().write_budget = static_cast<long long>(head.size() + i_frame.size() + 60);
    Deliver(0, head, ZKV_FRAME_TYPE_FILE_HEADER);
    Deliver(0, i_frame, ZKV_FRAME_TYPE_I);
    Deliver(0, Frame(ZKV_FRAME_TYPE_P, 2), ZKV_FRAME_TYPE_P);
    ASSERT_TRUE(engine.WaitForRecordFile());
    EXPECT_FALSE(engine.Recording());
    EXPECT_EQ(engine.RecordingStoppedEarly(),
              "writing the record file failed (short write); recording stopped");
    sdk().write_budget = -1;
    Deliver(0, Frame(ZKV_FRAME_TYPE_P, 3), ZKV_FRAME_TYPE_P);  // not written, file not reopened
    engine.StopAll();
    Bytes expected = head;
    expected.insert(expected.end(), i_frame.begin(), i_frame.end());
    EXPECT_EQ(FileBytes(Record()), expected);
    EXPECT_EQ(engine.PacketsRecorded(), 1u);  // the key frame; the stream header is none
}

TEST_F(TestEngine, RecordFileThatCannotBeOpenedIsTriedAgain) {
    sdk().total_channels = 1;
    CTestEngine& engine = Make();
    std::filesystem::create_directory(Record());  // in the way
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false, true, nullptr);
    Deliver(0, Head(), ZKV_FRAME_TYPE_FILE_HEADER);
    ASSERT_TRUE(engine.WaitForRecordFile());
    EXPECT_EQ(engine.PacketsRecorded(), 0u);
    EXPECT_TRUE(engine.Recording());
    std::filesystem::remove(Record());
    const Bytes i_frame = Frame(ZKV_FRAME_TYPE_I, 1);
    Deliver(0, i_frame, ZKV_FRAME_TYPE_I);
    engine.StopAll();
    EXPECT_EQ(FileBytes(Record()), i_frame);
}

// A record file that cannot be made says why, with the system's reason (the folder here does
// not exist, which holds for root too); nothing is recorded and the engine goes on.
TEST_F(TestEngine, ARecordFileThatCannotBeMadeKeepsTheSystemsReason) {
    sdk().total_channels = 1;
    CTestEngine& engine = Make();
    engine.SetProgramFolder(folder_.path().u16string() + u"/no such folder/");
    EXPECT_EQ(engine.RecordFileError(), "");
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false, true, nullptr);
    Deliver(0, Head(), ZKV_FRAME_TYPE_FILE_HEADER);
    engine.StopAll();
    EXPECT_EQ(engine.PacketsRecorded(), 0u);
    EXPECT_EQ(engine.RecordFileError(), std::strerror(ENOENT));
}

TEST_F(TestEngine, RecordPathIsUtf8WithoutLengthLimit) {
    sdk().total_channels = 1;
    CTestEngine& engine = Make();
    // A folder of non-ASCII names, deeper than 260 characters.
    std::u16string folder = folder_.path().u16string();
    for (int i = 0; i < 30; ++i) folder += u"/камера-";
    std::filesystem::create_directories(std::filesystem::path(folder));
    engine.SetProgramFolder(folder + u"/");
    const std::filesystem::path record =
        std::filesystem::path(folder) / CTestEngine::kRecordFileName;
    ASSERT_GT(record.u8string().size(), 260u);

    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false, true, nullptr);
    const Bytes head = Head();
    Deliver(0, head, ZKV_FRAME_TYPE_FILE_HEADER);
    engine.StopAll();
    EXPECT_EQ(FileBytes(record), head);

    sdk().ClearCalls();
    EXPECT_EQ(engine.PlayRecordFile(nullptr), 1);
    const std::u8string name = record.u8string();
    EXPECT_EQ(sdk().CallsStartingWith("KinoOpenFile"),
              Calls{"KinoOpenFile(0, " + std::string(name.begin(), name.end()) + ")"});
}

TEST_F(TestEngine, PlayRecordFile) {
    struct Case {
        const char* what;
        std::int32_t open;
        std::int32_t play;
        int result;
        std::uint32_t last_error;
        Calls calls;
        std::string failure;  // LastFailure afterwards
    };
    const std::u8string name8 = (folder_.path() / CTestEngine::kRecordFileName).u8string();
    const std::string name(name8.begin(), name8.end());
    const std::string open = "KinoOpenFile(0, " + name + ")";
    const Case cases[] = {
        {"played",
         1,
         1,
         1,
         0,
         {open, "KinoSetFileEndMsg(0, null, 0)", "KinoPlay(0, window)", "KinoPlaySoundShare(0)"},
         ""},
        // A failure is told with the playback SDK's last error, read once; nothing else is called.
        {"no graph",
         0,
         1,
         0,
         0,
         {open, "KinoGetLastError(0)"},
         "ZKV_Kino_OpenFile(0, \"" + name +
             "\") answered 0, last error 0 (the file graph could not be built)"},
        {"no graph manager",
         0,
         1,
         0,
         ZKV_PLAY_ERR_OPEN_FILE,
         {open, "KinoGetLastError(0)"},
         "ZKV_Kino_OpenFile(0, \"" + name +
             "\") answered 0, last error 7 (no playback graph: its graph manager or H264 decoder "
             "could not be created)"},
        {"name too long",
         0,
         1,
         0,
         ZKV_PLAY_ERR_FILE_NAME,
         {open, "KinoGetLastError(0)"},
         "ZKV_Kino_OpenFile(0, \"" + name +
             "\") answered 0, last error 12 (the file name is longer than 259 bytes)"},
        // A port that does not play is closed again and gets no sound.
        {"play fails",
         1,
         0,
         0,
         0,
         {open, "KinoSetFileEndMsg(0, null, 0)", "KinoPlay(0, window)", "KinoGetLastError(0)",
          "KinoCloseFile(0)"},
         "ZKV_Kino_Play(0) answered 0, last error 0"},
    };
    CTestEngine& engine = Make();
    const HWND window = reinterpret_cast<HWND>(0x1234);
    // Before anything was recorded: nothing to play, and the reason says how to make it.
    sdk().ClearCalls();
    EXPECT_EQ(engine.PlayRecordFile(window), 0);
    EXPECT_EQ(sdk().Calls(), Calls{});
    EXPECT_EQ(
        engine.LastFailure(),
        "The record file " + name + " does not exist yet: Play in \"Preview Capture\" makes it");
    std::ofstream(folder_.path() / CTestEngine::kRecordFileName) << "recorded";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sdk().kino_open_result = c.open;
        sdk().kino_play_result = c.play;
        sdk().kino_last_error = c.last_error;
        sdk().ClearCalls();
        EXPECT_EQ(engine.PlayRecordFile(window), c.result);
        EXPECT_EQ(sdk().Calls(), c.calls);
        EXPECT_EQ(engine.LastFailure(), c.failure);
    }
    EXPECT_EQ(engine.PlayPort(), 0);
    sdk().ClearCalls();
    engine.KinoStop(0);
    engine.KinoCloseFile(0);
    EXPECT_EQ(sdk().Calls(), (Calls{"KinoStop(0)", "KinoCloseFile(0)"}));
}

TEST_F(TestEngine, OsdLinesAndMasks) {
    sdk().total_channels = 16;
    CTestEngine& engine = Make();
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, true, false, nullptr);
    sdk().ClearCalls();
    engine.SetOsdAll(1);
    const Calls osd = sdk().CallsStartingWith("SetOsdDisplayMode");
    ASSERT_EQ(osd.size(), 16u);
    const std::string clock = "32 32 <9000>/<9003>/<9004> <9007>:<9009>:<900a>";
    EXPECT_EQ(osd[0], "SetOsdDisplayMode(h0, 0, 0, 1, " + clock + ", 32 336 channel0)");
    EXPECT_EQ(osd[9], "SetOsdDisplayMode(h9, 0, 0, 1, " + clock + ", 32 336 channel9)");
    // Two digits from channel 10 on, never the characters that follow '9'.
    EXPECT_EQ(osd[10], "SetOsdDisplayMode(h10, 0, 0, 1, " + clock + ", 32 336 channel10)");
    EXPECT_EQ(osd[15], "SetOsdDisplayMode(h15, 0, 0, 1, " + clock + ", 32 336 channel15)");
    EXPECT_EQ(sdk().Calls()[0], "SetOsd(h0, 1)");

    sdk().ClearCalls();
    engine.SetMaskAll(1);
    EXPECT_EQ(sdk().Calls()[0], "SetupMask(h0, 50 50 100 100; 150 150 250 180, 2)");
    EXPECT_EQ(sdk().Calls()[1], "SetVirtualArea(h0, 80 80 160 160; 240 240 320 480, 2, 0)");
    sdk().ClearCalls();
    engine.SetMaskAll(0);
    EXPECT_EQ(sdk().Calls()[0], "StopMask(h0)");
    EXPECT_EQ(sdk().Calls()[1], "SetVirtualArea(h0, null, 0, 0)");
    sdk().ClearCalls();
    engine.SetMotionDetectionAll(1);
    EXPECT_EQ(sdk().CallsStartingWith("StartMotionDetection").size(), 16u);
    sdk().ClearCalls();
    engine.SetOsdAll(0);
    EXPECT_EQ(sdk().Calls().size(), 16u);
    EXPECT_EQ(sdk().Calls()[15], "SetOsd(h15, 0)");
}

TEST_F(TestEngine, LiveAudioSwitching) {
    sdk().total_channels = 4;
    sdk().refused_open = {2};
    CTestEngine& engine = Make();
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, true, false, nullptr);
    struct Step {
        int channel;
        int on;
        Calls calls;
        int live_channel;
    };
    const Step steps[] = {
        {0, 1, {"SetAudioPreview(h0, 0)", "SetAudioPreview(h0, 1)"}, 0},
        {1, 7, {"SetAudioPreview(h0, 0)", "SetAudioPreview(h1, 1)"}, 1},  // nonzero is on
        {2, 1, {}, 1},                                                    // not open
        {4, 1, {}, 1},                                                    // not below the count
        {-1, 1, {}, 1},
        {1, 0, {"SetAudioPreview(h1, 0)", "SetAudioPreview(h1, 0)"}, 1},
        {0, 1, {"SetAudioPreview(h1, 0)", "SetAudioPreview(h0, 1)"}, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.channel) + " " + std::to_string(s.on));
        sdk().ClearCalls();
        EXPECT_EQ(engine.SetLiveAudio(s.channel, s.on), 1);
        EXPECT_EQ(sdk().Calls(), s.calls);
        EXPECT_EQ(engine.LiveAudioChannel(), s.live_channel);
    }
    // The video window stops and starts previews (a retile, a zoom): the live-audio channel's
    // new preview takes the sound up again, another channel's does not.
    sdk().ClearCalls();
    const RECT cell{0, 0, 160, 120};
    engine.StopVideoPreview(engine.ChannelHandle(0));
    engine.StartVideoPreview(engine.ChannelHandle(0), nullptr, cell);
    engine.StartVideoPreview(engine.ChannelHandle(1), nullptr, cell);
    EXPECT_EQ(sdk().Calls(),
              (Calls{"StopVideoPreview(h0)", "StartVideoPreview(h0, 0 0 160 120, 0, 0, 25)",
                     "SetAudioPreview(h0, 1)", "StartVideoPreview(h1, 0 0 160 120, 0, 0, 25)"}));
    // Switched off, nothing is taken up.
    engine.SetLiveAudio(0, 0);
    sdk().ClearCalls();
    engine.StartVideoPreview(engine.ChannelHandle(0), nullptr, cell);
    EXPECT_TRUE(sdk().CallsStartingWith("SetAudioPreview").empty());
}

TEST_F(TestEngine, LiveAudioSetBeforeAPlayIsTakenUpByItsPreviews) {
    sdk().total_channels = 2;
    CTestEngine& engine = Make();
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, true, false, nullptr);
    engine.SetLiveAudio(0, 1);
    engine.StopAll();
    sdk().ClearCalls();
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, true, false, nullptr);
    const Calls calls = sdk().Calls();
    const auto preview =
        std::find(calls.begin(), calls.end(), "StartVideoPreview(h0, 0 0 0 0, 0, 0, 25)");
    ASSERT_NE(preview, calls.end());
    ASSERT_NE(preview + 1, calls.end());
    EXPECT_EQ(*(preview + 1), "SetAudioPreview(h0, 1)");
}

TEST_F(TestEngine, CallbackWithoutUserOrOutsideCaptureDoesNothing) {
    sdk().total_channels = 1;
    CTestEngine& engine = Make();
    Bytes head = Head();
    EXPECT_EQ(CTestEngine::OnStreamBlock(0, head.data(), static_cast<int>(head.size()),
                                         ZKV_FRAME_TYPE_FILE_HEADER, nullptr),
              0);
    EXPECT_EQ(CTestEngine::OnStreamBlock(0, head.data(), static_cast<int>(head.size()),
                                         ZKV_FRAME_TYPE_FILE_HEADER, &engine),
              0);
    EXPECT_EQ(CTestEngine::OnStreamBlock(0, nullptr, 100, ZKV_FRAME_TYPE_I, &engine), 0);
    EXPECT_FALSE(std::filesystem::exists(Record()));
}

// Stream callbacks on a delivery thread of their own keep coming while the dialog's thread
// starts and stops capture, and go on after each stop, as a late callback would: the file holds
// whole packets only and is never reopened (and so never emptied) by a callback after a stop.
TEST_F(TestEngine, CallbacksRacingStopCapture) {
    sdk().total_channels = 1;
    CTestEngine& engine = Make();
    // Each stop syncs the file; in memory, where the system has such a folder, twenty of them
    // cost nothing.
    std::optional<testing_support::TempDir> memory;
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) {
        memory.emplace("/dev/shm");
        engine.SetProgramFolder(memory->path().u16string() + u"/");
    }
    const std::filesystem::path record = engine.RecordPath();
    engine.OpenChannels();
    std::atomic<bool> quit{false};
    std::atomic<std::uint64_t> delivered{0};
    std::thread delivery([&] {
        for (std::uint32_t seed = 0; !quit; ++seed) {
            const int type = seed % 7 ? ZKV_FRAME_TYPE_P : ZKV_FRAME_TYPE_AUDIO;
            Bytes block = Frame(type, seed, 64 + seed % 500);
            CTestEngine::OnStreamBlock(0, block.data(), static_cast<int>(block.size()), type,
                                       &engine);
            ++delivered;
            // Faster than any board, but within what the record file's writer keeps up with.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto wait_for = [&](std::uint64_t blocks) {
        const std::uint64_t from = delivered;
        while (delivered < from + blocks) std::this_thread::yield();
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(engine.StartCapture(), 1);
        wait_for(20);
        engine.StopCapture();
        const Bytes at_stop = FileBytes(record);
        wait_for(20);
        EXPECT_EQ(FileBytes(record), at_stop);  // late callbacks changed nothing
        zkv::FrameWalker walker(at_stop.data(), at_stop.size());
        zkv::Packet packet;
        zkv::FrameWalker::Status status;
        int packets = 0;
        while ((status = walker.Next(packet)) == zkv::FrameWalker::Status::kPacket) ++packets;
        EXPECT_EQ(status, zkv::FrameWalker::Status::kEnd);  // no torn packet
        EXPECT_GT(packets, 0);
    }
    quit = true;
    delivery.join();
    EXPECT_FALSE(engine.Recording());
    EXPECT_EQ(sdk().livefeed().BadCalls(), 0);
}

// Reads a FIFO until nobody holds it for writing any more, or `done` holds.
void DrainFifo(const std::filesystem::path& path, const std::function<bool()>& done) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[65536];
    testing_support::WaitUntil([&] {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        return n == 0 || (done && done());
    });
    ::close(fd);
}

// A record file whose writes block (a FIFO nobody reads, as a stalled network disk): delivery
// goes on, Stop comes back after its wait, the recording says it stopped early, and the next
// capture does not empty the file under the write that still hangs.
TEST_F(TestEngine, ABlockedRecordFileHoldsUpNeitherDeliveryNorStop) {
    sdk().total_channels = 1;
    CTestEngine& engine = Make();
    engine.SetRecordEndWait(std::chrono::milliseconds(200));
    ASSERT_EQ(::mkfifo(Record().c_str(), 0600), 0);
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false, true, nullptr);
    constexpr int kBlocks = 100;  // far more than the pipe holds
    std::atomic<int> delivered{0};
    std::thread delivery([&] {
        Deliver(0, Head(), ZKV_FRAME_TYPE_FILE_HEADER);
        for (std::uint32_t i = 1; i <= kBlocks; ++i) {
            Deliver(0, Frame(ZKV_FRAME_TYPE_P, i, 4000), ZKV_FRAME_TYPE_P);
            ++delivered;
        }
    });
    const bool all_delivered = testing_support::WaitUntil([&] { return delivered == kBlocks; });
    if (!all_delivered) DrainFifo(Record(), [&] { return delivered == kBlocks; });
    delivery.join();
    ASSERT_TRUE(all_delivered) << "the stream callback waited for the record file";

    engine.StopAll();  // returns after its wait
    EXPECT_FALSE(engine.Recording());
    EXPECT_NE(engine.RecordingStoppedEarly().find("did not return within 200 ms"),
              std::string::npos)
        << engine.RecordingStoppedEarly();
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false, true, nullptr);
    EXPECT_FALSE(engine.Recording());
    EXPECT_NE(engine.RecordingStoppedEarly().find("has not returned"), std::string::npos)
        << engine.RecordingStoppedEarly();
    engine.StopAll();
    // Once the write returns, the abandoned writer closes the file and writes no more.
    DrainFifo(Record(), nullptr);
}

// The unattended summary after a stop: a recording that lasted the capture passes; one that a
// full disk stopped says so and fails the run.
TEST_F(TestEngine, ARecordingThatStoppedEarlyFailsTheSummary) {
    struct Case {
        const char* what;
        long long budget;
        bool ok;
        const char* line;  // expected in the summary, or nullptr
    } cases[] = {
        {"whole", -1, true, nullptr},
        {"disk full", 150, false,
         "  recording stopped early: writing the record file failed (short write); recording "
         "stopped\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sdk().Reset();
        sdk().total_channels = 1;
        CTestEngine& engine = Make();
        engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false, true, nullptr);
        sdk().write_budget = c.budget;
        Deliver(0, Head(), ZKV_FRAME_TYPE_FILE_HEADER);
        for (std::uint32_t i = 1; i <= 5; ++i)
            Deliver(0, Frame(ZKV_FRAME_TYPE_P, i), ZKV_FRAME_TYPE_P);
        engine.StopAll();
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(cardbench::ReportRecording(out, engine), c.ok);
        std::rewind(out);
        std::string text;
        for (int ch; (ch = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(ch));
        std::fclose(out);
        if (c.line)
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("stopped early"), std::string::npos) << text;
        engine_.reset();
    }
}

// The record file on a file system taken down without a flush, as a pulled disk would: what was
// recorded a second before is all there when it is mounted again.
TEST_F(TestEngine, TheRecordFileSurvivesAPulledDiskUpToItsLastSync) {
    testing_support::LoopFileSystem disk;
    if (!disk.ok()) GTEST_SKIP() << "no loop-device file system here: " << disk.why();
    sdk().total_channels = 1;
    CTestEngine& engine = Make();
    engine.SetProgramFolder(disk.root().u16string() + u"/");
    engine.StartPreviewCapture(ZKV_STANDARD_PAL, ZKV_PREVIEW_DECODED, false, true, nullptr);
    Bytes expected = Head();
    Deliver(0, expected, ZKV_FRAME_TYPE_FILE_HEADER);
    for (std::uint32_t i = 1; i <= 50; ++i) {
        const int type = i % 25 == 1 ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P;
        const Bytes frame = Frame(type, i, 3000);
        Deliver(0, frame, type);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    // No sync is asked for: the writer's own, within a second, is awaited.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return engine.RecordFileSynced(); }));
    ASSERT_TRUE(disk.Shutdown()) << disk.why();
    engine.StopAll();
    ASSERT_TRUE(disk.Remount()) << disk.why();
    EXPECT_EQ(FileBytes(disk.root() / CTestEngine::kRecordFileName), expected);
}

}  // namespace
}  // namespace cardbench_test
