// The capture engine's real-time case, shared by capture_bench and boardkit_bench (where it is
// the yardstick of the whole board SDK path): one second of one channel's content as capture
// records (a key frame of 60 KiB, then 24 P frames of 8 KiB, each with PAL's 120 bytes of audio),
// pushed through CAP_OnCaptureNew for every channel as fast as reader threads would hand it over,
// and drained through the stream callback. Header only; the caller's thread pushes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "zkv/capture.h"

namespace engine_realtime {

constexpr int kFramesPerSecond = 25;
constexpr std::size_t kKeyBytes = 60 * 1024;
constexpr std::size_t kPBytes = 8 * 1024;
constexpr std::size_t kAudioPerFrame = 3000 / kFramesPerSecond;  // 120 bytes

// A record with video and audio, as a read block holds it.
inline std::vector<std::uint8_t> MakeRecord(bool key, std::uint32_t tick) {
    const std::size_t video = key ? kKeyBytes : kPBytes;
    std::vector<std::uint8_t> bytes(ZKV_CAPTURE_RECORD_SIZE + video + kAudioPerFrame, 0x5A);
    ZKV_CAPTURE_RECORD r{};
    r.record_length = static_cast<std::uint32_t>(bytes.size());
    r.video_kind = key ? 0 : 2;
    r.video_tick = tick;
    r.video_length = static_cast<std::uint32_t>(video);
    r.audio_length = kAudioPerFrame;
    r.video_offset = ZKV_CAPTURE_RECORD_SIZE;
    r.audio_offset = static_cast<std::uint32_t>(ZKV_CAPTURE_RECORD_SIZE + video);
    r.video_present = 1;
    r.audio_present = 1;
    r.audio_tick = tick;
    std::memcpy(bytes.data(), &r, sizeof(r));
    return bytes;
}

inline const ZKV_CAPTURE_RECORD* AsRecord(const std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<const ZKV_CAPTURE_RECORD*>(bytes.data());
}

// One second of one channel: a key frame, then 24 P frames.
struct Second {
    std::vector<std::vector<std::uint8_t>> records;
    std::size_t bytes = 0;
    Second() {
        for (int f = 0; f < kFramesPerSecond; ++f) {
            records.push_back(MakeRecord(f == 0, static_cast<std::uint32_t>(1311 * (f + 1))));
            bytes += records.back().size();
        }
    }
};

inline const Second& OneSecond() {
    static const Second second;
    return second;
}

// Starts capture on channels 0 to channels - 1 with the channel count set to `channels`; every
// one of the 64 channels is stopped first, so each stream begins with its header.
inline void StartChannels(int channels) {
    CAP_BeginCapture(channels);
    ZKV_STREAM_INFO info{};
    info.width = 704;
    info.height = 576;
    for (int c = 0; c < 64; ++c) CAP_StopVideoCapture(c);
    for (int c = 0; c < channels; ++c) CAP_StartVideoCapture(c, &info);
}

// Counts what the callback was handed; the callback's user value.
struct Delivered {
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::uint64_t> bytes{0};
};

inline int CountDelivered(int, std::uint8_t*, int length, int, void* user) {
    auto* delivered = static_cast<Delivered*>(user);
    delivered->bytes.fetch_add(static_cast<std::uint64_t>(length), std::memory_order_relaxed);
    delivered->blocks.fetch_add(1, std::memory_order_release);
    return 0;
}

// Sleeps rather than spins, so that process CPU time counts only the engine's work.
inline void WaitDelivered(const Delivered& delivered, std::uint64_t target) {
    while (delivered.blocks.load(std::memory_order_acquire) < target)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// Pushes one second of content of channels 0 to channels - 1 and waits until the callback has
// been handed its video and audio packets (two per record).
inline void PushOneSecond(const Delivered& delivered, int channels) {
    const std::uint64_t target =
        delivered.blocks.load() + 2ull * kFramesPerSecond * static_cast<std::uint64_t>(channels);
    for (const auto& record : OneSecond().records)
        for (int c = 0; c < channels; ++c) CAP_OnCaptureNew(c, AsRecord(record));
    WaitDelivered(delivered, target);
}

}  // namespace engine_realtime
