// The tone through spandsp's G.726 encoder, one code per byte, packed here.
#include "g726_tone.h"

#include <cmath>
#include <numbers>

#include <spandsp.h>

namespace cardsim::media {

int ToneFrequency(int pattern_id) {
    return 500 + 250 * (((pattern_id % 8) + 8) % 8);
}

std::vector<uint8_t> PackG726Codes(std::span<const uint8_t> codes) {
    std::vector<uint8_t> out;
    out.reserve(codes.size() / 8 * 3);
    for (size_t i = 0; i + 8 <= codes.size(); i += 8) {
        uint32_t group = 0;
        for (int j = 0; j < 8; ++j) group |= static_cast<uint32_t>(codes[i + j] & 7) << (3 * j);
        out.push_back(static_cast<uint8_t>(group));
        out.push_back(static_cast<uint8_t>(group >> 8));
        out.push_back(static_cast<uint8_t>(group >> 16));
    }
    return out;
}

std::vector<uint8_t> EncodeToneSecond(int frequency_hz) {
    constexpr int kRate = 8000;
    std::vector<int16_t> pcm(2 * kRate);
    for (size_t n = 0; n < pcm.size(); ++n) {
        const double phase = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(n) / kRate;
        pcm[n] = static_cast<int16_t>(std::lround(8000.0 * std::sin(phase)));
    }
    g726_state_t* state = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
    if (state == nullptr) return {};
    std::vector<uint8_t> codes(pcm.size());
    const int n = g726_encode(state, codes.data(), pcm.data(), static_cast<int>(pcm.size()));
    g726_free(state);
    if (n != static_cast<int>(pcm.size())) return {};
    // The second second: the encoder's state there is the state it ends in, so the loop joins.
    return PackG726Codes(std::span<const uint8_t>(codes).subspan(kRate));
}

}  // namespace cardsim::media
