// The ADPCM decoder over arbitrary bytes, cut into calls of arbitrary sizes and capacities.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_harness.h"
#include "g726/g72x_decoder.h"

using zkv::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zkv::fuzz::SizeWithin(size, 0)) return 0;
    zkv::fuzz::Input input(data, size);
    CG72xDecoder decoder;
    std::vector<std::uint8_t> out;
    // Each step: a control byte (the call's length, whether its capacity is short, whether the
    // carry is cleared after it), then the call's bytes.
    zkv::fuzz::ForEachStep(input, 1, SIZE_MAX, [&](zkv::fuzz::Input& in) {
        const std::uint8_t control = in.Byte();
        const zkv::fuzz::Bytes piece = in.Take(control % 64);
        const auto n = static_cast<std::uint32_t>(piece.size());
        const std::uint32_t needed = AdpcmOutputBytes(decoder, n);
        const std::uint32_t capacity = (control & 0x80) && needed ? needed - 1 : needed;
        out.assign(capacity + 1, 0xEE);
        std::uint32_t written = 0;
        // An empty call still passes a valid pointer.
        const std::uint8_t* bytes = n ? piece.data() : data;
        const int ok = DecodeAudio(&decoder, bytes, n, out.data(), capacity, &written);
        Check(!ok || written == needed, "bytes written");
        Check(out[capacity] == 0xEE, "wrote past the capacity");
        if (control & 0x40) AdpcmClearCarry(&decoder);
    });
    return 0;
}
