/*
 * Counts video and audio records, and turns the video bytes seen since the last query into a bit
 * rate.
 */
#include "frame_statistics.h"

#include "win32/clock.h"

namespace capture {

void CFrameStatistics::CountVideo(std::uint32_t length) {
    // The interval starts at the first video record after construction or Reset.
    if (video_frames_.load() == 0) interval_start_.store(GetTickCount());
    video_frames_.fetch_add(1);
    interval_bytes_.fetch_add(length);
}

void CFrameStatistics::CountAudio() {
    audio_frames_.fetch_add(1);
}

void CFrameStatistics::Query(ZKV_FRAMES_STATISTICS& stats) {
    const std::uint32_t now = GetTickCount();
    const std::uint32_t elapsed = now - interval_start_.load();
    const std::uint64_t bytes = interval_bytes_.exchange(0);
    // Bytes times 8000 divided by milliseconds gives bits per second: 125000 bytes over 1000 ms
    // gives 1000000. Unsigned tick subtraction stays correct across a wrap, and a zero interval
    // keeps the previous rate.
    if (elapsed != 0) bits_per_second_.store(static_cast<std::uint32_t>(bytes * 8000u / elapsed));
    interval_start_.store(now);
    stats.video_frames = video_frames_.load();
    stats.audio_frames = audio_frames_.load();
    stats.reserved1 = 0;
    stats.reserved2 = 0;
    stats.bits_per_second = bits_per_second_.load();
}

void CFrameStatistics::Reset() {
    video_frames_.store(0);
    audio_frames_.store(0);
    bits_per_second_.store(0);
}

}  // namespace capture
