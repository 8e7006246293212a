// The push methods: which packets go out on which pin in which state (the start gates of the
// split and the mixed path), what each delivered sample holds, and malformed packets, which are
// dropped as taken without a byte read past them.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "netfeed_fixture.h"
#include "zkv/packet_reader.h"

namespace {

using netfeed_test::Feed;
using netfeed_test::Packet;
using netfeed_test::PayloadOf;

// Selects the push method a step calls. kRestart calls no method and does Stop followed by Run.
enum class Call { kVideo, kAudio, kMixed, kRestart };

// `answer` is the expected return value. `delivered` says whether the payload must reach a sink.
// `bad_sync` spoils the packet's first byte.
struct Step {
    Call call;
    std::uint32_t frame_type = 0;
    BOOL answer = TRUE;
    bool delivered = false;
    bool bad_sync = false;
};

// `run` false leaves the filter stopped. The pin flags tell Feed which output pins to connect.
struct GateCase {
    std::string name;
    bool run = true;
    bool video_pin = true, audio_pin = true;
    std::vector<Step> steps;
};

constexpr std::uint32_t I = ZKV_FRAME_TYPE_I, P = ZKV_FRAME_TYPE_P, B = ZKV_FRAME_TYPE_B,
                        A = ZKV_FRAME_TYPE_AUDIO;

Step V(std::uint32_t type, BOOL answer, bool delivered) {
    return {Call::kVideo, type, answer, delivered};
}
Step Au(std::uint32_t type, BOOL answer, bool delivered) {
    return {Call::kAudio, type, answer, delivered};
}
Step M(std::uint32_t type, BOOL answer, bool delivered) {
    return {Call::kMixed, type, answer, delivered};
}
Step BadSync(Call call, BOOL answer) {
    return {call, I, answer, false, true};
}
Step Restart() {
    return {Call::kRestart};
}

TEST(PushGating, PacketsGoOutByStateTypeSyncWordPinAndStartGate) {
    const std::vector<GateCase> cases = {
        {"stopped: every push answers 0",
         false,
         true,
         true,
         {V(I, FALSE, false), Au(A, FALSE, false), M(I, FALSE, false), M(A, FALSE, false)}},
        {"split video waits for a key frame",
         true,
         true,
         true,
         {V(P, TRUE, false), V(B, TRUE, false), V(I, TRUE, true), V(P, TRUE, true),
          V(B, TRUE, true)}},
        {"split audio is not held back and opens the video's gate",
         true,
         true,
         true,
         {Au(A, TRUE, true), V(P, TRUE, true), Au(A, TRUE, true)}},
        {"a wrong sync word",
         true,
         true,
         true,
         {BadSync(Call::kVideo, TRUE), BadSync(Call::kAudio, TRUE), BadSync(Call::kMixed, FALSE)}},
        {"types that are not the method's",
         true,
         true,
         true,
         {V(A, TRUE, false), V(ZKV_FRAME_TYPE_UNKNOWN, TRUE, false), Au(I, TRUE, false),
          M(ZKV_FRAME_TYPE_MOTION, FALSE, false), M(ZKV_FRAME_TYPE_UNKNOWN, FALSE, false),
          M(ZKV_FRAME_TYPE_FILE_HEADER, FALSE, false)}},
        {"unconnected pins take the packets",
         true,
         false,
         false,
         {V(I, TRUE, false), Au(A, TRUE, false), M(I, TRUE, false), M(A, TRUE, false)}},
        {"a restart rearms the key-frame gate",
         true,
         true,
         true,
         {V(I, TRUE, true), V(P, TRUE, true), Restart(), V(P, TRUE, false), V(B, TRUE, false),
          V(I, TRUE, true), V(P, TRUE, true)}},
        {"mixed: audio waits for the first video packet",
         true,
         true,
         true,
         {M(A, TRUE, false), M(P, TRUE, true), M(A, TRUE, true)}},
        {"mixed: after its first sample video waits for audio",
         true,
         true,
         true,
         {M(I, TRUE, true), M(P, TRUE, false), M(A, TRUE, true), M(P, TRUE, true)}},
        {"mixed without an audio pin: video never waits",
         true,
         true,
         false,
         {M(I, TRUE, true), M(P, TRUE, true), M(A, TRUE, false)}},
        {"mixed after a restart: video waits for audio from its first packet",
         true,
         true,
         true,
         {M(I, TRUE, true), M(A, TRUE, true), Restart(), M(I, TRUE, false), M(A, TRUE, true),
          M(P, TRUE, true)}},
        {"split video opens the mixed path's video",
         true,
         true,
         true,
         {V(I, TRUE, true), M(P, TRUE, true)}},
    };
    // Each case gets a fresh Feed, so gate state never carries over from the previous case.
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Feed feed(c.video_pin, c.audio_pin);
        if (c.run) {
            ASSERT_EQ(feed.Run(), S_OK);
        }
        std::vector<std::vector<BYTE>> video_out, audio_out;
        // The seed changes each packet's payload length and third argument. Distinct payloads let
        // the comparison catch reordering, duplication or a packet sent to the wrong pin.
        std::uint32_t seed = 1;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (step.call == Call::kRestart) {
                ASSERT_EQ(feed.Stop(), S_OK);
                ASSERT_EQ(feed.Run(), S_OK);
                continue;
            }
            auto packet = Packet(step.frame_type, 40 + seed, seed);
            ++seed;
            // Flipping every bit of the first byte breaks the sync word and leaves the rest of the
            // packet valid.
            if (step.bad_sync) packet[0] ^= 0xFF;
            const BOOL answer = step.call == Call::kVideo   ? feed.PushVideo(packet)
                                : step.call == Call::kAudio ? feed.PushAudio(packet)
                                                            : feed.PushMixed(packet);
            EXPECT_EQ(answer, step.answer);
            // The expected sample goes to the list chosen by the frame type, not by the method
            // called. A delivered audio packet is always expected on the audio pin.
            if (step.delivered)
                (zkv::IsAudioFrameType(step.frame_type) ? audio_out : video_out)
                    .push_back(PayloadOf(packet));
        }
        // Comparing whole sequences checks the count, the order and the bytes of every sample.
        const auto video = feed.video_sink.Samples();
        const auto audio = feed.audio_sink.Samples();
        ASSERT_EQ(video.size(), video_out.size());
        for (std::size_t i = 0; i < video.size(); ++i) EXPECT_EQ(video[i].data, video_out[i]);
        ASSERT_EQ(audio.size(), audio_out.size());
        for (std::size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i].data, audio_out[i]);
    }
}

