// recscan: recordings laid out with the recording builder, whole or with packets lost, numbers
// or times skipped and the file damaged, scanned in blocks of several sizes (so that packets
// straddle the blocks) and through the program itself.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "recording_scan.h"
#include "testing/recording_file.h"
#include "testing/temp_dir.h"

namespace {

using recscan::RecordingScan;
using testing_support::kFrameTime;
using testing_support::RecordingBuilder;

// A recording as the demo writes one: per frame a picture (a key frame every 4) and its audio,
// both of the frame's record and time, the packets numbered one after another. The frames in
// `lost` are left out, with their numbers.
RecordingBuilder DemoRecording(int frames, std::set<int> lost = {}) {
    // Packet numbers come from the frame index f even for lost frames, so leaving a frame out
    // leaves its numbers out too.
    RecordingBuilder builder;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> numbers;  // record, sequence
    for (int f = 0; f < frames; ++f) {
        if (lost.count(f)) continue;
        // Each frame is one kFrameTime after the last, so a whole recording fills every slot at
        // the default rate.
        const std::uint64_t time = 1000 + static_cast<std::uint64_t>(f) * kFrameTime;
        // Lengths cycle through seven sizes, so packets fall differently across block edges.
        builder.Packet(f % 4 == 0 ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P, time, 300 + f % 7 * 50);
        builder.Packet(ZKV_FRAME_TYPE_AUDIO, time, 120);
        // Frame f's picture is packet number 2f+1 and its audio 2f+2, both with record f; frame 5,
        // for instance, gets 11 and 12.
        numbers.push_back({static_cast<std::uint64_t>(f), 1 + 2 * static_cast<std::uint64_t>(f)});
        numbers.push_back({static_cast<std::uint64_t>(f), 2 + 2 * static_cast<std::uint64_t>(f)});
    }
    // numbers has one entry per packet actually written, so index i is the i-th packet even when
    // frames were left out.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        builder.Rewrite(i, [n = numbers[i]](ZKV_FRAME_HEADER& h) {
            h.record_number = n.first;
            h.sequence = n.second;
        });
    }
    return builder;
}

// The builder's bytes as a string, for istringstream.
std::string Bytes(const RecordingBuilder& builder) {
    const std::vector<std::uint8_t> bytes = builder.Bytes();
    return std::string(bytes.begin(), bytes.end());
}

// One recording and the figures its scan must report, with the scanner's own names.
struct Case {
    const char* name;
    std::function<RecordingBuilder()> build;
    std::uint64_t packets, pictures, audio, other;
    std::uint64_t sequence_gaps, record_gaps, time_gaps;
    RecordingScan::End end;
};

// Lost {5}: packet numbers go from 10 to 13 (2 gaps), records from 4 to 6 (1), times by two slots
// (1). A packet number back: packet 6 (frame 3's picture) goes from 7 to 3, one for going back,
// then 3 to 8 skips four. Skipped time: frame 3 lands on frame 4's time, so the step after it is
// zero and adds nothing.
const Case kCases[] = {
    {"whole", [] { return DemoRecording(12); }, 24, 12, 12, 0, 0, 0, 0, RecordingScan::End::kWhole},
    {"behind a prefix", [] { return DemoRecording(12).WithPrefix(); }, 24, 12, 12, 0, 0, 0, 0,
     RecordingScan::End::kWhole},
    {"one frame lost", [] { return DemoRecording(12, {5}); }, 22, 11, 11, 0, 2, 1, 1,
     RecordingScan::End::kWhole},
    {"three frames lost",
     [] {
         // Losing frame 1 skips 2 numbers, 1 record and 1 slot; losing frames 7 and 8 skips 4, 2
         // and 2, which makes 6, 3 and 3.
         return DemoRecording(12, {1, 7, 8});
     },
     18, 9, 9, 0, 6, 3, 3, RecordingScan::End::kWhole},
    {"a motion packet at the end",
     [] { return DemoRecording(4).Packet(ZKV_FRAME_TYPE_MOTION, 0, 72); }, 9, 4, 4, 1, 0, 0, 0,
     RecordingScan::End::kWhole},
    {"a packet number back",
     [] { return DemoRecording(6).Rewrite(6, [](ZKV_FRAME_HEADER& h) { h.sequence = 3; }); }, 12, 6,
     6, 0, 1 + 4, 0, 0, RecordingScan::End::kWhole},
    {"a picture time skipped",
     [] {
         return DemoRecording(6).Rewrite(6, [](ZKV_FRAME_HEADER& h) { h.timestamp += kFrameTime; });
     },
     12, 6, 6, 0, 0, 0, 1, RecordingScan::End::kWhole},
    {"a picture time a little late",
     [] {
         // The late picture is 1.5 slots minus one unit after the one before it, which rounds to
         // 1; the next picture comes just over half a slot later, which also rounds to 1, so no
         // slot is empty.
         return DemoRecording(6).Rewrite(
             6, [](ZKV_FRAME_HEADER& h) { h.timestamp += kFrameTime / 2 - 1; });
     },
     12, 6, 6, 0, 0, 0, 0, RecordingScan::End::kWhole},
    {"a torn tail", [] { return DemoRecording(6).CutTail(30); }, 11, 6, 5, 0, 0, 0, 0,
     RecordingScan::End::kTorn},
    {"a torn header", [] { return DemoRecording(6).CutTail(120 + 10); }, 11, 6, 5, 0, 0, 0, 0,
     RecordingScan::End::kTorn},
    {"no sync word", [] { return DemoRecording(6).BadMagicAt(4); }, 4, 2, 2, 0, 0, 0, 0,
     RecordingScan::End::kNoSyncWord},
    {"no packets", [] { return RecordingBuilder(); }, 0, 0, 0, 0, 0, 0, 0,
     RecordingScan::End::kWhole},
};

