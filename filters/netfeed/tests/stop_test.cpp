// Stop against the feeder threads: it waits only for pushes under way, wakes a push that waits
// for a sample, and leaves both feeders answered; Stop and Run while both feed.
//
// Several tests run on a manual virtual clock that never moves: a timed wait on it never ends,
// so a Stop that returns has waited for no timeout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "netfeed_fixture.h"
#include "win32/clock.h"

namespace {

using netfeed_test::CifHead;
using netfeed_test::Feed;
using netfeed_test::Packet;
using netfeed_test::PayloadOf;
using netfeed_test::Receiver;
using testing_support::dshow::ScriptableAllocator;
using testing_support::dshow::TestSink;

constexpr auto kGenerous = std::chrono::seconds(30);

// A manual clock for the test's scope.
class FrozenClock {
  public:
    FrozenClock()
        : clock_(std::make_shared<platform::VirtualClock>(platform::VirtualClock::Mode::kManual,
                                                          5000)) {
        platform::SetClock(clock_);
    }
    ~FrozenClock() { platform::SetClock(nullptr); }
    // Lets every timed wait end (so a failing test does not hang).
    void Release() { clock_->Advance(60000); }

  private:
    std::shared_ptr<platform::VirtualClock> clock_;
};

// Runs `stop` on another thread and answers whether it returned in time.
bool StopsWithoutATimeout(FrozenClock& clock, std::function<HRESULT()> stop) {
    auto done = std::async(std::launch::async, std::move(stop));
    const bool returned = done.wait_for(kGenerous) == std::future_status::ready;
    if (!returned) clock.Release();
    EXPECT_EQ(done.get(), S_OK);
    return returned;
}

// A feeder that pushes one packet again and again until the filter answers 0.
void PushUntilRefused(INetReceiveFilter* net, std::uint32_t type, std::atomic<int>* taken) {
    auto packet = Packet(type, 200);
    const auto push = type == ZKV_FRAME_TYPE_AUDIO ? &INetReceiveFilter::InputAudioData
                                                   : &INetReceiveFilter::InputVideoData;
    while ((net->*push)(0, packet.data(), static_cast<LONG>(packet.size()))) ++*taken;
}

TEST(NetStop, WaitsForNothingWhenNoPushIsUnderWay) {
    FrozenClock clock;
    Feed feed;
    ASSERT_EQ(feed.Run(), S_OK);
    ASSERT_EQ(feed.PushVideo(Packet(ZKV_FRAME_TYPE_I)), TRUE);
    ASSERT_EQ(feed.PushAudio(Packet(ZKV_FRAME_TYPE_AUDIO)), TRUE);
    EXPECT_TRUE(StopsWithoutATimeout(clock, [&] { return feed.receiver.base()->Stop(); }));
    // Stopped pushes answer 0 and leave an acknowledgement, which the next Stop clears first.
    EXPECT_EQ(feed.PushVideo(Packet(ZKV_FRAME_TYPE_I)), FALSE);
    EXPECT_EQ(feed.PushAudio(Packet(ZKV_FRAME_TYPE_AUDIO)), FALSE);
    ASSERT_EQ(feed.Run(), S_OK);
    EXPECT_TRUE(StopsWithoutATimeout(clock, [&] { return feed.receiver.base()->Stop(); }));
    // A filter that never ran.
    Receiver idle;
    EXPECT_TRUE(StopsWithoutATimeout(clock, [&] { return idle.base()->Stop(); }));
}

TEST(NetStop, WakesAPushBlockedForASampleWhileTheOtherFeederPushes) {
    FrozenClock clock;
    Receiver receiver;
    ASSERT_EQ(receiver.Open(CifHead()), TRUE);
    auto* allocator = ScriptableAllocator::Create();
    TestSink video_sink, audio_sink;
    video_sink.OfferAllocator(allocator, true);
    ASSERT_EQ(receiver.video()->Connect(video_sink.pin(), nullptr), S_OK);
    ASSERT_EQ(receiver.audio()->Connect(audio_sink.pin(), nullptr), S_OK);
    ASSERT_EQ(testing_support::dshow::SetState(
                  {video_sink.filter(), audio_sink.filter(), receiver.base()}, State_Running),
              S_OK);
    allocator->BlockGetBuffer(true);

    std::atomic<int> video_taken{0}, audio_taken{0};
    std::thread video(PushUntilRefused, receiver.net(), ZKV_FRAME_TYPE_I, &video_taken);
    std::thread audio(PushUntilRefused, receiver.net(), ZKV_FRAME_TYPE_AUDIO, &audio_taken);
    ASSERT_TRUE(allocator->WaitForBlockedGetBuffer());
    ASSERT_TRUE(audio_sink.WaitForSamples(20));

    EXPECT_TRUE(StopsWithoutATimeout(clock, [&] { return receiver.base()->Stop(); }));
    video.join();
    audio.join();
    // The blocked push either got no sample, or got one just before the allocator's decommit
    // and delivered it; either way the video feeder's next answer was 0.
    EXPECT_LE(video_taken, 1);
    EXPECT_EQ(video_sink.Samples().size(), static_cast<std::size_t>(video_taken));
    EXPECT_GE(audio_taken, 20);
    EXPECT_EQ(allocator->Outstanding(), 0);

    testing_support::dshow::SetState({video_sink.filter(), audio_sink.filter()}, State_Stopped);
    allocator->Release();
}

TEST(NetStop, StopAndRunWhileBothFeedersPush) {
    Feed feed;
    ASSERT_EQ(feed.Run(), S_OK);
    const auto key = Packet(ZKV_FRAME_TYPE_I, 3000, 1);
    const auto sound = Packet(ZKV_FRAME_TYPE_AUDIO, 480, 2);
    std::atomic<bool> done{false};
    // Like the playback SDK's feeders: a packet answered 0 is offered again.
    auto feeder = [&](const std::vector<std::uint8_t>& original, bool is_audio) {
        int taken = 0;
        while (taken < 300 && !done) {
            auto packet = original;
            const BOOL answer = is_audio ? feed.receiver.net()->InputAudioData(
                                               0, packet.data(), static_cast<LONG>(packet.size()))
                                         : feed.receiver.net()->InputVideoData(
                                               0, packet.data(), static_cast<LONG>(packet.size()));
            if (answer)
                ++taken;
            else
                std::this_thread::yield();
        }
    };
    std::thread video(feeder, std::cref(key), false);
    std::thread audio(feeder, std::cref(sound), true);
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_EQ(feed.receiver.base()->Stop(), S_OK);
        ASSERT_EQ(feed.receiver.base()->Run(0), S_OK);
    }
    ASSERT_TRUE(feed.video_sink.WaitForSamples(1));
    ASSERT_TRUE(feed.audio_sink.WaitForSamples(1));
    done = true;
    video.join();
    audio.join();
    ASSERT_EQ(feed.Stop(), S_OK);
    for (const auto& sample : feed.video_sink.Samples()) EXPECT_EQ(sample.data, PayloadOf(key));
    for (const auto& sample : feed.audio_sink.Samples()) EXPECT_EQ(sample.data, PayloadOf(sound));
}

}  // namespace