// A sample carries exactly the payload, sets its actual length to the payload size and has the
// full agreed buffer size. It is a sync point with no time and no discontinuity. It is delivered
// inside the push call, on the caller's thread.
TEST(PushDelivery, ASampleIsThePayloadAsAnUntimedSyncPointOnThePushingThread) {
    Feed feed;
    ASSERT_EQ(feed.Pause(), S_OK);  // paused and running take pushes alike
    const auto key = Packet(I, 5000, 7);
    // An empty payload still becomes a sample, with an actual length of 0.
    const auto empty = Packet(P, 0, 8);
    const auto sound = Packet(A, 480, 9);
    std::thread::id pusher;
    std::thread thread([&] {
        pusher = std::this_thread::get_id();
        EXPECT_EQ(feed.PushVideo(key), TRUE);
        EXPECT_EQ(feed.PushVideo(empty), TRUE);
        EXPECT_EQ(feed.PushAudio(sound), TRUE);
    });
    // Joining first makes the value written to `pusher` visible to this thread.
    thread.join();

    const auto video = feed.video_sink.Samples();
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0].data, PayloadOf(key));
    EXPECT_EQ(video[0].actual, 5000);
    EXPECT_EQ(video[0].size, 152064);  // the agreed buffer
    EXPECT_EQ(video[1].actual, 0);
    const auto audio = feed.audio_sink.Samples();
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].data, PayloadOf(sound));
    for (const auto& sample : {video[0], video[1], audio[0]}) {
        EXPECT_TRUE(sample.sync_point);
        EXPECT_EQ(sample.time_result, VFW_E_SAMPLE_TIME_NOT_SET);
        EXPECT_FALSE(sample.discontinuity);
        EXPECT_EQ(sample.thread, pusher);
    }
}

// When `null_pointer` is set, a null pointer is passed together with the size. That size is the
// byte count plus `size_change`. `split_answer` applies to both split methods and `mixed_answer`
// to InputData.
struct MalformedCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool null_pointer = false;
    LONG size_change = 0;  // added to the size passed
    BOOL split_answer, mixed_answer;
};

