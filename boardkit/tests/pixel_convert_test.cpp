// The pixel converters: known colour values with their clamps, the whole (Y, U, V) cube against
// the formula evaluated directly, byte positions on tiny pictures, refused sizes.
#include "pixel_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace boardkit {
namespace {

struct ColourCase {
    int y, u, v;
    int blue, green, red;
};

TEST(PixelColour, KnownValuesWithTruncationAndClamps) {
    const ColourCase cases[] = {
        {16, 128, 128, 16, 16, 16},  // grey stays grey
        {235, 128, 128, 235, 235, 235},
        {255, 255, 128, 255, 211, 255},  // blue 480.044 clamped; green 211.295 truncated
        {0, 0, 0, 0, 135, 0},            // blue -226.8 and red -179.456 clamped; green 135.459
        {0, 128, 128, 0, 0, 0},
        {255, 128, 128, 255, 255, 255},
        {128, 0, 128, 0, 172, 128},   // blue 128 - 226.816 clamped; green 128 + 44.04864
        {128, 128, 0, 128, 219, 0},   // green 128 + 91.40992; red 128 - 179.456 clamped
        {100, 200, 50, 227, 130, 0},  // blue 227.584; green 100 - 24.77736 + 55.70292
        {100, 50, 200, 0, 75, 200},   // green 100 + 26.84214 - 51.41808 = 75.42406
        {81, 90, 240, 13, 14, 238},   // red 81 + 157.024
    };
    for (const ColourCase& c : cases) {
        const Bgr p = YuvToBgr(c.y, c.u, c.v);
        EXPECT_EQ(p.blue, c.blue) << c.y << "," << c.u << "," << c.v;
        EXPECT_EQ(p.green, c.green) << c.y << "," << c.u << "," << c.v;
        EXPECT_EQ(p.red, c.red) << c.y << "," << c.u << "," << c.v;
    }
}

BYTE Reference(double value) {
    const auto t = static_cast<std::int16_t>(static_cast<int>(value));
    return t > 255 ? 255 : t < 0 ? 0 : static_cast<BYTE>(t);
}

// Every (Y, U, V) through ConvertUYVYToRGB24 against the formula written out: one row per
// (U, V), 128 pairs covering Y 0 to 255.
TEST(PixelColour, WholeCubeMatchesFormulaBitForBit) {
    constexpr int kWidth = 256;
    constexpr int kHeight = 256 * 256;
    std::vector<BYTE> uyvy(static_cast<std::size_t>(kWidth) * kHeight * 2);
    for (int row = 0; row < kHeight; ++row) {
        BYTE* p = &uyvy[static_cast<std::size_t>(row) * kWidth * 2];
        for (int k = 0; k < kWidth / 2; ++k, p += 4) {
            p[0] = static_cast<BYTE>(row >> 8);
            p[1] = static_cast<BYTE>(2 * k);
            p[2] = static_cast<BYTE>(row & 0xFF);
            p[3] = static_cast<BYTE>(2 * k + 1);
        }
    }
    std::vector<BYTE> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    ASSERT_TRUE(ConvertUYVYToRGB24(kWidth, kHeight, rgb.data(), uyvy.data()));
    int mismatches = 0;
    for (int row = 0; row < kHeight; ++row) {
        const int u = (row >> 8) - 128;
        const int v = (row & 0xFF) - 128;
        for (int y = 0; y < 256; ++y) {
            const BYTE* px = &rgb[(static_cast<std::size_t>(row) * kWidth + y) * 3];
            const BYTE blue = Reference(y + 1.772 * u);
            const BYTE green = Reference(y - 0.34413 * u - 0.71414 * v);
            const BYTE red = Reference(y + 1.402 * v);
            if (px[0] != blue || px[1] != green || px[2] != red) {
                if (++mismatches <= 5)
                    ADD_FAILURE() << "Y " << y << " U " << u + 128 << " V " << v + 128;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(PixelConvert, UyvyToRgb24BytePositions) {
    // 2 x 2: row 0 a grey pair 16 / 235; row 1 U 255 with Y 255 and Y 0.
    const BYTE uyvy[] = {128, 16, 128, 235, 255, 255, 128, 0};
    BYTE rgb[13];
    std::fill(std::begin(rgb), std::end(rgb), 0xEE);
    ASSERT_TRUE(ConvertUYVYToRGB24(2, 2, rgb, uyvy));
    // Y 0, U 255: blue 225.044, green -43.7 clamped, red 0.
    const BYTE expected[12] = {16, 16, 16, 235, 235, 235, 255, 211, 255, 225, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(rgb[i], expected[i]) << i;
    EXPECT_EQ(rgb[12], 0xEE) << "wrote past the picture";
}

// I420 with distinct chroma per block shows which U, V and Y samples each output pixel takes.
TEST(PixelConvert, I420ToRgb24TakesEachBlocksChroma) {
    constexpr int w = 4, h = 4;
    std::vector<BYTE> i420(w * h * 3 / 2);
    for (int i = 0; i < w * h; ++i) i420[i] = static_cast<BYTE>(10 * i + 5);
    const BYTE u[4] = {60, 100, 160, 200};
    const BYTE v[4] = {70, 110, 150, 190};
    for (int i = 0; i < 4; ++i) {
        i420[w * h + i] = u[i];
        i420[w * h * 5 / 4 + i] = v[i];
    }
    std::vector<BYTE> rgb(w * h * 3 + 1, 0xEE);
    ASSERT_TRUE(ConvertI420ToRGB24(rgb.data(), w, i420.data(), h));
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            const int block = (row / 2) * (w / 2) + col / 2;
            const Bgr want = YuvToBgr(i420[row * w + col], u[block], v[block]);
            const BYTE* px = &rgb[(row * w + col) * 3];
            EXPECT_EQ(px[0], want.blue) << row << "," << col;
            EXPECT_EQ(px[1], want.green) << row << "," << col;
            EXPECT_EQ(px[2], want.red) << row << "," << col;
        }
    }
    EXPECT_EQ(rgb.back(), 0xEE);
}

TEST(PixelConvert, I420ToUyvyUsesTheChromaRowForBothLines) {
    // 4 x 2: Y 1..8, one chroma row U {50, 60}, V {70, 80}.
    const BYTE i420[12] = {1, 2, 3, 4, 5, 6, 7, 8, 50, 60, 70, 80};
    BYTE uyvy[17];
    std::fill(std::begin(uyvy), std::end(uyvy), 0xEE);
    ASSERT_TRUE(ConvertI420ToUYVY(2, uyvy, i420, 4));
    const BYTE expected[16] = {50, 1, 70, 2, 60, 3, 80, 4, 50, 5, 70, 6, 60, 7, 80, 8};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(uyvy[i], expected[i]) << i;
    EXPECT_EQ(uyvy[16], 0xEE);
}

TEST(PixelConvert, I420ToUyvyChromaRowsOfATallerPicture) {
    // 2 x 4: two chroma rows, each serving two lines.
    const BYTE i420[12] = {1, 2, 3, 4, 5, 6, 7, 8, 50, 60, 70, 80};
    BYTE uyvy[16];
    ASSERT_TRUE(ConvertI420ToUYVY(4, uyvy, i420, 2));
    const BYTE expected[16] = {50, 1, 70, 2, 50, 3, 70, 4, 60, 5, 80, 6, 60, 7, 80, 8};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(uyvy[i], expected[i]) << i;
}

TEST(PixelConvert, WeaveFieldsInterleavesTheHalves) {
    // 2 x 4 two-field picture: lines are 4 bytes; line n filled with n.
    BYTE fields[16];
    for (int line = 0; line < 4; ++line)
        for (int b = 0; b < 4; ++b) fields[line * 4 + b] = static_cast<BYTE>(line * 16 + b);
    BYTE frame[17];
    std::fill(std::begin(frame), std::end(frame), 0xEE);
    ASSERT_TRUE(WeaveFields(2, 4, fields, frame));
    const int source_line[4] = {0, 2, 1, 3};  // frame line -> field line
    for (int line = 0; line < 4; ++line)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(frame[line * 4 + b], source_line[line] * 16 + b) << line << "," << b;
    EXPECT_EQ(frame[16], 0xEE);
}

TEST(PixelConvert, RefusedSizesWriteNothing) {
    struct SizeCase {
        int width, height;
        bool packed_ok;  // UYVY: even width
        bool planar_ok;  // I420 and two-field UYVY: even width and height
    };
    const SizeCase cases[] = {
        {0, 2, false, false},
        {2, 0, false, false},
        {-2, 2, false, false},
        {2, -2, false, false},
        {3, 2, false, false},
        {2, 3, true, false},
        {2, 1, true, false},
        {2, 357913940, true, true},    // RGB24 of 2147483640 bytes: the largest accepted
        {2, 357913942, false, false},  // RGB24 would pass 2^31 - 1 bytes
        {65536, 65536, false, false},  // would overflow 32-bit arithmetic
        {0x7FFFFFFE, 0x7FFFFFFE, false, false},
    };
    std::vector<BYTE> in(64, 7), out(64, 0xEE);
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(UyvyPictureBytes(c.width, c.height) != 0, c.packed_ok);
        EXPECT_EQ(I420PictureBytes(c.width, c.height) != 0, c.planar_ok);
        EXPECT_EQ(FieldsPictureBytes(c.width, c.height) != 0, c.planar_ok);
        // Refused sizes never touch the (too small) buffers.
        if (!c.packed_ok) {
            EXPECT_FALSE(ConvertUYVYToRGB24(c.width, c.height, out.data(), in.data()));
        }
        if (!c.planar_ok) {
            EXPECT_FALSE(ConvertI420ToRGB24(out.data(), c.width, in.data(), c.height));
            EXPECT_FALSE(ConvertI420ToUYVY(c.height, out.data(), in.data(), c.width));
            EXPECT_FALSE(WeaveFields(c.width, c.height, in.data(), out.data()));
        }
    }
    EXPECT_FALSE(ConvertUYVYToRGB24(2, 2, nullptr, in.data()));
    EXPECT_FALSE(ConvertUYVYToRGB24(2, 2, out.data(), nullptr));
    EXPECT_FALSE(ConvertI420ToUYVY(2, nullptr, in.data(), 2));
    for (BYTE b : out) EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(Rgb24PictureBytes(3, 1), 9u);
    EXPECT_EQ(I420PictureBytes(352, 288), 352u * 288 * 3 / 2);
    EXPECT_EQ(UyvyPictureBytes(704, 576), 704u * 576 * 2);
}

}  // namespace
}  // namespace boardkit
