// The stream reader's walk over a read block: where records lie by the stepping rule, which go
// to the capture engine, the signal word, the preview slots the flags name, and blocks whose
// records do not fit the bytes the read returned (run under ASan with buffers of exactly the
// returned size, and a sink that reads every byte the engine may read).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_manager.h"
#include "primary_thread.h"
#include "read_block.h"
#include "zkv/driver_interface.h"

namespace boardkit_test {
namespace {

using namespace boardkit;

constexpr std::uint32_t kSkip = 0xFFFFFFFFu;

struct RecordShape {
    std::uint32_t channel = 0;
    bool video = false;
    bool audio = false;
    std::uint32_t length = 160;  // record_length as written
    std::uint32_t bytes = 0;     // bytes the record takes in the block; 0: its stepping size
    std::uint8_t signal_valid = 0;
    std::uint32_t signal = 0;
};

void Put32(std::vector<BYTE>& b, std::size_t at, std::uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

std::vector<BYTE> Block(std::uint32_t flags, const std::vector<RecordShape>& records,
                        std::size_t cut = 0) {
    std::vector<BYTE> b(8, 0);
    Put32(b, 4, flags);
    for (const RecordShape& r : records) {
        const std::size_t at = b.size();
        std::size_t size = r.bytes ? r.bytes : (r.video || r.audio ? r.length : 160);
        if (size < 160) size = 160;
        b.resize(at + size, 0);
        for (std::size_t i = 160; i < size; ++i) b[at + i] = static_cast<BYTE>(i);
        Put32(b, at + 4, r.length);
        Put32(b, at + 40, r.channel);
        b[at + 44] = r.signal_valid;
        b[at + 46] = r.video ? 1 : 0;
        b[at + 47] = r.audio ? 1 : 0;
        Put32(b, at + 48, r.signal);
    }
    if (cut) b.resize(cut);
    return b;
}

struct Handed {
    int index;
    std::ptrdiff_t offset;  // from the block's start, -1 for a copy
    std::uint32_t record_length;
    bool operator==(const Handed&) const = default;
};

// Reads every byte CAP_OnCaptureNew may read at the record, as the engine would.
struct Recorder {
    const BYTE* base = nullptr;
    std::size_t size = 0;
    std::vector<Handed> handed;
    unsigned sum = 0;
    CaptureSink Sink() {
        return [this](int index, const ZKV_CAPTURE_RECORD* record) {
            ZKV_CAPTURE_RECORD fixed;
            std::memcpy(&fixed, record, sizeof fixed);
            const std::uint32_t length = fixed.record_length;
            const std::size_t extent =
                length >= 160 && length <= ZKV_CAPTURE_RECORD_MAX_LENGTH ? length : 160;
            const auto* p = reinterpret_cast<const BYTE*>(record);
            for (std::size_t i = 0; i < extent; ++i) sum += p[i];
            const bool inside = p >= base && p < base + size;
            handed.push_back({index, inside ? p - base : -1, length});
            return 0;
        };
    }
};

class BlockWalk : public ::testing::Test {
  protected:
    // Channels in `open` get capture index 10 + k.
    void Open(std::initializer_list<int> open) {
        for (int k : open) board_.m_Channels[k].SetCaptureIndex(10 + k);
    }
    std::vector<Handed> Process(const std::vector<BYTE>& block) {
        Recorder recorder;
        recorder.base = block.data();
        recorder.size = block.size();
        ProcessReadBlock(board_, block, 0, recorder.Sink());
        return recorder.handed;
    }
    CDeviceManager board_;
};

struct WalkCase {
    std::string name;
    std::vector<RecordShape> records;
    std::vector<std::size_t> offsets;  // expected record offsets
    std::vector<Handed> handed;        // with channels 0, 1 and 3 open
};

TEST_F(BlockWalk, RecordsLieWhereTheSteppingRulePutsThem) {
    const std::vector<WalkCase> cases = {
        {"mixed sizes",
         {{0, true, false, 400}, {1, false, true, 640}, {kSkip}, {3, true, true, 1000}},
         {8, 408, 1048, 1208},
         {{10, 8, 400}, {11, 408, 640}, {13, 1208, 1000}}},
        {"board channel 7 is skipped but stepped over by its length",
         {{7, true, false, 300}, {0, true, false, 200}, {kSkip}, {kSkip}},
         {8, 308, 508, 668},
         {{10, 308, 200}}},
        {"without video and audio the next record is 160 bytes on",
         {{0, false, false, 5000, 160}, {1, true, false, 300}, {kSkip}, {kSkip}},
         {8, 168, 468, 628},
         {{10, -1, 160}, {11, 168, 300}}},
        {"a closed channel's record is not handed on",
         {{2, true, false, 300}, {3, true, false, 300}, {kSkip}, {kSkip}},
         {8, 308, 608, 768},
         {{13, 308, 300}}},
        {"present means exactly 1",
         {{0, false, false, 900, 160}, {kSkip}, {kSkip}, {kSkip}},
         {8, 168, 328, 488},
         {{10, -1, 160}}},
    };
    Open({0, 1, 3});
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RecordShape> records = c.records;
        const std::vector<BYTE> block = Block(0, records);
        const ParsedReadBlock parsed = ParseReadBlock(block);
        ASSERT_TRUE(parsed.parsed);
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < parsed.record_count; ++i)
            offsets.push_back(parsed.records[i].offset);
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(Process(block), c.handed);
    }
}

TEST_F(BlockWalk, APresentByteOtherThanOneCountsAsAbsent) {
    Open({0});
    std::vector<BYTE> block = Block(0, {{0, true, false, 600}, {kSkip}, {kSkip}, {kSkip}});
    block[8 + 46] = 2;  // not 1: the record is 160 bytes long
    const ParsedReadBlock parsed = ParseReadBlock(block);
    ASSERT_GE(parsed.record_count, 2u);  // the second "record" lies in the first one's data
    EXPECT_EQ(parsed.records[1].offset, 168u);
    EXPECT_EQ(Process(block).front(), (Handed{10, -1, 160}));
}

TEST_F(BlockWalk, SignalWordIsTakenOnlyWhenValidAndAlsoForClosedChannels) {
    Open({0});
    board_.m_Channels[1].SetVideoSignal(5);
    Process(Block(0, {{0, true, false, 300, 0, 1, 0x11},
                      {1, false, false, 160, 0, 0, 0x22},
                      {2, false, false, 160, 0, 1, 0x33},
                      {kSkip, false, false, 160, 0, 1, 0x44}}));
    EXPECT_EQ(board_.m_Channels[0].VideoSignal(), 0x11);
    EXPECT_EQ(board_.m_Channels[1].VideoSignal(), 5);
    EXPECT_EQ(board_.m_Channels[2].VideoSignal(), 0x33);
    EXPECT_EQ(board_.m_Channels[3].VideoSignal(), 1);
}

TEST(PreviewFlags, FieldsNameSlotsOfTheirChannel) {
    const auto offsets = [](std::uint32_t flags) {
        return ParseReadBlock(Block(flags, {{kSkip}, {kSkip}, {kSkip}, {kSkip}})).preview_offsets;
    };
    constexpr std::size_t slot = ZKV_COMMON_BUFFER_SLOT_SIZE;
    EXPECT_EQ(offsets(0).size(), 4u);
    for (const auto& o : offsets(0)) EXPECT_FALSE(o);
    EXPECT_EQ(offsets(1u << 6)[2], 6 * slot);  // field 1 of channel 2: slot 0
    EXPECT_EQ(offsets(5u)[0], 2 * slot);       // field 5 of channel 0: slot 2
    EXPECT_EQ(offsets(2u << 3)[1], 4 * slot);  // fields 2 and 3: slot 1
    EXPECT_EQ(offsets(3u << 9)[3], 10 * slot);
    // Fields 6 and 7 name no slot and are ignored; the other channels are unaffected.
    const auto high = offsets(6u | (7u << 3) | (1u << 6));
    EXPECT_FALSE(high[0]);
    EXPECT_FALSE(high[1]);
    EXPECT_EQ(high[2], 6 * slot);
    // Bits above the twelve are not fields.
    for (const auto& o : offsets(0xFFFFF000u)) EXPECT_FALSE(o);
}

TEST_F(BlockWalk, MalformedBlocksAreNeverReadPastTheirBytes) {
    Open({0, 1, 2, 3});
    struct Case {
        std::string name;
        std::vector<BYTE> block;
        std::vector<Handed> handed;
    };
    const RecordShape skip{kSkip};
    std::vector<Case> cases;
    // Record 2 claims more than the read returned: records before it still go.
    {
        auto b = Block(0, {{0, true, false, 300}, {1, true, false, 600}, skip, skip});
        Put32(b, 308 + 4, 100000);
        cases.push_back({"a record reaching past the read ends the walk", b, {{10, 8, 300}}});
    }
    cases.push_back({"a record shorter than its fixed part ends the walk",
                     Block(0, {{0, true, false, 100}, {1, true, false, 300}, skip, skip}),
                     {}});
    cases.push_back(
        {"a length of 0xFFFFFFFF",
         Block(0, {{1, true, false, 300}, {0, false, true, 0xFFFFFFFFu, 160}, skip, skip}),
         {{11, 8, 300}}});
    cases.push_back({"an absent record whose length runs far past the read goes as its fixed part",
                     Block(0, {skip, skip, skip, {3, false, false, 0x3FFF0, 160}}),
                     {{13, -1, 160}}});
    cases.push_back({"a read shorter than the head and four fixed parts is not parsed",
                     Block(0, {{0, false, false, 160, 0, 1, 9}, skip, skip, skip}, 647),
                     {}});
    cases.push_back(
        {"the short read of one fixed part", Block(0, {{0, false, false, 160, 0, 1, 9}}, 168), {}});
    cases.push_back({"an empty read", {}, {}});
    cases.push_back({"four records but the last one cut",
                     Block(0, {{0, true, false, 300}, skip, skip, {2, true, false, 400}}, 1000),
                     {{10, 8, 300}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so that any read behind it is caught.
        std::unique_ptr<BYTE[]> exact(new BYTE[c.block.size()]);
        if (!c.block.empty()) std::memcpy(exact.get(), c.block.data(), c.block.size());
        Recorder recorder;
        recorder.base = exact.get();
        recorder.size = c.block.size();
        ProcessReadBlock(board_, std::span<const BYTE>(exact.get(), c.block.size()), 0,
                         recorder.Sink());
        EXPECT_EQ(recorder.handed, c.handed);
    }
    EXPECT_EQ(board_.m_Channels[0].VideoSignal(), 1);  // short reads left it alone
}

}  // namespace
}  // namespace boardkit_test
