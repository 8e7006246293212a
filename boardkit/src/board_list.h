// The boards of the process: discovery of the board device interfaces, the list of opened boards
// (vDeviceNode) that every channel handle and board index is resolved against, and the open,
// boot and close of each board. InitDSPs and DeInitDSPs run on one application thread while no
// other export runs; they take no lock.
#pragma once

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

// The opened boards in opening order; global channel n is channel n % 4 of entry n / 4.
extern std::vector<std::unique_ptr<CDeviceManager>> vDeviceNode;
// Guards vDeviceNode against the capture engine's delivery thread: the stream forwarder holds it
// shared while it looks a channel up and decodes, InitDSPs and DeInitDSPs hold it exclusively
// while they add or take out boards, so a board is never deleted under the forwarder. The
// application threads that run the exports need not take it (they never run beside InitDSPs or
// DeInitDSPs).
extern std::shared_mutex vDeviceNodeLock;
// The channel object of global channel `channel` when its board is open and the channel is
// open with that capture index, else nullptr. Changes nothing; the caller holds vDeviceNodeLock.
CChannel* FindOpenChannel(int channel);
// Board `index` of vDeviceNode, or nullptr outside the opened boards.
CDeviceManager* BoardAt(int index);
// Interfaces found by the last successful discovery.
extern int nBoardCount;
extern WCHAR szDevicePath[kMaxBoards][kMaxPathUnits];
// The firmware folder, ending in a backslash.
extern WCHAR szFirmwarePath[kMaxPathUnits];
// The board SDK's own module, kept by the load hook.
extern HMODULE hModule;

// Takes the firmware folder and enumerates the boards. S_OK, E_POINTER or E_FAIL (folder
// unreadable or too long, enumeration failed).
HRESULT FindBoards(const WCHAR* folder);
// Opens, boots and maps board `index`; S_OK, ERROR_INVALID_INDEX or E_FAIL.
HRESULT OpenDevice(int index, CDeviceManager& board);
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

// The start-up with the firmware folder beside the module file `module_path`; the channel count.
// A start-up that opens no board says why in one line ("[ZKVSDK]no board: ...!!"), in the
// debugger output and on standard error, since a person must see it to mend the installation.
int InitDSPs(std::u16string_view module_path);
// The start-up beside the board SDK's own module (hModule).
int InitDSPs();
int DeInitDSPs();

}  // namespace boardkit
