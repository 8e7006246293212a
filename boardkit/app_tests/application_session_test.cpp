// An application's session with the board SDK through its exports alone, on two simulated
// boards and the real clock: boot, open all eight channels, preview four of them into windows,
// make the encoder, OSD, mask and motion settings, start capture, and check at the stream
// callback what every channel's stream holds (the stream header, a key frame first, H.264 that
// decodes to the standard's size with the key-frame interval and masks asked for, G.726 audio of
// the channel's tone, motion blocks exactly where motion detection is on, advancing sequence
// numbers); then statistics and a snapshot, and the take-down. The session runs twice in one
// process, and each leaves no board, window or platform handle open behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cardsim/cardsim.h"
#include "g726/g72x_decoder.h"
#include "h264codec/h264_decoder.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "win32/kernel.h"
#include "win32/window.h"
#include "testing/tone.h"
#include "zkv/boardkit.h"
#include "zkv/packet_stream.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBoards = 2;
constexpr int kChannels = kBoards * ZKV_CHANNELS_PER_BOARD;
// Waits for stream are generous: CI machines may have two cores and run under load.
constexpr auto kPatience = 90s;

// What the application asks of global channel n.
struct ChannelPlan {
    bool preview;
    bool by_rate;  // bit-rate control by rate, else by quantiser
    bool masked;
    bool motion;
    int key_interval;  // pictures from one key frame to the next
};

ChannelPlan PlanOf(int n) {
    return {n == 0 || n == 3 || n == 4 || n == 6, n % 2 == 0, n % 2 == 1, n % 4 < 2, 10 + n};
}

constexpr int kRateKbps = 384;
constexpr int kPeakKbps = 512;
constexpr int kQuant[3] = {24, 26, 28};
// A privacy mask in the board's 704-wide coordinates, within the picture of either standard.
constexpr RECT kMask = {400, 200, 600, 400};
// The mask's inside in pixels of a 352-wide picture, well clear of its aligned edges.
constexpr int kMaskX0 = 208, kMaskX1 = 296, kMaskY0 = 100, kMaskY1 = 190;
// Every cell of the 22 x 18 motion grid.
constexpr ZKV_MOTION_REGION kWholeGrid = {0, 400, 484, -1};

struct Standard {
    const char* name;
    int code;  // ZKV_VIDEO_STANDARD
    int width;
    int height;
    int frame_rate;
};
constexpr Standard kStandards[] = {{"PAL", ZKV_STANDARD_PAL, 352, 288, 25},
                                   {"NTSC", ZKV_STANDARD_NTSC, 352, 240, 30}};

bool IsVideo(int type) {
    return type == ZKV_FRAME_TYPE_I || type == ZKV_FRAME_TYPE_P || type == ZKV_FRAME_TYPE_B;
}

// True when a motion block has a cell with motion in it.
bool HasMotion(const std::uint8_t* block) {
    std::uint32_t rows[ZKV_MOTION_ROWS];
    std::memcpy(rows, block, sizeof rows);
    for (std::uint32_t row : rows)
        if (row != 0) return true;
    return false;
}

struct Packet {
    int type;
    std::vector<std::uint8_t> bytes;
};

// Keeps every packet the stream callback hands over, per channel.
class StreamCollector {
  public:
    static int Deliver(int channel, std::uint8_t* packet, int length, int type, void* user) {
        auto* self = static_cast<StreamCollector*>(user);
        std::lock_guard guard(self->lock_);
        if (channel < 0 || channel >= kChannels || !packet || length < 0) {
            ++self->strays_;
            return 0;
        }
        self->packets_[channel].push_back(
            {type, std::vector<std::uint8_t>(packet, packet + length)});
        if (IsVideo(type)) ++self->pictures_[channel];
        if (type == ZKV_FRAME_TYPE_MOTION && length == ZKV_MOTION_BITMAP_SIZE && HasMotion(packet))
            std::memcpy(&self->moving_[channel], packet, sizeof(ZKV_MOTION_BITMAP));
        return 0;
    }

