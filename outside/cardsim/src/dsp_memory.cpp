// A board's DSP memory as a sparse word map.
#include "dsp_memory.h"

namespace cardsim::detail {

std::uint32_t DspMemory::Read(std::uint32_t address) const {
    auto it = words_.find(address);
    return it == words_.end() ? 0 : it->second;
}

void DspMemory::Write(std::uint32_t address, std::uint32_t value) {
    if (value == 0)
        words_.erase(address);
    else
        words_[address] = value;
}

}  // namespace cardsim::detail
