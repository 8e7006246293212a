// The board SDK's process state (CBoardSdk): the video standard and preview mode that the boot
// and the channels read, the discovery of the board device interfaces and the firmware folder,
// the list of opened boards that every channel handle and board index is resolved against, and
// the start-up and shut-down that fill and empty it. The exports use the process's one
// (ProcessSdk), as the capture engine's exports use one capture manager; tests may make their
// own (the capture engine has one stream callback for the process, so the decoded preview is
// fed to the process's boards only). InitDSPs and DeInitDSPs run on one application thread
// while no other export runs.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "device_manager.h"
#include "win32/types.h"

namespace boardkit {

inline constexpr std::size_t kMaxPathUnits = 260;
inline constexpr int kMaxBoards = 16;

class CBoardSdk {
  public:
    CBoardSdk() = default;
    CBoardSdk(const CBoardSdk&) = delete;
    CBoardSdk& operator=(const CBoardSdk&) = delete;

    // The video standard: 1 for PAL, 0 for NTSC (0 at first). Written by application threads
    // before InitDSPs, read by the boot and the channels.
    int PalStandard() const { return m_bPALStandard.load(); }
    void SetPalStandard(int pal) { m_bPALStandard.store(pal); }
    // A ZKV_PREVIEW_MODE, stored as given (0 at first); written like the standard.
    int PreviewMode() const { return m_nPreviewMode.load(); }
    void SetPreviewMode(int mode) { m_nPreviewMode.store(mode); }
    // The board SDK's own module, kept by the load hook; InitDSPs() looks beside it.
    void SetModule(HMODULE module) { m_hModule = module; }

    // Takes the firmware folder and enumerates the boards. S_OK, E_POINTER or E_FAIL (folder
    // unreadable or too long, enumeration failed).
    HRESULT FindBoards(const WCHAR* folder);
    // Interfaces found by the last successful discovery, and the path of interface `index` of
    // them (0 to 15).
    int BoardCount() const { return m_nBoardCount; }
    const WCHAR* DevicePath(int index) const { return m_szDevicePath[index]; }
    // The firmware folder, ending in a backslash.
    const WCHAR* FirmwarePath() const { return m_szFirmwarePath; }
    // Opens, boots and maps board `index`; S_OK, ERROR_INVALID_INDEX or E_FAIL.
    HRESULT OpenDevice(int index, CDeviceManager& board);

    // The start-up with the firmware folder beside the module file `module_path`; the channel
    // count. A start-up that opens no board says why in one line ("[ZKVSDK]no board: ...!!"), in
    // the debugger output and on standard error, since a person must see it to mend the
    // installation.
    int InitDSPs(std::u16string_view module_path);
    // The start-up beside the board SDK's own module (SetModule).
    int InitDSPs();
    int DeInitDSPs();

    // The opened boards in opening order; global channel n is channel n % 4 of entry n / 4.
    // Changed only by InitDSPs and DeInitDSPs.
    const std::vector<std::unique_ptr<CDeviceManager>>& Boards() const { return m_Boards; }
    // Guards the board list against the capture engine's delivery thread: the stream forwarder
    // holds it shared while it looks a channel up and decodes, InitDSPs and DeInitDSPs hold it
    // exclusively while they add or take out boards, so a board is never deleted under the
    // forwarder. The application threads that run the exports need not take it (they never run
    // beside InitDSPs or DeInitDSPs).
    std::shared_mutex& BoardsLock() const { return m_BoardsLock; }
    // The channel object of global channel `channel` when its board is open and the channel is
    // open with that capture index, else nullptr. Changes nothing; the caller holds the lock.
    CChannel* FindOpenChannel(int channel) const;
    // Board `index` of the list, or nullptr outside the opened boards.
    CDeviceManager* BoardAt(int index) const;

  private:
    std::atomic<int> m_bPALStandard{0};
    std::atomic<int> m_nPreviewMode{0};
    HMODULE m_hModule = nullptr;
    int m_nBoardCount = 0;
    WCHAR m_szDevicePath[kMaxBoards][kMaxPathUnits] = {};
    WCHAR m_szFirmwarePath[kMaxPathUnits] = {};
    std::vector<std::unique_ptr<CDeviceManager>> m_Boards;
    mutable std::shared_mutex m_BoardsLock;
};

// The process's board SDK, which the exports and the boards they open use.
CBoardSdk& ProcessSdk();

// Stops the primary thread, sends request 38, resets the DSP and closes the device.
void CloseDevice(CDeviceManager& board);
void StartPrimaryThread(CDeviceManager& board);

// Why a start-up opened no board, as one line for a person: a path too long to be used, the
// firmware folder that cannot be read (and the installed kit's, looked at too), or no board
// device found (with the driver libraries that could not be loaded, or none named), or the
// boards found that none opened (with why the last one's boot failed).
struct NoBoardFacts {
    std::string firmware_folder;  // as looked for
    bool firmware_readable = false;
    int boards_found = 0;  // by this start-up's discovery
    std::vector<std::string> driver_names;
    std::vector<std::string> driver_failures;  // "name: reason"
    std::string firmware_installed;            // the other folder looked at, when it was
    std::string long_path;                     // a path that does not fit 259 units
    std::size_t long_path_units = 0;
    std::string boot_failure;  // of the last board found
};
std::string NoBoardLine(const NoBoardFacts& facts);

}  // namespace boardkit
