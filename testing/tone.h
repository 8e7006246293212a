// Measures of decoded test sound: the simulated card's channels carry steady tones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// The frequency of a tone in 8 kHz PCM, from its zero crossings after the first 100 ms (while the
// ADPCM decoder settles); 0 when less than a second follows them.
inline double ToneFrequency(const std::vector<std::int16_t>& pcm) {
    const std::size_t start = 800;
    if (pcm.size() < start + 8000) return 0;
    int crossings = 0;
    for (std::size_t i = start + 1; i < pcm.size(); ++i)
        if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
    return crossings / 2.0 / (static_cast<double>(pcm.size() - start - 1) / 8000.0);
}

}  // namespace testing_support
