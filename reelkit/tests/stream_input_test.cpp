// The live-stream input with a fake target: chunking, start gating, muting, a refusing receiver,
// a full input ring, a lane without a feeder, prompt stops in every state and resets while the
// threads run.
#include "stream_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/debug_capture.h"
#include "testing/packet_builder.h"
#include "testing/wait_until.h"
#include "zkv/packet_reader.h"

namespace reelkit_test {
namespace {

using reelkit::CStreamInput;
using Bytes = std::vector<std::uint8_t>;
using Result = CStreamInput::InputResult;
using testing_support::WaitUntil;

constexpr std::uint64_t kMiB = 1 << 20;

// Records what the feeders hand it; refuses a number of tries, or every try while `refuse_all`.
class FakeTarget : public reelkit::IStreamTarget {
  public:
    bool PushAudioFrame(BYTE* packet, LONG size) override { return Take(audio_, packet, size); }
    bool PushVideoFrame(BYTE* packet, LONG size) override { return Take(video_, packet, size); }

    std::vector<Bytes> Audio() { return Copy(audio_); }
    std::vector<Bytes> Video() { return Copy(video_); }
    std::size_t AudioCount() { return Copy(audio_).size(); }
    std::size_t VideoCount() { return Copy(video_).size(); }
    int Tries() const { return tries_.load(); }
    // The threads that handed over the packets taken, in order of taking.
    std::vector<std::thread::id> Pushers() {
        std::lock_guard lock(mutex_);
        return pushers_;
    }

    std::atomic<bool> refuse_all{false};
    std::atomic<int> refuse_next{0};

  private:
    bool Take(std::vector<Bytes>& lane, const BYTE* packet, LONG size) {
        ++tries_;
        if (refuse_all.load()) return false;
        if (refuse_next.load() > 0) {
            --refuse_next;
            return false;
        }
        std::lock_guard lock(mutex_);
        lane.emplace_back(packet, packet + size);
        pushers_.push_back(std::this_thread::get_id());
        return true;
    }
    std::vector<Bytes> Copy(const std::vector<Bytes>& lane) {
        std::lock_guard lock(mutex_);
        return lane;
    }
    std::mutex mutex_;
    std::vector<Bytes> audio_, video_;
    std::vector<std::thread::id> pushers_;
    std::atomic<int> tries_{0};
};

Bytes Packet(std::uint32_t type, std::uint32_t payload, std::uint64_t sequence) {
    testing_support::PacketFields fields;
    fields.frame_type = type;
    fields.sequence = sequence;
    return testing_support::MakePacket(
        fields, testing_support::PayloadBytes(payload, static_cast<std::uint32_t>(sequence)));
}

std::uint64_t Sequence(const Bytes& packet) {
    return zkv::LoadU64(packet.data() + 32);
}

std::uint64_t TotalSize(const std::vector<Bytes>& packets) {
    std::uint64_t total = 0;
    for (const auto& packet : packets) total += packet.size();
    return total;
}

class StreamInput : public ::testing::Test {
  protected:
    void TearDown() override { input_.Stop(); }

    Result Push(const Bytes& bytes) { return input_.Input(bytes.data(), bytes.size()); }
    // Pushes until stored, as the application retries a full ring.
    bool PushRetrying(const Bytes& bytes) {
        return WaitUntil([&] {
            const Result result = Push(bytes);
            return result == Result::kStored;
        });
    }

