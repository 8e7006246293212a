// The simulated board's stream as a reader sees it through the platform calls: blocks of four
// capture records at the channels' frame rates on a virtual clock, records that walk within their
// lengths, H.264 that decodes to the configured size, ticks that grow, settings that change the
// stream, injected read failures, raw preview pictures, and a close that aborts a pending read.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "cardsim/cardsim.h"
#include "h264codec/h264_decoder.h"
#include "testing/virtual_clock.h"
#include "win32/windows.h"

namespace {

using platform::VirtualClock;

constexpr DWORD kReadSize = 256 * 1024;
constexpr std::uint32_t kSkip = 0xFFFFFFFFu;

std::uint32_t U32(const BYTE* p, std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

struct Record {
    std::uint32_t channel = 0;
    std::uint32_t frame = 0;  // the board's frame number (word 8)
    std::uint32_t tick = 0;
    std::uint32_t audio_tick = 0;
    std::uint32_t signal = 0;
    bool signal_valid = false;
    std::uint8_t kind = 0;
    bool motion = false;
    std::array<std::uint32_t, 18> motion_rows{};
    std::vector<BYTE> video;
    std::vector<BYTE> audio;
};

struct Block {
    std::uint32_t flags = 0;
    std::vector<Record> records;  // those of board channels 0 to 3, in block order
    int skipped = 0;
    const Record* Of(std::uint32_t channel) const {
        for (const Record& r : records)
            if (r.channel == channel) return &r;
        return nullptr;
    }
};

// Walks a block as the kit's reader does, and fails the test on anything out of bounds.
Block Parse(const std::vector<BYTE>& bytes, DWORD size) {
    Block block;
    EXPECT_GE(size, ZKV_READ_BLOCK_RECORDS_OFFSET + 4 * ZKV_RECORD_FIXED_SIZE);
    EXPECT_LE(size, bytes.size());
    if (size < ZKV_READ_BLOCK_RECORDS_OFFSET || size > bytes.size()) return block;
    const BYTE* p = bytes.data();
    block.flags = U32(p, ZKV_READ_BLOCK_FLAGS_OFFSET);
    std::size_t at = ZKV_READ_BLOCK_RECORDS_OFFSET;
    for (int i = 0; i < 4; ++i) {
        if (at + ZKV_RECORD_FIXED_SIZE > size) {
            ADD_FAILURE() << "record " << i << " runs past the read";
            return block;
        }
        const BYTE* r = p + at;
        const bool has_video = r[ZKV_RECORD_VIDEO_PRESENT_OFFSET] == 1;
        const bool has_audio = r[ZKV_RECORD_AUDIO_PRESENT_OFFSET] == 1;
        const std::size_t length =
            has_video || has_audio ? U32(r, ZKV_RECORD_LENGTH_OFFSET) : ZKV_RECORD_FIXED_SIZE;
        if (length < ZKV_RECORD_FIXED_SIZE || at + length > size) {
            ADD_FAILURE() << "record " << i << " of length " << length << " does not fit";
            return block;
        }
        const std::uint32_t channel = U32(r, ZKV_RECORD_BOARD_CHANNEL_OFFSET);
        if (channel < 4) {
            Record rec;
            rec.channel = channel;
            rec.frame = U32(r, 8);
            rec.kind = r[12];
            rec.tick = U32(r, 16);
            rec.audio_tick = U32(r, 56);
            rec.signal_valid = r[ZKV_RECORD_SIGNAL_VALID_OFFSET] == 1;
            rec.signal = U32(r, ZKV_RECORD_SIGNAL_OFFSET);
            rec.motion = r[45] != 0;
            std::memcpy(rec.motion_rows.data(), r + 88, 72);
            const std::uint32_t video_length = U32(r, 20), audio_length = U32(r, 24);
            const std::uint32_t video_offset = U32(r, 32), audio_offset = U32(r, 36);
            if (has_video) {
                EXPECT_EQ(video_offset, ZKV_RECORD_FIXED_SIZE);
                EXPECT_LE(ZKV_RECORD_FIXED_SIZE + std::size_t{video_length}, length);
                rec.video.assign(r + ZKV_RECORD_FIXED_SIZE,
                                 r + ZKV_RECORD_FIXED_SIZE + video_length);
            }
            if (has_audio) {
                EXPECT_GE(audio_offset, 88u);
                EXPECT_LE(std::size_t{audio_offset} + audio_length, length);
                rec.audio.assign(r + audio_offset, r + audio_offset + audio_length);
            }
            block.records.push_back(std::move(rec));
        } else {
            EXPECT_EQ(channel, kSkip);
            block.skipped++;
        }
        at += length;
    }
    return block;
}

class Stream : public ::testing::Test {
  protected:
    void SetUp() override { cardsim::ResetAll(); }
    void TearDown() override {
        Close();
        if (event_) CloseHandle(event_);
    }

    void Open() {
        const std::u16string path = cardsim::DevicePath(0);
        board_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(board_, INVALID_HANDLE_VALUE);
        if (!event_) event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        cardsim::SetRunning(0);
    }
    void Close() {
        if (board_ != INVALID_HANDLE_VALUE) CloseHandle(board_);
        board_ = INVALID_HANDLE_VALUE;
    }

    bool Command(std::uint32_t command, std::uint32_t channel, std::vector<std::uint32_t> words) {
        std::vector<BYTE> buffer(ZKV_DSP_COMMAND_HEADER_SIZE + 4 * words.size());
        const ZKV_DSP_COMMAND_HEADER h{command, static_cast<std::uint32_t>(4 * words.size()),
                                       channel, 0};
        std::memcpy(buffer.data(), &h, sizeof h);
        if (!words.empty()) std::memcpy(buffer.data() + sizeof h, words.data(), 4 * words.size());
        DWORD returned = 0;
        const auto size = static_cast<DWORD>(buffer.size());
        return DeviceIoControl(board_, IOCTL_ZKV_DSP_COMMAND, buffer.data(), size, buffer.data(),
                               size, &returned, nullptr) != FALSE;
    }
    // The commands of the boot that decide a channel's stream, then the end of the configuration.
    void Configure(std::uint32_t channel, bool pal, std::uint32_t dsp_resolution, bool video,
                   bool audio, std::uint32_t frame_rate = 30) {
        ASSERT_TRUE(Command(0, channel, {pal ? 1u : 0u}));
        ASSERT_TRUE(Command(4, channel, {dsp_resolution}));
        ASSERT_TRUE(Command(33, channel, {video ? 1u : 0u}));
        ASSERT_TRUE(Command(48, channel, {}));
        ASSERT_TRUE(Command(49, channel, {audio ? 1u : 0u}));
        ASSERT_TRUE(Command(34, channel, {frame_rate}));
    }
    void EndConfiguration() { ASSERT_TRUE(Command(241, ZKV_DSP_COMMAND_BOARD, {})); }

    bool StartRead() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_;
        if (ReadFile(board_, buffer_.data(), kReadSize, nullptr, &overlapped_)) return true;
        return GetLastError() == ERROR_IO_PENDING;
    }
    // Waits in real time, so that a manual clock does not move: true when the read has ended.
    bool WaitRead(int seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (WaitForSingleObject(event_, 0) == WAIT_OBJECT_0) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    // The board's counts once `done` holds for them (or after a generous real-time bound): the
    // board adds to them just after it ends a read, so they may trail the read's event.
    template <typename Pred>
    static cardsim::StreamStats StatsWhen(Pred done, int seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        cardsim::StreamStats stats = cardsim::StreamStatistics(0);
        while (!done(stats) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stats = cardsim::StreamStatistics(0);
        }
        return stats;
    }
    // One read, the clock moved by `advance_ms` once it is pending and the encoder has made the
    // loops the board asked for (so the clock stands still while the encoder works).
    Block Next(std::uint64_t advance_ms) {
        if (!StartRead()) {
            ADD_FAILURE() << "the read did not start";
            return {};
        }
        if (advance_ms) {
            if (wait_for_encoder_) {
                EXPECT_TRUE(cardsim::WaitForEncoder(60000)) << "the encoder did not make its loops";
            }
            clock_.Advance(advance_ms);
        }
        if (!WaitRead()) {
            ADD_FAILURE() << "the read did not end at " << clock_.Now() << " ms";
            return {};
        }
        DWORD bytes = 0;
        EXPECT_TRUE(GetOverlappedResult(board_, &overlapped_, &bytes, FALSE));
        return Parse(buffer_, bytes);
    }
    // The record of `channel` in the next block; a failure and an empty record when it has none.
    Record NextOf(std::uint64_t advance_ms, std::uint32_t channel) {
        const Block b = Next(advance_ms);
        if (const Record* r = b.Of(channel)) return *r;
        ADD_FAILURE() << "no record of channel " << channel << " at " << clock_.Now() << " ms";
        Record none;
        none.channel = kSkip;
        none.frame = kSkip;
        return none;
    }

    testing_support::VirtualClockScope clock_{VirtualClock::Mode::kManual};
    bool wait_for_encoder_ = true;  // Next moves the clock only once the encoder is idle
    HANDLE board_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    OVERLAPPED overlapped_{};
    std::vector<BYTE> buffer_ = std::vector<BYTE>(kReadSize);
};

// Device ticks of frame n at `rate` frames per second on a clock that started at 0.
std::uint32_t TickOf(std::uint64_t n, std::uint64_t rate) {
    return static_cast<std::uint32_t>(n * 32768 / rate);
}

TEST_F(Stream, BlocksComeAtEachChannelsFrameRateWithClockTicks) {
    Open();
    Configure(0, true, 1, true, true);     // CIF PAL, 30 asked: the full 25
    Configure(2, true, 1, true, true, 5);  // five frames a second
    EndConfiguration();

    Block first = Next(0);  // the frames of the slot that has begun wait for the read
    ASSERT_EQ(first.records.size(), 2u);
    EXPECT_EQ(first.skipped, 2);
    for (const Record& r : first.records) {
        EXPECT_EQ(r.frame, 0u);
        EXPECT_EQ(r.tick, 0u);
        EXPECT_EQ(r.kind, 0);  // a key frame first
        EXPECT_TRUE(r.signal_valid);
        EXPECT_EQ(r.signal, 1u);
    }
    ASSERT_NE(first.Of(0), nullptr);
    ASSERT_NE(first.Of(2), nullptr);
    EXPECT_EQ(first.Of(0)->audio.size(), 120u);  // 3000 bytes a second
    EXPECT_EQ(first.Of(2)->audio.size(), 600u);

    // The next slot has not begun 20 ms on.
    ASSERT_TRUE(StartRead());
    clock_.Advance(20);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(HasOverlappedIoCompleted(&overlapped_));
    clock_.Advance(20);
    ASSERT_TRUE(WaitRead());

    std::uint32_t last_tick = 0;
    for (std::uint64_t n = 2; n <= 25; ++n) {
        const Block b = Next(40);
        const Record* r0 = b.Of(0);
        ASSERT_NE(r0, nullptr);
        EXPECT_EQ(r0->frame, n);
        EXPECT_EQ(r0->tick, TickOf(n, 25));
        EXPECT_EQ(r0->audio_tick, r0->tick);
        EXPECT_GT(r0->tick, last_tick);
        last_tick = r0->tick;
        const Record* r2 = b.Of(2);
        EXPECT_EQ(r2 != nullptr, n % 5 == 0) << n;
        if (r2) {
            EXPECT_EQ(r2->frame, n / 5);
            EXPECT_EQ(r2->tick, TickOf(n / 5, 5));
        }
    }

    // A reader that is late by five frames gets the newest; the numbers show the gap.
    const Block late = Next(200);
    ASSERT_NE(late.Of(0), nullptr);
    EXPECT_EQ(late.Of(0)->frame, 30u);
    EXPECT_EQ(late.Of(0)->tick, TickOf(30, 25));
    // The board adds a block to its counts just after it completes the read.
    const cardsim::StreamStats stats =
        StatsWhen([](const cardsim::StreamStats& s) { return s.blocks >= 27; });
    EXPECT_EQ(stats.dropped[0], 4u);
    EXPECT_EQ(stats.records[0], 27u);  // frames 0 to 25 and 30
    EXPECT_EQ(stats.blocks, 27u);
}

TEST_F(Stream, DropsTellALateReaderFromALateBoard) {
    Open();
    Configure(0, true, 1, true, true);
    EndConfiguration();
    Next(0);  // frame 0
    // No read is pending for 200 ms: the reader misses slots 1 to 4.
    clock_.Advance(200);
    ASSERT_NE(Next(0).Of(0), nullptr);
    cardsim::StreamStats stats =
        StatsWhen([](const cardsim::StreamStats& s) { return s.blocks >= 2; });
    EXPECT_EQ(stats.dropped[0], 4u);
    EXPECT_EQ(stats.late[0], 0u);
    // A read waits while the clock jumps 200 ms: the board itself comes late for slots 6 to 9.
    const Record r = NextOf(200, 0);
    EXPECT_EQ(r.frame, 10u);
    stats = StatsWhen([](const cardsim::StreamStats& s) { return s.blocks >= 3; });
    EXPECT_EQ(stats.dropped[0], 8u);
    EXPECT_EQ(stats.late[0], 4u);
}

// Polls in real time until board 0's thread waits for the slot at `slot_ms` without needing a
// new read to wake it (0: until it waits for a read, which a new read wakes).
bool WaitsForSlotAt(std::uint64_t slot_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cardsim::ReadWakeAfter(0) != slot_ms) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(Stream, AReadBeforeTheNextSlotLeavesTheBoardAsleepAndALateOneWakesIt) {
    Open();
    Configure(0, true, 1, true, true);
    EndConfiguration();
    Next(0);  // frame 0
    // The board waits for slot 1 at 40 ms: a read now is served then, and wakes nothing. (With
    // the encoder done, nothing else wakes the board meanwhile.)
    ASSERT_TRUE(cardsim::WaitForEncoder(60000));
    ASSERT_TRUE(WaitsForSlotAt(40));
    const std::uint64_t wakes = cardsim::StreamStatistics(0).read_wakes;
    ASSERT_TRUE(StartRead());
    EXPECT_EQ(cardsim::StreamStatistics(0).read_wakes, wakes);
    clock_.Advance(40);
    ASSERT_TRUE(WaitRead());
    DWORD bytes = 0;
    ASSERT_TRUE(GetOverlappedResult(board_, &overlapped_, &bytes, FALSE));
    const Block on_time = Parse(buffer_, bytes);
    ASSERT_NE(on_time.Of(0), nullptr);
    EXPECT_EQ(on_time.Of(0)->frame, 1u);
    // Slot 2 begins at 80 ms with no read pending: the read that comes at 100 ms wakes the board
    // and is served at once, the clock standing still.
    clock_.Advance(60);
    // Once the board has found no read for slot 2 it waits for one (until then a read is seen
    // on the board's own pass, and wakes nothing).
    ASSERT_TRUE(WaitsForSlotAt(0));
    ASSERT_TRUE(StartRead());
    EXPECT_EQ(cardsim::StreamStatistics(0).read_wakes, wakes + 1);
    ASSERT_TRUE(WaitRead());
    ASSERT_TRUE(GetOverlappedResult(board_, &overlapped_, &bytes, FALSE));
    const Block late = Parse(buffer_, bytes);
    ASSERT_NE(late.Of(0), nullptr);
    EXPECT_EQ(late.Of(0)->frame, 2u);
    const cardsim::StreamStats stats =
        StatsWhen([](const cardsim::StreamStats& s) { return s.blocks >= 3; });
    EXPECT_EQ(stats.dropped[0], 0u);
    EXPECT_EQ(stats.late[0], 0u);
}

// Polls in real time until the number of loops the encoder has still to make is `count`.
bool WaitingEncodesAre(int count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (cardsim::WaitingEncodes() != count) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(Stream, TheChannelsStartTogetherOnceTheirLoopsAreMadeAndThenMissNoSlot) {
    cardsim::ForgetLoops();
    cardsim::HoldEncoder(true);
    Open();
    for (std::uint32_t k = 0; k < 4; ++k) Configure(k, true, 1, true, true);
    EndConfiguration();
    ASSERT_TRUE(StartRead());
    // The four loops are made one by one while the clock moves on; no frame goes out before
    // the last of them.
    ASSERT_TRUE(WaitingEncodesAre(4));
    for (int made = 0; made < 4; ++made) {
        EXPECT_FALSE(HasOverlappedIoCompleted(&overlapped_)) << made;
        clock_.Advance(40);
        cardsim::AllowEncodes(1);
        ASSERT_TRUE(WaitingEncodesAre(3 - made));
    }
    ASSERT_TRUE(WaitRead());
    DWORD bytes = 0;
    ASSERT_TRUE(GetOverlappedResult(board_, &overlapped_, &bytes, FALSE));
    const Block first = Parse(buffer_, bytes);
    ASSERT_EQ(first.records.size(), 4u);
    for (const Record& r : first.records) {
        EXPECT_EQ(r.frame, 4u) << r.channel;
        EXPECT_EQ(r.tick, TickOf(4, 25)) << r.channel;
        EXPECT_EQ(r.kind, 0) << r.channel;  // a key frame
    }
    // From then on every slot brings every channel's frame: three seconds of them.
    for (std::uint32_t n = 5; n < 5 + 75; ++n) {
        const Block b = Next(40);
        ASSERT_EQ(b.records.size(), 4u) << n;
        for (const Record& r : b.records) {
            EXPECT_EQ(r.frame, n) << r.channel;
            EXPECT_EQ(r.tick, TickOf(n, 25)) << r.channel;
        }
    }
    const cardsim::StreamStats stats =
        StatsWhen([](const cardsim::StreamStats& s) { return s.blocks >= 76; });
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(stats.records[k], 76u) << k;
        EXPECT_EQ(stats.dropped[k], 0u) << k;
        EXPECT_EQ(stats.late[k], 0u) << k;
    }
}

TEST_F(Stream, ARunningChannelKeepsItsPicturesWhileTheLoopOfNewSettingsIsMade) {
    cardsim::ForgetLoops();
    Open();
    Configure(0, true, 1, true, false);  // CIF PAL video, one key frame a second
    EndConfiguration();
    auto decoder = zkv::h264::Decoder::Open();
    ASSERT_NE(decoder, nullptr);
    std::vector<std::uint32_t> keys;
    std::uint32_t expected = 0;
    auto take = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            const Record r = NextOf(expected == 0 ? 0 : 40, 0);
            EXPECT_EQ(r.frame, expected);
            EXPECT_EQ(r.tick, TickOf(expected, 25));
            EXPECT_NE(decoder->Decode(r.video.data(), r.video.size()),
                      zkv::h264::Decoder::Result::kError)
                << expected;
            if (r.kind == 0) keys.push_back(expected);
            ++expected;
        }
    };
    take(10);
    // Ten pictures a group needs a loop of its own; the encoder is held while two seconds pass.
    cardsim::HoldEncoder(true);
    wait_for_encoder_ = false;
    ASSERT_TRUE(Command(36, 0, {9}));
    take(60);
    EXPECT_EQ(cardsim::WaitingEncodes(), 1);
    cardsim::HoldEncoder(false);
    ASSERT_TRUE(cardsim::WaitForEncoder(60000));
    wait_for_encoder_ = true;
    take(60);
    // The old groups until the first key frame after the loop was made, then groups of ten.
    EXPECT_EQ(keys, (std::vector<std::uint32_t>{0, 25, 50, 75, 85, 95, 105, 115, 125}));
    const cardsim::StreamStats stats =
        StatsWhen([](const cardsim::StreamStats& s) { return s.blocks >= 130; });
    EXPECT_EQ(stats.records[0], 130u);
    EXPECT_EQ(stats.dropped[0], 0u);
    EXPECT_EQ(stats.late[0], 0u);
}

