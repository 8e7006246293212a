// The channel's run-time settings as the simulated board's stream shows them: the byte rate
// follows the bit rate, key frames come at the new interval, a privacy mask covers its part of
// the decoded picture. The test reads the board's device itself (overlapped 256 KiB reads, as the
// board's reader does), walks each block with bounds checks and decodes with the H.264 decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "cardsim/cardsim.h"
#include "channel_config.h"
#include "board_sdk.h"
#include "device_manager.h"
#include "h264codec/h264_decoder.h"
#include "testing/temp_registry.h"
#include "testing/virtual_clock.h"
#include "win32/windows.h"

namespace {

using boardkit::CChannel;
using boardkit::CDeviceManager;

constexpr DWORD kReadSize = 256 * 1024;
constexpr std::uint64_t kFrameMs = 40;  // PAL, 25 frames a second

std::uint32_t U32(const BYTE* p, std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

struct Frame {
    bool present = false;
    std::uint32_t number = 0;
    bool key = false;
    std::vector<BYTE> video;
};

// Board channel 0's record of a read block; every length and offset is checked first.
Frame ChannelZero(const std::vector<BYTE>& bytes, DWORD size) {
    Frame frame;
    if (size > bytes.size() || size < ZKV_READ_BLOCK_RECORDS_OFFSET) {
        ADD_FAILURE() << "block of " << size << " bytes";
        return frame;
    }
    const BYTE* p = bytes.data();
    std::size_t at = ZKV_READ_BLOCK_RECORDS_OFFSET;
    for (int i = 0; i < 4; ++i) {
        if (at + ZKV_RECORD_FIXED_SIZE > size) {
            ADD_FAILURE() << "record " << i << " runs past the block";
            return frame;
        }
        const BYTE* r = p + at;
        const bool has_video = r[ZKV_RECORD_VIDEO_PRESENT_OFFSET] == 1;
        const bool has_audio = r[ZKV_RECORD_AUDIO_PRESENT_OFFSET] == 1;
        const std::size_t length =
            has_video || has_audio ? U32(r, ZKV_RECORD_LENGTH_OFFSET) : ZKV_RECORD_FIXED_SIZE;
        if (length < ZKV_RECORD_FIXED_SIZE || length > size - at) {
            ADD_FAILURE() << "record " << i << " of " << length << " bytes does not fit";
            return frame;
        }
        if (U32(r, ZKV_RECORD_BOARD_CHANNEL_OFFSET) == 0 && has_video) {
            const std::uint32_t video_offset = U32(r, 32), video_length = U32(r, 20);
            if (video_offset > length || video_length > length - video_offset) {
                ADD_FAILURE() << "video of " << video_length << " bytes at " << video_offset;
                return frame;
            }
            frame.present = true;
            frame.number = U32(r, 8);
            frame.key = r[12] == 0;
            frame.video.assign(r + video_offset, r + video_offset + video_length);
        }
        at += length;
    }
    return frame;
}

class SettingsStream : public ::testing::Test {
  protected:
    void SetUp() override {
        cardsim::ResetAll();
        ASSERT_TRUE(cardsim::SetBoardCount(1));
        boardkit::ProcessSdk().SetPalStandard(1);
        board_ = std::make_unique<CDeviceManager>();
        const std::u16string path = cardsim::DevicePath(0);
        board_->m_hDevice = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(board_->m_hDevice, INVALID_HANDLE_VALUE);
        cardsim::SetRunning(0);
        // Only board channel 0 streams, video and audio.
        for (int k = 1; k < 4; ++k) board_->m_StreamType[k] = 0;
        ASSERT_EQ(boardkit::ConfigureChannels(*board_), S_OK);
        event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override {
        if (board_ && board_->m_hDevice != INVALID_HANDLE_VALUE) CloseHandle(board_->m_hDevice);
        board_.reset();
        if (event_) CloseHandle(event_);
        boardkit::ProcessSdk().SetPalStandard(0);
        cardsim::ResetAll();
    }
    CChannel& Channel() { return board_->m_Channels[0]; }

    // One read, the clock moved by a frame once it is pending and the board's encoder has made
    // the loops it was asked for (the clock stands still while it works); waits in real time
    // (the manual clock does not move by itself).
    Frame Next() {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_;
        const BOOL done =
            ReadFile(board_->m_hDevice, buffer_.data(), kReadSize, nullptr, &overlapped_);
        EXPECT_TRUE(done || GetLastError() == ERROR_IO_PENDING);
        if (started_) {
            EXPECT_TRUE(cardsim::WaitForEncoder(60000)) << "the encoder did not make its loops";
            clock_.Advance(kFrameMs);
        }
        started_ = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < end) {
            ended = WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
            if (!ended) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(ended) << "the read did not end";
        DWORD bytes = 0;
        if (!ended || !GetOverlappedResult(board_->m_hDevice, &overlapped_, &bytes, FALSE))
            return {};
        Frame f = ChannelZero(buffer_, bytes);
        if (f.present && decoder_) {
            const auto result = decoder_->Decode(f.video.data(), f.video.size());
            EXPECT_NE(result, zkv::h264::Decoder::Result::kError);
            picture_ready_ = result == zkv::h264::Decoder::Result::kPicture;
        }
        return f;
    }
    // Reads past the frame in progress up to the next key frame and returns it.
    Frame NextKeyFrame() {
        for (int n = 0; n < 200; ++n) {
            Frame f = Next();
            if (f.present && f.key && n > 0) return f;
        }
        ADD_FAILURE() << "no key frame";
        return {};
    }

    testing_support::TempRegistry registry_;
    testing_support::VirtualClockScope clock_{platform::VirtualClock::Mode::kManual};
    std::unique_ptr<CDeviceManager> board_;
    HANDLE event_ = nullptr;
    OVERLAPPED overlapped_{};
    std::vector<BYTE> buffer_ = std::vector<BYTE>(kReadSize);
    bool started_ = false;
    std::unique_ptr<zkv::h264::Decoder> decoder_;
    bool picture_ready_ = false;
};

TEST_F(SettingsStream, ByteRateFollowsTheBitRate) {
    ASSERT_EQ(Channel().SetBitrateControlMode(0), S_OK);
    ASSERT_EQ(Channel().SetupBitrateControl(256, 256), S_OK);
    auto bytes_of = [&](int frames) {
        std::size_t bytes = NextKeyFrame().video.size();
        for (int n = 1; n < frames; ++n) bytes += Next().video.size();
        return bytes;
    };
    const std::size_t low = bytes_of(50);
    ASSERT_EQ(Channel().SetupBitrateControl(2048, 2048), S_OK);
    const std::size_t high = bytes_of(50);
    // Two seconds at 256 and 2048 kbit/s: 64000 and 512000 bytes.
    EXPECT_GT(low, 64000u / 3);
    EXPECT_LT(low, 64000u * 3);
    EXPECT_GT(high, low * 3);
}

TEST_F(SettingsStream, KeyFramesComeAtTheNewInterval) {
    struct Case {
        int interval, b_frames;
    };
    for (const Case c : {Case{10, 0}, Case{30, 2}}) {
        SCOPED_TRACE(c.interval);
        ASSERT_EQ(Channel().SetIBPMode(c.interval, c.b_frames, 0, 25), S_OK);
        NextKeyFrame();  // the old group runs out
        const std::uint32_t first = NextKeyFrame().number;
        int keys = 1;
        for (int n = 0; n < 3 * c.interval; ++n) {
            const Frame f = Next();
            if (!f.present || !f.key) continue;
            EXPECT_EQ((f.number - first) % static_cast<std::uint32_t>(c.interval), 0u) << f.number;
            keys++;
        }
        EXPECT_EQ(keys, 4);
    }
}

TEST_F(SettingsStream, AMaskCoversItsPartOfTheDecodedPicture) {
    decoder_ = zkv::h264::Decoder::Open();
    ASSERT_NE(decoder_, nullptr);
    std::vector<BYTE> picture;
    // Mean luma of the area (x0, y0)-(x1, y1) of the last picture.
    auto mean = [&](int x0, int y0, int x1, int y1) {
        picture.resize(decoder_->I420Size());
        EXPECT_TRUE(decoder_->CopyI420(picture.data(), picture.size()));
        const int width = decoder_->width();
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) sum += picture[static_cast<std::size_t>(y) * width + x];
        return sum / ((x1 - x0) * (y1 - y0));
    };
    Next();
    ASSERT_TRUE(picture_ready_);
    ASSERT_EQ(decoder_->width(), 352);
    ASSERT_EQ(decoder_->height(), 288);
    const double open = mean(16, 16, 160, 104);

    // The top-left quarter of the DSP's 704 x 576 picture: 176 x 120 lines of CIF after the
    // alignment to (0, 1)-(352, 241).
    const RECT mask = {0, 0, 350, 240};
    ASSERT_EQ(Channel().SetupMask(&mask, 1), S_OK);
    NextKeyFrame();
    ASSERT_TRUE(picture_ready_);
    const double masked = mean(16, 16, 160, 104);
    const double outside = mean(200, 150, 340, 280);
    EXPECT_LT(masked, 24.0);
    EXPECT_GT(open, 40.0);
    EXPECT_GT(outside, 40.0);

    ASSERT_EQ(Channel().StopMask(), S_OK);
    NextKeyFrame();
    ASSERT_TRUE(picture_ready_);
    EXPECT_GT(mean(16, 16, 160, 104), 40.0);
}

}  // namespace
