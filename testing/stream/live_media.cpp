// Live media from the simulated card's encoder.
#include "testing/stream/live_media.h"

#include <chrono>

#include "cardsim/media_source.h"

namespace testing_support {

// Keeps the encoder source and the result of its setup out of live_media.h, which only
// forward-declares State, so tests that include the header never see the cardsim types.
struct LiveMedia::State {
    cardsim::media::ChannelMediaSource source;
    bool ok = false;
};

LiveMedia::LiveMedia(int width, int height, int key_interval, int b_frames)
    : state_(std::make_unique<State>()) {
    cardsim::media::MediaSettings settings;
    settings.width = width;
    settings.height = height;
    // PAL follows from the line count alone: 352x288 or 720x576 gives true, while 352x240 or
    // 640x480 gives false.
    settings.pal = height == 288 || height == 576;
    settings.frame_rate = kFramesPerSecond;
    settings.key_frame_interval = key_interval;
    settings.b_frames = b_frames;
    settings.bitrate_kbps = 512;
    settings.peak_kbps = 512;
    settings.preview = false;
    // ok stays false when Configure rejects the settings; the constructor still succeeds, so
    // callers must check ok() themselves.
    state_->ok = state_->source.Configure(settings);
}

LiveMedia::~LiveMedia() = default;

bool LiveMedia::ok() const {
    return state_->ok;
}

LiveFrame LiveMedia::Next() {
    const cardsim::media::MediaFrame& f = state_->source.NextFrame();
    LiveFrame frame;
    if (f.has_video) {
        frame.video.assign(f.video.begin(), f.video.end());
        frame.type = f.key_frame || f.video_kind == cardsim::media::kVideoKindI ? 1
                     : f.video_kind == cardsim::media::kVideoKindB              ? 4
                                                                                : 2;
    }
    if (f.has_audio) frame.audio.assign(f.audio.begin(), f.audio.end());
    // The multiplication comes before the division, so each frame is exactly 10,000,000 / 25 =
    // 400,000 units (40 ms) apart. For example, frame 50 gets 20,000,000, which is 2 s.
    frame.timestamp = f.frame_index * 10'000'000ull / static_cast<std::uint64_t>(kFramesPerSecond);
    return frame;
}

PacedPusher::PacedPusher(LiveMedia& media, std::function<void(const LiveFrame&)> push)
    : thread_([this, &media, push = std::move(push)] {
          const auto start = std::chrono::steady_clock::now();
          // The period is 1,000,000 / 25 = 40,000 µs. Each frame sleeps until an absolute time,
          // start + n·40 ms, so a slow push shortens the next wait instead of shifting all later
          // frames.
          const auto period = std::chrono::microseconds(1'000'000 / LiveMedia::kFramesPerSecond);
          // stop_ is tested once per frame, so Stop can wait up to one period plus one push call.
          for (std::uint64_t n = 0; !stop_.load(); ++n) {
              // Paces a live source; nothing waits on it.
              std::this_thread::sleep_until(start + n * period);
              // push runs on the pusher thread, and media is captured by reference, so both must
              // stay valid until Stop returns.
              push(media.Next());
              pushed_.fetch_add(1);
          }
      }) {}

PacedPusher::~PacedPusher() {
    Stop();
}

// Stop can be called twice: after the first join, joinable() is false, so the destructor's call
// does nothing more.
void PacedPusher::Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace testing_support