    testing_support::DebugCapture debug_;
    FakeTarget target_;
    CStreamInput input_{3};
};

// A stream as the card delivers it: the stream header, video and audio packets, motion blocks
// and a packet of type 0 among them. Blocks are kept apart so they can be chunked by block.
struct CardStream {
    std::vector<Bytes> blocks;
    std::vector<Bytes> video, audio;
    Bytes bytes;
};

CardStream MakeCardStream() {
    CardStream stream;
    stream.blocks.push_back(
        testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288)));
    ZKV_MOTION_BITMAP motion{};
    for (std::uint32_t row = 0; row < ZKV_MOTION_ROWS; ++row) motion.rows[row] = 0x15AA55u + row;
    const auto* motion_bytes = reinterpret_cast<const std::uint8_t*>(&motion);
    std::uint64_t sequence = 0;
    for (int n = 0; n < 24; ++n) {
        const std::uint32_t type = n % 10 == 0 ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P;
        stream.video.push_back(Packet(type, 200 + 37 * n, sequence++));
        stream.blocks.push_back(stream.video.back());
        stream.audio.push_back(Packet(ZKV_FRAME_TYPE_AUDIO, 120, sequence++));
        stream.blocks.push_back(stream.audio.back());
        if (n % 5 == 2) stream.blocks.emplace_back(motion_bytes, motion_bytes + sizeof motion);
        if (n % 7 == 3) stream.blocks.push_back(Packet(ZKV_FRAME_TYPE_UNKNOWN, 64, sequence++));
    }
    for (const auto& block : stream.blocks)
        stream.bytes.insert(stream.bytes.end(), block.begin(), block.end());
    return stream;
}

TEST_F(StreamInput, EveryChunkingDeliversEachAudioAndVideoPacketOnceInOrder) {
    const CardStream stream = MakeCardStream();
    std::vector<std::size_t> split_blocks;
    for (const auto& block : stream.blocks) {
        split_blocks.push_back(30);
        split_blocks.push_back(block.size() - 30);
    }
    std::mt19937 rng(21);
    const struct {
        const char* name;
        std::vector<std::size_t> chunks;
    } cases[] = {
        {"whole", {stream.bytes.size()}},
        {"each block as 30 bytes, then the rest", split_blocks},
        {"30 bytes, then the rest", {30, stream.bytes.size() - 30}},
        {"byte by byte", testing_support::FixedChunks(stream.bytes.size(), 1)},
        {"random chunks", testing_support::RandomChunks(stream.bytes.size(), 700, rng)},
    };
    for (const bool direct : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(direct ? "direct delivery" : "feeders");
            FakeTarget target;
            CStreamInput input(0);
            ASSERT_TRUE(input.Start(0, true, true, &target));
            input.SetDirectDelivery(direct);
            std::size_t at = 0;
            for (const std::size_t chunk : c.chunks) {
                ASSERT_EQ(input.Input(stream.bytes.data() + at, chunk), Result::kStored);
                at += chunk;
            }
            ASSERT_EQ(at, stream.bytes.size());
            EXPECT_TRUE(WaitUntil([&] {
                return target.VideoCount() == stream.video.size() &&
                       target.AudioCount() == stream.audio.size();
            }));
            input.Stop();
            EXPECT_EQ(target.Video(), stream.video);
            EXPECT_EQ(target.Audio(), stream.audio);
        }
}

