// The decoder library through its exports: real H.264 from libavcodec's encoder decoded into the
// caller's buffer; other sizes, garbage, bad handles and pointers refused without writing.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "testing/h264/h264_test_encoder.h"
#include "vidunit/vidunit.h"

namespace {

using zkv::h264::testing::Encoder;
using zkv::h264::testing::Pattern;

constexpr int W = 352, H = 288;
constexpr int kPictureSize = W * H * 3 / 2;
constexpr BYTE kGuard = 0xA5;

double Psnr(const BYTE* a, const std::vector<std::uint8_t>& b) {
    double error = 0;
    for (std::size_t i = 0; i < b.size(); ++i) error += (a[i] - b[i]) * (a[i] - b[i]);
    error /= static_cast<double>(b.size());
    return error == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / error);
}

struct Stream {
    std::vector<std::vector<std::uint8_t>> units;
    std::vector<std::vector<std::uint8_t>> pictures;
};

Stream EncodeStream(int width, int height, int frames) {
    Stream stream;
    auto encoder = Encoder::Open(width, height, 5);
    if (!encoder) return stream;
    for (int n = 0; n < frames; ++n) {
        stream.pictures.push_back(Pattern(width, height, n));
        stream.units.push_back(encoder->Encode(stream.pictures.back()));
    }
    return stream;
}

class Vidunit : public ::testing::Test {
  protected:
    void SetUp() override {
        stream_ = EncodeStream(W, H, 8);
        if (stream_.units.empty()) GTEST_SKIP() << "no H.264 encoder in libavcodec";
        decoder_ = OpenDecoder();
        ASSERT_NE(decoder_, nullptr);
        // The channel's buffer is W x H x 2; only the first W x H x 3 / 2 bytes may change.
        buffer_.assign(static_cast<std::size_t>(W) * H * 2, kGuard);
        picture_ = buffer_.data();
    }
    void TearDown() override { CloseDecoder(decoder_); }

    bool TailUntouched() const {
        for (std::size_t i = kPictureSize; i < buffer_.size(); ++i)
            if (buffer_[i] != kGuard) return false;
        return true;
    }
    bool AllUntouched() const {
        for (BYTE b : buffer_)
            if (b != kGuard) return false;
        return true;
    }

    Stream stream_;
    HANDLE decoder_ = nullptr;
    std::vector<BYTE> buffer_;
    BYTE* picture_ = nullptr;
};

TEST_F(Vidunit, DecodesEveryAccessUnitIntoTheCallersBuffer) {
    for (std::size_t n = 0; n < stream_.units.size(); ++n) {
        const auto& unit = stream_.units[n];
        ASSERT_FALSE(unit.empty());
        BYTE* const before = picture_;
        ASSERT_NE(
            Decode(decoder_, unit.data(), static_cast<int>(unit.size()), &picture_, kPictureSize),
            0)
            << "frame " << n;
        EXPECT_EQ(picture_, before);  // the pointer is the caller's
        EXPECT_GT(Psnr(buffer_.data(), stream_.pictures[n]), 30.0) << "frame " << n;
        EXPECT_TRUE(TailUntouched());
    }
}

TEST_F(Vidunit, PictureOfAnotherSizeIsRefused) {
    const auto& key = stream_.units[0];
    // The channel expects 176 x 144: the 352 x 288 picture does not fit and is not written.
    EXPECT_EQ(
        Decode(decoder_, key.data(), static_cast<int>(key.size()), &picture_, 176 * 144 * 3 / 2),
        0);
    EXPECT_TRUE(AllUntouched());
    // Larger than the picture is refused too: the size says which picture the channel wants.
    EXPECT_EQ(Decode(decoder_, stream_.units[1].data(), static_cast<int>(stream_.units[1].size()),
                     &picture_, kPictureSize + 2),
              0);
    EXPECT_TRUE(AllUntouched());
    // The stream goes on decoding at the right size.
    EXPECT_NE(Decode(decoder_, stream_.units[2].data(), static_cast<int>(stream_.units[2].size()),
                     &picture_, kPictureSize),
              0);
    EXPECT_GT(Psnr(buffer_.data(), stream_.pictures[2]), 30.0);
}

TEST_F(Vidunit, GarbageAndBadArgumentsAreRefused) {
    std::mt19937 random(7);
    std::vector<BYTE> garbage(5000);
    for (int round = 0; round < 20; ++round) {
        for (BYTE& b : garbage) b = static_cast<BYTE>(random());
        if (round % 2) {  // a start code and a slice header type in front of the noise
            garbage[0] = garbage[1] = garbage[2] = 0;
            garbage[3] = 1;
            garbage[4] = static_cast<BYTE>(round % 4 == 1 ? 0x65 : 0x67);
        }
        Decode(decoder_, garbage.data(), static_cast<int>(garbage.size()), &picture_, kPictureSize);
        EXPECT_TRUE(TailUntouched());
    }
    const auto& key = stream_.units[0];
    const int length = static_cast<int>(key.size());
    EXPECT_EQ(Decode(nullptr, key.data(), length, &picture_, kPictureSize), 0);
    EXPECT_EQ(Decode(reinterpret_cast<HANDLE>(0x1234), key.data(), length, &picture_, kPictureSize),
              0);
    EXPECT_EQ(Decode(decoder_, nullptr, length, &picture_, kPictureSize), 0);
    EXPECT_EQ(Decode(decoder_, key.data(), 0, &picture_, kPictureSize), 0);
    EXPECT_EQ(Decode(decoder_, key.data(), -5, &picture_, kPictureSize), 0);
    BYTE* none = nullptr;
    Decode(decoder_, key.data(), length, &none, kPictureSize);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Decode(decoder_, key.data(), length, nullptr, kPictureSize), 0);

    // After the noise a key frame decodes again.
    EXPECT_NE(Decode(decoder_, key.data(), length, &picture_, kPictureSize), 0);
    EXPECT_GT(Psnr(buffer_.data(), stream_.pictures[0]), 30.0);

    // A closed handle is refused and closing it again is harmless.
    HANDLE other = OpenDecoder();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, decoder_);
    CloseDecoder(other);
    EXPECT_EQ(Decode(other, key.data(), length, &picture_, kPictureSize), 0);
    CloseDecoder(other);
    CloseDecoder(nullptr);
}

// Several channels decode on their own threads while another channel is opened and closed.
TEST_F(Vidunit, ChannelsDecodeInParallel) {
    std::vector<std::thread> threads;
    std::vector<int> decoded(3, 0);
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            HANDLE mine = OpenDecoder();
            std::vector<BYTE> buffer(kPictureSize);
            BYTE* picture = buffer.data();
            for (const auto& unit : stream_.units)
                decoded[t] += Decode(mine, unit.data(), static_cast<int>(unit.size()), &picture,
                                     kPictureSize) != 0;
            CloseDecoder(mine);
        });
    for (auto& thread : threads) thread.join();
    for (int count : decoded) EXPECT_EQ(count, static_cast<int>(stream_.units.size()));
}

}  // namespace
