// A channel's frame statistics: records with video and audio, and the video bit rate between
// two queries. Counting runs on the board's reader thread, queries and resets on application
// threads; every word is atomic, so no lock is needed.
#pragma once

#include <atomic>
#include <cstdint>

#include "zkv/capture.h"

namespace capture {

class CFrameStatistics {
  public:
    // A record with video of `length` bytes (the millisecond tick is read only when needed).
    void CountVideo(std::uint32_t length);
    void CountAudio();
    // Fills `stats` and starts a new bit-rate interval.
    void Query(ZKV_FRAMES_STATISTICS& stats);
    // Zeroes the five words; the interval bytes and start stay.
    void Reset();

  private:
    std::atomic<std::uint32_t> video_frames_{0};
    std::atomic<std::uint32_t> audio_frames_{0};
    std::atomic<std::uint32_t> bits_per_second_{0};
    std::atomic<std::uint32_t> interval_bytes_{0};
    std::atomic<std::uint32_t> interval_start_{0};
};

}  // namespace capture
