// The table of device memory mapped into the process: 32-bit user addresses, one 16 MiB slot
// each, resolved to the memory they stand for.
#include "win32/mapped_memory.h"

#include <map>
#include <mutex>

namespace platform {

namespace {

constexpr DWORD kSlotShift = 24;  // 16 MiB per mapping
constexpr DWORD kFirstSlot = 0x10;
constexpr DWORD kLastSlot = 0xEF;
constexpr std::size_t kMaxSize = std::size_t{1} << kSlotShift;

struct MappingTable {
    std::mutex lock;
    std::map<DWORD, MappedView> views;  // by user address
};
MappingTable& Mappings() {
    static auto* table = new MappingTable;
    return *table;
}

}  // namespace

DWORD MapIntoProcess(std::shared_ptr<BYTE> memory, std::size_t size) {
    if (!memory || size == 0 || size > kMaxSize) return 0;
    std::lock_guard lock(Mappings().lock);
    for (DWORD slot = kFirstSlot; slot <= kLastSlot; ++slot) {
        const DWORD address = slot << kSlotShift;
        if (Mappings().views.count(address)) continue;
        Mappings().views[address] = MappedView{std::move(memory), size};
        return address;
    }
    return 0;
}

void UnmapFromProcess(DWORD address) {
    MappedView gone;  // released outside the lock
    std::lock_guard lock(Mappings().lock);
    auto it = Mappings().views.find(address);
    if (it == Mappings().views.end()) return;
    gone = std::move(it->second);
    Mappings().views.erase(it);
}

std::optional<MappedView> ResolveMappedAddress(DWORD address) {
    std::lock_guard lock(Mappings().lock);
    auto it = Mappings().views.find(address);
    if (it == Mappings().views.end()) return std::nullopt;
    return it->second;
}

}  // namespace platform
