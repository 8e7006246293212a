// The main road end to end on two simulated boards: boot, start capture on all eight channels,
// and check at the application's callback what each channel's stream holds: its stream header
// and a key frame first, H.264 that decodes to the configured size, ADPCM audio that decodes to
// the channel's tone, and record numbers, sequence numbers and time stamps that advance. Then a
// shut-down while reads are pending ends the reader threads promptly.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "board_fixture.h"
#include "g726/g72x_decoder.h"
#include "h264codec/h264_decoder.h"
#include "packet_collector.h"
#include "stream_forwarder.h"
#include "testing/tone.h"
#include "zkv/boardkit.h"
#include "zkv/capture.h"
#include "zkv/packet_stream.h"

namespace boardkit_test {
namespace {

using namespace std::chrono_literals;

TEST_F(BoardFixture, EveryChannelOfTwoBoardsStreamsDecodableVideoAndAudio) {
    Boards(2);
    ASSERT_EQ(Init(), 8);
    Collector collector;
    boardkit::RegisterStreamCallback(Collect, &collector);
    for (int n = 0; n < 8; ++n) {
        boardkit::CChannel& c = boardkit::ProcessSdk().Boards()[n / 4]->m_Channels[n % 4];
        c.SetCaptureIndex(n);
        ASSERT_EQ(c.StartCapture(), 0) << n;
    }
    constexpr int kPictures = 60;
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (int n = 0; n < 8; ++n)
        while (collector.VideoCount(n) < kPictures && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);

    // Shut down while the reader threads have reads pending.
    const auto before = std::chrono::steady_clock::now();
    boardkit::ProcessSdk().DeInitDSPs();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    EXPECT_FALSE(cardsim::IsOpen(0));
    EXPECT_FALSE(cardsim::IsOpen(1));
    boardkit::RegisterStreamCallback(nullptr, nullptr);

    std::lock_guard guard(collector.lock);
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE("channel " + std::to_string(n));
        const std::vector<Packet>& packets = collector.channels[n];
        ASSERT_GE(packets.size(), 2u);
        // The stream header, then a key frame.
        ASSERT_EQ(packets[0].type, ZKV_FRAME_TYPE_FILE_HEADER);
        ASSERT_EQ(packets[0].bytes.size(), std::size_t{ZKV_FILE_HEADER_SIZE});
        ZKV_FILE_HEADER head;
        std::memcpy(&head, packets[0].bytes.data(), sizeof head);
        EXPECT_EQ(std::memcmp(head.magic, "VEXA", 4), 0);
        const std::uint32_t width = head.info.width, height = head.info.height;
        EXPECT_EQ(width, 352u);
        EXPECT_EQ(height, 240u);  // NTSC, resolution code 0
        EXPECT_EQ(packets[1].type, ZKV_FRAME_TYPE_I);

        auto decoder = zkv::h264::Decoder::Open();
        ASSERT_NE(decoder, nullptr);
        CG72xDecoder audio;
        std::vector<std::int16_t> pcm;
        int units = 0, pictures = 0;
        std::uint64_t last_sequence = 0, last_record = 0, last_video_time = 0, last_audio_time = 0;
        bool first = true, first_video = true;
        for (std::size_t i = 1; i < packets.size(); ++i) {
            const Packet& p = packets[i];
            const ZKV_FRAME_HEADER h = p.header();
            ASSERT_EQ(p.bytes.size(), 48u + h.payload_length) << i;
            EXPECT_EQ(+h.magic, ZKV_FRAME_MAGIC);
            const std::uint64_t sequence = h.sequence, record = h.record_number, time = h.timestamp;
            if (!first) {
                EXPECT_EQ(sequence, last_sequence + 1) << i;
                EXPECT_GE(record, last_record) << i;
            }
            first = false;
            last_sequence = sequence;
            const std::uint8_t* payload = p.bytes.data() + 48;
            if (p.type == ZKV_FRAME_TYPE_AUDIO) {
                EXPECT_GE(time, last_audio_time) << i;
                last_audio_time = time;
                std::vector<std::uint8_t> out(AdpcmOutputBytes(audio, h.payload_length) + 16);
                std::uint32_t produced = 0;
                ASSERT_EQ(DecodeAudio(&audio, payload, h.payload_length, out.data(),
                                      static_cast<std::uint32_t>(out.size()), &produced),
                          1);
                for (std::uint32_t b = 0; b + 1 < produced; b += 2) {
                    std::int16_t s;
                    std::memcpy(&s, out.data() + b, 2);
                    pcm.push_back(s);
                }
            } else if (p.type == 1 || p.type == 2 || p.type == 4) {
                if (!first_video) {
                    EXPECT_GT(record, last_record) << i;
                    EXPECT_GT(time, last_video_time) << i;
                }
                first_video = false;
                last_video_time = time;
                EXPECT_EQ(+h.width, width);
                EXPECT_EQ(+h.height, height);
                ++units;
                const auto result = decoder->Decode(payload, h.payload_length);
                ASSERT_NE(result, zkv::h264::Decoder::Result::kError) << i;
                if (result == zkv::h264::Decoder::Result::kPicture) {
                    ++pictures;
                    EXPECT_EQ(decoder->width(), static_cast<int>(width));
                    EXPECT_EQ(decoder->height(), static_cast<int>(height));
                }
            }
            last_record = record;
        }
        EXPECT_GE(units, kPictures);
        EXPECT_EQ(pictures, units);
        const double want = 500.0 + 250.0 * (n % 4);
        EXPECT_NEAR(testing_support::ToneFrequency(pcm), want, want * 0.05);
    }
}

// In decoded preview mode the forwarder looks every video packet's channel up in the board list
// on the delivery thread while ZKV_DeInitDSPs deletes the boards (run under TSan).
TEST_F(BoardFixture, ShutDownWhileTheForwarderLooksUpChannels) {
    boardkit::ProcessSdk().SetPreviewMode(ZKV_PREVIEW_DECODED);
    Boards(2);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Init(), 8);
        Collector collector;
        boardkit::RegisterStreamCallback(Collect, &collector);
        for (int n = 0; n < 8; ++n) {
            boardkit::CChannel& c = boardkit::ProcessSdk().Boards()[n / 4]->m_Channels[n % 4];
            c.SetCaptureIndex(n);
            ASSERT_EQ(c.StartCapture(), 0);
        }
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (collector.VideoCount(7) < 5 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        EXPECT_GE(collector.VideoCount(7), 5);
        boardkit::ProcessSdk().DeInitDSPs();
        EXPECT_TRUE(boardkit::ProcessSdk().Boards().empty());
        // Packets still queued for the deleted boards' channels find no channel.
        EXPECT_EQ(boardkit::ProcessSdk().FindOpenChannel(0), nullptr);
        boardkit::RegisterStreamCallback(nullptr, nullptr);
        for (int n = 0; n < 8; ++n) CAP_StopVideoCapture(n);
    }
}