// With direct delivery on, each whole packet of an input call reaches the target on the calling
// thread, copied once inside the input; muting still zeroes the audio payloads. A packet the
// target refuses goes to its feeder, which retries it, and the packets behind it follow it in
// order until the lane is empty again; then the input calls deliver again themselves.
TEST_F(StreamInput, DirectDeliveryHandsWholePacketsOverOnTheInputThreadWithOneCopy) {
    ASSERT_TRUE(input_.Start(0, true, true, &target_));
    input_.SetDirectDelivery(true);
    input_.SetMuted(true);
    std::vector<Bytes> video, audio;
    for (int n = 0; n < 20; ++n) {
        video.push_back(Packet(n % 10 ? ZKV_FRAME_TYPE_P : ZKV_FRAME_TYPE_I, 300 + n, 2 * n));
        audio.push_back(Packet(ZKV_FRAME_TYPE_AUDIO, 120, 2 * n + 1));
        ASSERT_EQ(Push(video.back()), Result::kStored);
        ASSERT_EQ(Push(audio.back()), Result::kStored);
    }
    // All taken at once, on this thread.
    EXPECT_EQ(target_.Video(), video);
    ASSERT_EQ(target_.AudioCount(), audio.size());
    Bytes silent = audio[0];
    std::fill(silent.begin() + ZKV_FRAME_HEADER_SIZE, silent.end(), 0);
    EXPECT_EQ(target_.Audio()[0], silent);
    for (const auto& pusher : target_.Pushers()) EXPECT_EQ(pusher, std::this_thread::get_id());
    EXPECT_EQ(input_.CopiedBytes(), input_.PacketBytes());
    EXPECT_EQ(input_.PacketBytes(), TotalSize(video) + TotalSize(audio));

    // A refusal: that packet and those behind it go through the video feeder, in order.
    target_.refuse_next = 3;
    std::vector<Bytes> later;
    for (int n = 0; n < 5; ++n) {
        later.push_back(Packet(ZKV_FRAME_TYPE_P, 400, 100 + n));
        ASSERT_EQ(Push(later.back()), Result::kStored);
    }
    ASSERT_TRUE(WaitUntil([&] { return target_.VideoCount() == video.size() + later.size(); }));
    std::vector<Bytes> expected = video;
    expected.insert(expected.end(), later.begin(), later.end());
    EXPECT_EQ(target_.Video(), expected);
    // Once the feeder has handed its last packet over, pushes are direct again.
    ASSERT_TRUE(WaitUntil([&] {
        expected.push_back(Packet(ZKV_FRAME_TYPE_P, 400, 200 + expected.size()));
        return Push(expected.back()) == Result::kStored &&
               target_.VideoCount() == expected.size() &&
               target_.Pushers().back() == std::this_thread::get_id();
    }));
    EXPECT_EQ(target_.Video(), expected);

    // Off: the feeders deliver.
    input_.SetDirectDelivery(false);
    ASSERT_EQ(Push(Packet(ZKV_FRAME_TYPE_P, 400, 300)), Result::kStored);
    ASSERT_TRUE(WaitUntil([&] { return target_.VideoCount() == expected.size() + 1; }));
    EXPECT_NE(target_.Pushers().back(), std::this_thread::get_id());
}

// Direct delivery waits for the feeders' start, as the feeders do.
TEST_F(StreamInput, DirectDeliveryBeginsWithTheFeeders) {
    ASSERT_TRUE(input_.Start(kMiB, true, true, &target_));
    input_.SetDirectDelivery(true);
    const Bytes video = Packet(ZKV_FRAME_TYPE_I, 300, 1);
    ASSERT_EQ(Push(video), Result::kStored);
    ASSERT_TRUE(WaitUntil([&] { return input_.Queued() > 0; }));  // sorted into its ring
    EXPECT_EQ(target_.VideoCount(), 0u);
    // Asking the remainder wakes the feeders (which may then take the packet before the answer
    // is counted, so the answer itself says nothing here).
    input_.Remain();
    ASSERT_TRUE(WaitUntil([&] { return target_.VideoCount() == 1; }));
    const Bytes next = Packet(ZKV_FRAME_TYPE_P, 300, 2);
    ASSERT_EQ(Push(next), Result::kStored);
    ASSERT_TRUE(WaitUntil([&] { return target_.VideoCount() == 2; }));
    EXPECT_EQ(target_.Video(), (std::vector<Bytes>{video, next}));
}

