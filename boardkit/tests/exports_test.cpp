// The board SDK through its real shared library: the load hook, the firmware folder beside the
// library as the build produced it, and the exported bring-up and information functions.
#include <cstring>

#include "board_fixture.h"
#include "win32/module.h"
#include "zkv/boardkit.h"

namespace boardkit_test {
namespace {

// Two simulated boards, reached only through the exports loaded from the built shared library.
TEST_F(BoardFixture, TheLibraryBootsTheBoardsFromTheFirmwareBesideIt) {
    Boards(2);
    const std::u16string path = platform::Utf8ToUtf16(ZKV_BOARDKIT_LIBRARY);
    HMODULE library = LoadLibraryW(path.c_str());
    ASSERT_NE(library, nullptr);
    auto init = Export<int (*)()>(library, "ZKV_InitDSPs");
    auto deinit = Export<int (*)()>(library, "ZKV_DeInitDSPs");
    auto info = Export<int (*)(int, std::uint32_t*, ZKV_BOARD_INFO*)>(library, "ZKV_GetBoardInfo");
    auto version = Export<int (*)(ZKV_VERSION_INFO*)>(library, "ZKV_GetSDKVersion");
    auto standard = Export<int (*)(int)>(library, "ZKV_SetDefaultVideoStandard");
    ASSERT_TRUE(init && deinit && info && version && standard);

    // The default standard is set before Init, and it reaches every channel. Channel 3 of board 1
    // reads 1.
    EXPECT_EQ(standard(ZKV_STANDARD_PAL), 0);
    EXPECT_EQ(init(), 8);
    // A second Init with the boards already running returns the same count of 8 and does not boot
    // again. The firmware folder's line is still logged only once.
    EXPECT_EQ(init(), 8);
    EXPECT_EQ(cardsim::State(0), cardsim::BoardState::kRunning);
    EXPECT_EQ(cardsim::State(1), cardsim::BoardState::kRunning);
    EXPECT_EQ(cardsim::Settings(1).channels[3].standard, 1u);
    const std::string folder = BuiltFirmwareFolder().string() + "\\";
    EXPECT_EQ(debug_.Count(folder + "\n"), 1);

    std::uint32_t reserved = 7;
    ZKV_BOARD_INFO board_info{};
    // The call is made with index 5, which is not an opened board, yet it returns 0. It clears the
    // reserved word, seeded with 7 to show it was written, and fills the 12 bytes compared below.
    EXPECT_EQ(info(5, &reserved, &board_info), 0);
    EXPECT_EQ(reserved, 0u);
    const std::uint8_t want[12] = {1, 1, 1, 2, 0, 0, 9, 7, 8, 4, 9, 4};
    EXPECT_EQ(std::memcmp(board_info.bytes, want, 12), 0);
    ZKV_VERSION_INFO v{};
    EXPECT_EQ(version(&v), 0);
    EXPECT_EQ(+v.sdk_version, ZKV_SDK_VERSION);

    // DeInit closes both boards before the library is freed.
    EXPECT_EQ(deinit(), 0);
    EXPECT_FALSE(cardsim::IsOpen(0));
    EXPECT_FALSE(cardsim::IsOpen(1));
    FreeLibrary(library);
}

}  // namespace
}  // namespace boardkit_test