    // True once every channel brought `pictures` video packets; false after kPatience.
    bool WaitForPictures(int pictures) {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard guard(lock_);
                bool all = true;
                for (int n : pictures_) all = all && n >= pictures;
                if (all) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    int Pictures(int channel) {
        std::lock_guard guard(lock_);
        return pictures_[channel];
    }
    // The last motion block with motion in it (all zero before one came).
    ZKV_MOTION_BITMAP Moving(int channel) {
        std::lock_guard guard(lock_);
        return moving_[channel];
    }
    std::vector<Packet> Take(int channel) {
        std::lock_guard guard(lock_);
        return std::move(packets_[channel]);
    }
    int strays() {
        std::lock_guard guard(lock_);
        return strays_;
    }

  private:
    std::mutex lock_;
    std::vector<Packet> packets_[kChannels];
    int pictures_[kChannels] = {};
    ZKV_MOTION_BITMAP moving_[kChannels] = {};
    int strays_ = 0;
};

// What the checks of one channel's stream found, for the checks that need more than one stream.
struct StreamFindings {
    int pictures = 0;
    std::vector<int> key_pictures;           // picture numbers of the key frames
    std::vector<std::uint8_t> last_picture;  // I420
    int motion_blocks = 0;
    bool saw_motion = false;  // a motion block with motion in it
    std::vector<std::int16_t> pcm;
};

ZKV_FRAME_HEADER HeaderOf(const Packet& p) {
    ZKV_FRAME_HEADER h{};
    std::memcpy(&h, p.bytes.data(), sizeof h);
    return h;
}

// The checks every channel's stream must pass, as a player of the stream would make them.
void CheckStream(const std::vector<Packet>& packets, const Standard& standard,
                 StreamFindings* found) {
    ASSERT_GE(packets.size(), 2u);
    ASSERT_EQ(packets[0].type, ZKV_FRAME_TYPE_FILE_HEADER);
    ASSERT_EQ(packets[0].bytes.size(), std::size_t{ZKV_FILE_HEADER_SIZE});
    ZKV_FILE_HEADER head;
    std::memcpy(&head, packets[0].bytes.data(), sizeof head);
    EXPECT_EQ(std::memcmp(head.magic, ZKV_FILE_MAGIC, ZKV_FILE_MAGIC_SIZE), 0);
    EXPECT_EQ(+head.has_video, 1u);
    EXPECT_EQ(+head.has_audio, 1u);
    EXPECT_EQ(+head.info.width, static_cast<std::uint32_t>(standard.width));
    EXPECT_EQ(+head.info.height, static_cast<std::uint32_t>(standard.height));
    EXPECT_EQ(+head.info.compression, ZKV_FOURCC_H264);
    EXPECT_EQ(packets[1].type, ZKV_FRAME_TYPE_I);

    auto decoder = zkv::h264::Decoder::Open();
    ASSERT_NE(decoder, nullptr);
    CG72xDecoder audio;
    bool first = true;
    std::uint64_t last_sequence = 0;
    for (std::size_t i = 1; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        if (p.type == ZKV_FRAME_TYPE_MOTION) {
            ASSERT_EQ(p.bytes.size(), std::size_t{ZKV_MOTION_BITMAP_SIZE}) << i;
            ++found->motion_blocks;
            found->saw_motion = found->saw_motion || HasMotion(p.bytes.data());
            continue;
        }
        ASSERT_GE(p.bytes.size(), std::size_t{ZKV_FRAME_HEADER_SIZE}) << i;
        const ZKV_FRAME_HEADER h = HeaderOf(p);
        ASSERT_EQ(+h.magic, ZKV_FRAME_MAGIC) << i;
        ASSERT_EQ(p.bytes.size(), ZKV_FRAME_HEADER_SIZE + std::size_t{h.payload_length}) << i;
        EXPECT_EQ(+h.frame_type, static_cast<std::uint32_t>(p.type)) << i;
        const std::uint64_t sequence = h.sequence;
        if (!first) {
            EXPECT_EQ(sequence, last_sequence + 1) << i;
        }
        first = false;
        last_sequence = sequence;
        const std::uint8_t* payload = p.bytes.data() + ZKV_FRAME_HEADER_SIZE;
        if (p.type == ZKV_FRAME_TYPE_AUDIO) {
            std::vector<std::uint8_t> out(AdpcmOutputBytes(audio, h.payload_length) + 16);
            std::uint32_t produced = 0;
            ASSERT_EQ(DecodeAudio(&audio, payload, h.payload_length, out.data(),
                                  static_cast<std::uint32_t>(out.size()), &produced),
                      1)
                << i;
            for (std::uint32_t b = 0; b + 1 < produced; b += 2) {
                std::int16_t s;
                std::memcpy(&s, out.data() + b, 2);
                found->pcm.push_back(s);
            }
            continue;
        }
        ASSERT_TRUE(IsVideo(p.type)) << "packet " << i << " of type " << p.type;
        EXPECT_EQ(+h.width, static_cast<std::uint16_t>(standard.width)) << i;
        EXPECT_EQ(+h.height, static_cast<std::uint16_t>(standard.height)) << i;
        if (p.type == ZKV_FRAME_TYPE_I) found->key_pictures.push_back(found->pictures);
        ++found->pictures;
        // Without B pictures every access unit gives its picture at once.
        ASSERT_EQ(decoder->Decode(payload, h.payload_length), zkv::h264::Decoder::Result::kPicture)
            << i;
        ASSERT_EQ(decoder->width(), standard.width);
        ASSERT_EQ(decoder->height(), standard.height);
    }
    found->last_picture.resize(decoder->I420Size());
    ASSERT_TRUE(decoder->CopyI420(found->last_picture.data(), found->last_picture.size()));
}

// Mean luma of the mask's inside in an I420 picture of width 352.
double MaskLuma(const std::vector<std::uint8_t>& i420) {
    double sum = 0;
    for (int y = kMaskY0; y < kMaskY1; ++y)
        for (int x = kMaskX0; x < kMaskX1; ++x) sum += i420[static_cast<std::size_t>(y) * 352 + x];
    return sum / ((kMaskX1 - kMaskX0) * (kMaskY1 - kMaskY0));
}

// Distinct colours among `count` 0x00RRGGBB pixels.
std::size_t Colours(const std::uint32_t* pixels, std::size_t count) {
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < count; ++i) seen.insert(pixels[i] & 0xFFFFFFu);
    return seen.size();
}

