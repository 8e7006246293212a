// The simulated board's boot as the driver's requests drive it: the DDR program, then the table
// and the stub, each accepted only as a whole image that names its address. A board that refuses
// its second stage reads "exception" and answers every DSP command "not ready" until a reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cardsim/cardsim.h"
#include "win32/windows.h"
#include "zkv/dsp_firmware.h"

namespace {

// Builds a firmware image: a header carrying the magic, the target address, the payload length and
// its checksum, followed by a patterned payload. The whole image is zero-padded to a multiple of
// 4, and the header length leaves that padding out.
std::vector<BYTE> Image(std::uint32_t address, std::size_t payload_length) {
    std::vector<BYTE> payload(payload_length);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i * 13 + 7);
    const ZKV_DSP_IMAGE_HEADER header{ZKV_DSP_IMAGE_MAGIC, address,
                                      static_cast<std::uint32_t>(payload.size()),
                                      zkv_dsp_image_checksum(payload.data(), payload.size())};
    std::vector<BYTE> image((sizeof header + payload.size() + 3) / 4 * 4, 0);
    std::memcpy(image.data(), &header, sizeof header);
    std::copy(payload.begin(), payload.end(), image.begin() + sizeof header);
    return image;
}

// Each test starts from a freshly reset card with board 0 open, and resets the card again after
// closing it.
class Boot : public ::testing::Test {
  protected:
    void SetUp() override {
        cardsim::ResetAll();
        Open();
    }
    void TearDown() override {
        Close();
        cardsim::ResetAll();
    }
    void Open() {
        const std::u16string path = cardsim::DevicePath(0);
        // Share mode 0 opens the board exclusively, and FILE_FLAG_OVERLAPPED matches how the
        // device layer opens it.
        board_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(board_, INVALID_HANDLE_VALUE);
    }
    void Close() {
        if (board_ != INVALID_HANDLE_VALUE) CloseHandle(board_);
        board_ = INVALID_HANDLE_VALUE;
    }

    // Sends one buffer holding the request header followed by the data. The size field covers the
    // whole buffer, and the same buffer serves as input and output. Returns whether the driver
    // accepted the write.
    bool Write(std::uint32_t address, const std::vector<BYTE>& data) {
        std::vector<BYTE> buffer(ZKV_DEVICE_REQUEST_SIZE + data.size());
        ZKV_DEVICE_REQUEST r{};
        r.size = static_cast<std::uint32_t>(buffer.size());
        r.code = ZKV_REQUEST_WRITE_DSP_MEM;
        r.address = address;
        r.length = static_cast<std::uint32_t>(data.size());
        std::memcpy(buffer.data(), &r, sizeof r);
        if (!data.empty()) std::memcpy(buffer.data() + sizeof r, data.data(), data.size());
        DWORD returned = 0;
        const auto size = static_cast<DWORD>(buffer.size());
        return DeviceIoControl(board_, IOCTL_ZKV_WRITE_DSP_MEM, buffer.data(), size, buffer.data(),
                               size, &returned, nullptr) != FALSE;
    }
    bool WriteWord(std::uint32_t address, std::uint32_t value) {
        std::vector<BYTE> data(4);
        // The word is copied in host byte order.
        std::memcpy(data.data(), &value, 4);
        return Write(address, data);
    }
    // The word read back sits just after the request header in the output buffer. EXPECT_TRUE is
    // used because gtest's ASSERT macros only work in functions returning void.
    std::uint32_t ReadWord(std::uint32_t address) {
        BYTE buffer[ZKV_DSP_READ_REQUEST_SIZE] = {};
        ZKV_DEVICE_REQUEST r{};
        r.size = ZKV_DSP_READ_REQUEST_SIZE;
        r.code = ZKV_REQUEST_READ_DSP_MEM;
        r.address = address;
        r.length = 4;
        std::memcpy(buffer, &r, sizeof r);
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(board_, IOCTL_ZKV_READ_DSP_MEM, buffer, sizeof buffer, buffer,
                                    sizeof buffer, &returned, nullptr));
        std::uint32_t word = 0;
        std::memcpy(&word, buffer + ZKV_DEVICE_REQUEST_SIZE, 4);
        return word;
    }
    // Writes the start block one word at a time, from the first marker to the last, with the start
    // address written twice.
    void Start(std::uint32_t address) {
        WriteWord(ZKV_DSP_START_FIRST, 0);
        WriteWord(ZKV_DSP_START_ADDRESS, address);
        WriteWord(ZKV_DSP_START_0x100, 0x100);
        WriteWord(ZKV_DSP_START_DSP_BASE, MOXQEL_EVB_DSP);
        WriteWord(ZKV_DSP_ID_AND_START, address);
        WriteWord(ZKV_DSP_RUN, 1);
        WriteWord(ZKV_DSP_START_LAST, 0);
    }
    // Reset and the DDR program, run until it traps.
    void FirstStage() {
        // Each call resets the board first, so a test can run FirstStage again to begin a fresh
        // boot.
        ASSERT_TRUE(WriteWord(ZKV_DSP_RESET, 1));
        ASSERT_TRUE(Write(MOXQEL_EVB_DSP, Image(MOXQEL_EVB_DSP, 400)));
        ASSERT_TRUE(Write(MOXQEL_EVB_ESRAM, Image(MOXQEL_EVB_ESRAM, 400)));
        Start(MOXQEL_EVB_ESRAM);
        int polls = 0;
        while (ReadWord(ZKV_DSP_RUN_STATE) == VEXA_DSP_RUNNING) ASSERT_LT(++polls, 100);
        ASSERT_EQ(cardsim::State(0), cardsim::BoardState::kDdrReady);
    }
    // The configuration's last DSP command: ERROR_SUCCESS when accepted, else the driver's error.
    DWORD Command241() {
        BYTE buffer[ZKV_DSP_COMMAND_HEADER_SIZE] = {};
        // A header-only command 241 addressed to the board as a whole, with no payload.
        const ZKV_DSP_COMMAND_HEADER h{241, 0, ZKV_DSP_COMMAND_BOARD, 0};
        std::memcpy(buffer, &h, sizeof h);
        DWORD returned = 0;
        if (DeviceIoControl(board_, IOCTL_ZKV_DSP_COMMAND, buffer, sizeof buffer, buffer,
                            sizeof buffer, &returned, nullptr))
            return ERROR_SUCCESS;
        return GetLastError();
    }

    HANDLE board_ = INVALID_HANDLE_VALUE;
};

