// A board's DSP memory as a sparse map of 32-bit words: words never written read 0. Not
// thread-safe; its board serialises access.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace cardsim::detail {

class DspMemory {
  public:
    std::uint32_t Read(std::uint32_t address) const;
    void Write(std::uint32_t address, std::uint32_t value);
    void Clear() { words_.clear(); }

  private:
    std::unordered_map<std::uint32_t, std::uint32_t> words_;  // zero words are not kept
};

}  // namespace cardsim::detail