// The feeders begin at their first wake; until then the sorted packets wait in their rings.
TEST_F(StreamInput, FeedersBeginAtTheirFirstWake) {
    const struct {
        const char* name;
        std::uint64_t pool;
        int packets_per_write;
        int writes_before;  // writes that leave the feeders waiting
        std::function<void(CStreamInput&, const std::vector<Bytes>&)> wake;
    } cases[] = {
        {"the fifteenth write", kMiB, 1, 14,
         [](CStreamInput& input, const std::vector<Bytes>& packets) {
             EXPECT_EQ(input.Input(packets[14].data(), packets[14].size()), Result::kStored);
         }},
        {"the fifteenth packet in the video ring", kMiB, 2, 7,
         [](CStreamInput& input, const std::vector<Bytes>& packets) {
             Bytes two = packets[14];
             two.insert(two.end(), packets[15].begin(), packets[15].end());
             EXPECT_EQ(input.Input(two.data(), two.size()), Result::kStored);
         }},
        {"an asked remainder", kMiB, 1, 14,
         [](CStreamInput& input, const std::vector<Bytes>& packets) {
             EXPECT_LE(input.Remain(), TotalSize({packets.begin(), packets.begin() + 14}));
         }},
        {"a full input ring", kMiB, 1, 14,
         [](CStreamInput& input, const std::vector<Bytes>&) {
             const Bytes big(kMiB + 1);
             EXPECT_EQ(input.Input(big.data(), big.size()), Result::kFull);
         }},
        {"a pool size of 0", 0, 1, 0,
         [](CStreamInput& input, const std::vector<Bytes>& packets) {
             EXPECT_EQ(input.Input(packets[0].data(), packets[0].size()), Result::kStored);
         }},
    };
    std::vector<Bytes> packets;
    for (int n = 0; n < 16; ++n) packets.push_back(Packet(ZKV_FRAME_TYPE_P, 500, n));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTarget target;
        CStreamInput input(0);
        ASSERT_TRUE(input.Start(c.pool, true, true, &target));
        std::vector<Bytes> queued;
        for (int w = 0; w < c.writes_before; ++w) {
            Bytes chunk;
            for (int p = 0; p < c.packets_per_write; ++p) {
                const Bytes& packet = packets[w * c.packets_per_write + p];
                chunk.insert(chunk.end(), packet.begin(), packet.end());
                queued.push_back(packet);
            }
            ASSERT_EQ(input.Input(chunk.data(), chunk.size()), Result::kStored);
        }
        // Everything sorted into the video ring, and nothing taken out of it.
        const std::uint64_t expected = TotalSize(queued);
        EXPECT_TRUE(WaitUntil([&] { return input.Queued() == expected; }));
        EXPECT_EQ(target.VideoCount(), 0u);
        c.wake(input, packets);
        EXPECT_TRUE(WaitUntil(
            [&] { return target.VideoCount() >= std::max<std::size_t>(queued.size(), 1); }));
        input.Stop();
        const auto video = target.Video();
        ASSERT_GE(video.size(), queued.size());
        for (std::size_t i = 0; i < video.size(); ++i) EXPECT_EQ(video[i], packets[i]);
    }
}

TEST_F(StreamInput, MutingZeroesOnlyAudioPayloads) {
    ASSERT_TRUE(input_.Start(0, true, true, &target_));
    input_.SetMuted(true);
    const Bytes audio = Packet(ZKV_FRAME_TYPE_AUDIO, 480, 1);
    const Bytes video = Packet(ZKV_FRAME_TYPE_I, 900, 2);
    ASSERT_EQ(Push(audio), Result::kStored);
    ASSERT_EQ(Push(video), Result::kStored);
    ASSERT_TRUE(WaitUntil([&] { return target_.AudioCount() == 1 && target_.VideoCount() == 1; }));
    Bytes silent = audio;
    std::fill(silent.begin() + ZKV_FRAME_HEADER_SIZE, silent.end(), 0);
    EXPECT_EQ(target_.Audio()[0], silent);
    EXPECT_EQ(target_.Video()[0], video);

    input_.SetMuted(false);
    const Bytes loud = Packet(ZKV_FRAME_TYPE_AUDIO, 480, 3);
    ASSERT_EQ(Push(loud), Result::kStored);
    ASSERT_TRUE(WaitUntil([&] { return target_.AudioCount() == 2; }));
    EXPECT_EQ(target_.Audio()[1], loud);
}

