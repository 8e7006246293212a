// CPortTable g_portTable: the playback ports' players by port number, the display windows bound
// to ports, and the display windows the library has subclassed (each once, with its own
// procedure and the number of ports bound to it). GetPlayPort brings the table up on first use
// (the notification window, notify_window.h) and hands out the port's player, creating it.
//
// Players are shared: a lookup hands out a reference of the caller's own, so a player stays
// alive while a thread that found it (the notification thread, a display window's thread, the
// display-callback thread, an application thread) still uses it, even after the port was
// closed. The table lock is held only for the map operations, never across a player's work, a
// window procedure or an application callback. Every call is safe from any thread.
//
// Each port also has a call lock, which every port export holds from its look-up of the player
// to its end: the calls on one port run one after another whatever threads make them, so a close
// never takes the player or its graph out from under another call, and no open builds beside
// another. It is never held across an application callback or a wait for another thread of the
// port; a call made from within another on the same thread (a window procedure run by a message
// box of a failed build) goes through.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/types.h"
#include "win32/window.h"
#include "zkv/reelkit.h"

namespace reelkit {

class CPlayPort;
using PlayerPtr = std::shared_ptr<CPlayPort>;

inline constexpr int kMaxPorts = ZKV_PLAY_MAX_PORTS;
// FindPortByWindow's answer for a window bound to no port.
inline constexpr int kNoPort = 255;

inline bool IsValidPort(int port) {
    return port >= 0 && port < kMaxPorts;
}

class CPortTable {
  public:
    CPortTable() = default;
    // ReleaseAll, then the notification thread is ended.
    ~CPortTable();
    CPortTable(const CPortTable&) = delete;
    CPortTable& operator=(const CPortTable&) = delete;

    bool IsInitialised() const { return m_bInitialised.load(); }
    // Starts the notification window if it does not exist yet and waits for it (bounded);
    // false, the table left uninitialised, when it did not come up.
    bool Init();

    // The port's player, created when the port has none; NULL for a port outside 0..63 or when
    // the player cannot be allocated.
    PlayerPtr GetOrCreate(int port);
    // The port's player or NULL; never creates one.
    PlayerPtr Find(int port);
    // Every existing player, in port order.
    std::vector<PlayerPtr> Players();
    // Removes `player` from its port's entry, if the entry still holds it. The player itself
    // goes when its last reference does.
    void Remove(int port, const CPlayPort* player);
    // Closes every player as its port's close would, then empties the maps and clears the
    // initialised mark.
    void ReleaseAll();

    // The port's call lock (see above); `port` must be valid.
    std::recursive_mutex& CallLock(int port) { return m_calls[static_cast<std::size_t>(port)]; }

    int FindPortByWindow(HWND window);
    void BindWindow(HWND window, int port);
    // Erases the window's entry if it still names `port`.
    void UnbindWindow(HWND window, int port);

    // A port starts using `window` as its display: the first one puts DisplayWndProc on it
    // (unless it already is its procedure) and keeps the previous procedure. False for a window
    // that is not valid.
    bool Subclass(HWND window);
    // A port stops using `window`: with the last one its own procedure is put back, provided
    // DisplayWndProc is still the current procedure (a later subclass on top keeps chaining
    // through DisplayWndProc, so the entry then stays).
    void Unsubclass(HWND window);
    // The procedure DisplayWndProc chains to for `window`; NULL for a window never subclassed.
    WNDPROC OriginalProcedure(HWND window);
    // Ports using `window` as their display (0 when not subclassed).
    int SubclassCount(HWND window);

  private:
    struct Subclassed {
        WNDPROC original = nullptr;
        int ports = 0;
    };

    const std::uint32_t m_nMaxPorts = kMaxPorts;
    std::atomic<bool> m_bInitialised{false};
    std::mutex m_lock;
    std::map<int, PlayerPtr> m_players;
    std::map<HWND, int> m_windows;
    std::map<HWND, Subclassed> m_subclassed;
    std::array<std::recursive_mutex, kMaxPorts> m_calls;
};

extern CPortTable g_portTable;

// The port's player, creating the table's state (once per process, serialised) and the player
// as needed; NULL for a port outside 0..63, when the notification window cannot be brought up,
// or on exhausted memory.
PlayerPtr GetPlayPort(int port);

}  // namespace reelkit
