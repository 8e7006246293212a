// Recordings played through the exports to their file-end message, with every picture the video
// renderer presents counted: one as the card's encoder makes it (two B-frames between
// references, so the decoder holds the last pictures back until the end of the file), ones with
// one damaged video or audio time, far ahead or far behind, and ones that hold bytes that are no
// packet (motion bitmaps an application appended as its stream callback gave them, other bytes).
#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <mutex>
#include <string_view>

#include "dshow/renderer_test_hooks.h"
#include "testing/h264/h264_test_encoder.h"
#include "player_fixture.h"
#include "testing/recording_file.h"
#include "testing/stream/live_media.h"
#include "zkv/packet_stream.h"

namespace reelkit_test {
namespace recorded_faults {

using namespace std::chrono_literals;

constexpr UINT kPlayedToEnd = WM_USER + 91;
constexpr std::uint64_t kFarAhead = 1ull << 32;  // a damaged fifth byte: 429 s

// The pictures the video renderer presented, in order: a hash of each one's pixels.
std::mutex g_picturesLock;
std::vector<std::size_t> g_pictures;

void CollectPicture(const void* picture, std::size_t bytes) {
    const std::size_t hash =
        std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(picture), bytes));
    std::lock_guard lock(g_picturesLock);
    g_pictures.push_back(hash);
}

std::vector<std::size_t> CollectedPictures() {
    std::lock_guard lock(g_picturesLock);
    return g_pictures;
}

class RecordedFaults : public PlayerFixture {
  protected:
    void SetUp() override {
        PlayerFixture::SetUp();
        {
            std::lock_guard lock(g_picturesLock);
            g_pictures.clear();
        }
        dshow_test::SetPresentedPictureHook(&CollectPicture);
    }

    void TearDown() override {
        dshow_test::SetPresentedPictureHook(nullptr);
        PlayerFixture::TearDown();
    }

    // A recording of the card's encoder: `frames` video packets of 352 x 288 with two B-frames
    // between references (a key frame every 25), each followed by its audio.
    std::string CardRecording(const std::string& name, int frames) {
        constexpr std::uint64_t kPictureTime = 400000;  // 40 ms
        testing_support::LiveMedia media(352, 288, 25, 2);
        EXPECT_TRUE(media.ok());
        testing_support::RecordingBuilder builder;
        int video = 0;
        for (int n = 0; media.ok() && video < frames && n < 4 * frames; ++n) {
            const testing_support::LiveFrame frame = media.Next();
            const std::uint64_t time = static_cast<std::uint64_t>(n) * kPictureTime;
            if (!frame.video.empty()) {
                builder.Packet(static_cast<std::uint32_t>(frame.type), time, frame.video);
                ++video;
            }
            if (!frame.audio.empty()) builder.Packet(ZKV_FRAME_TYPE_AUDIO, time, frame.audio);
        }
        return builder.Write(dir_.path() / name).string();
    }

    // A recording of `frames` pictures of libavcodec's encoder (no B-frames, a key frame every
    // 10), each followed by 40 ms of ADPCM sound; `lay` may put bytes between its packets.
    std::string SimpleRecording(
        const std::string& name, int frames,
        const std::function<void(testing_support::RecordingBuilder&)>& lay = nullptr) {
        constexpr std::uint64_t kPictureTime = 400000;  // 40 ms
        auto encoder = zkv::h264::testing::Encoder::Open(352, 288, 10);
        EXPECT_NE(encoder, nullptr) << "no H.264 encoder in libavcodec";
        testing_support::RecordingBuilder builder;
        for (int n = 0; encoder && n < frames; ++n) {
            bool key = false;
            std::vector<std::uint8_t> unit =
                encoder->Encode(zkv::h264::testing::Pattern(352, 288, n), &key);
            const std::uint64_t time = static_cast<std::uint64_t>(n) * kPictureTime;
            builder.Packet(key ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P, time, std::move(unit));
            builder.Packet(ZKV_FRAME_TYPE_AUDIO, time, 120);
        }
        if (lay) lay(builder);
        return builder.Write(dir_.path() / name).string();
    }

    // Rewrites the time of packet `index` of a recording by `by`.
    static void DamageTime(const std::string& file, std::size_t index, std::int64_t by) {
        const auto parsed = testing_support::ParseRecording(testing_support::ReadFileBytes(file));
        ASSERT_TRUE(parsed);
        ASSERT_LT(index, parsed->packets.size());
        const std::uint64_t time =
            parsed->packets[index].header.timestamp + static_cast<std::uint64_t>(by);
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(parsed->packets[index].offset +
                                              offsetof(ZKV_FRAME_HEADER, timestamp)));
        out.write(reinterpret_cast<const char*>(&time), sizeof time);
        ASSERT_TRUE(out.good());
    }

    // Plays `file` on `port` until the file-end message; the number of pictures the video
    // renderer presented by then, or -1 when the end never came. The end comes after the
    // renderer has taken the end of the stream, so every picture is counted by then.
    int PlayToEnd(int port, const std::string& file) {
        HWND display = windows_.Create();
        HWND receiver = windows_.Create();
        const auto ended = [&] {
            for (const LoggedMessage& m : windows_.Log())
                if (m.window == receiver && m.message == kPlayedToEnd &&
                    m.wparam == static_cast<WPARAM>(port))
                    return true;
            return false;
        };
        EXPECT_EQ(ZKV_Kino_OpenFile(port, file.c_str()), 1);
        EXPECT_EQ(ZKV_Kino_SetFileEndMsg(port, receiver, kPlayedToEnd), 1);
        EXPECT_EQ(ZKV_Kino_Play(port, display), 1);
        const bool end = PumpUntil(ended, 60s);
        EXPECT_TRUE(platform::SaveWindowPng(display, std::string(ZKV_REELKIT_PNG_DIR) +
                                                         "/recorded_faults_port" +
                                                         std::to_string(port) + ".png"));
        EXPECT_EQ(ZKV_Kino_CloseFile(port), 1);
        return end ? static_cast<int>(CollectedPictures().size()) : -1;
    }
};

