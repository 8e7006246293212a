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

const std::string kDdrSummary =
    "[ZKVSDK]ConfigVEXA4720( VEXA_CONFIG_DDR, MOXQEL_EVB_ESRAM) Failed!!\n";
const std::string kDvrSummary =
    "[ZKVSDK]ConfigVEXA4720( VEXA_CONFIG_DVR, MOXQEL_EVB_DDR) Failed!!\n";
const std::string kRunFailed = "[ZKVSDK]RunDspCode(uAddr, true) Failed!!\n";

int RunStateReads(int board) {
    int reads = 0;
    for (const auto& entry : cardsim::Requests(board))
        if (entry.kind == cardsim::RequestKind::kReadMem &&
            entry.request().address == ZKV_DSP_RUN_STATE)
            ++reads;
    return reads;
}

TEST_F(BoardFixture, RunStateScripts) {
    struct Case {
        const char* name;
        cardsim::BootBehaviour behaviour;
        bool boots;
        int run_state_reads;  // the first read of the boot included
        std::string line;
    };
    const Case cases[] = {
        {"traps after 5 polls",
         {5, std::nullopt, std::nullopt},
         true,
         1 + 6,
         "[ZKVSDK]Running DSP codes VEXA_DSP_TRAPPED!!\n"},
        {"traps at once",
         {0, std::nullopt, std::nullopt},
         true,
         1 + 1,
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boardkit::DeInitDSPs();
        Boards(1);
        debug_.Clear();
        cardsim::SetBootBehaviour(0, c.behaviour);
        const std::uint64_t start = clock_.Now();
        EXPECT_EQ(Init(), c.boots ? 4 : 0);
        EXPECT_EQ(RunStateReads(0), c.run_state_reads);
        EXPECT_EQ(debug_.Count(c.line), 1);
        EXPECT_EQ(debug_.Count(kRunFailed), c.boots ? 0 : 1);
        EXPECT_EQ(debug_.Count(kDdrSummary), c.boots ? 0 : 1);
        if (std::string(c.name) == "never traps") {
            EXPECT_GE(clock_.Now() - start, 200u * 100u);  // 200 sleeps of 100 ms
        }
    }
}

TEST_F(BoardFixture, TheFailedCheckWordFailsTheDdrStep) {
    cardsim::SetBootBehaviour(0, {2, std::nullopt, ZKV_DSP_DDR_CHECK_FAILED});
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(debug_.Count("[ZKVSDK]uData32 == 0x010A010A Failed!!\n"), 1);
    EXPECT_EQ(debug_.Count(kDdrSummary), 1);
    EXPECT_FALSE(cardsim::IsOpen(0));
}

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
        boardkit::DeInitDSPs();
        Boards(1);
        std::filesystem::remove_all(Firmware());
        std::filesystem::copy(BuiltFirmwareFolder(), Firmware());
        if (c.remove)
            std::filesystem::remove(Firmware() / c.file);
        else
            WriteImage(c.file, {});
        debug_.Clear();
        EXPECT_EQ(Init(), 0);
        EXPECT_EQ(debug_.Count(c.line), 1);
        EXPECT_EQ(debug_.Count("[ZKVSDK]Initial IC Error!!\n"), 1);
        EXPECT_FALSE(cardsim::IsOpen(0));
    }
}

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
    DWORD Load(const std::string& name, DWORD address) {
        const std::u16string path = platform::Utf8ToUtf16((Firmware() / name).string());
        return boardkit::LoadDSPCode(board_, path.c_str(), address);
    }
    boardkit::CDeviceManager board_;
};

TEST_F(LoadDspCode, AnOddSizedImageIsPaddedWithZeros) {
    WriteImage("five.bin", {1, 2, 3, 4, 5});
    EXPECT_EQ(Load("five.bin", ZKV_DSP_STUB_IMAGE), 8u);
    const auto log = cardsim::Requests(0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request().length, 8u);
    EXPECT_EQ(log[0].data(), (std::vector<BYTE>{1, 2, 3, 4, 5, 0, 0, 0}));
}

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

TEST_F(BoardFixture, TheBoardRefusesImagesLoadedAtTheWrongAddress) {
    // The two DDR images swapped: each names the other's address.
    std::filesystem::rename(Firmware() / boardkit::kDdrDataImage, Firmware() / "tmp.bin");
    std::filesystem::rename(Firmware() / boardkit::kDdrTextImage,
                            Firmware() / boardkit::kDdrDataImage);
    std::filesystem::rename(Firmware() / "tmp.bin", Firmware() / boardkit::kDdrTextImage);
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(debug_.Count("[ZKVSDK]Running DSP codes error due to DSP in exception mode!!\n"), 1);
}

TEST_F(BoardFixture, ACorruptStubLeavesTheBoardUnconfigured) {
    auto bytes =
        std::vector<std::uint8_t>(std::filesystem::file_size(Firmware() / boardkit::kStubImage));
    {
        std::ifstream in(Firmware() / boardkit::kStubImage, std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    bytes[100] ^= 0xFF;
    WriteImage(boardkit::kStubImage, bytes);
    // The stub is started without waiting, so the boot goes on; the refused board answers no
    // configuration command and the channels keep their construction sizes.
    EXPECT_EQ(Init(), 4);
    EXPECT_EQ(cardsim::State(0), cardsim::BoardState::kRefused);
    EXPECT_FALSE(cardsim::Settings(0).configured);
    EXPECT_EQ(boardkit::vDeviceNode[0]->m_Channels[0].m_nCaptureWidth, 352);
}

TEST(DateTimeWords, DateInBcdAndTimeInBinary) {
    const SYSTEMTIME now{2010, 3, 2, 9, 10, 20, 30, 0};
    std::uint32_t words[2];
    boardkit::DateTimeWords(now, words);
    EXPECT_EQ(words[0], 0x20100309u);
    EXPECT_EQ(words[1], 0x070A141Eu);
}

}  // namespace
}  // namespace boardkit_test
