// Key access units as the decoder filter finds them: in streams made by libavcodec at test time,
// and in hand-cut NAL headers where a bound or a start code is the point.
#include <gtest/gtest.h>

#include <vector>

#include "access_unit.h"
#include "testing/h264/h264_test_encoder.h"

namespace {

using h264filter::IsKeyAccessUnit;

TEST(AccessUnit, KeyUnitsOfAnEncodedStreamAreItsKeyFrames) {
    auto encoder = zkv::h264::testing::Encoder::Open(176, 144, 5);
    ASSERT_TRUE(encoder);
    for (int n = 0; n < 12; ++n) {
        bool key = false;
        const std::vector<std::uint8_t> unit =
            encoder->Encode(zkv::h264::testing::Pattern(176, 144, n), &key);
        ASSERT_FALSE(unit.empty());
        EXPECT_EQ(IsKeyAccessUnit(unit.data(), unit.size()), key) << "picture " << n;
        EXPECT_EQ(key, n % 5 == 0);
    }
}

TEST(AccessUnit, StartCodesAndHeadersAreReadWithinTheBytes) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool key;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"IDR slice, three-byte start code", {0, 0, 1, 0x65, 0x88}, true},
        {"IDR slice, four-byte start code", {0, 0, 0, 1, 0x65, 0x88}, true},
        {"a start code at the very end", {0x12, 0, 0, 1}, false},
        {"non-IDR P slice", {0, 0, 1, 0x41, 0x9A}, false},
        // first_mb_in_slice 0 ('1'), slice_type 7 ('0001000'): an I slice.
        {"I slice without parameters", {0, 0, 1, 0x41, 0x88, 0x00}, false},
        {"I slice behind a sequence parameter set",
         {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x41, 0x88, 0x00},
         true},
        {"I slice cut short", {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x41, 0x80}, false},
        {"parameters only", {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE}, false},
        {"no start code", {0x65, 0x88, 0x84}, false},
    };
    for (const Case& c : cases) {
        // An exact copy, so that a read past the bytes is caught.
        std::vector<std::uint8_t> copy(c.bytes);
        EXPECT_EQ(IsKeyAccessUnit(copy.empty() ? nullptr : copy.data(), copy.size()), c.key)
            << c.what;
    }
}

}  // namespace
