// The decoder library over arbitrary bytes: the first byte chooses how the input is cut into
// access units; every picture must fit the channel's buffer, which is checked for overruns. Each
// input gets a decoder of its own, so that inputs stay independent and every one of them ends
// with nothing left allocated.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_harness.h"
#include "vidunit/vidunit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zkv::fuzz::SizeWithin(size, 2)) return 0;
    zkv::fuzz::Input input(data, size);
    HANDLE decoder = OpenDecoder();
    if (!decoder) return 0;
    constexpr int kPictureSize = 352 * 288 * 3 / 2;
    std::vector<BYTE> buffer(352 * 288 * 2);
    BYTE* picture = buffer.data();
    // 1 to 4 access units, each a copy of exactly its bytes.
    const std::size_t pieces = 1 + input.Byte() % 4;
    zkv::fuzz::ForEachPiece(input.rest_view(), pieces, [&](const zkv::fuzz::Bytes& unit) {
        Decode(decoder, unit.data(), static_cast<int>(unit.size()), &picture, kPictureSize);
        zkv::fuzz::Check(picture == buffer.data(), "the picture moved out of the channel's buffer");
    });
    CloseDecoder(decoder);
    return 0;
}