TEST_F(Stream, NtscChannelRunsAtThirtyFrames) {
    Open();
    Configure(1, false, 1, false, true);  // audio only
    EndConfiguration();
    Next(0);
    for (std::uint64_t n = 1; n <= 4; ++n) {
        const Block b = Next(34);
        ASSERT_EQ(b.records.size(), 1u);
        EXPECT_EQ(b.records[0].channel, 1u);
        EXPECT_EQ(b.records[0].tick, TickOf(n, 30));
        EXPECT_TRUE(b.records[0].video.empty());
        // 100 bytes a frame on average, in whole groups of three bytes.
        EXPECT_EQ(b.records[0].audio.size() % 3, 0u);
        EXPECT_NEAR(static_cast<double>(b.records[0].audio.size()), 100.0, 2.0);
    }
}

TEST_F(Stream, VideoDecodesToTheConfiguredSize) {
    Open();
    Configure(1, true, 3, true, false);  // 704 x 576, video only
    EndConfiguration();
    auto decoder = zkv::h264::Decoder::Open();
    ASSERT_NE(decoder, nullptr);
    int units = 0, pictures = 0;
    for (int n = 0; n < 30; ++n) {
        const Block b = Next(n == 0 ? 0 : 40);
        const Record* r = b.Of(1);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->audio.empty());
        ASSERT_FALSE(r->video.empty());
        units++;
        const auto result = decoder->Decode(r->video.data(), r->video.size());
        ASSERT_NE(result, zkv::h264::Decoder::Result::kError) << n;
        if (result == zkv::h264::Decoder::Result::kPicture) {
            pictures++;
            EXPECT_EQ(decoder->width(), 704);
            EXPECT_EQ(decoder->height(), 576);
        }
    }
    EXPECT_EQ(pictures, units);
}

