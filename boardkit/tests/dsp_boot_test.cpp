// The DSP boot's failure paths: run-state scripts, the check word and the firmware images.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "channel_config.h"
#include "dsp_boot.h"
#include "zkv/driver_interface.h"
#include "zkv/dsp_firmware.h"

namespace boardkit_test {
namespace {

using cardsim::Fault;

// Each configuration step that fails adds its own summary line: the DDR step's when the DDR
// program does not boot, and the DVR step's when the table or stub image does not load or run.
const std::string kDdrSummary =
    "[ZKVSDK]ConfigVEXA4720( VEXA_CONFIG_DDR, MOXQEL_EVB_ESRAM) Failed!!\n";
const std::string kDvrSummary =
    "[ZKVSDK]ConfigVEXA4720( VEXA_CONFIG_DVR, MOXQEL_EVB_DDR) Failed!!\n";
const std::string kRunFailed = "[ZKVSDK]RunDspCode(uAddr, true) Failed!!\n";

// Counts the recorded memory reads of ZKV_DSP_RUN_STATE among the board's requests since they were
// last cleared. A boot that passes the DDR step reads it once, then once per poll, then once more
// for the stub.
int RunStateReads(int board) {
    int reads = 0;
    for (const auto& entry : cardsim::Requests(board))
        if (entry.kind == cardsim::RequestKind::kReadMem &&
            entry.request().address == ZKV_DSP_RUN_STATE)
            ++reads;
    return reads;
}

// Each behaviour is checked for three things: the boot's result, the number of run-state reads it
// made and the one line it logged.
TEST_F(BoardFixture, RunStateScripts) {
    struct Case {
        const char* name;
        cardsim::BootBehaviour behaviour;
        bool boots;
        int run_state_reads;  // the boot's first read and, once the DDR step passed, the stub's
        std::string line;
    };
    // Tracing "traps after 5 polls": one first read, then 5 polls that do not trap plus the one
    // that does (6), then the stub's read (1), which gives 8. "never traps" never reaches the
    // stub, so it gives 1 + 201 and the iCnt >= 200 line. Every other state fails at its first
    // poll.
    const Case cases[] = {
        {"traps after 5 polls",
         {5, std::nullopt, std::nullopt},
         true,
         1 + 6 + 1,
         "[ZKVSDK]Running DSP codes VEXA_DSP_TRAPPED!!\n"},
        {"traps at once",
         {0, std::nullopt, std::nullopt},
         true,
         1 + 1 + 1,
         "[ZKVSDK]Running DSP codes VEXA_DSP_TRAPPED!!\n"},
        {"never traps", {0, 1u, std::nullopt}, false, 1 + 201, "[ZKVSDK]iCnt >= 200 Failed!!\n"},
        {"exception mode",
         {0, 2u, std::nullopt},
         false,
         1 + 1,
         "[ZKVSDK]Running DSP codes error due to DSP in exception mode!!\n"},
        {"debugging mode",
         {0, 4u, std::nullopt},
         false,
         1 + 1,
         "[ZKVSDK]Running DSP codes error due to DSP in debugging mode!!\n"},
        {"chaotic 7",
         {0, 7u, std::nullopt},
         false,
         1 + 1,
         "[ZKVSDK]Running DSP code due to chaotic mode(0x00000007)!!\n"},
        {"chaotic 3",
         {0, 3u, std::nullopt},
         false,
         1 + 1,
         "[ZKVSDK]Running DSP code due to chaotic mode(0x00000003)!!\n"},
    };
    // Each case starts from a closed SDK and one fresh simulated board, so reads and lines from
    // the previous case are not counted again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boardkit::ProcessSdk().DeInitDSPs();
        Boards(1);
        debug_.Clear();
        cardsim::SetBootBehaviour(0, c.behaviour);
        const std::uint64_t start = clock_.Now();
        // One booted board gives Init() a result of 4. A failed boot gives 0 and adds both the
        // RunDspCode line and the DDR summary.
        EXPECT_EQ(Init(), c.boots ? 4 : 0);
        EXPECT_EQ(RunStateReads(0), c.run_state_reads);
        EXPECT_EQ(debug_.Count(c.line), 1);
        EXPECT_EQ(debug_.Count(kRunFailed), c.boots ? 0 : 1);
        EXPECT_EQ(debug_.Count(kDdrSummary), c.boots ? 0 : 1);
        // Only the case that polls to the limit is checked for elapsed time. It must have spent at
        // least 200 waits of 100 on the clock.
        if (std::string(c.name) == "never traps") {
            EXPECT_GE(clock_.Now() - start, 200u * 100u);  // 200 sleeps of 100 ms
        }
    }
}

// A check word of ZKV_DSP_DDR_CHECK_FAILED after two polls fails the DDR step even though the DSP
// trapped. The board is then left closed.
TEST_F(BoardFixture, TheFailedCheckWordFailsTheDdrStep) {
    cardsim::SetBootBehaviour(0, {2, std::nullopt, ZKV_DSP_DDR_CHECK_FAILED});
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(debug_.Count("[ZKVSDK]uData32 == 0x010A010A Failed!!\n"), 1);
    EXPECT_EQ(debug_.Count(kDdrSummary), 1);
    EXPECT_FALSE(cardsim::IsOpen(0));
}

// A broken DDR data or text image fails inside LoadDSPCode with its own line. A broken table or
// stub image shows up only as the DVR summary. Every case also logs "Initial IC Error".
TEST_F(BoardFixture, MissingOrEmptyImagesFailTheirStep) {
    struct Case {
        const char* file;
        bool remove;  // else empty
        std::string line;
    };
    const Case cases[] = {
        {boardkit::kDdrDataImage, true,
         "[ZKVSDK]LoadDSPCode(szFirmwareFullpath, MOXQEL_EVB_DSP) Failed!!\n"},
        {boardkit::kDdrTextImage, false,
         "[ZKVSDK]LoadDSPCode(szFirmwareFullpath, uAddr) Failed!!\n"},
        {boardkit::kTableImage, true, kDvrSummary},
        {boardkit::kStubImage, false, kDvrSummary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        boardkit::ProcessSdk().DeInitDSPs();
        Boards(1);
        // The folder is rebuilt from the built firmware for each case, so only the one image named
        // by the case is damaged.
        std::filesystem::remove_all(Firmware());
        std::filesystem::copy(BuiltFirmwareFolder(), Firmware());
        if (c.remove)
            std::filesystem::remove(Firmware() / c.file);
        else
            WriteImage(c.file, {});
        debug_.Clear();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Init(), 0);
        // The captured stderr is what a person running the SDK sees. It must repeat the image's
        // path and what is wrong with it, after the count of boards found.
        const std::string shown = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(debug_.Count(c.line), 1);
        EXPECT_EQ(debug_.Count("[ZKVSDK]Initial IC Error!!\n"), 1);
        EXPECT_FALSE(cardsim::IsOpen(0));
        // The image and what is wrong with it are named, and a person sees them.
        const std::string why = "the firmware image " + Firmware().string() + "\\" + c.file +
                                (c.remove ? " is missing or cannot be read" : " is empty");
        EXPECT_EQ(debug_.Count("[ZKVSDK]" + why + "!!\n"), 1);
        EXPECT_EQ(shown, "[ZKVSDK]no board: 1 found, none could be opened: " + why + "!!\n");
    }
}

// Opens the first simulated board's device directly and loads images through
// boardkit::LoadDSPCode, without a full bring-up. The request log is cleared after opening, so
// tests see only the load's requests.
class LoadDspCode : public BoardFixture {
  protected:
    void SetUp() override {
        BoardFixture::SetUp();
        const std::u16string path = cardsim::DevicePath(0);
        board_.m_hDevice = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(board_.m_hDevice, INVALID_HANDLE_VALUE);
        cardsim::ClearRequests(0);
    }
    void TearDown() override {
        CloseHandle(board_.m_hDevice);
        board_.m_hDevice = nullptr;
        BoardFixture::TearDown();
    }
    // The path is built under the test's firmware folder and converted to UTF-16 for the
    // wide-character API. The result is the number of bytes sent to the board, or 0 when nothing
    // was loaded.
    DWORD Load(const std::string& name, DWORD address) {
        const std::u16string path = platform::Utf8ToUtf16((Firmware() / name).string());
        return boardkit::LoadDSPCode(board_, path.c_str(), address);
    }
    boardkit::CDeviceManager board_;
};

// A 5-byte image goes out as one 8-byte write whose last three bytes are zeros, and the 8 is what
// Load returns.
TEST_F(LoadDspCode, AnOddSizedImageIsPaddedWithZeros) {
    WriteImage("five.bin", {1, 2, 3, 4, 5});
    EXPECT_EQ(Load("five.bin", ZKV_DSP_STUB_IMAGE), 8u);
    const auto log = cardsim::Requests(0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request().length, 8u);
    EXPECT_EQ(log[0].data(), (std::vector<BYTE>{1, 2, 3, 4, 5, 0, 0, 0}));
}

// An image one byte over MOXQEL_EVB_DSP_SIZE is refused before any request is made. An image of
// exactly that size loads. An unknown address, a missing file and an empty file each return 0.
// Only the one fitting load reaches the board, hence one request.
TEST_F(LoadDspCode, ImagesLargerThanTheirMemoryAreRefused) {
    WriteImage("big.bin", std::vector<std::uint8_t>(MOXQEL_EVB_DSP_SIZE + 1, 0xAB));
    WriteImage("fits.bin", std::vector<std::uint8_t>(MOXQEL_EVB_DSP_SIZE, 0xAB));
    EXPECT_EQ(Load("big.bin", MOXQEL_EVB_DSP), 0u);
    EXPECT_TRUE(cardsim::Requests(0).empty());
    EXPECT_EQ(Load("fits.bin", MOXQEL_EVB_DSP), MOXQEL_EVB_DSP_SIZE);
    EXPECT_EQ(Load("fits.bin", 0x12345678), 0u);  // no image loads there
    EXPECT_EQ(Load("missing.bin", MOXQEL_EVB_DSP), 0u);
    WriteImage("empty.bin", {});
    EXPECT_EQ(Load("empty.bin", MOXQEL_EVB_DSP), 0u);
    EXPECT_EQ(cardsim::Requests(0).size(), 1u);
}

// Swapping the two DDR images by name through a temporary file makes each one load at the other's
// address. The board then reports exception mode rather than any load error.
TEST_F(BoardFixture, TheBoardRefusesImagesLoadedAtTheWrongAddress) {
    // The two DDR images swapped: each names the other's address.
    std::filesystem::rename(Firmware() / boardkit::kDdrDataImage, Firmware() / "tmp.bin");
    std::filesystem::rename(Firmware() / boardkit::kDdrTextImage,
                            Firmware() / boardkit::kDdrDataImage);
    std::filesystem::rename(Firmware() / "tmp.bin", Firmware() / boardkit::kDdrTextImage);
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(debug_.Count("[ZKVSDK]Running DSP codes error due to DSP in exception mode!!\n"), 1);
}

// Reads a whole file into memory, sized up front from the file's length on disk.
std::vector<std::uint8_t> ReadImage(const std::filesystem::path& file) {
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(file));
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Counts the DSP command requests sent to the board. A failed boot must send none.
int DspCommandCount(int board) {
    int n = 0;
    for (const auto& entry : cardsim::Requests(board))
        n += entry.kind == cardsim::RequestKind::kDspCommand ? 1 : 0;
    return n;
}

const std::string kException = "[ZKVSDK]Running DSP codes error due to DSP in exception mode!!\n";

// A table or stub image the board does not run: the stub is started without waiting, and its
// run state, read once, fails the boot. The board is never configured, it is closed and reset,
// and a second bring-up fails the same way.
TEST_F(BoardFixture, ABadTableOrStubImageFailsTheBoot) {
    // The size check below guarantees that byte 100 exists to be flipped and that half the image
    // is still not empty. An empty image fails at load time, so it logs no run-state line.
    enum class Damage { kCorrupt, kTruncated, kEmpty };
    struct Case {
        const char* file;
        Damage damage;
        std::string line;  // the run state's line; none when the image does not even load
    };
    const Case cases[] = {
        {boardkit::kTableImage, Damage::kCorrupt, kException},
        {boardkit::kTableImage, Damage::kTruncated, kException},
        {boardkit::kTableImage, Damage::kEmpty, ""},
        {boardkit::kStubImage, Damage::kCorrupt, kException},
        {boardkit::kStubImage, Damage::kTruncated, kException},
        {boardkit::kStubImage, Damage::kEmpty, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " damage " + std::to_string(static_cast<int>(c.damage)));
        boardkit::ProcessSdk().DeInitDSPs();
        Boards(1);
        std::filesystem::remove_all(Firmware());
        std::filesystem::copy(BuiltFirmwareFolder(), Firmware());
        std::vector<std::uint8_t> bytes = ReadImage(Firmware() / c.file);
        ASSERT_GT(bytes.size(), 200u);
        if (c.damage == Damage::kCorrupt) bytes[100] ^= 0xFF;
        if (c.damage == Damage::kTruncated) bytes.resize(bytes.size() / 2);
        if (c.damage == Damage::kEmpty) bytes.clear();
        WriteImage(c.file, bytes);
        // The second round checks that a failed bring-up leaves nothing behind that would change
        // how the next one fails.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE("bring-up " + std::to_string(round + 1));
            debug_.Clear();
            cardsim::ClearRequests(0);
            EXPECT_EQ(Init(), 0);
            // After a failed boot the SDK keeps no board, the board is closed and reset, and it
            // never received a DSP command.
            EXPECT_TRUE(boardkit::ProcessSdk().Boards().empty());
            if (!c.line.empty()) {
                EXPECT_EQ(debug_.Count(c.line), 1);
                EXPECT_EQ(RunStateReads(0), 1 + 4 + 1);  // boot, DDR polls, the stub's state
            }
            EXPECT_EQ(debug_.Count(kDvrSummary), 1);
            EXPECT_EQ(debug_.Count("[ZKVSDK]Initial IC Error!!\n"), 1);
            EXPECT_EQ(debug_.Count("[ZKVSDK]OpenDevice Failed!!\n"), 1);
            // The images are named: the empty one, or the two the DSP did not run.
            const std::string folder = Firmware().string() + "\\";
            const std::string named =
                c.line.empty() ? "[ZKVSDK]the firmware image " + folder + c.file + " is empty!!\n"
                               : "[ZKVSDK]the DVR program of " + folder + boardkit::kTableImage +
                                     " and " + folder + boardkit::kStubImage +
                                     " did not start (damaged, or not this board's)!!\n";
            EXPECT_EQ(debug_.Count(named), 1);
            EXPECT_EQ(DspCommandCount(0), 0);
            EXPECT_FALSE(cardsim::IsOpen(0));
            EXPECT_EQ(cardsim::State(0), cardsim::BoardState::kReset);
        }
    }
}

