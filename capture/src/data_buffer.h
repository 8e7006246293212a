// CDataBuffer: the 32 KiB PCM ring between the live-audio player's writer thread (Write) and its
// notify thread (Read). Every call takes the ring's lock, so any thread may call any method.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "win32/types.h"

namespace capture {

class CDataBuffer {
  public:
    static constexpr std::uint32_t kSize = 32768;

    // Copies up to `length` bytes in; `*taken` is how many fitted. S_OK, or E_INVALIDARG for a
    // null `data`, a zero length or a null `taken`. A disabled ring takes nothing and answers S_OK.
    HRESULT Write(std::uint32_t length, const void* data, std::uint32_t* taken);
    // Copies up to `length` buffered bytes out; `*given` (when not null) is how many. S_OK, or
    // E_INVALIDARG for a null destination or a zero length.
    HRESULT Read(std::uint32_t length, void* destination, std::uint32_t* given);
    // Disables the ring and empties it; later writes and reads move nothing.
    void DisableAndClear();
    std::uint32_t Fill() const;

  private:
    mutable std::mutex lock_;
    bool enabled_ = true;
    std::array<std::uint8_t, kSize> storage_{};
    std::uint32_t fill_ = 0;
    std::uint32_t read_position_ = 0;
    std::uint32_t write_position_ = 0;
};

}  // namespace capture
