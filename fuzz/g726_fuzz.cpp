// The ADPCM decoder over arbitrary bytes, cut into calls of arbitrary sizes and capacities.
// fuzz-libs: zkv_g726
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "g726/g72x_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CG72xDecoder decoder;
    std::vector<std::uint8_t> out;
    std::size_t at = 0;
    while (at < size) {
        // The first byte of each step chooses the call's length and whether its capacity is short.
        const std::uint8_t control = data[at++];
        const std::size_t n = control % 64 < size - at ? control % 64 : size - at;
        const std::uint32_t needed = AdpcmOutputBytes(decoder, static_cast<std::uint32_t>(n));
        const std::uint32_t capacity = (control & 0x80) && needed ? needed - 1 : needed;
        out.assign(capacity + 1, 0xEE);
        std::uint32_t written = 0;
        const std::uint8_t* input = n ? data + at : data;
        const int ok = DecodeAudio(&decoder, input, static_cast<std::uint32_t>(n), out.data(),
                                   capacity, &written);
        if (ok && written != needed) std::abort();
        if (out[capacity] != 0xEE) std::abort();  // wrote past the capacity
        if (control & 0x40) AdpcmClearCarry(&decoder);
        at += n;
    }
    return 0;
}
