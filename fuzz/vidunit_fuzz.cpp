// The decoder library over arbitrary bytes: the first byte chooses how the input is cut into
// access units; every picture must fit the channel's buffer, which is checked for overruns. Each
// input gets a decoder of its own, so that inputs stay independent and every one of them ends
// with nothing left allocated.
// fuzz-libs: zkv::vidunit
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vidunit/vidunit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    HANDLE decoder = OpenDecoder();
    if (!decoder) return 0;
    constexpr int kPictureSize = 352 * 288 * 3 / 2;
    std::vector<BYTE> buffer(352 * 288 * 2);
    BYTE* picture = buffer.data();
    const std::size_t pieces = 1 + data[0] % 4;
    const std::size_t step = (size - 1 + pieces - 1) / pieces;
    for (std::size_t offset = 1; offset < size; offset += step) {
        const std::size_t length = std::min(step, size - offset);
        // A copy of exactly the piece, so that a read past it is caught.
        std::vector<BYTE> unit(data + offset, data + offset + length);
        Decode(decoder, unit.data(), static_cast<int>(unit.size()), &picture, kPictureSize);
        if (picture != buffer.data()) __builtin_trap();
    }
    CloseDecoder(decoder);
    return 0;
}
