// The DSP boot of one board: reset, the DDR configuration program (run until it traps), the
// on-chip memory clear, the table and stub images, the stub's start and its run state, the
// channel settings from the registry and the DVR configuration. Runs on the thread that calls
// ZKV_InitDSPs, before the board's primary thread exists. Firmware images are read from the
// firmware folder of the board's SDK and written byte for byte; their content is not interpreted
// here.
#pragma once

#include <string>

#include "win32/types.h"

namespace boardkit {

class CDeviceManager;

inline constexpr DWORD VEXA_CONFIG_DDR = 0x101;
inline constexpr DWORD VEXA_CONFIG_DVR = 0x103;

inline constexpr const char* kDdrDataImage = "ddr_config_128_sync_16bit.data.bin";
inline constexpr const char* kDdrTextImage = "ddr_config_128_sync_16bit.text.bin";
inline constexpr const char* kTableImage = "VX4720_TABLE.bin";
inline constexpr const char* kStubImage = "dsp_stub_main.text.bin";

// Polls of the DDR program's run state and the sleep between them.
inline constexpr int kRunStatePolls = 200;
inline constexpr DWORD kRunStatePollMs = 100;
// Time the stub is given after its start before its run state is read.
inline constexpr DWORD kStubSettleMs = 500;

// Bytes of DSP memory from a load address to the end of its memory; 0 for an address no image
// loads at. An image larger than its memory is refused.
DWORD DspMemorySize(DWORD address);

// The bytes written (the file size rounded up to 4), 0 when the file is missing, empty,
// unreadable or larger than the memory at `address`; then `why` (may be NULL) says which.
DWORD LoadDSPCode(CDeviceManager& board, const WCHAR* path, DWORD address,
                  std::string* why = nullptr);
// Starts the code at `address`; with `wait`, polls the run state until it traps. 1 or 0.
BOOL RunDspCode(CDeviceManager& board, DWORD address, bool wait);
// After the stub's settle time, reads the run state once: 1 when it reads running, else 0 with
// the state's line.
BOOL StubRunning(CDeviceManager& board);
// One boot step from the firmware folder: VEXA_CONFIG_DDR or VEXA_CONFIG_DVR. 1 or 0.
BOOL ConfigVEXA4720(CDeviceManager& board, DWORD mode, DWORD address);
// The whole boot. 1 or 0.
BOOL InitIC(CDeviceManager& board);

// `folder` joined with `name`, or nothing when the result would not fit 260 units.
bool FirmwareFilePath(const WCHAR* folder, const char* name, std::u16string* path);

// Why the last board's boot failed, for a person: the image and what was wrong with it (empty
// when none failed since ClearBootFailure). Each failure is also a debugger line.
std::string LastBootFailure();
void ClearBootFailure();

}  // namespace boardkit
