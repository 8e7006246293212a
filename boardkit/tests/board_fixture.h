// The bring-up fixture: a fresh temporary registry, the virtual clock (the boot's sleeps and
// polls run at once), captured debugger output, the simulated card with a chosen number of
// boards, and a firmware folder of its own filled with the images the build produced.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board_sdk.h"
#include "cardsim/cardsim.h"
#include "testing/debug_capture.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "testing/virtual_clock.h"
#include "win32/module.h"
#include "zkv/boardkit.h"

namespace boardkit_test {

// An export of a loaded library as a typed function pointer.
template <typename F>
F Export(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The folder the build wrote the images into, beside the board SDK library.
std::filesystem::path BuiltFirmwareFolder();

class BoardFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Re-creates the card with `count` boards (all closed, power-on state).
    void Boards(int count);
    // The start-up with the firmware folder beside a module file in the temporary folder.
    int Init();
    std::filesystem::path Firmware() const { return dir_.path() / "firmware"; }
    std::u16string ModulePath() const;
    void WriteImage(const std::string& name, const std::vector<std::uint8_t>& bytes);

    testing_support::TempRegistry registry_;
    testing_support::VirtualClockScope clock_;
    testing_support::DebugCapture debug_;
    testing_support::TempDir dir_;
};

// Little-endian helpers for expected payloads.
std::vector<std::uint8_t> U32s(std::initializer_list<std::uint32_t> words);
std::uint32_t WordAt(const std::vector<BYTE>& bytes, std::size_t offset);

// The board's logged requests but its stream reads, which the board's reader thread issues at
// its own pace.
inline std::size_t CommandRequestCount(int board) {
    std::size_t n = 0;
    for (const auto& request : cardsim::Requests(board))
        if (request.kind != cardsim::RequestKind::kStreamRead) ++n;
    return n;
}

// The registry value as stored, or nothing when missing or not a DWORD.
bool StoredDword(const std::u16string& subkey, const std::u16string& name, DWORD* value);

// Polls `done` in real time until it holds or `limit` passes.
template <typename F>
bool Eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The channel object a handle from ZKV_ChannelOpen names.
inline boardkit::CChannel* Channel(ZKV_CHANNEL_HANDLE h) {
    return static_cast<boardkit::CChannel*>(h);
}

}  // namespace boardkit_test