// Good images, but the board's DSP does not run the stub: every state but "running" fails the
// boot with the line of that state; a stub that trapped has ended, so it fails too.
TEST_F(BoardFixture, TheStubMustReadRunningOnceItSettled) {
    // cardsim::RefuseStub makes the stub's run state read as the given value while the DDR program
    // still boots. Each value is checked for its own line, the DVR summary and a board that is
    // left closed.
    struct Case {
        std::uint32_t state;
        std::string line;
    };
    const Case cases[] = {
        {VEXA_DSP_EXCEPTION, kException},
        {VEXA_DSP_DEBUGGING, "[ZKVSDK]Running DSP codes error due to DSP in debugging mode!!\n"},
        {3, "[ZKVSDK]Running DSP code due to chaotic mode(0x00000003)!!\n"},
        {0x80, "[ZKVSDK]Running DSP code due to chaotic mode(0x00000080)!!\n"},
        {VEXA_DSP_TRAPPED, "[ZKVSDK]Running DSP codes VEXA_DSP_TRAPPED!!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        boardkit::ProcessSdk().DeInitDSPs();
        Boards(1);
        cardsim::RefuseStub(0, c.state);
        debug_.Clear();
        EXPECT_EQ(Init(), 0);
        // The DDR program's trap wrote the trapped line once already.
        const int ddr_lines = c.state == VEXA_DSP_TRAPPED ? 1 : 0;
        EXPECT_EQ(debug_.Count(c.line), 1 + ddr_lines);
        EXPECT_EQ(debug_.Count(kDvrSummary), 1);
        EXPECT_EQ(debug_.Count("[ZKVSDK]Initial IC Error!!\n"), 1);
        EXPECT_EQ(DspCommandCount(0), 0);
        EXPECT_FALSE(cardsim::IsOpen(0));
    }
}

// A failed read of the stub's state counts as a chaotic state.
TEST_F(BoardFixture, AFailedReadOfTheStubsStateFailsTheBoot) {
    Fault refuse;
    refuse.kind = cardsim::RequestKind::kReadMem;
    refuse.address = ZKV_DSP_RUN_STATE;
    refuse.count.skip = 1 + 4;  // the boot's first read and the DDR polls pass
    cardsim::InjectFault(0, refuse);
    EXPECT_EQ(Init(), 0);
    // The failed read is reported as chaotic with the value 0xFFFFFFFF.
    EXPECT_EQ(debug_.Count("[ZKVSDK]Running DSP code due to chaotic mode(0xFFFFFFFF)!!\n"), 1);
    EXPECT_EQ(debug_.Count(kDvrSummary), 1);
}

// The SYSTEMTIME fields are year 2010, month 3, day of week 2, day 9, 10:20:30 and 0 ms.
TEST(DateTimeWords, DateInBcdAndTimeInBinary) {
    const SYSTEMTIME now{2010, 3, 2, 9, 10, 20, 30, 0};
    std::uint32_t words[2];
    boardkit::DateTimeWords(now, words);
    // The date word packs year, month and day as BCD digits, 2010-03-09.
    EXPECT_EQ(words[0], 0x20100309u);
    // The low three bytes hold hour 10, minute 20 and second 30 in binary (0x0A, 0x14, 0x1E).
    EXPECT_EQ(words[1], 0x070A141Eu);
}

}  // namespace
}  // namespace boardkit_test