// Blocks of 1, 7 and 100 bytes split heads, headers and payloads across reads; every figure must
// match the default block size.
TEST(RecordingScan, CountsPacketsGapsAndTheEndInBlocksOfAnySize) {
    for (const Case& c : kCases) {
        const RecordingBuilder builder = c.build();
        const std::string bytes = Bytes(builder);
        const std::vector<std::int64_t> offsets = builder.Offsets();
        for (std::size_t block :
             {std::size_t{1}, std::size_t{7}, std::size_t{100}, recscan::kDefaultBlockSize}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            std::istringstream in(bytes);
            std::string error;
            const auto scan = recscan::ScanRecording(in, error, kFrameTime, block);
            ASSERT_TRUE(scan) << error;
            EXPECT_EQ(scan->file_bytes, bytes.size());
            EXPECT_EQ(scan->head_size, builder.HeadSize());
            EXPECT_EQ(scan->packets, c.packets);
            EXPECT_EQ(scan->pictures, c.pictures);
            EXPECT_EQ(scan->audio, c.audio);
            EXPECT_EQ(scan->other, c.other);
            EXPECT_EQ(scan->sequence_gaps, c.sequence_gaps);
            EXPECT_EQ(scan->record_gaps, c.record_gaps);
            EXPECT_EQ(scan->time_gaps, c.time_gaps);
            EXPECT_EQ(scan->end, c.end);
            // The packets stop where the first one not read starts.
            const std::uint64_t stop = c.packets < offsets.size()
                                           ? static_cast<std::uint64_t>(offsets[c.packets])
                                           : bytes.size();
            EXPECT_EQ(scan->end_offset, stop);
            // Clean must agree with the expected gaps and end, not just with the scan's own
            // fields.
            EXPECT_EQ(scan->Clean(), c.sequence_gaps + c.record_gaps + c.time_gaps == 0 &&
                                         c.end == RecordingScan::End::kWhole);
        }
    }
}

// With kFrameTime/2 as the slot, each of the 9 steps between 10 pictures spans two slots and
// leaves one empty; record numbers do not depend on the rate.
TEST(RecordingScan, PictureSlotsFollowTheFrameTime) {
    // At 50 pictures a second, a 25 a second recording leaves every other slot empty.
    const std::string bytes = Bytes(DemoRecording(10));
    std::istringstream in(bytes);
    std::string error;
    const auto scan = recscan::ScanRecording(in, error, kFrameTime / 2);
    ASSERT_TRUE(scan) << error;
    EXPECT_EQ(scan->time_gaps, 9u);
    EXPECT_EQ(scan->record_gaps, 0u);
}

// Empty input, 3 bytes, 200 bytes with no magic at offset 0 or 40, and a head one byte short are
// all refused.
TEST(RecordingScan, BytesWithoutAStreamHeaderAreRefused) {
    for (const std::string& bytes : {std::string(), std::string("VEX"), std::string(200, 'x'),
                                     Bytes(DemoRecording(2)).substr(0, ZKV_FILE_HEADER_SIZE - 1)}) {
        std::istringstream in(bytes);
        std::string error;
        EXPECT_FALSE(recscan::ScanRecording(in, error));
        EXPECT_NE(error.find("no stream header"), std::string::npos);
    }
}

