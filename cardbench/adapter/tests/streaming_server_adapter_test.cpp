// The streaming adapter against recording stand-ins of the library: where it loads the library
// from, the exact calls of a start and a stop, the record words of each packet type, and what it
// does when the library is missing, lacks an entry point or fails.
#include "streaming_server_adapter.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_library.h"
#include "testing/temp_dir.h"

namespace {

using adapter_test::FakeLibrary;
using adapter_test::MakePacket;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::filesystem::path ProgramFolder() {
    char path[PATH_MAX] = {};
    // readlink does not terminate the text, so its returned length is used. On failure (-1) the
    // path is empty and so is its parent.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return std::filesystem::path(std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0))
        .parent_path();
}

// The stand-in that the default construction finds beside this test program.
std::filesystem::path DefaultFake() {
    return ProgramFolder() / "liblivefeed.so";
}

std::filesystem::path Variant(const std::string& missing) {
    // A build of the library without one entry point, named after what it lacks, in the folder
    // given by ZKV_FAKE_VARIANTS.
    return std::filesystem::path(ZKV_FAKE_VARIANTS) / ("libadapter_fake_no_" + missing + ".so");
}

// A start in order: construct on 554, one session (index 0, port 900, video and audio), the URL
// fetched into a kUrlSize buffer, and the server started last. slot=0 throughout shows the adapter
// passes the same slot address each time.
const std::vector<std::string> kStartCalls = {
    "construct slot=0 port=554",
    "new_session slot=0 server=S1 index=0 port=900 flags=0 status=0 video=1 audio=1",
    "get_session_url session=H1 size=256",
    "start slot=0 server=S1",
};
// A stop in order: the server is stopped before its session is deleted, and destructed last.
const std::vector<std::string> kStopCalls = {
    "stop slot=0 server=S1",
    "del_session slot=0 server=S1 session=H1",
    "destruct slot=0 server=S1",
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class AdapterTest : public ::testing::Test {
  protected:
    // Opens and resets the library the default construction loads, so each test sees only its own
    // adapter's calls.
    FakeLibrary fake_{DefaultFake().string()};
    void SetUp() override { ASSERT_TRUE(fake_.ok()) << DefaultFake(); }
};

TEST_F(AdapterTest, LoadsTheLibraryByItsFullPathBesideTheProgram) {
    EXPECT_EQ(StreamingServerAdapter::DefaultLibraryPath(), DefaultFake());
    StreamingServerAdapter adapter;
    EXPECT_TRUE(adapter.Loaded());
    EXPECT_TRUE(adapter.Start());
    EXPECT_EQ(fake_.Calls(), kStartCalls);
}

// The program in an installed kit's bin/ finds the library in the kit's library folder; one
// beside the program comes first, and with neither the path stays the one beside it.
TEST(AdapterLibraryPath, BesideTheProgramOrInTheInstalledLibraryFolder) {
    testing_support::TempDir dir;
    const std::filesystem::path bin = dir.path() / "bin";
    const std::filesystem::path beside = bin / "liblivefeed.so";
    const std::filesystem::path installed = dir.path() / "lib" / "zkv" / "liblivefeed.so";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(installed.parent_path());
    const auto touch = [](const std::filesystem::path& path) { std::ofstream{path}; };

    // With neither file present, the path stays the one beside the program. With only the
    // installed one, that one is used. Once both exist, the one beside the program wins.
    EXPECT_EQ(StreamingServerAdapter::LibraryPathIn(bin), beside);
    touch(installed);
    EXPECT_EQ(StreamingServerAdapter::LibraryPathIn(bin), installed);
    EXPECT_TRUE(StreamingServerAdapter::LibraryPathIn(bin).is_absolute());
    touch(beside);
    EXPECT_EQ(StreamingServerAdapter::LibraryPathIn(bin), beside);
}

TEST_F(AdapterTest, NeverSearchesForTheLibrary) {
    // A bare name, a relative path and a folder without the library: nothing loads, nothing
    // is called, and every operation answers as without streaming.
    for (const std::filesystem::path& path :
         {std::filesystem::path("liblivefeed.so"), std::filesystem::path("./liblivefeed.so"),
          ProgramFolder() / "no-such-folder" / "liblivefeed.so", std::filesystem::path()}) {
        SCOPED_TRACE(path);
        StreamingServerAdapter adapter(path);
        EXPECT_FALSE(adapter.Loaded());
        EXPECT_FALSE(adapter.Start());
        const auto packet = MakePacket(ZKV_FRAME_TYPE_I, 0, {1, 2, 3});
        EXPECT_FALSE(
            adapter.SendFrame(packet.data(), 0, ZKV_FRAME_TYPE_I, static_cast<int>(packet.size())));
        EXPECT_TRUE(adapter.Stop());
        adapter.Release();
        EXPECT_EQ(adapter.SessionUrl(0), "");
    }
    // The recording library was never reached by these adapters, so its log stays empty.
    EXPECT_THAT(fake_.Calls(), IsEmpty());
}

TEST_F(AdapterTest, StartAndStopCallTheLibraryInOrder) {
    StreamingServerAdapter adapter;
    ASSERT_TRUE(adapter.Start());
    EXPECT_TRUE(adapter.Started());
    // The URL is the one get_session_url wrote for the first session, H1.
    EXPECT_EQ(adapter.SessionUrl(0), "rtsp://fake/H1");
    const auto video = MakePacket(ZKV_FRAME_TYPE_I, 0, {0, 0, 0, 1, 0x65});
    const auto audio = MakePacket(ZKV_FRAME_TYPE_AUDIO, 0, std::vector<std::uint8_t>(120, 7));
    EXPECT_TRUE(
        adapter.SendFrame(video.data(), 0, ZKV_FRAME_TYPE_I, static_cast<int>(video.size())));
    EXPECT_TRUE(
        adapter.SendFrame(audio.data(), 0, ZKV_FRAME_TYPE_AUDIO, static_cast<int>(audio.size())));
    EXPECT_TRUE(adapter.Stop());
    EXPECT_FALSE(adapter.Started());
    EXPECT_EQ(adapter.SessionUrl(0), "");
    EXPECT_EQ(
        fake_.Calls(),
        Concat(Concat(kStartCalls, {"send_data session=H1", "send_data session=H1"}), kStopCalls));
    EXPECT_EQ(fake_.BadCalls(), 0);
    EXPECT_EQ(fake_.LiveServers(), 0);
}

TEST_F(AdapterTest, ASecondStartIsRefusedAndMakesNoSecondServer) {
    StreamingServerAdapter adapter;
    ASSERT_TRUE(adapter.Start());
    // The second start is refused before any library call. The log still equals one start, and
    // exactly one server is live.
    EXPECT_FALSE(adapter.Start());
    EXPECT_EQ(fake_.Calls(), kStartCalls);
    EXPECT_EQ(fake_.LiveServers(), 1);
    // Stopped, it starts again with a new server in the same slot.
    EXPECT_TRUE(adapter.Stop());
    EXPECT_TRUE(adapter.Start());
    // Numbering keeps growing after a destruct, so the rebuilt server is S2 in the same slot=0.
    EXPECT_EQ(fake_.Calls().back(), "start slot=0 server=S2");
}

TEST_F(AdapterTest, StopsOnlyWhatStartedAndNeverDestructsTwice) {
    StreamingServerAdapter adapter;
    EXPECT_TRUE(adapter.Stop());  // never started: nothing to stop
    EXPECT_THAT(fake_.Calls(), IsEmpty());
    ASSERT_TRUE(adapter.Start());
    EXPECT_TRUE(adapter.Stop());
    EXPECT_TRUE(adapter.Stop());
    adapter.Release();
    // Neither the early Stop nor the second Stop nor Release adds a call: the log holds exactly
    // one start and one stop.
    EXPECT_EQ(fake_.Calls(), Concat(kStartCalls, kStopCalls));
    EXPECT_EQ(fake_.BadCalls(), 0);
}

TEST_F(AdapterTest, AFailedConstructLeavesNothingToStopAndIsTriedAgain) {
    // Construct answers STREAMING_ERR_NETWORK. Only the construct call is logged, and no stop,
    // delete or destruct follows.
    fake_.Configure(STREAMING_ERR_NETWORK, 0, false);
    StreamingServerAdapter adapter;
    EXPECT_FALSE(adapter.Start());
    EXPECT_FALSE(adapter.Started());
    const auto packet = MakePacket(ZKV_FRAME_TYPE_I, 0, {1});
    EXPECT_FALSE(
        adapter.SendFrame(packet.data(), 0, ZKV_FRAME_TYPE_I, static_cast<int>(packet.size())));
    EXPECT_TRUE(adapter.Stop());
    EXPECT_THAT(fake_.Calls(), ElementsAre("construct slot=0 port=554"));
    // The session count was not left at 1: the next start builds the server.
    fake_.Configure(0, 0, false);
    EXPECT_TRUE(adapter.Start());
    // The failed construct took no number, so the first server actually built is still S1.
    EXPECT_EQ(fake_.Calls().back(), "start slot=0 server=S1");
    EXPECT_EQ(fake_.BadCalls(), 0);
}

TEST_F(AdapterTest, AServerThatDoesNotStartIsTakenDownAgain) {
    fake_.Configure(0, STREAMING_ERR_STATE, false);
    StreamingServerAdapter adapter;
    EXPECT_FALSE(adapter.Start());
    EXPECT_FALSE(adapter.Started());
    // A start that fails after the server was built still runs the full stop sequence: stop,
    // del_session, destruct. No server is left live.
    EXPECT_EQ(fake_.Calls(), Concat(kStartCalls, kStopCalls));
    EXPECT_EQ(fake_.LiveServers(), 0);
}

TEST_F(AdapterTest, ASessionTheLibraryDidNotMakeIsSkipped) {
    fake_.Configure(0, 0, true);
    StreamingServerAdapter adapter;
    ASSERT_TRUE(adapter.Start());
    const auto packet = MakePacket(ZKV_FRAME_TYPE_P, 0, {1, 2});
    EXPECT_TRUE(
        adapter.SendFrame(packet.data(), 0, ZKV_FRAME_TYPE_P, static_cast<int>(packet.size())));
    EXPECT_TRUE(adapter.Stop());
    // With no session made there is no URL fetch and no del_session. The P packet answers true
    // without any send_data.
    EXPECT_THAT(fake_.Calls(),
                ElementsAre("construct slot=0 port=554",
                            "new_session slot=0 server=S1 index=0 port=900 flags=0 status=0 "
                            "video=1 audio=1",
                            "start slot=0 server=S1", "stop slot=0 server=S1",
                            "destruct slot=0 server=S1"));
}

// Every packet is stamped 40,000,000 in 100-ns units: 40,000,000 / 10,000 = 4000 ms. The audio
// case's 120-byte payload makes a 168-byte packet once the header is added.
TEST_F(AdapterTest, RecordWordsPerPacketType) {
    struct Case {
        int type;
        std::size_t payload;
        std::uint32_t media;
        std::uint32_t kind;
    };
    const Case cases[] = {
        {ZKV_FRAME_TYPE_I, 5000, STREAMING_MEDIA_VIDEO, STREAMING_FRAME_I},
        {ZKV_FRAME_TYPE_P, 900, STREAMING_MEDIA_VIDEO, STREAMING_FRAME_P},
        {ZKV_FRAME_TYPE_B, 300, STREAMING_MEDIA_VIDEO, STREAMING_FRAME_B},
        {ZKV_FRAME_TYPE_AUDIO, 120, STREAMING_MEDIA_AUDIO, STREAMING_FRAME_AUDIO},  // 168 bytes
        {ZKV_FRAME_TYPE_P, 0, STREAMING_MEDIA_VIDEO, STREAMING_FRAME_P},            // a bare header
    };
    StreamingServerAdapter adapter;
    ASSERT_TRUE(adapter.Start());
    std::vector<std::vector<std::uint8_t>> packets;
    for (const Case& c : cases) {
        std::vector<std::uint8_t> payload(c.payload);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<std::uint8_t>(i * 7 + c.type);
        packets.push_back(MakePacket(c.type, 40'000'000, payload));
        EXPECT_TRUE(adapter.SendFrame(packets.back().data(), 0, c.type,
                                      static_cast<int>(packets.back().size())));
    }
    ASSERT_EQ(fake_.FrameCount(), static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::uint8_t> payload;
        const STREAMING_FRAME_INFO info = fake_.Frame(static_cast<int>(i), &payload);
        EXPECT_EQ(info.session, 0u);
        EXPECT_EQ(info.media, cases[i].media);
        EXPECT_EQ(info.frame_kind, cases[i].kind);
        EXPECT_EQ(info.length, packets[i].size() - ZKV_FRAME_HEADER_SIZE);
        EXPECT_EQ(info.reserved, 0u);
        EXPECT_EQ(info.time_ms, 4000u);
        // The record's payload pointer is the packet's own address plus the header size, so the
        // adapter points into the packet rather than copying it.
        EXPECT_EQ(info.payload, packets[i].data() + ZKV_FRAME_HEADER_SIZE);
        EXPECT_EQ(payload, std::vector<std::uint8_t>(packets[i].begin() + ZKV_FRAME_HEADER_SIZE,
                                                     packets[i].end()));
    }
}

// Milliseconds are the timestamp divided by 10,000, truncated, and then kept modulo 2^32.
TEST_F(AdapterTest, TheTimeWordIsTheTimestampInMilliseconds) {
    struct Case {
        std::uint64_t timestamp;  // 100-ns units
        std::uint32_t time_ms;
    };
    const Case cases[] = {
        {0, 0},
        {1, 0},  // below a millisecond
        {10'000, 1},
        {400'000, 40},                // one frame at 25 per second
        {429'496'729'600'000ull, 0},  // 2^32 ms: the word wraps after 49.7 days
        {429'496'729'610'000ull, 1},
        {0xFFFF'FFFF'0000'0001ull, static_cast<std::uint32_t>(0xFFFF'FFFF'0000'0001ull / 10'000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timestamp);
        const auto packet = MakePacket(ZKV_FRAME_TYPE_AUDIO, c.timestamp, {1, 2, 3});
        STREAMING_FRAME_INFO info{};
        ASSERT_TRUE(StreamingServerAdapter::BuildFrameInfo(
            packet.data(), static_cast<int>(packet.size()), ZKV_FRAME_TYPE_AUDIO, 0, &info));
        EXPECT_EQ(info.time_ms, c.time_ms);
    }
}

TEST_F(AdapterTest, PacketsThatAreNotSent) {
    StreamingServerAdapter adapter;
    ASSERT_TRUE(adapter.Start());
    const auto packet = MakePacket(ZKV_FRAME_TYPE_I, 0, std::vector<std::uint8_t>(100, 1));
    const int length = static_cast<int>(packet.size());
    struct Case {
        const char* what;
        const std::uint8_t* packet;
        int index;
        int type;
        int length;
    };
    // Each case is refused by SendFrame without any library call. The frame count stays 0, and the
    // log holds only the start calls.
    const Case cases[] = {
        {"motion bitmap", packet.data(), 0, ZKV_FRAME_TYPE_MOTION, ZKV_MOTION_BITMAP_SIZE},
        {"stream header", packet.data(), 0, ZKV_FRAME_TYPE_FILE_HEADER, ZKV_FILE_HEADER_SIZE},
        {"other video", packet.data(), 0, ZKV_FRAME_TYPE_UNKNOWN, length},
        {"unknown type", packet.data(), 0, 3, length},
        {"negative type", packet.data(), 0, -1, length},
        {"shorter than its header", packet.data(), 0, ZKV_FRAME_TYPE_I, ZKV_FRAME_HEADER_SIZE - 1},
        {"empty", packet.data(), 0, ZKV_FRAME_TYPE_AUDIO, 0},
        {"negative length", packet.data(), 0, ZKV_FRAME_TYPE_P, -48},
        {"no packet", nullptr, 0, ZKV_FRAME_TYPE_I, length},
        {"session below 0", packet.data(), -1, ZKV_FRAME_TYPE_I, length},
        {"session past the last", packet.data(), 1, ZKV_FRAME_TYPE_I, length},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(adapter.SendFrame(c.packet, c.index, c.type, c.length));
    }
    EXPECT_EQ(fake_.FrameCount(), 0);
    EXPECT_EQ(fake_.Calls(), kStartCalls);
}

TEST_F(AdapterTest, NothingIsSentBeforeStartOrAfterStop) {
    StreamingServerAdapter adapter;
    const auto packet = MakePacket(ZKV_FRAME_TYPE_I, 0, {1, 2, 3});
    const int length = static_cast<int>(packet.size());
    EXPECT_FALSE(adapter.SendFrame(packet.data(), 0, ZKV_FRAME_TYPE_I, length));
    ASSERT_TRUE(adapter.Start());
    ASSERT_TRUE(adapter.Stop());
    // After Stop the session is gone, so a send answers false rather than reaching the library.
    EXPECT_FALSE(adapter.SendFrame(packet.data(), 0, ZKV_FRAME_TYPE_I, length));
    EXPECT_EQ(fake_.FrameCount(), 0);
}

TEST_F(AdapterTest, ReleaseStopsAndUnloadsAndTheNextStartLoadsAgain) {
    StreamingServerAdapter adapter;
    ASSERT_TRUE(adapter.Start());
    adapter.Release();
    EXPECT_FALSE(adapter.Loaded());
    EXPECT_EQ(fake_.Calls(), Concat(kStartCalls, kStopCalls));
    // The second Release adds no calls: nothing is left to stop or unload.
    adapter.Release();  // a second release has nothing left to do
    EXPECT_EQ(fake_.Calls().size(), kStartCalls.size() + kStopCalls.size());
    // Start reloads the unloaded library before building a server.
    EXPECT_TRUE(adapter.Start());
    EXPECT_TRUE(adapter.Loaded());
}

TEST_F(AdapterTest, AnAdapterThatGoesTakesItsServerDown) {
    {
        StreamingServerAdapter adapter;
        ASSERT_TRUE(adapter.Start());
    }
    // The destructor runs the same stop sequence Release would, leaving no live server.
    EXPECT_EQ(fake_.Calls(), Concat(kStartCalls, kStopCalls));
    EXPECT_EQ(fake_.LiveServers(), 0);
}

TEST(AdapterEntryPoints, ALibraryThatLacksAnEntryPointItCallsIsNotUsed) {
    struct Case {
        const char* missing;
        bool usable;
    };
    // streaming_new_session2 is looked up but never called, so its absence does not matter.
    const Case cases[] = {{"server_construct", false},
                          {"send_data", false},
                          {"server_stop", false},
                          {"del_session", false},
                          {"new_session2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // Each variant is its own library file with its own recorded state, opened here beside the
        // adapter's handle on it.
        const std::filesystem::path path = Variant(c.missing);
        FakeLibrary fake(path.string());
        ASSERT_TRUE(fake.ok()) << path;
        StreamingServerAdapter adapter(path);
        // A missing entry point the adapter calls leaves it unloaded: Start is false and no call
        // is logged. Stop still answers true. Only new_session2's absence gives the full start and
        // stop.
        EXPECT_EQ(adapter.Loaded(), c.usable);
        EXPECT_EQ(adapter.Start(), c.usable);
        EXPECT_TRUE(adapter.Stop());
        if (c.usable) {
            EXPECT_EQ(fake.Calls(), Concat(kStartCalls, kStopCalls));
        } else {
            EXPECT_THAT(fake.Calls(), IsEmpty());
        }
    }
}

// Packets from the delivery thread while the dialog's thread starts and stops: each packet is
// either sent into a live session or refused, never sent into one being taken down.
TEST_F(AdapterTest, PacketsRacingStartAndStop) {
    StreamingServerAdapter adapter;
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread delivery([&] {
        const auto packet = MakePacket(ZKV_FRAME_TYPE_P, 400'000, std::vector<std::uint8_t>(64, 3));
        while (!done.load()) {
            if (adapter.SendFrame(packet.data(), 0, ZKV_FRAME_TYPE_P,
                                  static_cast<int>(packet.size())))
                sent.fetch_add(1);
        }
    });
    // 200 start and stop rounds. After each start, the loop yields until the delivery thread has
    // sent at least once, or 100,000 yields pass, so sends overlap the following Stop.
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(adapter.Start());
        // Lets the delivery thread in between.
        const int before = sent.load();
        for (int spin = 0; spin < 100000 && sent.load() == before; ++spin)
            std::this_thread::yield();
        EXPECT_TRUE(adapter.Stop());
    }
    done.store(true);
    delivery.join();
    EXPECT_GT(sent.load(), 0);
    // No bad calls means no send_data reached a deleted session or a destructed server.
    EXPECT_EQ(fake_.BadCalls(), 0);
    EXPECT_EQ(fake_.LiveServers(), 0);
}

}  // namespace
