// What the demo's stream callback saw of each channel: packets delivered, and pictures lost on
// the way (video times that step over frame slots at the rate the engine asks of every channel,
// counted from each stream header on). Fed on the capture engine's delivery thread, read on the
// dialog's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>

namespace cardbench {

class StreamLossCounter {
  public:
    static constexpr int kChannels = 16;

    explicit StreamLossCounter(int frame_rate) : frame_rate_(frame_rate) {}

    // One delivered block of `channel` (the callback's arguments); channels outside 0 to 15 are
    // not counted.
    void Count(int channel, const std::uint8_t* packet, int length, int type);

    std::uint64_t PacketsDelivered(int channel) const;
    std::uint64_t PicturesLost(int channel) const;

  private:
    struct Channel {
        std::atomic<std::uint64_t> packets{0};
        std::atomic<std::uint64_t> lost{0};
        // The delivery thread's own.
        bool timed = false;
        std::uint64_t last_time = 0;
    };
    const int frame_rate_;
    std::array<Channel, kChannels> channels_;
};

// The summary's lines for channels 0 to channels - 1 (at most 16), one a channel:
// "  channel N: P packets delivered, L pictures lost", each flushed as it is printed.
void PrintStreamLoss(std::FILE* out, const StreamLossCounter& counter, int channels);

}  // namespace cardbench
