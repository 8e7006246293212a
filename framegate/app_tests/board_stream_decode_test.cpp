// An application that decodes what the board SDK delivers, through the two shared libraries
// alone: one simulated board captures channel 0 with motion detection on, the stream callback
// keeps every block it is given (the stream header, video, audio and motion blocks), and the
// frame decoder, fed those blocks in 4 KiB chunks, returns every picture exactly as libavcodec
// decodes the video payloads and the audio exactly as one ADPCM decode of the audio payloads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "cardsim/cardsim.h"
#include "g726/g72x_decoder.h"
#include "testing/h264/h264_test_encoder.h"
#include "testing/temp_registry.h"
#include "win32/window.h"
#include "zkv/boardkit.h"
#include "zkv/framegate.h"
#include "zkv/packet_reader.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// One delivered packet: the callback's type and a copy of all its bytes, frame header included.
struct Block {
    int type;
    Bytes bytes;
};

// Keeps channel 0's blocks in delivery order.
class Collector {
  public:
    // The stream callback, where `user` is the Collector passed at registration. It drops other
    // channels, null packets and negative lengths, copies each kept packet under the lock it
    // shares with WaitForPictures and Take, counts only video types as pictures, and always
    // returns 0.
    static int Deliver(int channel, std::uint8_t* packet, int length, int type, void* user) {
        auto* self = static_cast<Collector*>(user);
        if (channel != 0 || !packet || length < 0) return 0;
        std::lock_guard guard(self->lock_);
        self->blocks_.push_back({type, Bytes(packet, packet + length)});
        if (zkv::IsVideoFrameType(static_cast<std::uint32_t>(type))) ++self->pictures_;
        return 0;
    }
    // True once `pictures` video packets came; false after a generous wait.
    bool WaitForPictures(int pictures) {
        // Polls every 20 ms for up to 90 s. The lock is held only while reading the count, so
        // Deliver can keep adding blocks during the sleep.
        const auto end = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard guard(lock_);
                if (pictures_ >= pictures) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Moves the blocks out; the test calls it only after the callback is unregistered, so no
    // delivery races it.
    std::vector<Block> Take() {
        std::lock_guard guard(lock_);
        return std::move(blocks_);
    }

  private:
    std::mutex lock_;
    std::vector<Block> blocks_;
    int pictures_ = 0;
};

class BoardStreamDecode : public ::testing::Test {
  protected:
    void SetUp() override {
        cardsim::ResetAll();
        ASSERT_TRUE(cardsim::SetBoardCount(1));
    }
    // Runs even when an assertion ended the test early, so the callback is cleared and the
    // simulator reset before the next test.
    void TearDown() override {
        ZKV_RegisterStreamDirectReadCallback(nullptr, nullptr);
        ZKV_DeInitDSPs();
        cardsim::ResetAll();
    }
    testing_support::TempRegistry registry_;
};

TEST_F(BoardStreamDecode, FramesEqualTheReferenceDecodeOfTheDeliveredPackets) {
    ASSERT_EQ(ZKV_SetDefaultVideoStandard(ZKV_STANDARD_PAL), ZKV_OK);
    ASSERT_EQ(ZKV_InitDSPs(), ZKV_CHANNELS_PER_BOARD);
    ZKV_CHANNEL_HANDLE channel = ZKV_ChannelOpen(0);
    ASSERT_NE(channel, ZKV_NO_CHANNEL);
    const ZKV_MOTION_REGION whole_grid = {0, 400, 484, -1};
    EXPECT_EQ(ZKV_SetupMotionDetection(channel, &whole_grid, 1), ZKV_OK);
    // With motion detection on, the board delivers motion blocks, which the reference loop counts.
    EXPECT_EQ(ZKV_StartMotionDetection(channel), ZKV_OK);
    Collector collector;
    ASSERT_EQ(ZKV_RegisterStreamDirectReadCallback(&Collector::Deliver, &collector), ZKV_OK);
    ASSERT_EQ(ZKV_StartVideoCapture(channel), ZKV_OK);
    // The wait's result is checked only after capture stops and the board is shut down, so a
    // timeout still leaves nothing running.
    const bool enough = collector.WaitForPictures(40);
    EXPECT_EQ(ZKV_StopVideoCapture(channel), ZKV_OK);
    EXPECT_EQ(ZKV_RegisterStreamDirectReadCallback(nullptr, nullptr), ZKV_OK);
    EXPECT_EQ(ZKV_ChannelClose(channel), ZKV_OK);
    EXPECT_EQ(ZKV_DeInitDSPs(), ZKV_OK);
    ASSERT_TRUE(enough);

    const std::vector<Block> blocks = collector.Take();
    ASSERT_FALSE(blocks.empty());
    // The first block is the stream header, and its bytes alone open the decoder handle further
    // down.
    ASSERT_EQ(blocks[0].type, ZKV_FRAME_TYPE_FILE_HEADER);
    ASSERT_EQ(blocks[0].bytes.size(), static_cast<std::size_t>(ZKV_FILE_HEADER_SIZE));

    // What the decoder must give: libavcodec's pictures and one decode of all the audio.
    auto reference = zkv::h264::testing::ReferenceDecoder::Open();
    ASSERT_NE(reference, nullptr);
    std::vector<Bytes> pictures;
    Bytes adpcm, stream;
    int motion_blocks = 0;
    // Every block after the header goes into `stream`, motion and short ones included; these are
    // the exact bytes the decoder is fed.
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        stream.insert(stream.end(), block.bytes.begin(), block.bytes.end());
        if (block.type == ZKV_FRAME_TYPE_MOTION) ++motion_blocks;
        // A block shorter than a frame header has no payload to decode, though its bytes stay in
        // the stream.
        if (block.bytes.size() < ZKV_FRAME_HEADER_SIZE) continue;
        const Bytes payload(block.bytes.begin() + ZKV_FRAME_HEADER_SIZE, block.bytes.end());
        // A reference picture is kept only for video packets the reference decoder accepts.
        if (zkv::IsVideoFrameType(static_cast<std::uint32_t>(block.type)) &&
            reference->Decode(payload))
            pictures.push_back(reference->picture());
        // Audio payloads are joined so one ADPCM decode covers them all.
        if (block.type == ZKV_FRAME_TYPE_AUDIO)
            adpcm.insert(adpcm.end(), payload.begin(), payload.end());
    }
    EXPECT_GT(motion_blocks, 0);
    ASSERT_GE(pictures.size(), 40u);
    ASSERT_GT(adpcm.size(), 0u);
    CG72xDecoder audio_reference;
    // The output buffer is sized for the whole ADPCM input, then trimmed to the bytes actually
    // produced.
    Bytes pcm_expected(AdpcmOutputBytes(audio_reference, static_cast<std::uint32_t>(adpcm.size())));
    std::uint32_t produced = 0;
    ASSERT_EQ(DecodeAudio(&audio_reference, adpcm.data(), static_cast<std::uint32_t>(adpcm.size()),
                          pcm_expected.data(), static_cast<std::uint32_t>(pcm_expected.size()),
                          &produced),
              1);
    pcm_expected.resize(produced);