TEST_F(RecordedFaults, ARecordingWithBFramesShowsEveryPictureTheLastOneIncluded) {
    constexpr int kPictures = 30;  // a key frame, 24 pictures, the next key frame, 4 more
    const std::string file = CardRecording("bframes.vexa", kPictures);
    EXPECT_EQ(PlayToEnd(3, file), kPictures);
    // No picture came twice: each was shown once, in its turn.
    std::vector<std::size_t> pictures = CollectedPictures();
    std::sort(pictures.begin(), pictures.end());
    EXPECT_EQ(std::unique(pictures.begin(), pictures.end()), pictures.end());
}

TEST_F(RecordedFaults, ARecordingWithADamagedTimePlaysToItsEnd) {
    constexpr int kPictures = 24;
    struct Damage {
        const char* name;
        std::size_t packet;  // 2k: video frame k, 2k + 1: its audio
        std::int64_t by;
    };
    const Damage damages[] = {
        {"video far ahead", 2 * 13, static_cast<std::int64_t>(kFarAhead)},
        {"video far behind", 2 * 12, -static_cast<std::int64_t>(kFarAhead)},
        {"audio far ahead", 2 * 14 + 1, static_cast<std::int64_t>(kFarAhead)},
        {"audio far behind", 2 * 10 + 1, -static_cast<std::int64_t>(kFarAhead)},
    };
    int port = 10;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        {
            std::lock_guard lock(g_picturesLock);
            g_pictures.clear();
        }
        const std::string file =
            SimpleRecording("damaged" + std::to_string(port) + ".vexa", kPictures);
        DamageTime(file, damage.packet, damage.by);
        // The end comes, and every picture is presented: the pictures go on past the damage.
        EXPECT_EQ(PlayToEnd(port++, file), kPictures);
    }
}

TEST_F(RecordedFaults, BytesThatAreNoPacketAreSteppedOverAndEveryPictureIsShown) {
    constexpr int kPictures = 24;
    using testing_support::RecordingBuilder;
    // Packets: 2k is video frame k, 2k + 1 its audio.
    const auto bitmaps_behind = [](std::size_t first) {
        return [first](RecordingBuilder& b) {
            for (std::size_t k = first; k < b.packets().size(); k += 2)
                b.Behind(k, RecordingBuilder::MotionBitmap(static_cast<std::uint32_t>(k)));
        };
    };
    struct Case {
        const char* name;
        std::function<void(RecordingBuilder&)> lay;
    };
    const Case cases[] = {
        {"motion bitmaps behind the video packets", bitmaps_behind(0)},
        {"motion bitmaps behind the audio packets", bitmaps_behind(1)},
        {"other bytes",
         [](RecordingBuilder& b) {
             for (std::size_t k = 0; k < b.packets().size(); k += 3)
                 b.Behind(k, std::vector<std::uint8_t>(5 + k % 70, static_cast<std::uint8_t>(k)));
         }},
    };
    int port = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(g_picturesLock);
            g_pictures.clear();
        }
        const std::string file =
            SimpleRecording("bytes" + std::to_string(port) + ".vexa", kPictures, c.lay);
        HWND display = windows_.Create();
        HWND receiver = windows_.Create();
        const auto ended = [&] {
            for (const LoggedMessage& m : windows_.Log())
                if (m.window == receiver && m.message == kPlayedToEnd &&
                    m.wparam == static_cast<WPARAM>(port))
                    return true;
            return false;
        };
        ASSERT_EQ(ZKV_Kino_OpenFile(port, file.c_str()), 1);
        ASSERT_EQ(ZKV_Kino_SetFileEndMsg(port, receiver, kPlayedToEnd), 1);
        ASSERT_EQ(ZKV_Kino_Play(port, display), 1);
        // The frame number moves on with the pictures, to the file's last frame.
        std::uint32_t frame = 0;
        bool forward = true;
        EXPECT_TRUE(PumpUntil(
            [&] {
                const std::uint32_t now = ZKV_Kino_GetCurrentFrameNum(port);
                forward = forward && now >= frame;
                frame = now;
                return ended();
            },
            60s));
        EXPECT_TRUE(forward);
        EXPECT_EQ(ZKV_Kino_GetCurrentFrameNum(port), ZKV_Kino_GetFileTotalFrames(port));
        // Every picture was presented, none twice.
        std::vector<std::size_t> pictures = CollectedPictures();
        EXPECT_EQ(static_cast<int>(pictures.size()), kPictures);
        std::sort(pictures.begin(), pictures.end());
        EXPECT_EQ(std::unique(pictures.begin(), pictures.end()), pictures.end());
        std::vector<std::uint8_t> image(1 << 20);
        DWORD size = 0;
        EXPECT_EQ(ZKV_Kino_GetBMP(port, image.data(), static_cast<DWORD>(image.size()), &size), 1);
        EXPECT_GT(size, 352u * 288u);
        EXPECT_TRUE(platform::SaveWindowPng(display, std::string(ZKV_REELKIT_PNG_DIR) +
                                                         "/recorded_bytes_port" +
                                                         std::to_string(port) + ".png"));
        EXPECT_EQ(ZKV_Kino_CloseFile(port), 1);
        ++port;
    }
}

}  // namespace recorded_faults
}  // namespace reelkit_test
