// The outside decoder library: instance ids from a table, parameter sets found and kept between
// calls, decoding only after the buffers are allocated, pictures equal to the shared adapter's
// own decode, and copies that never pass the caller's capacity.
#include "moxdecode/moxdecode.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "testing/h264/h264_test_encoder.h"
#include "h264codec/h264_decoder.h"
#include "testing/h264_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zkv::h264::testing::Encoder;
using zkv::h264::testing::Pattern;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kPicture = kWidth * kHeight * 3 / 2;

std::vector<Bytes> EncodeUnits(int count, int key_interval = 5) {
    auto encoder = Encoder::Open(kWidth, kHeight, key_interval);
    std::vector<Bytes> units;
    if (!encoder) return units;
    for (int i = 0; i < count; ++i) units.push_back(encoder->Encode(Pattern(kWidth, kHeight, i)));
    return units;
}

// An instance ready to decode, released at the end of the scope.
struct Instance {
    Instance() {
        moxCreate(&id);
        moxAllocBufDirectX(id);
    }
    ~Instance() { moxDestroy(id); }
    int id = 0;
};

// Decodes `units` the caller's way (the parameter sets found first, then the rest of each
// payload), each picture copied within its capacity, and compares them with the shared adapter's
// pictures of `whole` (the same units as the adapter takes them). `check` sees each unit with the
// length of its parameter sets.
void DecodeTheCallersWay(const std::vector<Bytes>& units, const std::vector<Bytes>& whole,
                         int picture_size,
                         const std::function<void(std::size_t, const Bytes&, int)>& check) {
    Instance mox;
    auto reference = zkv::h264::Decoder::Open();
    ASSERT_NE(reference, nullptr);
    for (std::size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& unit = units[i];
        const int n = static_cast<int>(unit.size());
        const int sets = moxDecodeSPSDirectX(mox.id, unit.data(), n, nullptr, nullptr);
        ASSERT_GE(sets, 0);
        check(i, unit, sets);
        ASSERT_EQ(moxDecodeOneFrameDirectX(mox.id, unit.data() + sets, n - sets, 0, 10, 0), 1);
        Bytes picture(static_cast<std::size_t>(picture_size) + 8, 0xEE);
        ASSERT_EQ(moxGetVideoDirectX(mox.id, picture.data(), MOX_FORMAT_I420, picture_size),
                  picture_size);
        for (int k = picture_size; k < picture_size + 8; ++k) ASSERT_EQ(picture[k], 0xEE);
        picture.resize(static_cast<std::size_t>(picture_size));

        ASSERT_EQ(reference->Decode(whole[i].data(), whole[i].size()),
                  zkv::h264::Decoder::Result::kPicture);
        Bytes expected(static_cast<std::size_t>(picture_size));
        ASSERT_TRUE(reference->CopyI420(expected.data(), expected.size()));
        EXPECT_EQ(picture, expected);
    }
}