// An application whose stream callback is slow (30 ms a packet) builds up queued packets.
struct SlowApplication {
    std::atomic<bool> slow{true};
    std::atomic<int> calls{0};
    std::atomic<bool> shut{false};       // set just after ZKV_DeInitDSPs returned
    std::atomic<bool> restarted{false};  // set just before the next ZKV_InitDSPs
    std::atomic<int> between{0};         // callbacks between the two
    Collector after;                     // every packet after the shut-down
};

int SlowCallback(int channel, std::uint8_t* packet, int length, int type, void* user) {
    auto* app = static_cast<SlowApplication*>(user);
    if (app->shut && !app->restarted) ++app->between;
    if (app->shut) Collect(channel, packet, length, type, &app->after);
    ++app->calls;
    if (app->slow) std::this_thread::sleep_for(30ms);
    return 0;
}

// Once ZKV_DeInitDSPs returns no callback comes (the application may free what its callback
// uses), and a new start-up's streams begin with their own stream header: nothing queued in the
// old session reaches them, of the channel captured again or of the others.
TEST_F(BoardFixture, NoCallbackAfterTheShutDownAndNoStalePacketAfterTheNextStartUp) {
    Boards(1);
    ASSERT_EQ(Init(), 4);
    SlowApplication app;
    boardkit::RegisterStreamCallback(SlowCallback, &app);
    for (int n = 0; n < 4; ++n) {
        boardkit::CChannel& c = boardkit::ProcessSdk().Boards()[0]->m_Channels[n];
        c.SetCaptureIndex(n);
        ASSERT_EQ(c.StartCapture(), 0);
    }
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (app.calls < 20 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(app.calls, 20);
    boardkit::ProcessSdk().DeInitDSPs();
    app.shut = true;
    app.slow = false;

    app.restarted = true;
    ASSERT_EQ(Init(), 4);
    boardkit::CChannel& c = boardkit::ProcessSdk().Boards()[0]->m_Channels[0];
    c.SetCaptureIndex(0);
    ASSERT_EQ(c.StartCapture(), 0);
    while (app.after.VideoCount(0) < 10 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    boardkit::ProcessSdk().DeInitDSPs();
    boardkit::RegisterStreamCallback(nullptr, nullptr);

    EXPECT_EQ(app.between, 0);
    std::lock_guard guard(app.after.lock);
    ASSERT_GE(app.after.channels[0].size(), 10u);
    EXPECT_EQ(app.after.channels[0].front().type, ZKV_FRAME_TYPE_FILE_HEADER);
    for (int n = 1; n < 4; ++n)
        EXPECT_EQ(app.after.channels[n].size(), 0u) << "channel " << n << " is not captured";
}

TEST_F(BoardFixture, TheForwarderLookupNeverReopensAClosedChannel) {
    ASSERT_EQ(Init(), 4);
    boardkit::CChannel& c = boardkit::ProcessSdk().Boards()[0]->m_Channels[2];
    EXPECT_EQ(boardkit::ProcessSdk().FindOpenChannel(2), nullptr);
    EXPECT_EQ(c.CaptureIndex(), -1);
    boardkit::ProcessSdk().SetPreviewMode(ZKV_PREVIEW_DECODED);
    std::vector<std::uint8_t> packet(48, 0);
    boardkit::OnStreamDirectRead(2, packet.data(), 48, ZKV_FRAME_TYPE_I, nullptr);
    EXPECT_EQ(c.CaptureIndex(), -1);  // a late packet leaves it closed
    c.SetCaptureIndex(2);
    EXPECT_EQ(boardkit::ProcessSdk().FindOpenChannel(2), &c);
    EXPECT_EQ(boardkit::ProcessSdk().FindOpenChannel(6), nullptr);  // outside the opened boards
    EXPECT_EQ(boardkit::ProcessSdk().FindOpenChannel(-1), nullptr);
}

TEST(StreamCallback, ThePairIsReplacedAsOneUnitFromTheNextPacket) {
    struct Seen {
        int calls = 0;
        void* user = nullptr;
    };
    static Seen a, b;
    const auto first = [](int, std::uint8_t*, int, int, void* user) {
        a.calls++;
        a.user = user;
        return 0;
    };
    const auto second = [](int, std::uint8_t*, int, int, void* user) {
        b.calls++;
        b.user = user;
        return 0;
    };
    int ua = 1, ub = 2;
    std::uint8_t byte = 0;
    boardkit::RegisterStreamCallback(first, &ua);
    boardkit::OnStreamDirectRead(0, &byte, 1, 8, nullptr);
    boardkit::RegisterStreamCallback(second, &ub);
    boardkit::OnStreamDirectRead(0, &byte, 1, 8, nullptr);
    boardkit::RegisterStreamCallback(nullptr, &ua);
    boardkit::OnStreamDirectRead(0, &byte, 1, 8, nullptr);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.user, &ua);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(b.user, &ub);
}

}  // namespace
}  // namespace boardkit_test
