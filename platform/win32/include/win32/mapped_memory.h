// Device memory mapped into the process. A driver maps a block of memory and hands the process
// a 32-bit user address for it (driver records carry 32-bit addresses); the process resolves
// that address here to reach the memory. An address is never cast to a pointer.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "win32/types.h"

namespace platform {

struct MappedView {
    std::shared_ptr<BYTE> memory;  // keeps the memory alive while the view is held
    std::size_t size = 0;
    BYTE* data() const { return memory.get(); }
};

// Driver side: maps `size` bytes (at most 16 MiB) and gives their user address, never 0; 0 when
// no address is free.
DWORD MapIntoProcess(std::shared_ptr<BYTE> memory, std::size_t size);
void UnmapFromProcess(DWORD address);

// The mapping whose user address is exactly `address`, or nothing.
std::optional<MappedView> ResolveMappedAddress(DWORD address);

}  // namespace platform
