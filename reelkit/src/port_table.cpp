// The port table, its first initialisation and the display-window subclass bookkeeping.
#include "port_table.h"

#include <new>

#include "notify_window.h"
#include "play_port.h"
#include "win32/kernel.h"

namespace reelkit {

namespace {

// Serialises the table's first initialisation.
std::mutex g_creationLock;

}  // namespace

// Keeps players in a map from port to shared reference, display windows in a map from window to
// port, and, per subclassed window, a count of ports together with the window's earlier procedure,
// all under m_lock. GetPlayPort initialises the table once, checking before and after taking
// g_creationLock, which also starts the notification window, and then creates players on demand.
// Players are removed or released outside the lock. Only the first port on a window installs
// DisplayWndProc, and only the last one to leave restores the earlier procedure.
CPortTable g_portTable;

CPortTable::~CPortTable() {
    // Players are closed before the notification window ends.
    ReleaseAll();
    StopNotifyWindow();
}

bool CPortTable::Init() {
    if (!StartNotifyWindow()) return false;
    {
        std::lock_guard lock(m_lock);
        // Each initialisation starts with no window bindings, for example after ReleaseAll.
        m_windows.clear();
    }
    m_bInitialised = true;
    return true;
}

PlayerPtr CPortTable::GetOrCreate(int port) {
    if (!IsValidPort(port)) return nullptr;
    std::lock_guard lock(m_lock);
    // operator[] inserts an empty entry; on allocation failure it is erased again.
    PlayerPtr& entry = m_players[port];
    if (!entry) {
        try {
            entry = std::make_shared<CPlayPort>(port);
        } catch (const std::bad_alloc&) {
            m_players.erase(port);
            return nullptr;
        }
    }
    return entry;
}

PlayerPtr CPortTable::Find(int port) {
    if (!IsValidPort(port)) return nullptr;
    std::lock_guard lock(m_lock);
    const auto it = m_players.find(port);
    return it == m_players.end() ? nullptr : it->second;
}

std::vector<PlayerPtr> CPortTable::Players() {
    std::vector<PlayerPtr> players;
    std::lock_guard lock(m_lock);
    for (const auto& [port, player] : m_players)
        if (player) players.push_back(player);
    return players;
}

void CPortTable::Remove(int port, const CPlayPort* player) {
    // Declared before the guard, so a last reference is destroyed after m_lock is released.
    PlayerPtr removed;  // let go of after the lock
    std::lock_guard lock(m_lock);
    const auto it = m_players.find(port);
    // Only the entry that still holds this player is emptied, so a newer player on the port stays.
    // The key remains with an empty reference, which GetOrCreate refills and Players skips.
    if (it != m_players.end() && it->second.get() == player) removed = std::move(it->second);
}

void CPortTable::ReleaseAll() {
    // Each CloseFile removes its own entry; the swap below takes what is left, and those players
    // are destroyed outside the lock.
    for (const PlayerPtr& player : Players()) player->CloseFile();
    std::map<int, PlayerPtr> players;
    {
        std::lock_guard lock(m_lock);
        players.swap(m_players);
        m_windows.clear();
    }
    m_bInitialised = false;
}

int CPortTable::FindPortByWindow(HWND window) {
    std::lock_guard lock(m_lock);
    const auto it = m_windows.find(window);
    return it == m_windows.end() ? kNoPort : it->second;
}

void CPortTable::BindWindow(HWND window, int port) {
    std::lock_guard lock(m_lock);
    m_windows[window] = port;
}

void CPortTable::UnbindWindow(HWND window, int port) {
    std::lock_guard lock(m_lock);
    const auto it = m_windows.find(window);
    if (it != m_windows.end() && it->second == port) m_windows.erase(it);
}

bool CPortTable::Subclass(HWND window) {
    if (!IsWindow(window)) return false;
    std::lock_guard lock(m_lock);
    Subclassed& entry = m_subclassed[window];
    // Counts ports per window. A second port on a window only raises the count, to 2 for example.
    if (entry.ports++ > 0) return true;
    const auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    // If DisplayWndProc is already installed, the recorded earlier procedure is kept.
    if (current != &DisplayWndProc) {
        entry.original = current;
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DisplayWndProc));
    }
    return true;
}

void CPortTable::Unsubclass(HWND window) {
    std::lock_guard lock(m_lock);
    const auto it = m_subclassed.find(window);
    if (it == m_subclassed.end() || it->second.ports == 0) return;
    // Only the last port to leave restores the earlier procedure.
    if (--it->second.ports > 0) return;
    // A dead window is simply forgotten.
    if (!IsWindow(window)) {
        m_subclassed.erase(it);
        return;
    }
    const auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    // The entry stays at count 0 with its earlier procedure, so OriginalProcedure still answers.
    if (current != &DisplayWndProc) return;  // subclassed again on top: keep chaining
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(it->second.original));
    m_subclassed.erase(it);
}

WNDPROC CPortTable::OriginalProcedure(HWND window) {
    std::lock_guard lock(m_lock);
    const auto it = m_subclassed.find(window);
    return it == m_subclassed.end() ? nullptr : it->second.original;
}

int CPortTable::SubclassCount(HWND window) {
    std::lock_guard lock(m_lock);
    const auto it = m_subclassed.find(window);
    return it == m_subclassed.end() ? 0 : it->second.ports;
}

PlayerPtr GetPlayPort(int port) {
    if (!IsValidPort(port)) return nullptr;
    // Checked again under g_creationLock, so only one thread initialises the table.
    if (!g_portTable.IsInitialised()) {
        std::lock_guard lock(g_creationLock);
        if (!g_portTable.IsInitialised()) {
            if (!g_portTable.Init()) return nullptr;
            Sleep(10);
        }
    }
    return g_portTable.GetOrCreate(port);
}

}  // namespace reelkit
