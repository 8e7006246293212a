// fuzz-libs: cardsim_media_internals
// Arbitrary bytes as a loop file of the simulated card's encoder: the reader must stay inside the
// file, and a loop it accepts must have every unit inside its bytes. The harness puts the file's
// magic and identity in place (without them every file is refused at once); the fuzzer's bytes
// give the counts, the unit table and the loop's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "loop_file.h"

namespace {

cardsim::media::VideoLoopParams Params() {
    cardsim::media::VideoLoopParams p;
    p.pattern.width = 176;
    p.pattern.height = 144;
    p.pattern.loop_frames = 4;
    p.gop = 2;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const cardsim::media::VideoLoopParams params = Params();
    // The file of an empty loop: the magic, the format, the identity's length, zero counts and
    // the identity.
    static const std::vector<std::uint8_t> empty =
        cardsim::media::LoopFileBytes(params, cardsim::media::VideoLoop{});
    constexpr std::size_t kCounts = 16, kCountsAt = 16, kIdentityAt = 32;
    std::vector<std::uint8_t> file(empty.begin(), empty.begin() + kCountsAt);
    const std::size_t counts = size < kCounts ? size : kCounts;
    file.insert(file.end(), data, data + counts);
    file.resize(kIdentityAt, 0);
    file.insert(file.end(), empty.begin() + kIdentityAt, empty.end());
    file.insert(file.end(), data + counts, data + size);

    const auto loop = cardsim::media::ParseLoopFile(file, params);
    if (!loop) return 0;
    for (const auto& unit : loop->units)
        if (unit.offset > loop->bytes.size() || unit.size > loop->bytes.size() - unit.offset)
            std::abort();
    return 0;
}
