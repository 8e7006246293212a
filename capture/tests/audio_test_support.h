// Helpers of the live-audio tests: reference decodes and matching of what was played.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "g726/g72x_decoder.h"
#include "win32/types.h"

namespace audio_test {

using Bytes = std::vector<BYTE>;
using Samples = std::vector<std::int16_t>;

// Decodes `adpcm` in the player's 300-byte steps.
inline Samples DecodeInSteps(CG72xDecoder& decoder, const Bytes& adpcm) {
    Samples out;
    std::vector<std::uint8_t> pcm(1600);
    for (std::size_t at = 0; at + 300 <= adpcm.size(); at += 300) {
        std::uint32_t written = 0;
        EXPECT_EQ(DecodeAudio(&decoder, adpcm.data() + at, 300, pcm.data(), 1600, &written), 1);
        const std::size_t old = out.size();
        out.resize(old + written / 2);
        std::memcpy(out.data() + old, pcm.data(), written);
    }
    return out;
}

inline Samples AsSamples(const std::vector<std::uint8_t>& bytes) {
    Samples s(bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Walks the played sound: every sample is either the next expected one or silence (0). Answers how
// many expected samples were found, or -1 at a sample that is neither.
inline long MatchInOrder(const Samples& played, const Samples& expected) {
    std::size_t j = 0;
    for (std::int16_t s : played) {
        if (j < expected.size() && s == expected[j])
            ++j;
        else if (s != 0)
            return -1;
    }
    return static_cast<long>(j);
}

}  // namespace audio_test
