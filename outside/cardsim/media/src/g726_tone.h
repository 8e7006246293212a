// The channel's sound: a sine tone encoded once as 24 kbit/s G.726, one second long (3000 bytes)
// so that it repeats seamlessly. Pure functions, any thread.
#ifndef CARDSIM_MEDIA_G726_TONE_H
#define CARDSIM_MEDIA_G726_TONE_H

#include <cstdint>
#include <span>
#include <vector>

namespace cardsim::media {

// Tone of a pattern: 500 Hz for pattern 0, 250 Hz higher for each further one, eight in all.
int ToneFrequency(int pattern_id);

// Packs 3-bit codes, eight to three bytes, least significant bit first: code j of a group is bits
// 3j to 3j + 2 of the group's 24-bit little-endian number. The code count must be a multiple of 8.
std::vector<uint8_t> PackG726Codes(std::span<const uint8_t> codes);

// One second of the tone of frequency_hz (an integer, so the second holds whole periods),
// encoded with the encoder settled by a second of the same tone before it. Empty on failure.
std::vector<uint8_t> EncodeToneSecond(int frequency_hz);

}  // namespace cardsim::media

#endif  // CARDSIM_MEDIA_G726_TONE_H
