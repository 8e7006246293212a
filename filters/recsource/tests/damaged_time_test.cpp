// Damaged packet times: the repair's rules on sequences of times (sound ones unchanged, one
// damaged time ahead or behind replaced from its neighbours, a real move of the stream kept with
// its intervals), and recordings with one damaged video or audio time that deliver every packet
// at its undamaged time and play to their end on the real clock.
#include "reader_test_support.h"
#include "time_repair.h"

namespace recsource_test {
namespace {

using zkv::recsource::TimeRepair;

constexpr std::uint64_t kBase = 133485408000000000ull;  // a capture time as the card stamps it
constexpr std::uint64_t kAhead = 1ull << 32;            // a damaged fifth byte: 429 s

// Every time mapped with its successor as the pins map them.
std::vector<std::uint64_t> MapAll(const std::vector<std::uint64_t>& times) {
    TimeRepair repair(400000);
    repair.Reset();
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < times.size(); ++i)
        out.push_back(repair.Map(times[i], i + 1 < times.size()
                                               ? std::optional<std::uint64_t>(times[i + 1])
                                               : std::nullopt));
    return out;
}

// `count` times `step` apart from kBase.
std::vector<std::uint64_t> Steady(int count, std::uint64_t step = kFrameTime) {
    std::vector<std::uint64_t> times;
    for (int i = 0; i < count; ++i) times.push_back(kBase + i * step);
    return times;
}

TEST(TimeRepair, SoundTimesStayAndDamagedOnesAreReplacedFromTheirNeighbours) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> times;
        std::vector<std::uint64_t> expected;
    };
    const auto damaged = [](std::vector<std::uint64_t> times, std::size_t at, std::uint64_t to) {
        times[at] = to;
        return times;
    };
    const auto shifted = [](std::vector<std::uint64_t> times, std::size_t from, std::int64_t by) {
        for (std::size_t i = from; i < times.size(); ++i) times[i] += by;
        return times;
    };
    // Audio packets of varying sizes, a capture gap of 3 s, jitter behind: all sound.
    const std::vector<std::uint64_t> uneven = {kBase,           kBase + 200000, kBase + 600000,
                                               kBase + 590000,  kBase + 900000, kBase + 30900000,
                                               kBase + 31300000};
    const Case cases[] = {
        {"steady", Steady(10), Steady(10)},
        {"uneven but sound", uneven, uneven},
        {"one far ahead", damaged(Steady(10), 4, kBase + 4 * kFrameTime + kAhead), Steady(10)},
        {"one far behind", damaged(Steady(10), 6, kBase - kAhead), Steady(10)},
        {"one behind by 3 s", damaged(Steady(10), 6, kBase + 6 * kFrameTime - 30000000),
         Steady(10)},
        {"the last far ahead", damaged(Steady(6), 5, kBase + kAhead), Steady(6)},
        {"two in a row", damaged(damaged(Steady(10), 3, kBase + kAhead), 4, 7), Steady(10)},
        {"a damaged top byte", damaged(Steady(6), 2, ~0ull), Steady(6)},
        // The stream itself moved 429 s: the intervals stay, going on from the packet before.
        {"the stream moved", shifted(Steady(10), 5, static_cast<std::int64_t>(kAhead)), Steady(10)},
        {"the stream moved back", shifted(Steady(10), 5, -static_cast<std::int64_t>(kAhead)),
         Steady(10)},
        {"the first far ahead", damaged(Steady(8), 0, kBase + kAhead),
         [] {
             // The first time is taken as it is; the rest goes on from it.
             std::vector<std::uint64_t> out = Steady(8);
             for (auto& t : out) t += kAhead;
             return out;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MapAll(c.times), c.expected);
    }
}

TEST(TimeRepair, TheStepIsTheStreamsOwnAndAResetStartsOver) {
    TimeRepair repair(400000);
    repair.Reset();
    // Packets 200 ms apart: a damaged one is put one such step after the one before.
    EXPECT_EQ(repair.Map(kBase, kBase + 2000000), kBase);
    EXPECT_EQ(repair.Map(kBase + 2000000, kBase + kAhead), kBase + 2000000);
    EXPECT_EQ(repair.StepTo(kBase + 2000000, kBase + kAhead), 2000000);
    EXPECT_EQ(repair.Map(kBase + kAhead, kBase + 6000000), kBase + 4000000);
    EXPECT_EQ(repair.Map(kBase + 6000000, std::nullopt), kBase + 6000000);
    EXPECT_EQ(repair.repaired(), 1);
    EXPECT_EQ(repair.StepTo(kBase, kBase + 1000000), 1000000);
    repair.Reset();
    EXPECT_EQ(repair.repaired(), 0);
    EXPECT_EQ(repair.Map(kBase + kAhead, std::nullopt), kBase + kAhead);
}

struct DamageCase {
    const char* name;
    std::size_t packet;  // 2k: video frame k, 2k + 1: its audio
    std::int64_t by;
};

// 30 frames of 40 ms from kBase, one audio packet each, a key frame every 10.
RecordingBuilder DamagedRecording(const DamageCase& damage) {
    RecordingBuilder builder;
    builder.Frames(30, 10, 200, 40, kBase);
    if (damage.by != 0) {
        const std::int64_t by = damage.by;
        builder.Rewrite(damage.packet, [by](ZKV_FRAME_HEADER& header) {
            const std::uint64_t time = header.timestamp;
            header.timestamp = time + static_cast<std::uint64_t>(by);
        });
    }
    return builder;
}

const DamageCase kDamages[] = {
    {"video far ahead", 2 * 15, static_cast<std::int64_t>(kAhead)},
    {"video far behind", 2 * 17, -static_cast<std::int64_t>(kAhead)},
    {"audio far ahead", 2 * 12 + 1, static_cast<std::int64_t>(kAhead)},
    {"audio far behind", 2 * 20 + 1, -static_cast<std::int64_t>(kAhead)},
};

TEST_F(ReaderTest, ADamagedTimeIsDeliveredAtTheTimeItsNeighboursGive) {
    const RecordingBuilder sound = DamagedRecording({"none", 0, 0});
    const std::size_t last = sound.packets().size() - 1;
    for (const DamageCase& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        Reader reader;
        ASSERT_EQ(reader.Load(Write(DamagedRecording(damage))), S_OK);
        SinkRig rig(reader);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.WaitForEnd());
        // Every packet at the time it had before the damage.
        ExpectDelivered(rig.video.Samples(), ExpectedRun(sound, 0, last, IsVideo), sound, true);
        ExpectDelivered(rig.audio.Samples(), ExpectedRun(sound, 0, last, IsAudio), sound, false);
    }
}

TEST_F(ReaderTest, ARecordingWithADamagedTimePlaysToItsEnd) {
    for (const DamageCase& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        Reader reader;
        ASSERT_EQ(reader.Load(Write(DamagedRecording(damage))), S_OK);
        GraphRig rig(reader, false, true);
        ASSERT_EQ(rig.control->Run(), S_OK);
        EXPECT_TRUE(rig.WaitForComplete(15000));
        EXPECT_EQ(rig.video.ShownSamples().size(), 30u);
        EXPECT_EQ(rig.audio.ShownSamples().size(), 30u);
        rig.control->Stop();
    }
}

}  // namespace
}  // namespace recsource_test