TEST_F(StreamInput, ARefusedPacketIsRetriedUntilTakenAndGivenUpAtStop) {
    ASSERT_TRUE(input_.Start(0, true, true, &target_));
    target_.refuse_next = 5;
    std::vector<Bytes> sent;
    for (int n = 0; n < 4; ++n) {
        sent.push_back(Packet(ZKV_FRAME_TYPE_P, 300, n));
        ASSERT_EQ(Push(sent.back()), Result::kStored);
    }
    ASSERT_TRUE(WaitUntil([&] { return target_.VideoCount() == sent.size(); }));
    EXPECT_EQ(target_.Video(), sent);
    EXPECT_EQ(target_.Tries(), 5 + 4);

    // A receiver that never takes one: the feeder keeps trying until the stream stops.
    target_.refuse_all = true;
    ASSERT_EQ(Push(Packet(ZKV_FRAME_TYPE_P, 300, 9)), Result::kStored);
    const int before = target_.Tries();
    ASSERT_TRUE(WaitUntil([&] { return target_.Tries() >= before + 3; }));
    input_.Stop();
    const int at_stop = target_.Tries();
    EXPECT_FALSE(input_.IsRunning());
    EXPECT_EQ(target_.VideoCount(), sent.size());
    input_.Stop();
    EXPECT_EQ(target_.Tries(), at_stop);
}

TEST_F(StreamInput, AFullInputRingRefusesTheWholeChunkAndKeepsWhatItHolds) {
    target_.refuse_all = true;
    ASSERT_TRUE(input_.Start(0, true, true, &target_));
    std::vector<Bytes> stored;
    Result result = Result::kStored;
    // Three 512 KiB rings and the packet in the feeder's hand hold at most about 160 packets.
    for (int n = 0; n < 1000 && result == Result::kStored; ++n) {
        const Bytes packet = Packet(ZKV_FRAME_TYPE_P, 10000, n);
        result = Push(packet);
        if (result == Result::kStored) stored.push_back(packet);
    }
    ASSERT_EQ(result, Result::kFull);
    // At least the input ring's worth.
    EXPECT_GE(stored.size(), 52u);
    const Bytes refused = Packet(ZKV_FRAME_TYPE_P, 10000, 5000);
    EXPECT_EQ(Push(refused), Result::kFull);

    target_.refuse_all = false;
    ASSERT_TRUE(WaitUntil([&] { return target_.VideoCount() == stored.size(); }));
    const Bytes after = Packet(ZKV_FRAME_TYPE_P, 100, 6000);
    ASSERT_TRUE(PushRetrying(after));
    ASSERT_TRUE(WaitUntil([&] { return target_.VideoCount() == stored.size() + 1; }));
    input_.Stop();
    auto video = target_.Video();
    EXPECT_EQ(video.back(), after);
    video.pop_back();
    EXPECT_EQ(video, stored);
}

// Without a feeder for one kind, its packets are dropped, so they cannot fill their ring and
// hold up the other kind behind them.
TEST_F(StreamInput, PacketsOfALaneWithoutAFeederAreDropped) {
    for (const bool audio_feed : {false, true}) {
        SCOPED_TRACE(audio_feed ? "no video feeder" : "no audio feeder");
        FakeTarget target;
        CStreamInput input(0);
        ASSERT_TRUE(input.Start(0, !audio_feed, audio_feed, &target));
        std::vector<Bytes> fed;
        // Three rings' worth of the unfed kind, one fed packet after every tenth.
        for (int n = 0; n < 3000; ++n) {
            const bool fed_kind = n % 10 == 9;
            const std::uint32_t type =
                fed_kind == audio_feed ? ZKV_FRAME_TYPE_AUDIO : ZKV_FRAME_TYPE_P;
            const Bytes packet = Packet(type, 480, n);
            if (fed_kind) fed.push_back(packet);
            ASSERT_TRUE(WaitUntil(
                [&] { return input.Input(packet.data(), packet.size()) == Result::kStored; }));
        }
        ASSERT_TRUE(WaitUntil([&] {
            return (audio_feed ? target.AudioCount() : target.VideoCount()) == fed.size();
        }));
        input.Stop();
        EXPECT_EQ(audio_feed ? target.Audio() : target.Video(), fed);
        EXPECT_EQ(audio_feed ? target.VideoCount() : target.AudioCount(), 0u);
    }
}