// Key-frame positions and video bytes of `frames` blocks of channel 0.
struct Span {
    std::vector<int> keys;
    std::size_t bytes = 0;
};

TEST_F(Stream, BitRateAndKeyFrameIntervalChangesShowInTheStream) {
    Open();
    Configure(0, true, 1, true, false);
    ASSERT_TRUE(Command(37, 0, {0}));
    ASSERT_TRUE(Command(39, 0, {256, 256}));
    EndConfiguration();
    auto take = [&](int frames, bool first) {
        Span s;
        for (int n = 0; n < frames; ++n) {
            const Block b = Next(first && n == 0 ? 0 : 40);
            const Record* r = b.Of(0);
            EXPECT_NE(r, nullptr);
            if (!r) return s;
            if (r->kind == 0) s.keys.push_back(n);
            s.bytes += r->video.size();
        }
        return s;
    };
    const Span low = take(50, true);
    EXPECT_EQ(low.keys, (std::vector<int>{0, 25}));  // one key frame a second by default

    // Ten pictures a group (nine anchors, no B pictures) and four times the rate.
    ASSERT_TRUE(Command(36, 0, {9}));
    ASSERT_TRUE(Command(39, 0, {1024, 1024}));
    take(25, false);  // the old group runs out
    const Span high = take(50, false);
    ASSERT_FALSE(high.keys.empty());
    for (std::size_t i = 1; i < high.keys.size(); ++i)
        EXPECT_EQ(high.keys[i] - high.keys[i - 1], 10);
    EXPECT_GT(high.bytes, low.bytes * 2);
}