TEST(MoxDecode, InstancesAreDistinctIdsNeverReused) {
    const int before = moxInstanceCount();
    int a = 0, b = 0;
    ASSERT_EQ(moxCreate(&a), 1);
    ASSERT_EQ(moxCreate(&b), 1);
    EXPECT_GT(a, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(moxInstanceCount(), before + 2);
    EXPECT_EQ(moxDestroy(a), 1);
    EXPECT_EQ(moxDestroy(a), 0);
    int c = 0;
    ASSERT_EQ(moxCreate(&c), 1);
    EXPECT_NE(c, a);
    moxDestroy(b);
    moxDestroy(c);
    EXPECT_EQ(moxInstanceCount(), before);
    EXPECT_EQ(moxCreate(nullptr), 0);
}

TEST(MoxDecode, UnknownInstancesAreRefused) {
    const auto units = EncodeUnits(1);
    if (units.empty()) GTEST_SKIP() << "no H.264 encoder";
    const Bytes& unit = units[0];
    std::uint8_t picture[16];
    for (int id : {0, -1, 0x7FFFFFF0}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(
            moxDecodeSPSDirectX(id, unit.data(), static_cast<int>(unit.size()), nullptr, nullptr),
            -1);
        EXPECT_EQ(moxAllocBufDirectX(id), 0);
        EXPECT_EQ(
            moxDecodeOneFrameDirectX(id, unit.data(), static_cast<int>(unit.size()), 0, 10, 0), -1);
        EXPECT_EQ(moxGetVideoDirectX(id, picture, MOX_FORMAT_I420, sizeof picture), 0);
        EXPECT_EQ(moxDestroy(id), 0);
    }
}

TEST(MoxDecode, FindsTheParameterSetsAtTheStart) {
    const auto units = EncodeUnits(2);
    if (units.empty()) GTEST_SKIP() << "no H.264 encoder";
    Instance mox;
    int profile = -1, level = -1;
    const Bytes& key = units[0];
    const int sets =
        moxDecodeSPSDirectX(mox.id, key.data(), static_cast<int>(key.size()), &profile, &level);
    ASSERT_GT(sets, 0);
    // What follows the parameter sets is another NAL unit, not one of them.
    ASSERT_LT(static_cast<std::size_t>(sets) + 4, key.size());
    const std::size_t code = key[sets + 2] == 1 ? 3 : 4;
    const int type = key[sets + code] & 0x1F;
    EXPECT_TRUE(type != 7 && type != 8) << type;
    EXPECT_GT(profile, 0);
    EXPECT_GT(level, 0);

    const Bytes& p = units[1];
    EXPECT_EQ(moxDecodeSPSDirectX(mox.id, p.data(), static_cast<int>(p.size()), nullptr, nullptr),
              0);
    EXPECT_EQ(moxDecodeSPSDirectX(mox.id, nullptr, 10, nullptr, nullptr), -1);
    EXPECT_EQ(moxDecodeSPSDirectX(mox.id, key.data(), 0, nullptr, nullptr), -1);
    // A sequence parameter set cut short after its NAL header is malformed.
    const Bytes cut = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE};
    EXPECT_EQ(
        moxDecodeSPSDirectX(mox.id, cut.data(), static_cast<int>(cut.size()), nullptr, nullptr),
        -1);
}

TEST(MoxDecode, DecodesOnlyAfterTheBuffersAreAllocated) {
    const auto units = EncodeUnits(1);
    if (units.empty()) GTEST_SKIP() << "no H.264 encoder";
    int id = 0;
    ASSERT_EQ(moxCreate(&id), 1);
    const Bytes& key = units[0];
    EXPECT_EQ(moxDecodeOneFrameDirectX(id, key.data(), static_cast<int>(key.size()), 0, 10, 0), -1);
    ASSERT_EQ(moxAllocBufDirectX(id), 1);
    EXPECT_EQ(moxDecodeOneFrameDirectX(id, key.data(), static_cast<int>(key.size()), 0, 10, 0), 1);
    moxDestroy(id);
}

// The caller's way: parameter sets first, then the rest of each payload; the pictures equal the
// shared adapter's decode of the whole access units.
TEST(MoxDecode, PicturesEqualTheAdaptersDecode) {
    const auto units = EncodeUnits(12);
    if (units.empty()) GTEST_SKIP() << "no H.264 encoder";
    DecodeTheCallersWay(units, units, kPicture, [](std::size_t i, const Bytes&, int sets) {
        EXPECT_EQ(sets > 0, i % 5 == 0);  // every key frame brings its parameter sets
    });
}

