// The board SDK's process state.
#include "board_sdk.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "dsp_boot.h"
#include "primary_thread.h"
#include "stream_forwarder.h"
#include "win32/crt.h"
#include "win32/debug.h"
#include "win32/driver.h"
#include "win32/fileapi.h"
#include "win32/kernel.h"
#include "win32/module.h"
#include "win32/setupapi.h"
#include "win32/strings.h"
#include "zkv/capture.h"
#include "zkv/driver_interface.h"
#include "zkv/boardkit.h"

#ifndef ZKV_FIRMWARE_FROM_LIBDIR
#define ZKV_FIRMWARE_FROM_LIBDIR "../share/zkv/firmware"
#endif

namespace boardkit {

namespace {

// Made before any code runs and gone at the process's end, as the globals it holds once were.
constinit CBoardSdk g_sdk;

// Copies `text` with its terminator into `out` when it fits; never cuts it.
bool CopyFitting(std::u16string_view text, WCHAR (&out)[kMaxPathUnits]) {
    if (text.size() >= kMaxPathUnits) return false;
    std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
    out[text.size()] = 0;
    return true;
}

// The firmware folder for a module in `module_folder` (which ends in a separator): "firmware\"
// beside the module, as in the build tree; where that is missing, the installed kit's data folder,
// reached from the library folder by ZKV_FIRMWARE_FROM_LIBDIR. The folder ends in a backslash.
std::u16string InstalledFirmwareFolder(std::u16string_view module_folder) {
    std::u16string installed =
        (std::filesystem::path(std::u16string(module_folder)) / ZKV_FIRMWARE_FROM_LIBDIR)
            .lexically_normal()
            .u16string();
    return installed + u"\\";
}

std::u16string FirmwareFolder(std::u16string_view module_folder) {
    std::u16string beside(module_folder);
    beside += u"firmware\\";
    if (module_folder.empty() || _waccess(beside.c_str(), 4) == 0) return beside;
    const std::u16string installed = InstalledFirmwareFolder(module_folder);
    return _waccess(installed.c_str(), 4) == 0 ? installed : beside;
}

bool DeviceOpen(const CDeviceManager& board) {
    return board.m_hDevice != nullptr && board.m_hDevice != INVALID_HANDLE_VALUE;
}

class DeviceInfoSet {
  public:
    explicit DeviceInfoSet(HDEVINFO set) : set_(set) {}
    ~DeviceInfoSet() {
        if (valid()) SetupDiDestroyDeviceInfoList(set_);
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
    bool valid() const { return set_ != INVALID_HANDLE_VALUE && set_ != nullptr; }
    HDEVINFO get() const { return set_; }

  private:
    HDEVINFO set_;
};

}  // namespace

CBoardSdk& ProcessSdk() {
    return g_sdk;
}

HRESULT CBoardSdk::FindBoards(const WCHAR* folder) {
    if (!folder) return E_POINTER;
    std::u16string path(folder, platform::WideLength(folder));
    if (path.empty() || path.back() != u'\\') path += u'\\';
    if (!CopyFitting(path, m_szFirmwarePath)) return E_FAIL;
    if (_waccess(m_szFirmwarePath, 4) != 0) return E_FAIL;

    DeviceInfoSet set(SetupDiGetClassDevsW(&GUID_ZKV_DEVICE_INTERFACE, nullptr, nullptr,
                                           DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set.valid()) return E_FAIL;
    int found = 0;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &GUID_ZKV_DEVICE_INTERFACE, index,
                                         &data)) {
            // Any other error ends the discovery as a failure, so it cannot repeat without end.
            if (GetLastError() != ERROR_NO_MORE_ITEMS) return E_FAIL;
            break;
        }
        // The table holds 16 boards; further interfaces are left out.
        if (found == kMaxBoards) break;
        DWORD required = 0;
        if (!SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &required, nullptr) &&
            GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return E_FAIL;
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return E_FAIL;
        std::vector<std::uint64_t> storage((required + 7) / 8);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, required, nullptr, nullptr))
            return E_FAIL;
        const std::size_t capacity =
            (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
        std::size_t length = 0;
        while (length < capacity && detail->DevicePath[length] != 0) ++length;
        // A path that does not fit the table is refused; that interface is not a board here.
        if (!CopyFitting(std::u16string_view(detail->DevicePath, length), m_szDevicePath[found]))
            continue;
        ++found;
    }
    m_nBoardCount = found;
    return S_OK;
}

