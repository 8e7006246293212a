// Live media for streaming tests: the simulated card's encoder (a moving test pattern in real
// H.264 and a G.726 tone) frame after frame, and a thread that hands the frames on at the frame
// rate, as a capture would.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace testing_support {

struct LiveFrame {
    std::vector<std::uint8_t> video;  // one H.264 access unit, Annex B
    int type = 0;                     // ZKV_FRAME_TYPE: 1 I, 2 P, 4 B
    std::vector<std::uint8_t> audio;  // this frame's share of the G.726-24 stream
    std::uint64_t timestamp = 0;      // 100-ns units from the first frame
};

class LiveMedia {
  public:
    static constexpr int kFramesPerSecond = 25;
    LiveMedia(int width, int height, int key_interval = 25, int b_frames = 0);
    ~LiveMedia();
    // False when the encoder could not be set up.
    bool ok() const;
    LiveFrame Next();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Calls `push` with each frame of `media`, paced at its frame rate from the start, on a thread
// of its own, until destroyed (or Stop).
class PacedPusher {
  public:
    PacedPusher(LiveMedia& media, std::function<void(const LiveFrame&)> push);
    ~PacedPusher();
    void Stop();
    std::uint64_t pushed() const { return pushed_.load(); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> pushed_{0};
    std::thread thread_;
};

}  // namespace testing_support
