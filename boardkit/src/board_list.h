// The boards of the process: discovery of the board device interfaces, the list of opened boards
// (vDeviceNode) that every channel handle and board index is resolved against, and the open,
// boot and close of each board. InitDSPs and DeInitDSPs run on one application thread while no
// other export runs; they take no lock.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "device_manager.h"
#include "win32/types.h"

namespace boardkit {

inline constexpr std::size_t kMaxPathUnits = 260;
inline constexpr int kMaxBoards = 16;

// The opened boards in opening order; global channel n is channel n % 4 of entry n / 4.
extern std::vector<std::unique_ptr<CDeviceManager>> vDeviceNode;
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

// The start-up with the firmware folder beside the module file `module_path`; the channel count.
int InitDSPs(std::u16string_view module_path);
// The start-up beside the board SDK's own module (hModule).
int InitDSPs();
int DeInitDSPs();

}  // namespace boardkit
