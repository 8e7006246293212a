// The PCM ring: wrap-around, full and empty, argument checks and the disabled state.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "data_buffer.h"

namespace {

using capture::CDataBuffer;

TEST(AudioDataBuffer, KeepsOrderAcrossTheWrap) {
    auto ring = std::make_unique<CDataBuffer>();
    std::vector<std::uint8_t> in(20000), out(20000);
    std::uint8_t next = 0;
    std::uint8_t expect = 0;
    // Writes and reads of uneven sizes go round the ring several times.
    for (int round = 0; round < 12; ++round) {
        for (auto& b : in) b = next++;
        std::uint32_t taken = 0, given = 0;
        ASSERT_EQ(ring->Write(static_cast<std::uint32_t>(in.size()), in.data(), &taken), S_OK);
        ASSERT_EQ(taken, in.size());
        ASSERT_EQ(ring->Read(static_cast<std::uint32_t>(out.size()), out.data(), &given), S_OK);
        ASSERT_EQ(given, out.size());
        for (auto b : out) ASSERT_EQ(b, expect++);
    }
}

TEST(AudioDataBuffer, FullAndEmpty) {
    auto ring = std::make_unique<CDataBuffer>();
    std::vector<std::uint8_t> big(40000, 7);
    std::uint32_t taken = 0, given = 99;
    ASSERT_EQ(ring->Write(40000, big.data(), &taken), S_OK);
    EXPECT_EQ(taken, CDataBuffer::kSize);  // a full ring is told from an empty one by its fill
    ASSERT_EQ(ring->Write(10, big.data(), &taken), S_OK);
    EXPECT_EQ(taken, 0u);
    std::vector<std::uint8_t> out(40000);
    ASSERT_EQ(ring->Read(40000, out.data(), &given), S_OK);
    EXPECT_EQ(given, CDataBuffer::kSize);
    ASSERT_EQ(ring->Read(10, out.data(), &given), S_OK);
    EXPECT_EQ(given, 0u);
    ASSERT_EQ(ring->Read(10, out.data(), nullptr), S_OK);  // the count pointer may be null
}

TEST(AudioDataBuffer, RefusesBadArgumentsAndIgnoresWhenDisabled) {
    CDataBuffer ring;
    std::uint8_t b[4] = {1, 2, 3, 4};
    std::uint32_t n = 5;
    EXPECT_EQ(ring.Write(4, nullptr, &n), E_INVALIDARG);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ring.Write(0, b, &n), E_INVALIDARG);
    EXPECT_EQ(ring.Write(4, b, nullptr), E_INVALIDARG);
    EXPECT_EQ(ring.Read(4, nullptr, &n), E_INVALIDARG);
    EXPECT_EQ(ring.Read(0, b, &n), E_INVALIDARG);
    ASSERT_EQ(ring.Write(4, b, &n), S_OK);
    ring.DisableAndClear();
    EXPECT_EQ(ring.Fill(), 0u);
    EXPECT_EQ(ring.Write(4, b, &n), S_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ring.Read(4, b, &n), S_OK);
    EXPECT_EQ(n, 0u);
}

}  // namespace