std::size_t WindowColours(HWND window) {
    platform::SurfaceLock surface = platform::LockWindowSurface(window);
    if (!surface) return 0;
    std::set<std::uint32_t> seen;
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x) seen.insert(surface.at(x, y) & 0xFFFFFFu);
    return seen.size();
}

std::uint32_t Le32(const std::vector<char>& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The snapshot file as a viewer reads it: a 24-bit bottom-up BMP of the picture's size that
// shows a picture, not one flat colour.
void CheckSnapshotFile(const std::filesystem::path& path, int width, int height) {
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    ASSERT_EQ(bytes.size(), 54 + row * height);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(Le32(bytes, 2), bytes.size());
    EXPECT_EQ(Le32(bytes, 10), 54u);
    EXPECT_EQ(static_cast<int>(Le32(bytes, 18)), width);
    EXPECT_EQ(static_cast<int>(Le32(bytes, 22)), height);
    EXPECT_EQ(Le32(bytes, 28) & 0xFFFFu, 24u);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t at = 54 + static_cast<std::size_t>(y) * row + 3 * x;
            std::uint32_t bgr = 0;
            std::memcpy(&bgr, bytes.data() + at, 3);
            pixels.push_back(bgr);
        }
    EXPECT_GT(Colours(pixels.data(), pixels.size()), 16u);
}

// One line of the OSD: x, y, codes, 0.
std::vector<WORD> OsdLine(int x, int y, std::initializer_list<WORD> codes) {
    std::vector<WORD> line = {static_cast<WORD>(x), static_cast<WORD>(y)};
    line.insert(line.end(), codes);
    line.push_back(0);
    return line;
}

class ApplicationSession : public ::testing::Test {
  protected:
    void SetUp() override {
        cardsim::ResetAll();
        ASSERT_TRUE(cardsim::SetBoardCount(kBoards));
    }
    void TearDown() override {
        ZKV_RegisterStreamDirectReadCallback(nullptr, nullptr);
        ZKV_DeInitDSPs();
        cardsim::ResetAll();
    }