TEST_F(Boot, TheSecondStageRunsOnlyFromWholeImagesAtTheirAddresses) {
    struct Case {
        const char* name;
        std::vector<BYTE> table;
        std::vector<BYTE> stub;
        bool runs;
    };
    const std::vector<BYTE> table = Image(ZKV_DSP_TABLE_IMAGE, 1000);
    const std::vector<BYTE> stub = Image(ZKV_DSP_STUB_IMAGE, 1000);
    std::vector<BYTE> corrupt_table = table, corrupt_stub = stub;
    // Flipping byte 100 keeps the length but spoils the content. The half-length copies keep only
    // the first half of the image, so less data arrives than the header announces.
    corrupt_table[100] ^= 0xFF;
    corrupt_stub[100] ^= 0xFF;
    const std::vector<BYTE> half_table(table.begin(), table.begin() + table.size() / 2);
    const std::vector<BYTE> half_stub(stub.begin(), stub.begin() + stub.size() / 2);
    const Case cases[] = {
        {"good images", table, stub, true},           {"corrupt table", corrupt_table, stub, false},
        {"truncated table", half_table, stub, false}, {"no table", {}, stub, false},
        {"corrupt stub", table, corrupt_stub, false}, {"truncated stub", table, half_stub, false},
        {"images swapped", stub, table, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstStage();
        // ASSERT failures inside FirstStage return only from FirstStage, so the loop checks for
        // them and stops here.
        if (HasFatalFailure()) return;
        // The "no table" case skips the table write altogether, so only the stub is ever written.
        if (!c.table.empty()) {
            ASSERT_TRUE(Write(ZKV_DSP_TABLE_IMAGE, c.table));
        }
        ASSERT_TRUE(Write(ZKV_DSP_STUB_IMAGE, c.stub));
        Start(ZKV_DSP_STUB_IMAGE);
        EXPECT_EQ(cardsim::State(0),
                  c.runs ? cardsim::BoardState::kRunning : cardsim::BoardState::kRefused);
        EXPECT_EQ(ReadWord(ZKV_DSP_RUN_STATE), c.runs ? VEXA_DSP_RUNNING : VEXA_DSP_EXCEPTION);
        EXPECT_EQ(Command241(), c.runs ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_NOT_READY});
        // The board counts as configured only when command 241 was accepted.
        EXPECT_EQ(cardsim::Settings(0).configured, c.runs);
    }
}

TEST_F(Boot, ABoardMadeToRefuseItsStubReadsTheStateItWasGivenUntilPowerOn) {
    // The value 7 shows that any word given to RefuseStub is read back as it is, not only the
    // named states.
    const std::uint32_t states[] = {VEXA_DSP_EXCEPTION, VEXA_DSP_DEBUGGING, VEXA_DSP_TRAPPED, 7};
    for (const std::uint32_t state : states) {
        SCOPED_TRACE(state);
        cardsim::RefuseStub(0, state);
        // Each pass runs FirstStage, which writes ZKV_DSP_RESET, yet the refusal remains.
        for (int boot = 0; boot < 2; ++boot) {  // a reset does not cure it
            FirstStage();
            if (HasFatalFailure()) return;
            ASSERT_TRUE(Write(ZKV_DSP_TABLE_IMAGE, Image(ZKV_DSP_TABLE_IMAGE, 64)));
            ASSERT_TRUE(Write(ZKV_DSP_STUB_IMAGE, Image(ZKV_DSP_STUB_IMAGE, 64)));
            Start(ZKV_DSP_STUB_IMAGE);
            EXPECT_EQ(cardsim::State(0), cardsim::BoardState::kRefused);
            EXPECT_EQ(ReadWord(ZKV_DSP_RUN_STATE), state);
            EXPECT_EQ(Command241(), DWORD{ERROR_NOT_READY});
        }
    }
    // Power-on clears it.
    Close();
    cardsim::ResetAll();
    Open();
    FirstStage();
    ASSERT_TRUE(Write(ZKV_DSP_TABLE_IMAGE, Image(ZKV_DSP_TABLE_IMAGE, 64)));
    ASSERT_TRUE(Write(ZKV_DSP_STUB_IMAGE, Image(ZKV_DSP_STUB_IMAGE, 64)));
    Start(ZKV_DSP_STUB_IMAGE);
    EXPECT_EQ(ReadWord(ZKV_DSP_RUN_STATE), VEXA_DSP_RUNNING);
    EXPECT_EQ(Command241(), DWORD{ERROR_SUCCESS});
}

}  // namespace