TEST_F(StreamInput, StopIsPromptInEveryState) {
    const Bytes packet = Packet(ZKV_FRAME_TYPE_P, 10000, 1);
    const struct {
        const char* name;
        std::uint64_t pool;
        bool refuse;
        int packets;  // pushed until full when -1
    } cases[] = {
        {"right after the start, before any input", kMiB, false, 0},
        {"filling, the feeders still waiting", kMiB, false, 5},
        {"feeding", 0, false, 20},
        {"a refusing target holding a packet", 0, true, 1},
        {"a full input ring and a refusing target", 0, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTarget target;
        target.refuse_all = c.refuse;
        CStreamInput input(0);
        ASSERT_TRUE(input.Start(c.pool, true, true, &target));
        if (c.packets >= 0) {
            for (int n = 0; n < c.packets; ++n)
                ASSERT_EQ(input.Input(packet.data(), packet.size()), Result::kStored);
        } else {
            int n = 0;
            while (n < 10000 && input.Input(packet.data(), packet.size()) == Result::kStored) ++n;
            ASSERT_LT(n, 10000);
        }
        if (c.refuse) {
            ASSERT_TRUE(WaitUntil([&] { return target.Tries() > 0; }));
        }
        input.Stop();
        EXPECT_FALSE(input.IsRunning());
        EXPECT_EQ(input.Input(packet.data(), packet.size()), Result::kRefused);
        input.Stop();  // idempotent
    }
    // Never started; and a destructor that stops a running one.
    CStreamInput idle(1);
    idle.Stop();
    {
        CStreamInput running(2);
        ASSERT_TRUE(running.Start(0, true, true, &target_));
        ASSERT_EQ(running.Input(packet.data(), packet.size()), Result::kStored);
    }
}

TEST_F(StreamInput, InputIsRefusedWhileStoppedAndForNullDataWithALength) {
    const Bytes packet = Packet(ZKV_FRAME_TYPE_P, 100, 1);
    EXPECT_EQ(Push(packet), Result::kRefused);
    ASSERT_TRUE(input_.Start(0, true, true, &target_));
    EXPECT_EQ(input_.Input(nullptr, 10), Result::kRefused);
    // A length beyond 32 bits is no room, never a truncated write.
    EXPECT_EQ(input_.Input(packet.data(), (std::uint64_t{1} << 32) + packet.size()), Result::kFull);
    EXPECT_EQ(Push(packet), Result::kStored);
    ASSERT_TRUE(WaitUntil([&] { return target_.VideoCount() == 1; }));
    EXPECT_EQ(target_.Video()[0], packet);
}

TEST_F(StreamInput, StartFailsCleanlyAndOnlyOnce) {
    EXPECT_FALSE(input_.Start(0, true, true, nullptr));
    CFrameRingBuffer::FailAllocationsForTesting(true);
    EXPECT_FALSE(input_.Start(kMiB, true, true, &target_));
    CFrameRingBuffer::FailAllocationsForTesting(false);
    EXPECT_FALSE(input_.IsRunning());
    const Bytes packet = Packet(ZKV_FRAME_TYPE_P, 100, 1);
    EXPECT_EQ(Push(packet), Result::kRefused);

    ASSERT_TRUE(input_.Start(0, true, true, &target_));
    EXPECT_FALSE(input_.Start(0, true, true, &target_));
    EXPECT_TRUE(input_.IsRunning());
    EXPECT_EQ(Push(packet), Result::kStored);
    ASSERT_TRUE(WaitUntil([&] { return target_.VideoCount() == 1; }));
    // Stopped and started again, it works afresh.
    input_.Stop();
    ASSERT_TRUE(input_.Start(0, true, true, &target_));
    EXPECT_EQ(Push(packet), Result::kStored);
    ASSERT_TRUE(WaitUntil([&] { return target_.VideoCount() == 2; }));
}

TEST_F(StreamInput, AResetEmptiesTheRingsAndDropsThePacketInHand) {
    target_.refuse_all = true;
    ASSERT_TRUE(input_.Start(0, true, true, &target_));
    for (int n = 0; n < 10; ++n)
        ASSERT_EQ(Push(Packet(ZKV_FRAME_TYPE_P, 1000, n)), Result::kStored);
    // The feeder holds the first packet; the other nine wait in the video ring.
    ASSERT_TRUE(WaitUntil([&] { return target_.Tries() > 0 && input_.Queued() == 9 * 1048u; }));
    input_.ResetBuffers();
    EXPECT_EQ(debug_.Count("ResetSourceBuffer"), 1);
    EXPECT_EQ(input_.Remain(), 0u);
    target_.refuse_all = false;
    std::vector<Bytes> after;
    for (int n = 100; n < 105; ++n) {
        after.push_back(Packet(ZKV_FRAME_TYPE_P, 1000, n));
        ASSERT_EQ(Push(after.back()), Result::kStored);
    }
    ASSERT_TRUE(WaitUntil([&] { return target_.VideoCount() == after.size(); }));
    input_.Stop();
    EXPECT_EQ(target_.Video(), after);
}

// Resets racing the input and the three threads: every packet that comes out is whole, and
// packets keep their order.
TEST_F(StreamInput, ResetsWhileTheThreadsRunNeverTearAPacket) {
    ASSERT_TRUE(input_.Start(0, true, true, &target_));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int n = 0; n < 3000; ++n) {
            const Bytes packet =
                Packet(n % 3 ? ZKV_FRAME_TYPE_P : ZKV_FRAME_TYPE_AUDIO, 100 + n % 700, n);
            // Pushed in two pieces, so that resets also fall between the halves of a packet.
            const std::size_t half = packet.size() / 2;
            while (input_.Input(packet.data(), half) == Result::kFull) std::this_thread::yield();
            while (input_.Input(packet.data() + half, packet.size() - half) == Result::kFull)
                std::this_thread::yield();
        }
        done = true;
    });
    int resets = 0;
    while (!done) {
        input_.ResetBuffers();
        ++resets;
        std::this_thread::yield();
    }
    writer.join();
    const Bytes last = Packet(ZKV_FRAME_TYPE_P, 100, 9999);
    input_.ResetBuffers();
    ASSERT_EQ(Push(last), Result::kStored);
    ASSERT_TRUE(
        WaitUntil([&] { return !target_.Video().empty() && target_.Video().back() == last; }));
    input_.Stop();
    EXPECT_GT(resets, 0);
    for (const auto& lane : {target_.Audio(), target_.Video()}) {
        std::uint64_t previous = 0;
        bool first = true;
        for (const Bytes& packet : lane) {
            const std::uint64_t n = Sequence(packet);
            if (n == 9999) continue;
            EXPECT_EQ(packet,
                      Packet(n % 3 ? ZKV_FRAME_TYPE_P : ZKV_FRAME_TYPE_AUDIO, 100 + n % 700, n));
            if (!first) {
                EXPECT_GT(n, previous);
            }
            previous = n;
            first = false;
        }
    }
}

}  // namespace
}  // namespace reelkit_test
