// The DSP boot of one board.
#include "dsp_boot.h"

#include <cstdio>
#include <new>
#include <vector>

#include "board_sdk.h"
#include "channel_config.h"
#include "device_manager.h"
#include "registry_settings.h"
#include "win32/debug.h"
#include "win32/fileapi.h"
#include "win32/kernel.h"
#include "win32/owned_handle.h"
#include "win32/strings.h"
#include "zkv/driver_interface.h"

namespace boardkit {

namespace {

// The memories the images load into: the on-chip memory (64 KiB), the code memory of the DDR
// program, and the DDR regions of the table (up to 0x3F10000, where the encoder's work area
// starts) and of the stub (up to the table).
constexpr DWORD kEsramSize = 0x40000;
constexpr DWORD kTableEnd = 0x3F10000;

void WriteWord(CDeviceManager& board, DWORD address, DWORD value) {
    board.WriteDSPMem(address, &value, sizeof value);
}

// The boot runs on the one thread that calls ZKV_InitDSPs.
std::string g_bootFailure;

// Says why a boot step failed, naming its image, and keeps it for the no-board line.
void BootFailure(const std::string& why) {
    g_bootFailure = why;
    OutputDebugStringA(("[ZKVSDK]" + why + "!!\n").c_str());
}

std::string FirmwarePathText(const CDeviceManager& board, const char* name) {
    return platform::Utf16ToUtf8(board.Sdk().FirmwarePath()) + name;
}

}  // namespace

std::string LastBootFailure() {
    return g_bootFailure;
}

void ClearBootFailure() {
    g_bootFailure.clear();
}

DWORD DspMemorySize(DWORD address) {
    switch (address) {
        case MOXQEL_EVB_DSP:
            return MOXQEL_EVB_DSP_SIZE;
        case MOXQEL_EVB_ESRAM:
            return kEsramSize;
        case ZKV_DSP_TABLE_IMAGE:
            return kTableEnd - ZKV_DSP_TABLE_IMAGE;
        case ZKV_DSP_STUB_IMAGE:
            return ZKV_DSP_TABLE_IMAGE - ZKV_DSP_STUB_IMAGE;
        default:
            return 0;
    }
}

bool FirmwareFilePath(const WCHAR* folder, const char* name, std::u16string* path) {
    std::u16string full(folder);
    full += platform::Utf8ToUtf16(name);
    if (full.size() >= kMaxPathUnits) return false;
    *path = std::move(full);
    return true;
}

DWORD LoadDSPCode(CDeviceManager& board, const WCHAR* path, DWORD address, std::string* why) {
    const auto fail = [&](std::string text) -> DWORD {
        if (why) *why = std::move(text);
        return 0;
    };
    platform::OwnedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return fail("is missing or cannot be read");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return fail("cannot be read");
    if (size.QuadPart <= 0) return fail("is empty");
    const std::uint64_t limit = DspMemorySize(address);
    if (static_cast<std::uint64_t>(size.QuadPart) > limit)
        return fail("is damaged: " + std::to_string(size.QuadPart) + " bytes, more than the " +
                    std::to_string(limit) + " its memory holds");
    const auto file_size = static_cast<DWORD>(size.QuadPart);
    const DWORD rounded = (file_size + 3u) & ~3u;
    std::vector<BYTE> buffer;
    try {
        buffer.assign(rounded, 0);
    } catch (const std::bad_alloc&) {
        return fail("does not fit in memory");
    }
    DWORD read = 0;
    // A file that shrank since its size was taken leaves zeros behind what was read.
    ReadFile(file.get(), buffer.data(), file_size, &read, nullptr);
    board.WriteDSPMem(address, buffer.data(), rounded);
    return rounded;
}

namespace {

// The debugger line of a run state other than running.
void LogStoppedDsp(DWORD state) {
    switch (state) {
        case VEXA_DSP_TRAPPED:
            OutputDebugStringA("[ZKVSDK]Running DSP codes VEXA_DSP_TRAPPED!!\n");
            return;
        case VEXA_DSP_EXCEPTION:
            OutputDebugStringA("[ZKVSDK]Running DSP codes error due to DSP in exception mode!!\n");
            return;
        case VEXA_DSP_DEBUGGING:
            OutputDebugStringA("[ZKVSDK]Running DSP codes error due to DSP in debugging mode!!\n");
            return;
        default: {
            char line[256];
            std::snprintf(line, sizeof line,
                          "[ZKVSDK]Running DSP code due to chaotic mode(0x%08X)!!\n",
                          static_cast<unsigned>(state));
            OutputDebugStringA(line);
            return;
        }
    }
}

// A failed read is taken as a chaotic state: the board's answer is unknown.
DWORD ReadRunState(CDeviceManager& board) {
    return board.ReadDSPMem(ZKV_DSP_RUN_STATE).value_or(0xFFFFFFFFu);
}

}  // namespace

BOOL RunDspCode(CDeviceManager& board, DWORD address, bool wait) {
    WriteWord(board, ZKV_DSP_START_FIRST, 0);
    WriteWord(board, ZKV_DSP_START_ADDRESS, address);
    WriteWord(board, ZKV_DSP_START_0x100, 0x100);
    WriteWord(board, ZKV_DSP_START_DSP_BASE, MOXQEL_EVB_DSP);
    WriteWord(board, ZKV_DSP_ID_AND_START, address);
    WriteWord(board, ZKV_DSP_RUN, 1);
    WriteWord(board, ZKV_DSP_START_LAST, 0);
    if (!wait) return 1;
    for (int iCnt = 0;; ++iCnt) {
        const DWORD state = ReadRunState(board);
        if (state != VEXA_DSP_RUNNING) {
            LogStoppedDsp(state);
            return state == VEXA_DSP_TRAPPED;
        }
        if (iCnt >= kRunStatePolls) {
            OutputDebugStringA("[ZKVSDK]iCnt >= 200 Failed!!\n");
            return 0;
        }
        Sleep(kRunStatePollMs);
    }
}

BOOL StubRunning(CDeviceManager& board) {
    Sleep(kStubSettleMs);
    const DWORD state = ReadRunState(board);
    if (state == VEXA_DSP_RUNNING) return 1;
    // A stub that trapped has ended: the DVR program must run for as long as the board works.
    LogStoppedDsp(state);
    return 0;
}

namespace {

DWORD LoadImage(CDeviceManager& board, const char* name, DWORD address) {
    std::u16string path;
    if (!FirmwareFilePath(board.Sdk().FirmwarePath(), name, &path)) {
        const std::string full = FirmwarePathText(board, name);
        BootFailure("the firmware image path " + full + " is too long (" +
                    std::to_string(platform::Utf8ToUtf16(full).size()) + " units, at most " +
                    std::to_string(kMaxPathUnits - 1) + ")");
        return 0;
    }
    std::string why;
    const DWORD loaded = LoadDSPCode(board, path.c_str(), address, &why);
    if (!loaded) BootFailure("the firmware image " + FirmwarePathText(board, name) + " " + why);
    return loaded;
}

}  // namespace

BOOL ConfigVEXA4720(CDeviceManager& board, DWORD mode, DWORD address) {
    if (mode == VEXA_CONFIG_DDR) {
        if (!LoadImage(board, kDdrDataImage, MOXQEL_EVB_DSP)) {
            OutputDebugStringA(
                "[ZKVSDK]LoadDSPCode(szFirmwareFullpath, MOXQEL_EVB_DSP) Failed!!\n");
            return 0;
        }
        if (!LoadImage(board, kDdrTextImage, address)) {
            OutputDebugStringA("[ZKVSDK]LoadDSPCode(szFirmwareFullpath, uAddr) Failed!!\n");
            return 0;
        }
        if (!RunDspCode(board, address, true)) {
            OutputDebugStringA("[ZKVSDK]RunDspCode(uAddr, true) Failed!!\n");
            BootFailure("the DSP did not run the DDR program of " +
                        FirmwarePathText(board, kDdrTextImage) + " (damaged, or not this board's)");
            return 0;
        }
        const auto check = board.ReadDSPMem(ZKV_DSP_DDR_CHECK);
        // A check word that cannot be read proves nothing either: the step fails.
        if (!check || *check == ZKV_DSP_DDR_CHECK_FAILED) {
            OutputDebugStringA("[ZKVSDK]uData32 == 0x010A010A Failed!!\n");
            BootFailure("the DDR configuration of " + FirmwarePathText(board, kDdrDataImage) +
                        " failed its check (damaged, or not this board's)");
            return 0;
        }
        return 1;
    }
    if (mode == VEXA_CONFIG_DVR) {
        if (!LoadImage(board, kTableImage, ZKV_DSP_TABLE_IMAGE)) return 0;
        if (!LoadImage(board, kStubImage, ZKV_DSP_STUB_IMAGE)) return 0;
        return RunDspCode(board, ZKV_DSP_STUB_IMAGE, false);
    }
    return 0;
}

BOOL InitIC(CDeviceManager& board) {
    board.ReadDSPMem(ZKV_DSP_RUN_STATE);
    board.ResetDSP();
    if (!ConfigVEXA4720(board, VEXA_CONFIG_DDR, MOXQEL_EVB_ESRAM)) {
        OutputDebugStringA("[ZKVSDK]ConfigVEXA4720( VEXA_CONFIG_DDR, MOXQEL_EVB_ESRAM) Failed!!\n");
        return 0;
    }
    for (DWORD address = MOXQEL_EVB_DSP; address < MOXQEL_EVB_DSP + MOXQEL_EVB_DSP_SIZE;
         address += 4)
        WriteWord(board, address, 0);
    board.SendControlRequest(ZKV_REQUEST_CONTROL_80);
    // The stub is not waited for, but a board whose DVR program did not start never streams: it
    // fails here like any other boot step, and the board is dropped.
    if (!ConfigVEXA4720(board, VEXA_CONFIG_DVR, 0)) {
        OutputDebugStringA("[ZKVSDK]ConfigVEXA4720( VEXA_CONFIG_DVR, MOXQEL_EVB_DDR) Failed!!\n");
        return 0;
    }
    if (!StubRunning(board)) {
        OutputDebugStringA("[ZKVSDK]ConfigVEXA4720( VEXA_CONFIG_DVR, MOXQEL_EVB_DDR) Failed!!\n");
        BootFailure("the DVR program of " + FirmwarePathText(board, kTableImage) + " and " +
                    FirmwarePathText(board, kStubImage) +
                    " did not start (damaged, or not this board's)");
        return 0;
    }
    board.SendControlRequest(ZKV_REQUEST_CONTROL_81);
    LoadChannelSettings(board);
    ConfigureChannels(board);
    Sleep(75);
    return 1;
}

}  // namespace boardkit