void StartPrimaryThread(CDeviceManager& board) {
    HANDLE thread = CreateThread(nullptr, 0, PrimaryThreadProc, &board, CREATE_SUSPENDED, nullptr);
    board.m_hPrimaryThread = thread;
    if (thread) ResumeThread(thread);
}

HRESULT CBoardSdk::OpenDevice(int index, CDeviceManager& board) {
    if (index < 0 || index >= m_nBoardCount) return ERROR_INVALID_INDEX;
    if (board.m_hPrimaryThread) {
        OutputDebugStringA("[ZKVSDK]m_hPrimaryThread already exist!!\n");
        return E_FAIL;
    }
    board.m_hDevice = CreateFileW(m_szDevicePath[index], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (!DeviceOpen(board)) {
        OutputDebugStringA("[ZKVSDK]CreateFile Failed!!\n");
        return E_FAIL;
    }
    if (!InitIC(board)) {
        OutputDebugStringA("[ZKVSDK]Initial IC Error!!\n");
        CloseDevice(board);
        return E_FAIL;
    }
    if (!board.MapCommonbuf()) {
        OutputDebugStringA("[ZKVSDK]MapCommonbuf Failed!!\n");
        // The board is dropped, so its device is closed and its DSP reset here too.
        CloseDevice(board);
        return E_FAIL;
    }
    StartPrimaryThread(board);
    // The board's primary thread reads its stream (and draws nothing): named for top -H.
    if (board.m_hPrimaryThread)
        SetThreadDescription(board.m_hPrimaryThread,
                             platform::Utf8ToUtf16("reader " + std::to_string(index)).c_str());
    return S_OK;
}

void CloseDevice(CDeviceManager& board) {
    if (!DeviceOpen(board)) return;
    if (board.m_hPrimaryThread) {
        SetEvent(board.m_hStopEvent);
        WaitForSingleObject(board.m_hPrimaryThread, INFINITE);
        CloseHandle(board.m_hPrimaryThread);
        board.m_hPrimaryThread = nullptr;
    }
    board.SendControlRequest(ZKV_REQUEST_CONTROL_38);
    board.ResetDSP();
    CloseHandle(board.m_hDevice);
    board.m_hDevice = nullptr;
    board.ForgetCommonBuffer();
    board.m_CommonBufRequest = ZKV_DEVICE_REQUEST{};
}

std::string NoBoardLine(const NoBoardFacts& facts) {
    std::string line = "[ZKVSDK]no board: ";
    if (!facts.long_path.empty()) {
        line += "the path " + facts.long_path + " is too long (" +
                std::to_string(facts.long_path_units) + " units, at most " +
                std::to_string(kMaxPathUnits - 1) + ")";
    } else if (!facts.firmware_readable) {
        line += "the firmware folder " + facts.firmware_folder + " cannot be read";
        if (!facts.firmware_installed.empty() && facts.firmware_installed != facts.firmware_folder)
            line += ", nor the installed kit's " + facts.firmware_installed;
    } else if (facts.boards_found > 0) {
        line += std::to_string(facts.boards_found) + " found, none could be opened";
        if (!facts.boot_failure.empty()) line += ": " + facts.boot_failure;
    } else if (!facts.driver_failures.empty()) {
        line += "no board device, the driver library could not be loaded (";
        for (std::size_t i = 0; i < facts.driver_failures.size(); ++i)
            line += (i ? "; " : "") + facts.driver_failures[i];
        line += ")";
    } else if (facts.driver_names.empty()) {
        line += "no board device, and no driver library is named (ZKV_DRIVERS is empty)";
    } else {
        line += "no board device found";
    }
    return line + "!!\n";
}

namespace {

void ReportNoBoard(NoBoardFacts facts) {
    facts.driver_names = platform::DriverLibraryNames();
    facts.driver_failures = platform::DriverLoadFailures();
    facts.boot_failure = LastBootFailure();
    const std::string line = NoBoardLine(facts);
    OutputDebugStringA(line.c_str());
    std::fputs(line.c_str(), stderr);
}

}  // namespace

int CBoardSdk::InitDSPs(std::u16string_view module_path) {
    OutputDebugStringA("[ZKVSDK]InitDSPs\n");
    if (!m_Boards.empty()) {
        OutputDebugStringA("[ZKVSDK]CDeviceManager::vDeviceNode.size() OK!!\n");
        return static_cast<int>(m_Boards.size()) * ZKV_CHANNELS_PER_BOARD;
    }
    // The folder of the module file (drive and folder on the original platform) + "firmware\",
    // or the installed kit's firmware folder.
    const std::size_t cut = module_path.find_last_of(u"/\\");
    const std::u16string_view module_folder =
        cut == std::u16string_view::npos ? std::u16string_view() : module_path.substr(0, cut + 1);
    const std::u16string folder = FirmwareFolder(module_folder);
    ClearBootFailure();
    NoBoardFacts facts;
    facts.firmware_folder = platform::Utf16ToUtf8(folder);
    if (!module_folder.empty())
        facts.firmware_installed = platform::Utf16ToUtf8(InstalledFirmwareFolder(module_folder));
    if (folder.size() >= kMaxPathUnits) {
        facts.long_path = facts.firmware_folder;
        facts.long_path_units = folder.size();
    }
    if (folder.size() < kMaxPathUnits && !module_path.empty()) {
        // On a line of its own: the next line's tag must not be glued to the path.
        OutputDebugStringW((folder + u"\n").c_str());
        facts.firmware_readable = _waccess(folder.c_str(), 4) == 0;
        if (FindBoards(folder.c_str()) == S_OK) {
            facts.boards_found = m_nBoardCount;
            for (int i = 0; i < m_nBoardCount; ++i) {
                auto board = std::make_unique<CDeviceManager>(*this);
                if (OpenDevice(i, *board) != S_OK) {
                    OutputDebugStringA("[ZKVSDK]OpenDevice Failed!!\n");
                    continue;
                }
                OutputDebugStringA("[ZKVSDK]OpenDevice OK!!\n");
                std::unique_lock lock(m_BoardsLock);
                m_Boards.push_back(std::move(board));
            }
        }
    }
    if (m_Boards.empty()) ReportNoBoard(std::move(facts));
    const int channels = static_cast<int>(m_Boards.size()) * ZKV_CHANNELS_PER_BOARD;
    if (CAP_BeginCapture(channels) < 0) {
        OutputDebugStringA("[ZKVSDK]CAP_BeginCapture Failed!!\n");
        return 0;
    }
    return channels;
}

int CBoardSdk::InitDSPs() {
    WCHAR path[kMaxPathUnits] = {};
    const DWORD length = m_hModule ? GetModuleFileNameW(m_hModule, path, kMaxPathUnits) : 0;
    // A module path that does not fit is refused rather than cut, and named.
    const bool fits = length > 0 && length < kMaxPathUnits;
    if (fits || !m_hModule) return InitDSPs(fits ? std::u16string_view(path, length) : u"");
    std::u16string whole(4096, u'\0');
    whole.resize(GetModuleFileNameW(m_hModule, whole.data(), static_cast<DWORD>(whole.size())));
    return InitDSPs(whole);
}

CChannel* CBoardSdk::FindOpenChannel(int channel) const {
    if (channel < 0) return nullptr;
    CDeviceManager* board = BoardAt(channel / ZKV_CHANNELS_PER_BOARD);
    if (!board) return nullptr;
    CChannel* c = board->GetChannel(channel % ZKV_CHANNELS_PER_BOARD);
    return c->CaptureIndex() == channel ? c : nullptr;
}

CDeviceManager* CBoardSdk::BoardAt(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_Boards.size()) return nullptr;
    return m_Boards[static_cast<std::size_t>(index)].get();
}

int CBoardSdk::DeInitDSPs() {
    const int channels = static_cast<int>(m_Boards.size()) * ZKV_CHANNELS_PER_BOARD;
    for (auto& board : m_Boards) CloseDevice(*board);
    if (channels > 0) {
        // The reader threads have ended: nothing more is queued. What the capture engine still
        // holds of these channels is discarded, and a callback in progress is waited for (the
        // registration takes the lock each delivery holds), so no packet of this session reaches
        // the application once this returns, nor a later start-up's streams.
        for (int channel = 0; channel < channels; ++channel) CAP_StopVideoCapture(channel);
        CAP_RegisterStreamDirectReadCallback(OnStreamDirectRead, nullptr);
    }
    // Taken out under the lock, deleted behind it: a forwarder that still holds a channel of
    // one of them has returned once the lock is ours.
    std::vector<std::unique_ptr<CDeviceManager>> closed;
    {
        std::unique_lock lock(m_BoardsLock);
        closed.swap(m_Boards);
    }
    closed.clear();
    CAP_EndCapture();
    OutputDebugStringA("[ZKVSDK]DeInitDSPs OK!!\n");
    return 0;
}

}  // namespace boardkit