    // One whole session; `standard` decides the picture size and frame rate.
    void RunSession(const Standard& standard);

    testing_support::TempRegistry registry_;
    testing_support::TempDir dir_;
};

void ApplicationSession::RunSession(const Standard& standard) {
    const int w = standard.width, h = standard.height;
    EXPECT_EQ(ZKV_SetDefaultVideoStandard(standard.code), ZKV_OK);
    EXPECT_EQ(ZKV_SetPreviewMode(ZKV_PREVIEW_RAW), ZKV_OK);
    ASSERT_EQ(ZKV_InitDSPs(), kChannels);
    EXPECT_EQ(ZKV_GetBoardCount(), kBoards);
    EXPECT_EQ(ZKV_GetTotalChannels(), kChannels);
    EXPECT_EQ(ZKV_ChannelOpen(kChannels), ZKV_NO_CHANNEL);

    ZKV_CHANNEL_HANDLE channels[kChannels] = {};
    for (int n = 0; n < kChannels; ++n) {
        channels[n] = ZKV_ChannelOpen(static_cast<unsigned>(n));
        ASSERT_NE(channels[n], ZKV_NO_CHANNEL) << n;
        ASSERT_NE(channels[n], nullptr) << n;
    }

    // The preview windows belong to this thread. Should the session end early, their previews
    // are stopped and the windows destroyed all the same.
    struct Previews {
        HWND window_of[kChannels] = {};
        ZKV_CHANNEL_HANDLE* channels;
        ~Previews() {
            for (int n = 0; n < kChannels; ++n) {
                if (!window_of[n]) continue;
                ZKV_StopVideoPreview(channels[n]);
                DestroyWindow(window_of[n]);
            }
        }
    } previews{{}, channels};
    HWND* const window_of = previews.window_of;
    const RECT dest = {0, 0, w, h};
    for (int n = 0; n < kChannels; ++n) {
        if (!PlanOf(n).preview) continue;
        window_of[n] = platform::CreateSurfaceWindow(w, h);
        ASSERT_NE(window_of[n], nullptr);
        EXPECT_EQ(ZKV_StartVideoPreview(channels[n], window_of[n], &dest, 0, 0, 0), ZKV_OK) << n;
    }

    const std::vector<WORD> clock =
        OsdLine(40, 20, {0x9000, '-', 0x9003, '-', 0x9004, ' ', 0x9007, ':', 0x9009, ':', 0x900A});
    for (int n = 0; n < kChannels; ++n) {
        SCOPED_TRACE("channel " + std::to_string(n));
        const ChannelPlan plan = PlanOf(n);
        ZKV_CHANNEL_HANDLE c = channels[n];
        EXPECT_EQ(ZKV_SetIBPMode(c, plan.key_interval, 0, 0, standard.frame_rate), ZKV_OK);
        if (plan.by_rate) {
            EXPECT_EQ(ZKV_SetBitrateControlMode(c, ZKV_BITRATE_BY_RATE), ZKV_OK);
            EXPECT_EQ(ZKV_SetupBitrateControl(c, kPeakKbps, kRateKbps), ZKV_OK);
        } else {
            EXPECT_EQ(ZKV_SetBitrateControlMode(c, ZKV_BITRATE_BY_QUANT), ZKV_OK);
            EXPECT_EQ(ZKV_SetDefaultQuant(c, kQuant[0], kQuant[1], kQuant[2]), ZKV_OK);
        }
        const std::vector<WORD> text =
            OsdLine(40, 440, {'C', 'A', 'M', static_cast<WORD>('0' + n)});
        EXPECT_EQ(ZKV_SetOsd(c, 1), ZKV_OK);
        EXPECT_EQ(ZKV_SetOsdDisplayMode(c, 12, 1, 0, text.data(), clock.data()), ZKV_OK);
        if (plan.masked) {
            EXPECT_EQ(ZKV_SetupMask(c, &kMask, 1), ZKV_OK);
        }
        if (plan.motion) {
            // A missing array sets no regions and is never read.
            EXPECT_EQ(ZKV_SetupMotionDetection(c, nullptr, 1), ZKV_OK);
            EXPECT_EQ(ZKV_SetupMotionDetection(c, &kWholeGrid, 1), ZKV_OK);
            EXPECT_EQ(ZKV_StartMotionDetection(c), ZKV_OK);
        }
    }

    StreamCollector collector;
    struct Registration {
        ~Registration() { ZKV_RegisterStreamDirectReadCallback(nullptr, nullptr); }
    } registration;  // the collector is never called once it is gone
    EXPECT_EQ(ZKV_RegisterStreamDirectReadCallback(&StreamCollector::Deliver, &collector), ZKV_OK);
    for (int n = 0; n < kChannels; ++n) ASSERT_EQ(ZKV_StartVideoCapture(channels[n]), ZKV_OK) << n;

    // The simulated board encodes the loop of each new setting before it shows it and takes it
    // at the next key frame once it is made (a fresh cache encodes all eight here, while a real
    // board's encoder takes new settings at once). A channel has asked for its loop once it has
    // delivered a picture; where each channel's stream stood once every loop was made is where
    // the checks of the key-frame interval begin.
    EXPECT_TRUE(collector.WaitForPictures(1));
    ASSERT_TRUE(cardsim::WaitForEncoder(60000)) << "the simulated encoder did not make its loops";
    int settled[kChannels];
    for (int n = 0; n < kChannels; ++n) settled[n] = collector.Pictures(n);

    // Three seconds of stream on every channel from there.
    EXPECT_TRUE(collector.WaitForPictures(
        *std::max_element(std::begin(settled), std::end(settled)) + 3 * standard.frame_rate));

    for (int n = 0; n < kChannels; ++n) {
        if (!window_of[n]) continue;
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (WindowColours(window_of[n]) <= 16 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        EXPECT_GT(WindowColours(window_of[n]), 16u) << "preview of channel " << n;
    }

    // Statistics: every record the board brought is counted, delivered or not yet.
    for (int n = 0; n < kChannels; ++n) {
        const int seen = collector.Pictures(n);
        ZKV_FRAMES_STATISTICS stats{};
        EXPECT_EQ(ZKV_GetFramesStatistics(channels[n], &stats), ZKV_OK);
        EXPECT_GE(+stats.video_frames, static_cast<std::uint32_t>(seen)) << n;
        EXPECT_GT(+stats.audio_frames, 0u) << n;
        EXPECT_GT(+stats.bits_per_second, 0u) << n;
    }

    // The regions set up are the ones the analysis looks at.
    for (int n = 0; n < kChannels; ++n) {
        if (!PlanOf(n).motion) continue;
        const ZKV_MOTION_BITMAP moving = collector.Moving(n), still{};
        int hits[ZKV_MOTION_MAX_REGIONS] = {};
        EXPECT_EQ(ZKV_MotionAnalyzer(channels[n], &moving, 0, hits), ZKV_OK);
        EXPECT_EQ(hits[0], 1) << n;
        EXPECT_EQ(ZKV_MotionAnalyzer(channels[n], &still, 0, hits), ZKV_OK);
        EXPECT_EQ(hits[0], 0) << n;
    }

    // A snapshot of a previewed channel: the next preview picture, written as a BMP file.
    {
        std::vector<std::uint8_t> picture(static_cast<std::size_t>(w) * h * 2);
        int size = 0;
        // The request waits for the next drawn picture, for a bounded time.
        const int taken = ZKV_GetOriginalImage(channels[0], picture.data(), &size);
        EXPECT_EQ(taken, ZKV_OK) << "no preview picture for the snapshot";
        if (taken == ZKV_OK) {
            EXPECT_EQ(size, w * h * 2);
            const std::filesystem::path file =
                dir_.path() / (std::string("snapshot-") + standard.name + ".bmp");
            EXPECT_EQ(ZKV_SaveYUVToBmpFile(file.string().c_str(), picture.data(), w, h), ZKV_OK);
            CheckSnapshotFile(file, w, h);
        }
    }

    for (int n = 0; n < kChannels; ++n) EXPECT_EQ(ZKV_StopVideoCapture(channels[n]), ZKV_OK) << n;
    for (int n = 0; n < kChannels; ++n) {
        if (!window_of[n]) continue;
        EXPECT_EQ(ZKV_StopVideoPreview(channels[n]), ZKV_OK) << n;
        EXPECT_TRUE(DestroyWindow(window_of[n]));
        EXPECT_FALSE(IsWindow(window_of[n]));
        window_of[n] = nullptr;
    }
    EXPECT_EQ(ZKV_RegisterStreamDirectReadCallback(nullptr, nullptr), ZKV_OK);
    EXPECT_EQ(collector.strays(), 0);

    // What the boards were left with.
    cardsim::BoardSettings settings[kBoards];
    for (int b = 0; b < kBoards; ++b) settings[b] = cardsim::Settings(b);

    for (int n = 0; n < kChannels; ++n) EXPECT_EQ(ZKV_ChannelClose(channels[n]), ZKV_OK) << n;
    EXPECT_EQ(ZKV_DeInitDSPs(), ZKV_OK);
    for (int b = 0; b < kBoards; ++b) EXPECT_FALSE(cardsim::IsOpen(b)) << b;
    // The handles died with the boards.
    EXPECT_EQ(ZKV_ChannelClose(channels[0]), ZKV_ERR_INVALID_HANDLE);

    for (int n = 0; n < kChannels; ++n) {
        SCOPED_TRACE("channel " + std::to_string(n));
        const ChannelPlan plan = PlanOf(n);
        const cardsim::ChannelSettings& board = settings[n / 4].channels[n % 4];
        EXPECT_EQ(board.bitrate_mode, plan.by_rate ? 0u : 2u);
        if (plan.by_rate) {
            EXPECT_EQ(board.bit_rate, static_cast<std::uint32_t>(kRateKbps));
            EXPECT_EQ(board.peak_rate, static_cast<std::uint32_t>(kPeakKbps));
        } else {
            for (int q = 0; q < 3; ++q)
                EXPECT_EQ(board.quant[q], static_cast<std::uint32_t>(kQuant[q]));
        }
        EXPECT_TRUE(board.osd_text_on);
        EXPECT_TRUE(board.osd_clock_on);
        EXPECT_EQ(board.motion_on, plan.motion);

        StreamFindings found;
        CheckStream(collector.Take(n), standard, &found);
        if (HasFatalFailure()) return;
        EXPECT_GE(found.pictures, 3 * standard.frame_rate);

        // From the second key frame after the loops were made on, the interval asked for holds:
        // the board takes new settings at a key frame, and a picture on its way then may still
        // be a key frame of the settings before. (A frame slot that finds no read is never
        // encoded, so it leaves no gap in the pictures.)
        std::vector<int> keys;
        for (int picture : found.key_pictures)
            if (picture >= settled[n]) keys.push_back(picture);
        ASSERT_GE(keys.size(), 4u);
        for (std::size_t k = 2; k < keys.size(); ++k)
            EXPECT_EQ(keys[k] - keys[k - 1], plan.key_interval) << "key frame " << k;

        // The mask hides its rectangle under black; elsewhere the pattern shows.
        const double luma = MaskLuma(found.last_picture);
        if (plan.masked)
            EXPECT_LT(luma, 24.0);
        else
            EXPECT_GT(luma, 40.0);

        const double tone = 500.0 + 250.0 * (n % 4);
        EXPECT_NEAR(testing_support::ToneFrequency(found.pcm), tone, tone * 0.05);

        if (plan.motion) {
            EXPECT_GT(found.motion_blocks, 0);
            EXPECT_TRUE(found.saw_motion);
        } else {
            EXPECT_EQ(found.motion_blocks, 0);
        }
    }
}

// The one handle a session may leave open: the capture engine's delivery thread, which the
// board SDK's first registration with the engine starts and which runs until the capture library
// unloads. Every other handle of a session is closed by its end.
constexpr DWORD kDeliveryThread = 1;

TEST_F(ApplicationSession, TwoWholeSessionsOnTwoBoardsLeaveNothingOpen) {
    const DWORD handles = platform::OpenHandleCount();
    for (const Standard& standard : kStandards) {
        SCOPED_TRACE(standard.name);
        RunSession(standard);
        if (HasFatalFailure()) return;
        EXPECT_EQ(platform::OpenHandleCount(), handles + kDeliveryThread);
    }
}

}  // namespace