TEST_F(Stream, FailedReadsAreReportedAndTheNextReadWorks) {
    Open();
    Configure(0, true, 1, true, true);
    EndConfiguration();
    EXPECT_EQ(NextOf(0, 0).frame, 0u);

    cardsim::Fault fault;
    fault.kind = cardsim::RequestKind::kStreamRead;
    fault.action = cardsim::FaultAction::kFailPending;
    cardsim::InjectFault(0, fault);
    ASSERT_TRUE(StartRead());
    clock_.Advance(40);
    ASSERT_TRUE(WaitRead());
    DWORD bytes = 0;
    EXPECT_FALSE(GetOverlappedResult(board_, &overlapped_, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), 31u);
    EXPECT_EQ(
        StatsWhen([](const cardsim::StreamStats& s) { return s.failed_reads >= 1; }).failed_reads,
        1u);
    // The frame that read did not take goes to the next one at once.
    EXPECT_EQ(NextOf(0, 0).frame, 1u);

    fault.action = cardsim::FaultAction::kRefuse;
    cardsim::InjectFault(0, fault);
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    EXPECT_FALSE(ReadFile(board_, buffer_.data(), kReadSize, nullptr, &overlapped_));
    EXPECT_EQ(GetLastError(), 31u);
    EXPECT_EQ(NextOf(40, 0).frame, 2u);

    fault.action = cardsim::FaultAction::kShortRead;
    cardsim::InjectFault(0, fault);
    ASSERT_TRUE(StartRead());
    clock_.Advance(40);
    ASSERT_TRUE(WaitRead());
    EXPECT_TRUE(GetOverlappedResult(board_, &overlapped_, &bytes, FALSE));
    EXPECT_EQ(bytes, 168u);
    EXPECT_EQ(NextOf(40, 0).frame, 4u);
}

