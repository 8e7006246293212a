// Discovery and the board list: dropped boards, repeated start-up, missing firmware, paths.
#include <filesystem>
#include <functional>
#include <string>

#include "board_fixture.h"
#include "dsp_boot.h"
#include "win32/strings.h"
#include "zkv/boardkit.h"

namespace boardkit_test {
namespace {

using cardsim::Fault;
using cardsim::RequestKind;

// Three boards, the second failing to open in one of two ways: its device refuses the open, or
// its DSP refuses to run the stub program. Either way it is dropped and the third moves up.
TEST_F(BoardFixture, ABoardThatFailsToOpenIsDroppedAndTheOthersMoveUp) {
    // Each case names itself for the trace, makes board 1 fail in its own way, and gives the one
    // debug line that failure must log.
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string line;
    };
    const Case cases[] = {
        {"device refused",
         [] {
             Fault refuse;
             refuse.kind = RequestKind::kOpen;
             cardsim::InjectFault(1, refuse);
         },
         "[ZKVSDK]CreateFile Failed!!\n"},
        {"stub refused", [] { cardsim::RefuseStub(1); },
         "[ZKVSDK]Running DSP codes error due to DSP in exception mode!!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The process SDK is shut down and the card rebuilt with three boards at the top of each
        // case, so the second case does not inherit the first one's open boards.
        boardkit::ProcessSdk().DeInitDSPs();
        Boards(3);
        // The failure is set up after Boards(3), because Boards resets the whole simulated card
        // and would undo it.
        c.fail();
        // Cleared here so the counts below cover only this start-up.
        debug_.Clear();
        // Two boards open, at four channels each: 2 × 4 = 8.
        ASSERT_EQ(Init(), 8);
        // BoardCount keeps every board that was found, three, while Boards() lists only the two
        // that opened.
        EXPECT_EQ(boardkit::ProcessSdk().BoardCount(), 3);
        ASSERT_EQ(boardkit::ProcessSdk().Boards().size(), 2u);
        EXPECT_EQ(debug_.Count(c.line), 1);
        EXPECT_EQ(debug_.Count("[ZKVSDK]OpenDevice Failed!!\n"), 1);
        EXPECT_EQ(debug_.Count("[ZKVSDK]OpenDevice OK!!\n"), 2);
        EXPECT_FALSE(cardsim::IsOpen(1));
        EXPECT_TRUE(cardsim::IsOpen(0));
        EXPECT_TRUE(cardsim::IsOpen(2));

        // Global channels 0 to 3 are the first device's, 4 to 7 the third's.
        EXPECT_EQ(ZKV_ChannelOpen(3), &boardkit::ProcessSdk().Boards()[0]->m_Channels[3]);
        // Global channel 4 is 4 − 4 = 0 on the second listed board, which is device 2.
        boardkit::CChannel* channel4 = static_cast<boardkit::CChannel*>(ZKV_ChannelOpen(4));
        ASSERT_EQ(channel4, &boardkit::ProcessSdk().Boards()[1]->m_Channels[0]);
        // Channels run 0 to 7 over the two open boards, so 8 has no channel.
        EXPECT_EQ(ZKV_ChannelOpen(8), ZKV_NO_CHANNEL);
        // Device 2's log is emptied so the count below is only what the stream-type call sends.
        cardsim::ClearRequests(2);
        EXPECT_EQ(ZKV_SetStreamType(channel4, ZKV_STREAM_TYPE_VIDEO), ZKV_OK);
        const auto settings = cardsim::Settings(2);
        EXPECT_TRUE(settings.channels[0].video_on);
        EXPECT_FALSE(settings.channels[0].audio_on);
        // Turning channel 0 to video only costs device 2 exactly two command requests.
        EXPECT_EQ(CommandRequestCount(2), 2u);
        // Device 0's channel 0 still has audio on, so the change went to device 2 alone.
        EXPECT_TRUE(cardsim::Settings(0).channels[0].audio_on);
        EXPECT_TRUE(cardsim::Settings(0).configured);
        EXPECT_TRUE(cardsim::Settings(2).configured);
    }
}

TEST_F(BoardFixture, ABoardWhoseBootFailsIsClosedResetAndDropped) {
    Boards(2);
    // Board 0's boot ends in exception mode; board 1 boots normally, so start-up still returns its
    // four channels.
    cardsim::SetBootBehaviour(0, {0, 2u, std::nullopt});  // exception mode
    ASSERT_EQ(Init(), 4);
    EXPECT_EQ(debug_.Count("[ZKVSDK]Initial IC Error!!\n"), 1);
    EXPECT_FALSE(cardsim::IsOpen(0));
    EXPECT_EQ(cardsim::State(0), cardsim::BoardState::kReset);
    const auto log = cardsim::Requests(0);
    // Checked first so that the indexing from the end of the log below stays inside it.
    ASSERT_GE(log.size(), 3u);
    // The third request from the end is a kControl38 and the second from the end is addressed to
    // ZKV_DSP_RESET; the last request is not checked.
    EXPECT_EQ(log[log.size() - 3].kind, RequestKind::kControl38);
    EXPECT_EQ(log[log.size() - 2].request().address, ZKV_DSP_RESET);
    // The remaining board is now board 0 of the list.
    ASSERT_EQ(boardkit::ProcessSdk().Boards().size(), 1u);
    EXPECT_TRUE(cardsim::IsOpen(1));
}

TEST_F(BoardFixture, AFailedMappingClosesTheDevice) {
    Fault refuse;
    refuse.kind = RequestKind::kMapCommonBuffer;
    // The fixture's single board refuses to map its common buffer, so no board opens and start-up
    // returns 0.
    cardsim::InjectFault(0, refuse);
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(debug_.Count("[ZKVSDK]MapCommonbuf Failed!!\n"), 1);
    EXPECT_FALSE(cardsim::IsOpen(0));
    EXPECT_EQ(cardsim::State(0), cardsim::BoardState::kReset);
    EXPECT_TRUE(boardkit::ProcessSdk().Boards().empty());
}

TEST_F(BoardFixture, ABoardSdkOfItsOwnKeepsItsBoardsAndStandardApartFromTheProcesss) {
    boardkit::CBoardSdk own;
    // PAL standard 1 on this instance alone gives a capture height of 288, while the process SDK
    // keeps the 0 that SetUp set.
    own.SetPalStandard(1);
    ASSERT_EQ(own.InitDSPs(ModulePath()), 4);
    ASSERT_EQ(own.Boards().size(), 1u);
    EXPECT_EQ(own.BoardCount(), 1);
    // Each board keeps a way back to the SDK that opened it, here the local instance.
    EXPECT_EQ(&own.Boards()[0]->Sdk(), &own);
    EXPECT_EQ(own.Boards()[0]->m_Channels[0].CaptureHeight(), 288);
    EXPECT_TRUE(boardkit::ProcessSdk().Boards().empty());
    EXPECT_EQ(boardkit::ProcessSdk().PalStandard(), 0);
    // Shutting the local instance down empties its list and closes device 0.
    EXPECT_EQ(own.DeInitDSPs(), 0);
    EXPECT_TRUE(own.Boards().empty());
    EXPECT_FALSE(cardsim::IsOpen(0));
}

TEST_F(BoardFixture, ASecondStartUpOnlyReturnsTheCount) {
    Boards(2);
    ASSERT_EQ(Init(), 8);
    // Stream reads are left out of these counts, since the reader thread issues them at its own
    // pace.
    const auto before0 = CommandRequestCount(0);
    const auto before1 = CommandRequestCount(1);
    debug_.Clear();
    // The repeated start-up sends no commands and logs only these two lines, but still returns the
    // channel count of the boards already open.
    EXPECT_EQ(Init(), 8);
    EXPECT_EQ(CommandRequestCount(0), before0);
    EXPECT_EQ(CommandRequestCount(1), before1);
    const std::vector<std::string> lines = {"[ZKVSDK]InitDSPs\n",
                                            "[ZKVSDK]CDeviceManager::vDeviceNode.size() OK!!\n"};
    EXPECT_EQ(debug_.Lines(), lines);
}

TEST_F(BoardFixture, WithoutAFirmwareFolderNothingOpensAndTheCountStays) {
    Boards(2);
    ASSERT_EQ(Init(), 8);
    boardkit::ProcessSdk().DeInitDSPs();
    // Removed after the shutdown, so the next start-up finds no firmware folder.
    std::filesystem::remove_all(Firmware());
    cardsim::ClearRequests(0);
    // Board 0's log stays empty, so no device request is made without firmware.
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(boardkit::ProcessSdk().BoardCount(),
              2);  // the failed discovery leaves the earlier count
    EXPECT_TRUE(cardsim::Requests(0).empty());
    EXPECT_TRUE(boardkit::ProcessSdk().Boards().empty());
}

// A start-up that opens no board says why in one line, on standard error as well.
TEST_F(BoardFixture, AStartUpWithoutABoardSaysWhyInOneLine) {
    // Boards that come up say nothing.
    ::testing::internal::CaptureStderr();
    // A start-up that opens its board writes nothing to standard error.
    EXPECT_EQ(Init(), 4);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    boardkit::ProcessSdk().DeInitDSPs();

    std::filesystem::remove_all(Firmware());
    // The SDK gives folder paths with a trailing backslash, whatever separator the platform uses.
    const std::string folder = (dir_.path() / "firmware").string() + "\\";
    // The installed kit's folder was looked at too: both are named.
    const std::string installed =
        (dir_.path() / ZKV_FIRMWARE_FROM_LIBDIR).lexically_normal().string() + "\\";
    const std::string line = "[ZKVSDK]no board: the firmware folder " + folder +
                             " cannot be read, nor the installed kit's " + installed + "!!\n";
    debug_.Clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Init(), 0);
    // The whole line goes to standard error once, and the same line once to the debugger output.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(debug_.Count(line), 1);
}

// Facts as a case gives them; the rest as a start-up leaves them.
boardkit::NoBoardFacts Facts(const std::function<void(boardkit::NoBoardFacts&)>& fill) {
    // Default facts stand for what a start-up leaves; each case's lambda sets only the facts it
    // needs.
    boardkit::NoBoardFacts facts;
    fill(facts);
    return facts;
}

// Each case changes one or two facts of the "no device" case, and its expected line shows which
// fact the line then names.
TEST(NoBoardLine, NamesTheCause) {
    struct Case {
        const char* what;
        boardkit::NoBoardFacts facts;
        const char* line;
    };
    // The one driver library name that most cases report as configured.
    const std::vector<std::string> cardsim = {"libzkv_cardsim.so"};
    // A made-up folder that ends in a backslash, like the SDK's own folder paths.
    const std::string kit = "/kit/firmware\\";
    const Case cases[] = {
        {"firmware", Facts([&](boardkit::NoBoardFacts& f) {
             f.firmware_folder = kit;
             f.firmware_readable = false;
             f.driver_names = cardsim;
         }),
         "[ZKVSDK]no board: the firmware folder /kit/firmware\\ cannot be read!!\n"},
        {"driver library missing", Facts([&](boardkit::NoBoardFacts& f) {
             f.firmware_folder = kit;
             f.firmware_readable = true;
             f.driver_names = cardsim;
             f.driver_failures = {
                 "libzkv_cardsim.so: libzkv_cardsim.so: cannot open shared object "
                 "file"};
         }),
         "[ZKVSDK]no board: no board device, the driver library could not be loaded "
         "(libzkv_cardsim.so: libzkv_cardsim.so: cannot open shared object file)!!\n"},
        {"no driver named", Facts([&](boardkit::NoBoardFacts& f) {
             f.firmware_folder = kit;
             f.firmware_readable = true;
         }),
         "[ZKVSDK]no board: no board device, and no driver library is named (ZKV_DRIVERS is "
         "empty)!!\n"},
        {"no device", Facts([&](boardkit::NoBoardFacts& f) {
             f.firmware_folder = kit;
             f.firmware_readable = true;
             f.driver_names = cardsim;
         }),
         "[ZKVSDK]no board: no board device found!!\n"},
        {"none opened", Facts([&](boardkit::NoBoardFacts& f) {
             f.firmware_folder = kit;
             f.firmware_readable = true;
             // With boards found but none opened, the count appears in the line: 2 found.
             f.boards_found = 2;
             f.driver_names = cardsim;
         }),
         "[ZKVSDK]no board: 2 found, none could be opened!!\n"},
        {"none opened, and why", Facts([&](boardkit::NoBoardFacts& f) {
             f.firmware_folder = kit;
             f.firmware_readable = true;
             f.boards_found = 1;
             f.driver_names = cardsim;
             // A recorded boot failure is added after a colon.
             f.boot_failure =
                 "the firmware image /kit/firmware\\VX4720_TABLE.bin is missing or cannot be read";
         }),
         "[ZKVSDK]no board: 1 found, none could be opened: the firmware image "
         "/kit/firmware\\VX4720_TABLE.bin is missing or cannot be read!!\n"},
        {"neither firmware folder", Facts([&](boardkit::NoBoardFacts& f) {
             f.firmware_folder = "/kit/lib/firmware\\";
             f.firmware_readable = false;
             f.driver_names = cardsim;
             f.firmware_installed = "/kit/share/zkv/firmware\\";
         }),
         "[ZKVSDK]no board: the firmware folder /kit/lib/firmware\\ cannot be read, nor the "
         "installed kit's /kit/share/zkv/firmware\\!!\n"},
        {"a path too long", Facts([&](boardkit::NoBoardFacts& f) {
             f.firmware_folder = "/k/firmware\\";
             f.firmware_readable = false;
             f.driver_names = cardsim;
             f.long_path = "/k/firmware\\";
             // 300 units against a limit of 259, both shown in the line.
             f.long_path_units = 300;
         }),
         "[ZKVSDK]no board: the path /k/firmware\\ is too long (300 units, at most 259)!!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(boardkit::NoBoardLine(c.facts), c.line);
    }
}

TEST_F(BoardFixture, TheFirmwareFolderIsLoggedAndEndsInABackslash) {
    ASSERT_EQ(Init(), 4);
    // The firmware folder is logged as its own line with a trailing backslash, followed by a
    // newline.
    const std::string folder = (dir_.path() / "firmware").string() + "\\";
    // On a line of its own: the next line's tag is not glued to it.
    EXPECT_EQ(debug_.Count(folder + "\n"), 1);
    EXPECT_EQ(std::u16string(boardkit::ProcessSdk().FirmwarePath()), platform::Utf8ToUtf16(folder));
}

// An installed kit: the library in lib/, the images in the data folder that the installation
// names relative to it; a "firmware" folder beside the library still comes first.
TEST_F(BoardFixture, AnInstalledLibraryFindsTheFirmwareInTheDataFolder) {
    const std::filesystem::path lib = dir_.path() / "prefix" / "lib";
    // The installed data folder, normalized relative to prefix/lib.
    const std::filesystem::path data =
        (lib / ZKV_FIRMWARE_FROM_LIBDIR).lexically_normal();  // prefix/share/zkv/firmware
    std::filesystem::create_directories(lib);
    std::filesystem::create_directories(data.parent_path());
    // The fixture's images are moved there, so only the installed folder holds firmware.
    std::filesystem::rename(Firmware(), data);
    const std::u16string module = platform::Utf8ToUtf16((lib / "libboardkit.so").string());

    ASSERT_EQ(boardkit::ProcessSdk().InitDSPs(module), 4);
    const std::string installed = data.string() + "\\";
    EXPECT_EQ(std::u16string(boardkit::ProcessSdk().FirmwarePath()),
              platform::Utf8ToUtf16(installed));
    // The chosen folder is logged on its own line, as in the test above.
    EXPECT_EQ(debug_.Count(installed + "\n"), 1);
    boardkit::ProcessSdk().DeInitDSPs();

    // A copy beside the library is then preferred over the installed folder.
    std::filesystem::copy(data, lib / "firmware");
    ASSERT_EQ(boardkit::ProcessSdk().InitDSPs(module), 4);
    EXPECT_EQ(std::u16string(boardkit::ProcessSdk().FirmwarePath()),
              platform::Utf8ToUtf16((lib / "firmware").string() + "\\"));
}

// A kit installed under a long folder: its firmware folder fits, but not the paths of the
// images in it; the no-board line names the path that is too long.
TEST_F(BoardFixture, AnImagePathTooLongIsNamed) {
    std::filesystem::path lib = dir_.path();
    while (lib.string().size() < 225) lib /= std::string(20, 'k');
    // The separator (1) plus "firmware\" (9) must still fit under 260; for example a 235-unit lib
    // gives 245.
    ASSERT_LT(lib.string().size() + 1 + 9, 260u);  // "<lib>/firmware\" fits
    std::filesystem::create_directories(lib);
    std::filesystem::copy(BuiltFirmwareFolder(), lib / "firmware");
    const std::u16string module = platform::Utf8ToUtf16((lib / "libboardkit.so").string());
    ::testing::internal::CaptureStderr();
    // The folder fits but the image paths inside it do not, so no board opens.
    EXPECT_EQ(boardkit::ProcessSdk().InitDSPs(module), 0);
    const std::string shown = ::testing::internal::GetCapturedStderr();
    // kDdrDataImage is the first image loaded, so its path is the one named, with its length as
    // the unit count.
    const std::string image =
        (lib / "firmware").string() + "\\" + boardkit::kDdrDataImage;  // the first one loaded
    EXPECT_EQ(shown, "[ZKVSDK]no board: 1 found, none could be opened: the firmware image path " +
                         image + " is too long (" + std::to_string(image.size()) +
                         " units, at most 259)!!\n");
    EXPECT_FALSE(cardsim::IsOpen(0));
}

TEST_F(BoardFixture, PathsThatDoNotFitAreRefusedNotCut) {
    // A module folder whose firmware folder would need 260 units or more.
    std::u16string module(250, u'a');
    // The firmware folder would be "/" + 250 + "/" + "firmware\" = 261 units, which does not fit.
    module = u"/" + module + u"/libboardkit.so";
    EXPECT_EQ(boardkit::ProcessSdk().InitDSPs(module), 0);
    // The start-up stops before any request reaches the device.
    EXPECT_TRUE(cardsim::Requests(0).empty());

    // 259 units plus the appended backslash makes 260, one more than allowed, so FindBoards fails.
    const std::u16string long_folder(259, u'b');
    EXPECT_EQ(boardkit::ProcessSdk().FindBoards(long_folder.c_str()),
              E_FAIL);  // no room for the backslash
    // A null folder returns E_POINTER, not E_FAIL.
    EXPECT_EQ(boardkit::ProcessSdk().FindBoards(nullptr), E_POINTER);
}

TEST_F(BoardFixture, OpenDeviceRefusesIndicesOutsideTheDiscoveredBoards) {
    // The folder is passed without a trailing backslash, and discovery still succeeds.
    ASSERT_EQ(boardkit::ProcessSdk().FindBoards(platform::Utf8ToUtf16(Firmware().string()).c_str()),
              S_OK);
    ASSERT_EQ(boardkit::ProcessSdk().BoardCount(), 1);
    boardkit::CDeviceManager board;
    // With one board found only index 0 is valid, so both −1 and 1 are refused.
    EXPECT_EQ(boardkit::ProcessSdk().OpenDevice(-1, board), ERROR_INVALID_INDEX);
    EXPECT_EQ(boardkit::ProcessSdk().OpenDevice(1, board), ERROR_INVALID_INDEX);
}

TEST_F(BoardFixture, SixteenBoardsAtMostAreListed) {
    // Sixteen boards are listed in order, each with the card's own device path.
    Boards(16);
    ASSERT_EQ(boardkit::ProcessSdk().FindBoards(platform::Utf8ToUtf16(Firmware().string()).c_str()),
              S_OK);
    EXPECT_EQ(boardkit::ProcessSdk().BoardCount(), 16);
    for (int b = 0; b < 16; ++b)
        EXPECT_EQ(std::u16string(boardkit::ProcessSdk().DevicePath(b)), cardsim::DevicePath(b));
}

}  // namespace
}  // namespace boardkit_test