// rest is 5000 - 4990 = 10 for both endings.
TEST(RecordingScan, ThePrintedScanNamesEveryFigure) {
    RecordingScan scan;
    scan.file_bytes = 5000;
    scan.head_size = 78;
    scan.packets = 9;
    scan.pictures = 5;
    scan.audio = 3;
    scan.other = 1;
    scan.sequence_gaps = 2;
    scan.record_gaps = 1;
    scan.time_gaps = 4;
    scan.end = RecordingScan::End::kTorn;
    scan.end_offset = 4990;
    EXPECT_EQ(recscan::FormatScan("r.vexa", scan),
              "r.vexa: 5000 bytes, stream head of 78 bytes\n"
              "packets: 9 (5 pictures, 3 audio, 1 other)\n"
              "gaps: 2 packet numbers, 1 record numbers, 4 pictures by their times\n"
              "end: a torn packet of 10 bytes at offset 4990\n");
    // Only the end kind changes; the same 10 bytes now read as not read.
    scan.end = RecordingScan::End::kNoSyncWord;
    EXPECT_TRUE(recscan::FormatScan("r.vexa", scan)
                    .ends_with("\nend: no sync word at offset 4990, 10 bytes not read\n"));
}

// The program's output and exit status.
std::pair<std::string, int> RunRecscan(const std::string& arguments) {
    // The tool's path is quoted for the shell, and 2>&1 captures usage and error messages
    // alongside the scan.
    const std::string command = std::string("'") + RECSCAN_TOOL + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    // A child ended by a signal, like a failed popen, reports -1.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(RecscanTool, PrintsTheScanAndExitsByWhatItFound) {
    testing_support::TempDir dir;
    const std::string whole = DemoRecording(8).Write(dir.path() / "whole.vexa").string();
    const std::string lost = DemoRecording(8, {3}).Write(dir.path() / "lost.vexa").string();
    const std::string torn = DemoRecording(8).CutTail(5).Write(dir.path() / "torn.vexa").string();
    const std::string foreign = dir.path() / "foreign.vexa";
    // The file is shorter than a stream head and has no magic, so the tool refuses it with status
    // 2.
    std::ofstream(foreign) << "not a recording";

    auto [output, status] = RunRecscan("'" + whole + "'");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, whole + ": " + std::to_string(std::filesystem::file_size(whole)) +
                          " bytes, stream head of 78 bytes\n"
                          "packets: 16 (8 pictures, 8 audio, 0 other)\n"
                          "gaps: 0 packet numbers, 0 record numbers, 0 pictures by their times\n"
                          "end: a whole packet\n");

    std::tie(output, status) = RunRecscan("'" + lost + "'");
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("gaps: 2 packet numbers, 1 record numbers, 1 pictures by their times\n"),
              std::string::npos)
        << output;

    std::tie(output, status) = RunRecscan("'" + torn + "'");
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("end: a torn packet of "), std::string::npos) << output;

    // Twice the rate: every other slot of the recording is empty.
    std::tie(output, status) = RunRecscan("--fps 50 '" + whole + "'");
    // At 50 a second, the 7 steps between 8 pictures each leave one slot empty, so status 1 comes
    // with no packet lost.
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("7 pictures by their times"), std::string::npos) << output;

    std::tie(output, status) = RunRecscan("'" + foreign + "'");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(output, "recscan: " + foreign +
                          ": no stream header (\"VEXA\" neither at offset 0 nor at offset 40)\n");

    const std::string missing = (dir.path() / "missing.vexa").string();
    std::tie(output, status) = RunRecscan("'" + missing + "'");
    EXPECT_EQ(status, 2);
    EXPECT_NE(output.find("cannot be read"), std::string::npos) << output;

    // No file, a rate below 1, a rate that is not a number, two files and an unknown option all
    // print the usage line and exit 2.
    for (const char* wrong : {"", "--fps 0 x", "--fps x x", "a b", "--seconds 3 x"}) {
        std::tie(output, status) = RunRecscan(wrong);
        EXPECT_EQ(status, 2) << wrong;
        EXPECT_EQ(output, "usage: recscan [--fps N] file\n") << wrong;
    }
}

}  // namespace