// libx264's stream with a delimiter (and SEI) in front of its parameter sets: the sets are found
// behind them, only they are kept, and the caller's way decodes every picture as the adapter
// decodes the units without their delimiters.
TEST(MoxDecode, ParameterSetsBehindDelimitersAndSeiAreFound) {
    using testing_support::HasNalType;
    const auto units =
        testing_support::SplitAtDelimiters(testing_support::ReadH264Fixture("aud_cif.h264"));
    ASSERT_EQ(units.size(), 60u);
    std::vector<Bytes> plain;
    for (const Bytes& unit : units)
        plain.push_back(testing_support::WithoutNalType(unit, testing_support::kNalDelimiter));
    DecodeTheCallersWay(units, plain, 352 * 288 * 3 / 2,
                        [](std::size_t, const Bytes& unit, int sets) {
                            const bool key = HasNalType(unit, testing_support::kNalIdrSlice);
                            EXPECT_EQ(sets > 0, key);
                            // Behind the sets no parameter set is left over.
                            const Bytes rest(unit.begin() + sets, unit.end());
                            EXPECT_FALSE(HasNalType(rest, 7));
                            EXPECT_FALSE(HasNalType(rest, 8));
                        });
    Instance mox;
    int profile = -1;
    ASSERT_GT(moxDecodeSPSDirectX(mox.id, units[0].data(), static_cast<int>(units[0].size()),
                                  &profile, nullptr),
              0);
    EXPECT_EQ(profile, 100);  // libx264's High profile
    // Delimiters, SEI and filler alone hold no parameter sets.
    const Bytes lone = {0,    0,    0,    1, 0x09, 0x10, 0,    0,    1,    0x06, 0x05,
                        0x01, 0xAA, 0x80, 0, 0,    1,    0x0C, 0xFF, 0xFF, 0x80};
    EXPECT_EQ(
        moxDecodeSPSDirectX(mox.id, lone.data(), static_cast<int>(lone.size()), nullptr, nullptr),
        0);
}

TEST(MoxDecode, KeepsTheParameterSetsForAKeyFrameWithoutThem) {
    const auto units = EncodeUnits(1);
    if (units.empty()) GTEST_SKIP() << "no H.264 encoder";
    const Bytes& key = units[0];
    const int n = static_cast<int>(key.size());
    Instance mox;
    const int sets = moxDecodeSPSDirectX(mox.id, key.data(), n, nullptr, nullptr);
    ASSERT_GT(sets, 0);
    // A payload of parameter sets alone yields no picture; the key frame behind it does.
    EXPECT_EQ(moxDecodeOneFrameDirectX(mox.id, key.data() + sets, 0, 0, 10, 0), 0);
    EXPECT_EQ(moxDecodeOneFrameDirectX(mox.id, key.data() + sets, n - sets, 0, 10, 0), 1);
}

TEST(MoxDecode, CopiesOnlyIntoAnExactCapacity) {
    const auto units = EncodeUnits(1);
    if (units.empty()) GTEST_SKIP() << "no H.264 encoder";
    Instance mox;
    Bytes picture(kPicture * 2, 0xEE);
    EXPECT_EQ(moxGetVideoDirectX(mox.id, picture.data(), MOX_FORMAT_I420, kPicture), 0);  // none
    const Bytes& key = units[0];
    ASSERT_EQ(moxDecodeOneFrameDirectX(mox.id, key.data(), static_cast<int>(key.size()), 0, 10, 0),
              1);
    for (int capacity : {kPicture - 1, kPicture + 1, kPicture * 2, 0, -5}) {
        SCOPED_TRACE(capacity);
        EXPECT_EQ(moxGetVideoDirectX(mox.id, picture.data(), MOX_FORMAT_I420, capacity), 0);
        EXPECT_EQ(picture[0], 0xEE);
    }
    EXPECT_EQ(moxGetVideoDirectX(mox.id, picture.data(), 16, kPicture), 0);
    EXPECT_EQ(moxGetVideoDirectX(mox.id, nullptr, MOX_FORMAT_I420, kPicture), 0);
    EXPECT_EQ(moxGetVideoDirectX(mox.id, picture.data(), MOX_FORMAT_I420, kPicture), kPicture);
}

TEST(MoxDecode, DamagedDataIsAnErrorOrNoPicture) {
    const auto units = EncodeUnits(2);
    if (units.empty()) GTEST_SKIP() << "no H.264 encoder";
    Instance mox;
    EXPECT_EQ(moxDecodeOneFrameDirectX(mox.id, nullptr, 10, 0, 10, 0), -1);
    EXPECT_EQ(moxDecodeOneFrameDirectX(mox.id, units[0].data(), -1, 0, 10, 0), -1);
    Bytes noise(5000);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37);
    const int answer =
        moxDecodeOneFrameDirectX(mox.id, noise.data(), static_cast<int>(noise.size()), 0, 10, 0);
    EXPECT_LE(answer, 0);
    // The instance still decodes a good stream afterwards.
    EXPECT_EQ(moxDecodeOneFrameDirectX(mox.id, units[0].data(), static_cast<int>(units[0].size()),
                                       0, 10, 0),
              1);
}

}  // namespace
