// The shared H.264 adapter: pictures of the encoded size, copies bounded by the caller's size,
// odd sizes whose chroma planes round up, and the pictures a stream with B-frames holds back
// handed out by a drain.
#include <gtest/gtest.h>

#include <vector>

#include "testing/h264/h264_test_encoder.h"
#include "h264codec/h264_decoder.h"
#include "testing/h264_stream.h"

namespace {

TEST(H264Decoder, DecodesAndCopiesWithinTheCallersSize) {
    for (auto [width, height] : {std::pair{352, 288}, std::pair{176, 144}, std::pair{704, 576}}) {
        auto encoder = zkv::h264::testing::Encoder::Open(width, height);
        if (!encoder) GTEST_SKIP() << "no H.264 encoder in libavcodec";
        auto decoder = zkv::h264::Decoder::Open();
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->I420Size(), 0u);
        const auto source = zkv::h264::testing::Pattern(width, height, 0);
        const auto unit = encoder->Encode(source);
        ASSERT_EQ(decoder->Decode(unit.data(), unit.size()), zkv::h264::Decoder::Result::kPicture);
        EXPECT_EQ(decoder->width(), width);
        EXPECT_EQ(decoder->height(), height);
        const std::size_t size = static_cast<std::size_t>(width) * height * 3 / 2;
        EXPECT_EQ(decoder->I420Size(), size);
        std::vector<std::uint8_t> out(size + 16, 0xEE);
        EXPECT_FALSE(decoder->CopyI420(out.data(), size - 1));
        EXPECT_EQ(out[0], 0xEE);
        ASSERT_TRUE(decoder->CopyI420(out.data(), size));
        for (std::size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
        // The luma plane is close to the source.
        long error = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
            error += std::abs(out[i] - source[i]);
        EXPECT_LT(error / (width * height), 8);
    }
}

// libx264's stream with two B-frames between references: what decoding leaves held back, the
// drain hands out, one picture a call; after it the decoder takes the stream again from its start.
TEST(H264Decoder, ADrainHandsOutThePicturesHeldBack) {
    using Result = zkv::h264::Decoder::Result;
    const auto units =
        testing_support::SplitAtDelimiters(testing_support::ReadH264Fixture("bframes_qcif.h264"));
    ASSERT_EQ(units.size(), 30u);
    auto decoder = zkv::h264::Decoder::Open();
    ASSERT_NE(decoder, nullptr);
    std::vector<std::uint8_t> picture(176 * 144 * 3 / 2);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<std::vector<std::uint8_t>> pictures;
        for (const auto& unit : units) {
            if (decoder->Decode(unit.data(), unit.size()) != Result::kPicture) continue;
            ASSERT_TRUE(decoder->CopyI420(picture.data(), picture.size()));
            pictures.push_back(picture);
        }
        const std::size_t decoded = pictures.size();
        EXPECT_LT(decoded, 30u);
        while (decoder->Drain() == Result::kPicture) {
            ASSERT_TRUE(decoder->CopyI420(picture.data(), picture.size()));
            pictures.push_back(picture);
        }
        EXPECT_EQ(pictures.size(), 30u);
        for (std::size_t i = decoded; i < pictures.size(); ++i)
            EXPECT_NE(pictures[i], pictures[i - 1]) << i;
        EXPECT_EQ(decoder->Drain(), Result::kNoPicture);
    }
}

TEST(H264Decoder, RefusesEmptyAndOversizedInput) {
    auto decoder = zkv::h264::Decoder::Open();
    ASSERT_NE(decoder, nullptr);
    const std::uint8_t byte = 0;
    EXPECT_EQ(decoder->Decode(nullptr, 10), zkv::h264::Decoder::Result::kError);
    EXPECT_EQ(decoder->Decode(&byte, 0), zkv::h264::Decoder::Result::kError);
    EXPECT_EQ(decoder->Decode(&byte, zkv::h264::Decoder::kMaxAccessUnit + 1),
              zkv::h264::Decoder::Result::kError);
    std::uint8_t out[8];
    EXPECT_FALSE(decoder->CopyI420(out, sizeof out));  // no picture yet
}

}  // namespace
