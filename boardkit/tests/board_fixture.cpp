// The bring-up fixture.
#include "board_fixture.h"

#include <cstring>
#include <fstream>

#include "registry_settings.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace boardkit_test {

// ZKV_BOARDKIT_LIBRARY is the built SDK library's path, and the images sit in its sibling firmware
// folder.
std::filesystem::path BuiltFirmwareFolder() {
    return std::filesystem::path(ZKV_BOARDKIT_LIBRARY).parent_path() / "firmware";
}

void BoardFixture::SetUp() {
    // The process SDK is shared by every test in the process, so its standard and preview mode are
    // set back to 0 here and again in TearDown.
    boardkit::ProcessSdk().SetPalStandard(0);
    boardkit::ProcessSdk().SetPreviewMode(0);
    // Each test gets its own copy of the images, so a test may delete or change them.
    std::filesystem::copy(BuiltFirmwareFolder(), Firmware());
    Boards(1);
}

void BoardFixture::TearDown() {
    // The SDK is shut down before the card is reset.
    boardkit::ProcessSdk().DeInitDSPs();
    boardkit::ProcessSdk().SetPalStandard(0);
    boardkit::ProcessSdk().SetPreviewMode(0);
    cardsim::ResetAll();
}

void BoardFixture::Boards(int count) {
    // The whole card is reset, so anything a test set on the card before this call must be set
    // again afterwards.
    cardsim::ResetAll();
    ASSERT_TRUE(cardsim::SetBoardCount(count));
}

std::u16string BoardFixture::ModulePath() const {
    return platform::Utf8ToUtf16((dir_.path() / "libboardkit.so").string());
}

int BoardFixture::Init() {
    return boardkit::ProcessSdk().InitDSPs(ModulePath());
}

void BoardFixture::WriteImage(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // An image already in the folder is truncated and rewritten.
    std::ofstream out(Firmware() / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> U32s(std::initializer_list<std::uint32_t> words) {
    // Each word is stored lowest byte first, so 0x11223344 becomes 44 33 22 11.
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return bytes;
}

std::uint32_t WordAt(const std::vector<BYTE>& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    // Returns 0 when fewer than four bytes remain at offset; the bytes are read in host order.
    if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

bool StoredDword(const std::u16string& subkey, const std::u16string& name, DWORD* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, boardkit::SubkeyPath(subkey.c_str()).c_str(), 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return false;
    // The value counts only if the query succeeds, the type is REG_DWORD and exactly four bytes
    // were written.
    DWORD type = 0, size = sizeof *value;
    const bool ok = RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
                    type == REG_DWORD && size == 4;
    RegCloseKey(key);
    return ok;
}

}  // namespace boardkit_test