    ZKV_STD_HANDLE handle = nullptr;
    // Only the header's bytes are given, so no packets come with it. 1 << 20 asks for a 1 MiB
    // input ring, and a return of 1 means success.
    ASSERT_EQ(ZKV_STD_CreateHandle(blocks[0].bytes.data(), ZKV_FILE_HEADER_SIZE, 1 << 20, &handle),
              1);
    ASSERT_EQ(ZKV_STD_SetSkipAudio(handle, 0), 1);
    std::vector<Bytes> decoded;
    Bytes pcm;
    ZKV_STD_FRAME frame{};
    // Feeds the stream in 4096-byte chunks, the last one shorter: 10000 bytes would go as 4096,
    // 4096 and 1808.
    for (std::size_t at = 0; at < stream.size(); at += 4096) {
        const int n = static_cast<int>(std::min<std::size_t>(4096, stream.size() - at));
        ASSERT_EQ(ZKV_STD_InputData(handle, stream.data() + at, n), 1);
        // Drains every frame the chunk completed. frame.data points into the decoder's own buffer,
        // which the next frame reuses, so each frame is copied at once.
        while (ZKV_STD_GetOneFrame(handle, &frame)) {
            if (frame.kind == ZKV_STD_FRAME_VIDEO) {
                EXPECT_EQ(frame.width, 352u);
                EXPECT_EQ(frame.height, 288u);
                // A 352 x 288 4:2:0 picture has 101376 luma bytes plus half as many chroma bytes,
                // 152064 in all.
                EXPECT_EQ(frame.data_size, 152064u);
                decoded.emplace_back(frame.data, frame.data + frame.data_size);
                // The 30th picture's luma plane is saved as a grey PNG: 0x010101 times a byte
                // repeats it in all three colour channels, so 0x80 becomes 0x808080.
                if (decoded.size() == 30) {
                    std::vector<std::uint32_t> rgb(352 * 288);
                    for (std::size_t p = 0; p < rgb.size(); ++p)
                        rgb[p] = 0x010101u * frame.data[p];  // the luma plane
                    EXPECT_TRUE(
                        platform::SavePixelsPng(rgb.data(), 352, 288, 352,
                                                (std::filesystem::path(ZKV_FRAMEGATE_APP_PNG_DIR) /
                                                 "board_frame30_luma.png")
                                                    .string()));
                }
            } else {
                pcm.insert(pcm.end(), frame.data, frame.data + frame.data_size);
            }
        }
        int error = 0;
        ZKV_STD_GetLastError(handle, &error);
        // After the drain the last error must be no-frame, meaning the loop ended for lack of a
        // whole packet and not on a decode error.
        ASSERT_EQ(error, ZKV_STD_ERR_NO_FRAME);
    }
    EXPECT_EQ(ZKV_STD_DestroyHandle(handle), 1);
    EXPECT_EQ(decoded.size(), pictures.size());
    // Every picture must match the reference byte for byte and in order, and the joined audio
    // frames must equal the single reference decode.
    EXPECT_TRUE(decoded == pictures);
    EXPECT_TRUE(pcm == pcm_expected);
}

}  // namespace
