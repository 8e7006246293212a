// Pictures a channel's stream lost before the kit saw them: the board drops a frame that no read
// took in time, and the device times of the pictures that do arrive then step over the missing
// frame slots. The monitor follows one channel's video ticks (1/32768 s, wrapping at 2^32) on the
// board's primary thread and counts the slots skipped while the channel captures, at the
// channel's frame rate as last sent to its DSP (clamped as the DSP does: 0 or more than the
// standard's full rate is the full rate): each capture start begins a new count, so time that
// passed while the channel did not capture (also closed, when the reader sees none of its
// records) is no loss. The rate is set and a start told from any thread; the counts are read
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace boardkit {

inline constexpr std::uint64_t kDeviceTicksPerSecond = 32768;

class PictureLossMonitor {
  public:
    // The frame rate sent to the DSP; the boot sends 30.
    void SetFrameRate(int rate) { rate_.store(rate); }
    int FrameRate() const { return rate_.load(); }

    // Capture starts on the channel (any thread, before its first record can arrive): the next
    // picture starts a new count.
    void CaptureStarted() { starts_.fetch_add(1); }
    // The primary thread: a picture of device time `tick` arrived while the channel captures;
    // `pal` picks the full rate. Returns the pictures missing right before it (0 for the first
    // picture since the last capture start or Idle, and for a tick that went back).
    std::uint64_t Observe(std::uint32_t tick, bool pal);
    // The primary thread: the channel does not capture; the next picture starts a new count.
    void Idle() { seen_ = false; }

    // Pictures missing since construction.
    std::uint64_t lost() const { return lost_.load(); }

  private:
    std::atomic<int> rate_{30};
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<std::uint32_t> starts_{0};
    // The primary thread's own.
    bool seen_ = false;
    std::uint32_t last_tick_ = 0;
    std::uint32_t seen_starts_ = 0;  // the capture start the last picture belonged to
};

}  // namespace boardkit
