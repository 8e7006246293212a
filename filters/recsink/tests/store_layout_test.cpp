// The recording store's file layout: the header from the host's stream description, key_offset
// and sequence over P I P I, the audio cut, empty parts, malformed samples, the file name.
#include <functional>

#include "store_test_support.h"

namespace recsink_test {
namespace {

TEST_F(StoreTest, KeyOffsetAndSequenceOverPIPI) {
    // Frame takes channel, type, time, video length and audio length. Each sample becomes a video
    // packet and an audio packet, each a 48-byte header followed by its payload.
    ASSERT_EQ(Write(Frame(2, P, 1000000, 1000, 120)), S_OK);
    ASSERT_EQ(Write(Frame(2, I, 1400000, 500, 120)), S_OK);
    ASSERT_EQ(Write(Frame(2, P, 1800000, 300, 120)), S_OK);
    ASSERT_EQ(Write(Frame(2, I, 2200000, 200, 120)), S_OK);
    ASSERT_EQ(Write(Frame(2, P, 2600000, 50, 120)), S_OK);
    const ParsedFile file = ParseFile(FileOf(2));
    ASSERT_TRUE(file.has_head);
    EXPECT_EQ(file.stop, zkv::FrameWalker::Status::kEnd);
    ASSERT_EQ(file.packets.size(), 10u);
    // Offsets: P at 78 (1048 + 168 bytes), I at 1294, P at 2010, I at 2526, P at 2942.
    struct Expect {
        std::size_t offset;
        std::uint32_t type;
        std::uint64_t key_offset;
    };
    const Expect expected[] = {
        {78, P, 0},      {1126, A, 1048},  // the first packet of a file: 0
        {1294, I, 1216}, {1842, A, 1764},  // the key frame and its audio still refer to 78
        {2010, P, 716},  {2358, A, 1064},  // from here on to the key frame at 1294
        {2526, I, 1232}, {2774, A, 1480},  // the next key frame: its distance to 1294
        {2942, P, 416},  {3040, A, 514}};
    for (std::size_t i = 0; i < file.packets.size(); ++i) {
        const auto& h = file.packets[i].header;
        EXPECT_EQ(file.packets[i].offset, expected[i].offset) << i;
        EXPECT_EQ(Val(h.frame_type), expected[i].type) << i;
        EXPECT_EQ(Val(h.key_offset), expected[i].key_offset) << i;
        EXPECT_EQ(Val(h.sequence), i + 1) << i;
        EXPECT_EQ(Val(h.record_number), 1u);
        EXPECT_EQ(Val(h.width), 0x1234);  // taken over as received
    }
    // Payloads are the received bytes.
    for (std::uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(file.payloads[0][i], PayloadByte(1000000 + P, i));
    // The header: magic, version, both parts, the host's description.
    EXPECT_EQ(std::string(file.header.magic, 4), "VEXA");
    EXPECT_EQ(Val(file.header.version), 907u);
    EXPECT_EQ(Val(file.header.has_video), 1u);
    EXPECT_EQ(Val(file.header.has_audio), 1u);
    // Width and samples_per_sec come from the fake host's stream description, not from the
    // samples.
    EXPECT_EQ(Val(file.header.info.width), 352u);
    EXPECT_EQ(Val(file.header.info.samples_per_sec), 1502u);
    // The reserved bytes are zero-filled.
    for (std::uint8_t b : file.header.reserved) EXPECT_EQ(b, 0);
}

TEST_F(StoreTest, EmptyPartsStillWriteTwoHeaders) {
    // With zero-length video and audio, the file is the 78-byte header plus two bare 48-byte
    // packet headers.
    ASSERT_EQ(Write(Frame(0, I, 5, 0, 0)), S_OK);
    const ParsedFile file = ParseFile(FileOf(0));
    ASSERT_EQ(file.packets.size(), 2u);
    EXPECT_EQ(file.size, 78u + 48 + 48);
    EXPECT_EQ(Val(file.packets[1].header.payload_length), 0u);
}

// One audio cut: an optional earlier sample whose audio is at last, then a part at time of length
// bytes; pieces are the expected packet times.
struct CutCase {
    const char* name;
    std::uint64_t last;  // time of the audio before (0: none)
    std::uint64_t time;  // of this audio part
    std::uint32_t length;
    std::vector<std::uint64_t> pieces;  // times of the packets stored; length 120 each when > 1
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class StoreAudioCut : public StoreTest, public ::testing::WithParamInterface<CutCase> {};

// A part longer than 240 bytes that follows earlier audio is cut into length / 120 pieces of 120
// bytes, with any tail dropped. Piece k is stamped last + (k + 1) * step, where step = (time -
// last) / pieces as a signed, truncating division. For example, 300 bytes from 1000000 to 1300000
// give two pieces, step 150000, times 1150000 and 1300000, with 60 bytes dropped.
TEST_P(StoreAudioCut, LongPartsBecome120BytePieces) {
    const CutCase c = GetParam();
    if (c.last) {
        ASSERT_EQ(Write(Frame(1, I, c.last, 10, 120)), S_OK);
    }
    ASSERT_EQ(Write(RelaySample(1, {P, c.time, 10}, {A, c.time, c.length})), S_OK);
    const ParsedFile file = ParseFile(FileOf(1));
    std::vector<zkv::Packet> audio;
    std::vector<std::vector<std::uint8_t>> payloads;
    const std::size_t first = c.last ? 3 : 1;  // behind the earlier sample and this video packet
    ASSERT_GE(file.packets.size(), first);
    for (std::size_t i = first; i < file.packets.size(); ++i) {
        audio.push_back(file.packets[i]);
        payloads.push_back(file.payloads[i]);
    }
    ASSERT_EQ(audio.size(), c.pieces.size());
    // The audio pieces continue the sequence from the video packet just before them.
    std::uint64_t sequence = file.packets[first - 1].header.sequence;
    for (std::size_t k = 0; k < audio.size(); ++k) {
        EXPECT_EQ(Val(audio[k].header.timestamp), c.pieces[k]) << k;
        EXPECT_EQ(Val(audio[k].header.sequence), ++sequence) << k;
        const std::uint32_t expected_length = c.pieces.size() > 1 ? 120 : c.length;
        EXPECT_EQ(Val(audio[k].header.payload_length), expected_length) << k;
        // Piece k holds the part's bytes from 120k onward, in order.
        for (std::uint32_t i = 0; i < expected_length; ++i)
            ASSERT_EQ(payloads[k][i], PayloadByte(c.time + A, k * 120 + i)) << k << " " << i;
    }
    // The next part interpolates from the last piece's time.
    const std::uint64_t next = c.pieces.back() + 480000;
    // The next part, 480 bytes and 480000 later, gives a step of 120000. Its first piece comes
    // right after its video packet at index file.packets.size() and lands at the last piece's time
    // plus 120000.
    ASSERT_EQ(Write(RelaySample(1, {P, next, 10}, {A, next, 480})), S_OK);
    const ParsedFile after = ParseFile(FileOf(1));
    EXPECT_EQ(Val(after.packets[file.packets.size() + 1].header.timestamp),
              c.pieces.back() + 120000);
}

// Case names become test names. In WildTimesWrap, time - last is 2^63 modulo 2^64, which is -2^63
// as a signed value, so step is -2^61 and each piece falls 0x2000000000000000 below the one
// before.
INSTANTIATE_TEST_SUITE_P(
    Cuts, StoreAudioCut,
    ::testing::Values(
        CutCase{"FourPieces", 1000000, 1480000, 480, {1120000, 1240000, 1360000, 1480000}},
        CutCase{"TailDropped", 1000000, 1300000, 300, {1150000, 1300000}},
        CutCase{"StepTruncatesTowardZero", 1000000, 1000010, 360, {1000003, 1000006, 1000009}},
        CutCase{"TimeGoingBack", 1000000, 999997, 360, {999999, 999998, 999997}},
        CutCase{"AtMost240IsOnePacket", 1000000, 1080000, 240, {1080000}},
        CutCase{"FirstAudioIsOnePacket", 0, 1480000, 480, {1480000}},
        // Times 2^63 apart: the distance wraps to a signed value instead of overflowing.
        CutCase{"WildTimesWrap",
                0xFFFFFFFFFFFFFFFFull,
                0x7FFFFFFFFFFFFFFFull,
                480,
                {0xDFFFFFFFFFFFFFFFull, 0xBFFFFFFFFFFFFFFFull, 0x9FFFFFFFFFFFFFFFull,
                 0x7FFFFFFFFFFFFFFFull}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DamageCase {
    const char* name;
    std::function<void(std::vector<BYTE>&)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

class StoreMalformed : public StoreTest, public ::testing::WithParamInterface<DamageCase> {};

// A damaged sample returns S_FALSE, creates no file and writes exactly one debugger line with the
// writer's prefix; the next good sample on the same channel is stored.
TEST_P(StoreMalformed, IsDroppedWithADebuggerLineAndNoFile) {
    testing_support::DebugCapture debug;
    std::vector<BYTE> sample = Frame(0, I, 100, 200, 120);
    GetParam().damage(sample);
    EXPECT_EQ(Write(sample), S_FALSE);
    EXPECT_TRUE(FilesIn(folder_).empty());
    ASSERT_EQ(debug.Lines().size(), 1u);
    EXPECT_EQ(debug.Lines()[0].rfind("ZKV File Writer: ", 0), 0u);
    // The channel goes on with the next good sample.
    ASSERT_EQ(Write(Frame(0, I, 200)), S_OK);
    EXPECT_EQ(ParseFile(FileOf(0)).packets.size(), 2u);
}

// Each part starts with a 52-byte header, with the magic at byte 0 and the payload length at byte
// 40. With 200 video bytes, the audio header starts at 252 and 120 audio bytes follow it, so a
// length of 121 overruns; 0xFFFFFFF0 is a length near the 32-bit limit.
INSTANTIATE_TEST_SUITE_P(
    Damage, StoreMalformed,
    ::testing::Values(
        DamageCase{"ShorterThanAHeader", [](auto& s) { s.resize(51); }},
        DamageCase{"VideoMagic", [](auto& s) { s[0] ^= 1; }},
        DamageCase{"VideoLengthPastTheEnd", [](auto& s) { zkv::StoreU32(s.data() + 40, 300); }},
        DamageCase{"VideoLengthHuge", [](auto& s) { zkv::StoreU32(s.data() + 40, 0xFFFFFFF0u); }},
        DamageCase{"AudioMagic", [](auto& s) { s[52 + 200] ^= 1; }},
        DamageCase{"AudioLengthPastTheEnd",
                   [](auto& s) { zkv::StoreU32(s.data() + 52 + 200 + 40, 121); }},
        DamageCase{"AudioHeaderCut", [](auto& s) { s.resize(52 + 200 + 30); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, ChannelOutsideTheBoardIsNotStored) {
    // Channel 4 is refused with S_FALSE and leaves no file, while channels 0 to 3 are stored in
    // these tests.
    EXPECT_EQ(Write(Frame(4, I, 100)), S_FALSE);
    EXPECT_TRUE(FilesIn(folder_).empty());
}

TEST_F(StoreTest, FileNamesFollowTheClockUINumberAndChannel) {
    // Names are folder/UINumber<ui>channel<ch>_<clock time>.vexa, using the fake clock's fixed
    // time. A negative UINumber keeps its minus sign, and making a name creates the folder.
    host_.ui_number = 3;
    EXPECT_EQ(store_.MakeRecordingFileName(1),
              folder_.string() + "/UINumber3channel1_20260305070809.vexa");
    host_.ui_number = 0;
    EXPECT_EQ(store_.MakeRecordingFileName(3),
              folder_.string() + "/UINumber0channel3_20260305070809.vexa");
    host_.ui_number = -2;
    EXPECT_EQ(store_.MakeRecordingFileName(0),
              folder_.string() + "/UINumber-2channel0_20260305070809.vexa");
    EXPECT_TRUE(std::filesystem::is_directory(folder_));
}

TEST(RecordingFolder, DefaultsToMediaBesideTheHostProgram) {
    // Skipped when the variable is set. Otherwise the folder is "Media/" in the directory of the
    // running program, found through /proc/self/exe.
    const char* configured = std::getenv(kRecordingFolderVariable);
    if (configured) GTEST_SKIP() << "the folder is configured here";
    const std::string program = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(recsink::RecordingFolder(), program.substr(0, program.rfind('/') + 1) + "Media/");
}

TEST_F(StoreTest, WithoutAStreamRelayTheHeaderHasZeroInfoOnce) {
    testing_support::DebugCapture debug;
    // The host's stream-description query fails with E_NOINTERFACE. Samples are still stored with
    // a zeroed info block, and across five samples the host is asked once and one debugger line is
    // written.
    host_.info_result = E_NOINTERFACE;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Write(Frame(0, i ? P : I, 100 + i)), S_OK);
    ASSERT_EQ(FilesIn(folder_).size(), 1u);
    const ParsedFile file = ParseFile(FileOf(0));
    EXPECT_EQ(file.packets.size(), 10u);
    EXPECT_EQ(Val(file.header.info.width), 0u);
    EXPECT_EQ(Val(file.header.info.avg_bytes_per_sec), 0u);
    EXPECT_EQ(debug.Lines().size(), 1u);
    EXPECT_EQ(host_.info_calls, 1);
}

}  // namespace
}  // namespace recsink_test
