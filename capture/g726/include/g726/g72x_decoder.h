// CG72xDecoder: turns the card's 24 kbit/s ADPCM (3-bit codes packed least significant bit
// first, eight codes per three bytes) into 16-bit linear PCM, 8000 samples per second. One
// decoder per audio stream; it keeps its adaptive state and up to two carried bytes from call to
// call, so consecutive calls must carry consecutive bytes of one stream. Not thread-safe: each
// decoder is used by one thread at a time.
#pragma once

#include <cstdint>

// Reads 3-bit codes least significant bit first.
struct AdpcmBitReader {
    std::int32_t bits = 0;                // bits held in `buffer`
    const std::uint8_t* input = nullptr;  // next byte to take
    std::int32_t bytes_left = 0;
    std::uint16_t buffer = 0;
};

// The decoder's adaptive state with its initial values.
struct AdpcmState {
    std::int32_t yl = 34816;  // locked scale factor
    std::int16_t yu = 544;    // unlocked scale factor
    std::int16_t dms = 0;     // short-term average of F(I)
    std::int16_t dml = 0;     // long-term average of F(I)
    std::int16_t ap = 0;      // speed control
    std::int16_t a[2] = {0, 0};
    std::int16_t b[6] = {0, 0, 0, 0, 0, 0};
    std::int16_t pk[2] = {0, 0};
    std::int16_t dq[6] = {32, 32, 32, 32, 32, 32};  // 4-bit exponent, 6-bit mantissa; 32 is +0
    std::int16_t sr[2] = {32, 32};
    std::uint8_t td = 0;  // tone detected
};

class CG72xDecoder {
  public:
    AdpcmBitReader reader;
    AdpcmState state;
    std::uint8_t carry[2] = {0, 0};  // bytes that did not complete a group of three
    std::uint32_t carry_count = 0;
};

// PCM bytes that `input_length` new bytes yield on this decoder (carry included).
std::uint32_t AdpcmOutputBytes(const CG72xDecoder& decoder, std::uint32_t input_length);

// Decodes the carried bytes followed by `input` as far as whole groups of three reach and carries
// the rest. Writes (carry + input_length) / 3 * 16 bytes to `output` (zeroed first) and that count
// to `*output_bytes` (when not null). Returns 1; returns 0 and changes nothing when `input` or
// `output` is null or when `output_capacity` is smaller than the bytes it would write.
int DecodeAudio(CG72xDecoder* decoder, const std::uint8_t* input, std::uint32_t input_length,
                std::uint8_t* output, std::uint32_t output_capacity, std::uint32_t* output_bytes);

// Decodes n / 3 * 8 samples from n bytes; 0 on success, 1 without decoding when a pointer is null,
// n is 0 or n is not a multiple of 3.
int AdpcmDecodeBlock(const std::uint8_t* bytes, std::uint32_t n, CG72xDecoder* decoder,
                     std::int16_t* samples);

// The next code of the reader; 0 once the input is exhausted.
std::uint8_t AdpcmReadCode(AdpcmBitReader* reader);

// Decodes one 3-bit code into one sample and adapts the state.
std::int16_t AdpcmDecodeCode(AdpcmState* state, std::uint8_t code);

// Number of the powers of two 1 .. 16384 that do not exceed `magnitude` (0 to 15).
int AdpcmLog2Search(int magnitude);

// Back to the initial state: adaptive state, bit reader and carry.
void AdpcmResetState(CG72xDecoder* decoder);

// Drops the carried bytes only; the adaptive state stays (a stream gap at a byte boundary).
void AdpcmClearCarry(CG72xDecoder* decoder);