// Writes a 32-bit payload length at offset 40, leaving the packet's actual bytes unchanged.
std::vector<std::uint8_t> WithPayloadLength(std::vector<std::uint8_t> packet,
                                            std::uint32_t length) {
    zkv::StoreU32(packet.data() + 40, length);
    return packet;
}

// Valid packets pushed before and after each malformed one prove that it leaves the stream and the
// key-frame gate intact. The malformed packets themselves produce no sample on either pin. Of
// these inputs, InputData refuses only the 3-byte packet, the null pointer and the negative size.
TEST(PushDelivery, MalformedPacketsAreDroppedAsTakenAndTheGoodOnesAroundThemGoOut) {
    // Packet(I, 0) is a bare header. The first case drops its last byte, which leaves 47 bytes, so
    // the header itself is 48 bytes.
    const auto header_only = Packet(I, 0);
    const std::vector<MalformedCase> cases = {
        {"47 bytes of a header",
         {header_only.begin(), header_only.end() - 1},
         false,
         0,
         TRUE,
         TRUE},
        {"the sync word alone",
         {header_only.begin(), header_only.begin() + 4},
         false,
         0,
         TRUE,
         TRUE},
        {"three bytes", {header_only.begin(), header_only.begin() + 3}, false, 0, TRUE, FALSE},
        {"a payload length beyond the bytes", WithPayloadLength(Packet(I, 50), 51), false, 0, TRUE,
         TRUE},
        {"a payload length near 2^32", WithPayloadLength(Packet(I, 50), 0xFFFFFFF0u), false, 0,
         TRUE, TRUE},
        {"a size smaller than the packet", Packet(I, 50), false, -1, TRUE, TRUE},
        {"a null packet", {}, true, 100, TRUE, FALSE},
        {"a negative size", Packet(I, 50), false, -1000, TRUE, FALSE},
        {"a video payload larger than the video sample", Packet(I, 152065), false, 0, TRUE, TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Feed feed;
        ASSERT_EQ(feed.Run(), S_OK);
        const auto before = Packet(I, 100, 1);
        const auto after = Packet(P, 100, 2);
        ASSERT_EQ(feed.PushVideo(before), TRUE);
        // Exactly the case's bytes on the heap, each call with its own copy.
        auto push = [&](auto method) {
            std::vector<std::uint8_t> bytes = c.bytes;
            BYTE* data = c.null_pointer ? nullptr : bytes.data();
            const LONG size = static_cast<LONG>(bytes.size()) + c.size_change;
            return (feed.receiver.net()->*method)(0, data, size);
        };
        EXPECT_EQ(push(&INetReceiveFilter::InputVideoData), c.split_answer);
        EXPECT_EQ(push(&INetReceiveFilter::InputAudioData), c.split_answer);
        EXPECT_EQ(push(&INetReceiveFilter::InputData), c.mixed_answer);
        ASSERT_EQ(feed.PushVideo(after), TRUE);
        const auto video = feed.video_sink.Samples();
        ASSERT_EQ(video.size(), 2u);
        EXPECT_EQ(video[0].data, PayloadOf(before));
        EXPECT_EQ(video[1].data, PayloadOf(after));
        EXPECT_TRUE(feed.audio_sink.Samples().empty());
    }
}

// The buffers agreed at connection hold 3000 audio bytes and 152064 video bytes. A payload of 3001
// is dropped, while payloads of exactly 3000 and 152064 are delivered in full.
TEST(PushDelivery, APayloadThatFillsTheSampleGoesOutAndOneByteMoreIsDropped) {
    Feed feed;
    ASSERT_EQ(feed.Run(), S_OK);
    EXPECT_EQ(feed.PushAudio(Packet(A, 3001)), TRUE);
    EXPECT_EQ(feed.PushAudio(Packet(A, 3000)), TRUE);
    EXPECT_EQ(feed.PushVideo(Packet(I, 152064)), TRUE);
    ASSERT_EQ(feed.audio_sink.Samples().size(), 1u);
    EXPECT_EQ(feed.audio_sink.Samples()[0].actual, 3000);
    ASSERT_EQ(feed.video_sink.Samples().size(), 1u);
    EXPECT_EQ(feed.video_sink.Samples()[0].actual, 152064);
}

}  // namespace