TEST_F(Stream, CloseWhileAReadIsPendingAbortsItAndStopsTheBoard) {
    Open();
    Configure(0, true, 1, true, true);
    EndConfiguration();
    Next(0);
    ASSERT_TRUE(StartRead());  // the next slot is 40 ms away on a clock that stands still
    Close();
    EXPECT_TRUE(WaitRead(10));
    EXPECT_TRUE(HasOverlappedIoCompleted(&overlapped_));
    EXPECT_FALSE(cardsim::IsOpen(0));

    // Opened again, the board streams on the same clock.
    Open();
    clock_.Advance(80);
    const Block b = Next(0);
    ASSERT_NE(b.Of(0), nullptr);
    EXPECT_EQ(b.Of(0)->frame, 2u);
}

TEST_F(Stream, AutomaticStreamingOffLeavesReadsToTheTest) {
    Open();
    cardsim::SetAutoStream(0, false);
    // The settings set directly, as the commands would leave them.
    cardsim::BoardSettings settings = cardsim::Settings(0);
    settings.channels[3].standard = 1;
    settings.channels[3].video_on = settings.channels[3].audio_on = true;
    settings.configured = true;
    cardsim::SetSettings(0, settings);

    ASSERT_TRUE(StartRead());
    clock_.Advance(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(HasOverlappedIoCompleted(&overlapped_));
    ASSERT_TRUE(cardsim::CompleteRead(0, std::vector<BYTE>(16, 0xAB)));
    ASSERT_TRUE(WaitRead());
    EXPECT_EQ(buffer_[15], 0xAB);

    cardsim::SetAutoStream(0, true);
    const Block b = Next(0);
    ASSERT_EQ(b.records.size(), 1u);
    EXPECT_EQ(b.records[0].channel, 3u);
}

TEST_F(Stream, RawPreviewMotionAndSignalWord) {
    Open();
    ZKV_DEVICE_REQUEST map{};
    map.size = ZKV_DEVICE_REQUEST_SIZE;
    map.code = ZKV_REQUEST_MAP_COMMON_BUF;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(board_, IOCTL_ZKV_MAP_COMMON_BUF, &map, sizeof map, &map,
                                sizeof map, &returned, nullptr));
    Configure(2, true, 1, true, true);
    ASSERT_TRUE(Command(3, 2,
                        {0x00010000u, 0x00010008u, 2 * ZKV_COMMON_BUFFER_CHANNEL_STRIDE,
                         ZKV_COMMON_BUFFER_SLOT_SIZE}));
    ASSERT_TRUE(Command(16, 2, {1}));
    ASSERT_TRUE(Command(68, 2, {0x4000, 2}));
    ASSERT_TRUE(Command(69, 2, {1}));
    EndConfiguration();

    const BYTE* common = cardsim::CommonBuffer(0);
    ASSERT_NE(common, nullptr);
    bool moved = false;
    for (std::uint32_t n = 0; n < 6; ++n) {
        const Block b = Next(n == 0 ? 0 : 40);
        const std::uint32_t field = (b.flags >> 6) & 7;
        EXPECT_EQ(b.flags & ~(7u << 6), 0u);
        EXPECT_EQ(field >> 1, n % 3) << n;  // the three slots in turn
        const BYTE* slot = common + (6 + (field >> 1)) * ZKV_COMMON_BUFFER_SLOT_SIZE;
        // A 352 x 288 UYVY picture: luma in the odd bytes, never all black.
        std::size_t lit = 0;
        for (std::size_t i = 1; i < 352u * 288u * 2u; i += 2) lit += slot[i] > 16 ? 1 : 0;
        EXPECT_GT(lit, 352u * 288u / 4u);
        const Record* r = b.Of(2);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->motion);
        for (std::uint32_t row : r->motion_rows) moved = moved || row != 0;
    }
    EXPECT_TRUE(moved);

    cardsim::SetVideoSignal(0, 2, 0);
    EXPECT_EQ(NextOf(40, 2).signal, 0u);
}

}  // namespace
