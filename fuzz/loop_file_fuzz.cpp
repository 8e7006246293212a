// Arbitrary bytes as a loop file of the simulated card's encoder: the reader must stay inside the
// file, and a loop it accepts must have every unit inside its bytes. The harness puts the file's
// magic and identity in place (without them every file is refused at once); the fuzzer's bytes
// give the counts, the unit table and the loop's bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_harness.h"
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
    if (!zkv::fuzz::SizeWithin(size, 0)) return 0;
    static const cardsim::media::VideoLoopParams params = Params();
    // The file of an empty loop: the magic, the format, the identity's length, zero counts and
    // the identity.
    static const std::vector<std::uint8_t> empty =
        cardsim::media::LoopFileBytes(params, cardsim::media::VideoLoop{});
    constexpr std::size_t kCounts = 16, kCountsAt = 16, kIdentityAt = 32;
    zkv::fuzz::Input input(data, size);
    std::vector<std::uint8_t> file(empty.begin(), empty.begin() + kCountsAt);
    const zkv::fuzz::Bytes counts = input.Take(kCounts);
    file.insert(file.end(), counts.begin(), counts.end());
    file.resize(kIdentityAt, 0);
    file.insert(file.end(), empty.begin() + kIdentityAt, empty.end());
    const std::span<const std::uint8_t> rest = input.rest_view();
    file.insert(file.end(), rest.begin(), rest.end());

    const auto loop = cardsim::media::ParseLoopFile(file, params);
    if (!loop) return 0;
    for (const auto& unit : loop->units)
        zkv::fuzz::Check(
            unit.offset <= loop->bytes.size() && unit.size <= loop->bytes.size() - unit.offset,
            "a unit outside the loop's bytes");
    return 0;
}
