// The per-port callback tables.
#include "callback_tables.h"

#include <array>
#include <atomic>
#include <mutex>

#include "port_table.h"

namespace reelkit {

namespace {

// The lock covers only this table: each entry is two words, and a reader must never pair one
// call's function with another call's user value. The display and stored tables hold one atomic
// per port and need no lock.
std::mutex g_fileRefLock;  // keeps each function and user value a pair
std::array<FileRefEntry, kMaxPorts> g_fileRef;
// Value-initialised, so each port reads nullptr here and 0 in g_stored until a setter writes to
// it.
std::array<std::atomic<DisplayCallback>, kMaxPorts> g_display{};
// Indexed by table first, then by port: g_stored[static_cast<std::size_t>(StoredTable::kAudio)][3]
// holds port 3's audio value.
std::array<std::array<std::atomic<std::uintptr_t>, kMaxPorts>,
           static_cast<std::size_t>(StoredTable::kCount)>
    g_stored{};

}  // namespace

bool SetFileRefCallback(int port, FileRefCallback fn, void* user) {
    if (!IsValidPort(port)) return false;
    std::lock_guard lock(g_fileRefLock);
    g_fileRef[port] = {fn, user};
    return true;
}

FileRefEntry GetFileRefCallback(int port) {
    if (!IsValidPort(port)) return {};
    std::lock_guard lock(g_fileRefLock);
    return g_fileRef[port];
}

bool SetDisplayCallback(int port, DisplayCallback fn) {
    if (!IsValidPort(port)) return false;
    g_display[port] = fn;
    return true;
}

DisplayCallback GetDisplayCallback(int port) {
    return IsValidPort(port) ? g_display[port].load() : nullptr;
}

bool StoreCallback(StoredTable table, int port, std::uintptr_t value) {
    const auto index = static_cast<std::size_t>(table);
    // The index check also refuses kCount itself and any integer cast into StoredTable from
    // outside its range.
    if (!IsValidPort(port) || index >= g_stored.size()) return false;
    g_stored[index][port] = value;
    return true;
}

std::uintptr_t StoredCallback(StoredTable table, int port) {
    const auto index = static_cast<std::size_t>(table);
    if (!IsValidPort(port) || index >= g_stored.size()) return 0;
    return g_stored[index][port];
}

}  // namespace reelkit
