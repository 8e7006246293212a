// The board's command channel against the simulated card: the requests as the board receives
// them, the failure of each step with its line, and the boot register sequence as the board
// checks it.
#include <gtest/gtest.h>

#include <cstring>

#include "cardsim/cardsim.h"
#include "debug_print.h"
#include "driver_channel.h"
#include "testing/debug_capture.h"
#include "testing/virtual_clock.h"
#include "zkv/dsp_firmware.h"

namespace {

using boardkit::DriverChannel;
using cardsim::Fault;
using cardsim::FaultAction;
using cardsim::RequestKind;

const std::string kReadOk = "[ZKVSDK]DeviceIoControl OK!!\n";
const std::string kReadFailed = "[ZKVSDK]DeviceIoControl failed!!\n";
const std::string kNoDevice = "[ZKVSDK]NULL == m_hDevice || INVALID_HANDLE_VALUE == m_hDevice!!\n";

// Copies four bytes at the offset into a word, so unaligned offsets into a logged request are
// fine; it does no bounds check, so the caller must know the request holds at least offset + 4
// bytes.
std::uint32_t Word(const std::vector<BYTE>& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Each test gets one fresh simulated board whose device is opened overlapped into the channel.
// Declaration order matters: the clock and the debug capture are built before the channel and
// outlive it.
class CommandChannel : public ::testing::Test {
  protected:
    void SetUp() override {
        cardsim::ResetAll();
        ASSERT_TRUE(cardsim::SetBoardCount(1));
        const std::u16string path = cardsim::DevicePath(0);
        channel.m_hDevice = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(channel.m_hDevice, INVALID_HANDLE_VALUE);
        // Empties the board's request log, so Log() shows only the requests the test itself makes.
        cardsim::ClearRequests(0);
    }
    void TearDown() override {
        // Tests that close the device themselves set the handle to INVALID_HANDLE_VALUE so it is
        // not closed twice.
        if (channel.m_hDevice != INVALID_HANDLE_VALUE) CloseHandle(channel.m_hDevice);
    }
    std::vector<cardsim::LoggedRequest> Log() { return cardsim::Requests(0); }

    testing_support::VirtualClockScope clock;
    testing_support::DebugCapture debug;
    DriverChannel channel;
};

TEST_F(CommandChannel, ReadSendsA32ByteRequestAndGivesTheWord) {
    cardsim::PokeWord(0, 0x1E166010, 0x12345678);
    const auto word = channel.ReadDSPMem(0x1E166010);
    ASSERT_TRUE(word);
    EXPECT_EQ(*word, 0x12345678u);
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].ioctl, IOCTL_ZKV_READ_DSP_MEM);
    // A read travels as a 32-byte request both ways: the request fields, then one word, which is 0
    // as sent (offset 28 below).
    EXPECT_EQ(log[0].in_size, 32u);
    EXPECT_EQ(log[0].out_size, 32u);
    const ZKV_DEVICE_REQUEST r = log[0].request();
    EXPECT_EQ(+r.size, 32u);
    EXPECT_EQ(+r.code, 30u);
    EXPECT_EQ(+r.address, 0x1E166010u);
    EXPECT_EQ(+r.length, 4u);
    EXPECT_EQ(+r.value, 0u);
    EXPECT_EQ(Word(log[0].bytes, 28), 0u);
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{kReadOk});
}

// A 6-byte write is rounded up to 8 bytes of data, so the request is 28 + 8 = 36 bytes; a
// zero-length write sends only the 28-byte request.
TEST_F(CommandChannel, WritesArePaddedToWholeWords) {
    const BYTE six[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(channel.WriteDSPMem(0x1E166008, six, 6));
    EXPECT_TRUE(channel.WriteDSPMem(0x1E166000, nullptr, 0));
    const auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    const ZKV_DEVICE_REQUEST padded = log[0].request();
    EXPECT_EQ(log[0].ioctl, IOCTL_ZKV_WRITE_DSP_MEM);
    EXPECT_EQ(log[0].in_size, 36u);
    EXPECT_EQ(+padded.size, 36u);
    EXPECT_EQ(+padded.code, 60u);
    EXPECT_EQ(+padded.length, 8u);
    EXPECT_EQ(log[0].data(), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 0, 0}));
    // Bytes 5, 6, 0, 0 land in the second word, which reads as 0x0605 little-endian.
    EXPECT_EQ(cardsim::PeekWord(0, 0x1E16600C), 0x0605u);
    const ZKV_DEVICE_REQUEST empty = log[1].request();
    EXPECT_EQ(log[1].in_size, 28u);
    EXPECT_EQ(+empty.size, 28u);
    EXPECT_EQ(+empty.length, 0u);
    // Only the 6-byte write prints the length warning; the empty write is a multiple of four and
    // passes silently.
    EXPECT_EQ(debug.Count("[ZKVSDK]WriteDSPMem (dwLen %4) != 0!!\n"), 1);
    EXPECT_EQ(debug.Lines().size(), 1u);
}

TEST_F(CommandChannel, CommandsCarryTheirHeaderAndPayload) {
    // Commands are accepted only once the board runs (AGoodBootRunsTheStub shows the refusal
    // beforehand).
    cardsim::SetRunning(0);
    const DWORD payload[2] = {992, 0x3F10000};
    EXPECT_EQ(channel.SendDSPCommand(240, ZKV_DSP_COMMAND_BOARD, payload, 8), S_OK);
    EXPECT_EQ(channel.SendDSPCommand(241, ZKV_DSP_COMMAND_BOARD, nullptr, 0), S_OK);
    const auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].ioctl, IOCTL_ZKV_DSP_COMMAND);
    // A command is a 16-byte header plus its payload: 16 + 8 = 24 bytes, with the payload words at
    // offsets 16 and 20. A board command carries 0xFFFFFFFF as its channel.
    EXPECT_EQ(log[0].in_size, 24u);
    const ZKV_DSP_COMMAND_HEADER h = log[0].command();
    EXPECT_EQ(+h.command, 240u);
    EXPECT_EQ(+h.length, 8u);
    EXPECT_EQ(+h.channel, 0xFFFFFFFFu);
    EXPECT_EQ(+h.reserved, 0u);
    EXPECT_EQ(Word(log[0].bytes, 16), 992u);
    EXPECT_EQ(Word(log[0].bytes, 20), 0x3F10000u);
    EXPECT_EQ(log[1].in_size, 16u);
    EXPECT_EQ(+log[1].command().length, 0u);
    const auto settings = cardsim::Settings(0);
    EXPECT_EQ(settings.config240[0], 992u);
    EXPECT_TRUE(settings.configured);
    // The board checks what it gets: a channel command to the board is refused.
    const DWORD on = 1;
    // Command 33 is refused when sent to the board or with a 2-byte payload; it is accepted only
    // for a channel with a 4-byte payload.
    EXPECT_EQ(channel.SendDSPCommand(33, ZKV_DSP_COMMAND_BOARD, &on, 4), E_FAIL);
    EXPECT_EQ(channel.SendDSPCommand(33, 2, &on, 2), E_FAIL);
    EXPECT_EQ(channel.SendDSPCommand(33, 2, &on, 4), S_OK);
    EXPECT_TRUE(cardsim::Settings(0).channels[2].video_on);
    EXPECT_TRUE(debug.Lines().empty());
}

TEST_F(CommandChannel, MappingGivesATokenThatResolvesToTheCommonBuffer) {
    ASSERT_TRUE(channel.MapCommonbuf());
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].ioctl, IOCTL_ZKV_MAP_COMMON_BUF);
    // The map request goes out with a zero address; the board fills in a token, which resolves to
    // the simulated common buffer.
    EXPECT_EQ(log[0].in_size, 28u);
    const ZKV_DEVICE_REQUEST sent = log[0].request();
    EXPECT_EQ(+sent.size, 28u);
    EXPECT_EQ(+sent.code, 0u);
    EXPECT_EQ(+sent.mapped_address, 0u);
    EXPECT_NE(+channel.m_CommonBufRequest.mapped_address, 0u);
    ASSERT_NE(channel.CommonBuffer().data(), nullptr);
    EXPECT_EQ(channel.CommonBuffer().data(), cardsim::CommonBuffer(0));
    EXPECT_GE(channel.CommonBuffer().size, ZKV_COMMON_BUFFER_SIZE);
    // Closing the device unmaps it; the stale token resolves to nothing.
    const DWORD token = channel.m_CommonBufRequest.mapped_address;
    CloseHandle(channel.m_hDevice);
    // Reset so TearDown does not close the handle again.
    channel.m_hDevice = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(platform::ResolveMappedAddress(token));
}

TEST_F(CommandChannel, ControlRequestsUseTheirOwnCodes) {
    cardsim::SetControl38Value(0, 0x55);
    EXPECT_EQ(channel.SendControlRequest(38), std::optional<DWORD>(0x55));
    EXPECT_TRUE(channel.SendControlRequest(80));
    EXPECT_TRUE(channel.SendControlRequest(81));
    // Request 39 has no code of its own: it fails without reaching the board, so the log holds
    // three requests.
    EXPECT_FALSE(channel.SendControlRequest(39));
    const auto log = Log();
    ASSERT_EQ(log.size(), 3u);
    const DWORD codes[3] = {IOCTL_ZKV_CONTROL_38, IOCTL_ZKV_CONTROL_80, IOCTL_ZKV_CONTROL_81};
    const std::uint32_t requests[3] = {38, 80, 81};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].ioctl, codes[i]);
        EXPECT_EQ(log[i].in_size, 28u);
        EXPECT_EQ(+log[i].request().size, 28u);
        EXPECT_EQ(+log[i].request().code, requests[i]);
    }
}

// Every read fault gives no word and exactly one failure line. The other kinds fail silently:
// false, E_FAIL or no value.
TEST_F(CommandChannel, EachFailureReturnsItsErrorAndWritesItsLine) {
    struct Case {
        const char* name;
        RequestKind kind;
        FaultAction action;
    };
    const Case cases[] = {
        {"read refused", RequestKind::kReadMem, FaultAction::kRefuse},
        {"read with a failed status", RequestKind::kReadMem, FaultAction::kWrongStatus},
        {"read handing back only the header", RequestKind::kReadMem, FaultAction::kShortRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the comparison sees only that case's line.
        debug.Clear();
        Fault fault;
        fault.kind = c.kind;
        fault.action = c.action;
        cardsim::InjectFault(0, fault);
        EXPECT_FALSE(channel.ReadDSPMem(ZKV_GPIO_DATA_REG));
        EXPECT_EQ(debug.Lines(), std::vector<std::string>{kReadFailed});
        cardsim::ClearFaults(0);
    }
    cardsim::SetRunning(0);
    debug.Clear();
    // Four faults, one per kind, are injected at once; each is used up by the single call of its
    // kind below.
    for (RequestKind kind : {RequestKind::kWriteMem, RequestKind::kDspCommand,
                             RequestKind::kMapCommonBuffer, RequestKind::kControl38}) {
        Fault fault;
        fault.kind = kind;
        cardsim::InjectFault(0, fault);
    }
    const DWORD word = 1;
    EXPECT_FALSE(channel.WriteDSPMem(ZKV_GPIO_DATA_REG, &word, 4));
    EXPECT_EQ(channel.SendDSPCommand(34, 0, &word, 4), E_FAIL);
    EXPECT_FALSE(channel.MapCommonbuf());
    EXPECT_FALSE(channel.SendControlRequest(38));
    EXPECT_TRUE(debug.Lines().empty());
    // Request 38 completed with a non-zero status hands back no value.
    Fault status;
    status.kind = RequestKind::kControl38;
    status.action = FaultAction::kWrongStatus;
    cardsim::InjectFault(0, status);
    cardsim::SetControl38Value(0, 7);
    EXPECT_FALSE(channel.SendControlRequest(38));
    // The fault is used by the first call, so the second one returns the value.
    EXPECT_EQ(channel.SendControlRequest(38), std::optional<DWORD>(7));
}

TEST_F(CommandChannel, FaultsHitTheChosenStep) {
    cardsim::SetRunning(0);
    Fault fault;
    fault.kind = RequestKind::kDspCommand;
    fault.command = 33;
    fault.channel = 2;
    // The fault matches only command 33 on channel 2 and fires once, so channels 0, 1 and 3
    // succeed and the repeat on channel 2 succeeds.
    cardsim::InjectFault(0, fault);
    const DWORD on = 1;
    for (DWORD ch = 0; ch < 4; ++ch)
        EXPECT_EQ(channel.SendDSPCommand(33, ch, &on, 4), ch == 2 ? E_FAIL : S_OK) << ch;
    EXPECT_EQ(channel.SendDSPCommand(33, 2, &on, 4), S_OK);  // once only

    Fault third;
    third.kind = RequestKind::kReadMem;
    // skip = 2 lets two reads pass, fails the third, and is then used up, so the fourth read
    // passes.
    third.count.skip = 2;
    cardsim::InjectFault(0, third);
    EXPECT_TRUE(channel.ReadDSPMem(0));
    EXPECT_TRUE(channel.ReadDSPMem(0));
    EXPECT_FALSE(channel.ReadDSPMem(0));
    EXPECT_TRUE(channel.ReadDSPMem(0));
}

TEST_F(CommandChannel, AReadOnAClosedBoardMakesNoRequest) {
    // A channel with no device writes the no-device line for its reads only: two reads give two
    // lines. The write, the mapping and the control request fail silently, and nothing reaches the
    // board.
    DriverChannel closed;
    EXPECT_FALSE(closed.ReadDSPMem(ZKV_DSP_RUN_STATE));
    closed.m_hDevice = nullptr;
    EXPECT_FALSE(closed.ReadDSPMem(ZKV_DSP_RUN_STATE));
    EXPECT_FALSE(closed.WriteDSPMem(ZKV_DSP_RESET, "\1\0\0\0", 4));
    EXPECT_FALSE(closed.MapCommonbuf());
    EXPECT_FALSE(closed.SendControlRequest(38));
    EXPECT_EQ(debug.Lines(), (std::vector<std::string>{kNoDevice, kNoDevice}));
    EXPECT_TRUE(Log().empty());
}

// ResetDSP puts the board into reset and succeeds only if its read of ZKV_DSP_ID_AND_START
// succeeds; a fault on that address makes it fail.
TEST_F(CommandChannel, ResetReadsTheIdentificationWord) {
    EXPECT_TRUE(channel.ResetDSP());
    EXPECT_EQ(cardsim::State(0), cardsim::BoardState::kReset);
    Fault fault;
    fault.kind = RequestKind::kReadMem;
    fault.address = ZKV_DSP_ID_AND_START;
    cardsim::InjectFault(0, fault);
    EXPECT_FALSE(channel.ResetDSP());
}

// The board's view of a boot: reset, DDR images, the start sequence, the polls until the DDR
// program traps, the check word, then the stub.
class BootSequence : public CommandChannel {
  protected:
    // Writes the seven start registers in this fixed order. The board checks the sequence, so
    // writing only the first and the run register is refused (AWrongBootIsRefused).
    void Start(DWORD address) {
        const DWORD writes[7][2] = {
            {ZKV_DSP_START_FIRST, 0},        {ZKV_DSP_START_ADDRESS, address},
            {ZKV_DSP_START_0x100, 0x100},    {ZKV_DSP_START_DSP_BASE, MOXQEL_EVB_DSP},
            {ZKV_DSP_ID_AND_START, address}, {ZKV_DSP_RUN, 1},
            {ZKV_DSP_START_LAST, 0}};
        for (const auto& w : writes) channel.WriteDSPMem(w[0], &w[1], 4);
    }
    // Builds a header with magic, target address, length and checksum in front of an 8-byte
    // payload, and writes the image to the address it names.
    void Load(DWORD address) {
        // A whole image of the card's firmware format that names its address.
        const BYTE payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        const ZKV_DSP_IMAGE_HEADER header{ZKV_DSP_IMAGE_MAGIC, address, sizeof payload,
                                          zkv_dsp_image_checksum(payload, sizeof payload)};
        BYTE image[sizeof header + sizeof payload];
        std::memcpy(image, &header, sizeof header);
        std::memcpy(image + sizeof header, payload, sizeof payload);
        channel.WriteDSPMem(address, image, sizeof image);
    }
    // Returns the 1-based number of the poll at which the run state reads trapped, or -1 if 49
    // polls never see it.
    int PollUntilTrapped() {
        for (int polls = 1; polls < 50; ++polls)
            if (channel.ReadDSPMem(ZKV_DSP_RUN_STATE) == std::optional<DWORD>(VEXA_DSP_TRAPPED))
                return polls;
        return -1;
    }
};

TEST_F(BootSequence, AGoodBootRunsTheStub) {
    // With this boot behaviour the run state first reads trapped on the fifth poll, as asserted
    // below.
    cardsim::SetBootBehaviour(0, {4, std::nullopt, std::nullopt});
    channel.ResetDSP();
    // Before any boot the check word holds the failed value; it changes only once the DDR program
    // has trapped.
    EXPECT_EQ(channel.ReadDSPMem(ZKV_DSP_DDR_CHECK),
              std::optional<DWORD>(ZKV_DSP_DDR_CHECK_FAILED));
    Load(MOXQEL_EVB_DSP);
    Load(MOXQEL_EVB_ESRAM);
    Start(MOXQEL_EVB_ESRAM);
    EXPECT_EQ(PollUntilTrapped(), 5);
    EXPECT_NE(channel.ReadDSPMem(ZKV_DSP_DDR_CHECK),
              std::optional<DWORD>(ZKV_DSP_DDR_CHECK_FAILED));
    const DWORD one = 1;
    // Between the trap and the start of the stub the board still refuses commands.
    EXPECT_EQ(channel.SendDSPCommand(34, 0, &one, 4), E_FAIL);  // not running yet
    Load(ZKV_DSP_TABLE_IMAGE);
    Load(ZKV_DSP_STUB_IMAGE);
    Start(ZKV_DSP_STUB_IMAGE);
    EXPECT_EQ(cardsim::State(0), cardsim::BoardState::kRunning);
    EXPECT_EQ(channel.ReadDSPMem(ZKV_DSP_RUN_STATE), std::optional<DWORD>(VEXA_DSP_RUNNING));
    EXPECT_EQ(channel.SendDSPCommand(34, 0, &one, 4), S_OK);
}

TEST_F(BootSequence, AWrongBootIsRefused) {
    struct Case {
        const char* name;
        bool load_code;
        bool swap;
    };
    // Each case starts with ResetDSP, so the refusal from the first case does not carry into the
    // second.
    for (const Case c : {Case{"DDR code never loaded", false, false},
                         Case{"start registers out of order", true, true}}) {
        SCOPED_TRACE(c.name);
        channel.ResetDSP();
        Load(MOXQEL_EVB_DSP);
        if (c.load_code) Load(MOXQEL_EVB_ESRAM);
        if (c.swap) {
            const DWORD zero = 0, one = 1;
            channel.WriteDSPMem(ZKV_DSP_START_FIRST, &zero, 4);
            channel.WriteDSPMem(ZKV_DSP_RUN, &one, 4);
        } else {
            Start(MOXQEL_EVB_ESRAM);
        }
        // Both wrong boots leave the board refused, the run state at its exception value and the
        // check word failed.
        EXPECT_EQ(cardsim::State(0), cardsim::BoardState::kRefused);
        EXPECT_EQ(channel.ReadDSPMem(ZKV_DSP_RUN_STATE), std::optional<DWORD>(VEXA_DSP_EXCEPTION));
        EXPECT_EQ(channel.ReadDSPMem(ZKV_DSP_DDR_CHECK),
                  std::optional<DWORD>(ZKV_DSP_DDR_CHECK_FAILED));
    }
}

TEST_F(CommandChannel, GpioInputsShowInTheDataRegister) {
    // Direction bits set to 1 mark inputs. Worked: outputs 0 and 1 hold the written 0x3, input pin
    // 3 is high (0x8), so the register reads 0x3 | 0x8 = 0xB.
    const DWORD direction = 0x0000000C;  // pins 2 and 3 are inputs
    const DWORD data = 0x00000003;
    channel.WriteDSPMem(ZKV_GPIO_DIRECTION_REG, &direction, 4);
    channel.WriteDSPMem(ZKV_GPIO_DATA_REG, &data, 4);
    cardsim::SetGpioInputs(0, 0x00000008);
    EXPECT_EQ(channel.ReadDSPMem(ZKV_GPIO_DATA_REG), std::optional<DWORD>(0x0000000Bu));
}

TEST(DebugPrint, FormatsBoundedUtf16Lines) {
    testing_support::DebugCapture debug;
    boardkit::DebugPrint(u"ERROR!!!");
    // %S takes a narrow string and %s a UTF-16 one. %5.2s keeps "ab" right-aligned in five columns
    // ("   ab"), and %-3c pads "x" on the right to three.
    boardkit::DebugPrint(u"[ZKVSDK]state(0x%08X) %d %s %S %5.2s|%-3c|%%\n", 7u, -12, u"wide",
                         "narrow", u"abc", u'x');
    // A line longer than 1023 units is cut.
    const std::u16string long_text(2000, u'a');
    // 2000 units are cut to 1023, the limit the last expectation checks.
    boardkit::DebugPrint(u"%s", long_text.c_str());
    const auto lines = debug.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ERROR!!!");
    EXPECT_EQ(lines[1], "[ZKVSDK]state(0x00000007) -12 wide narrow    ab|x  |%\n");
    EXPECT_EQ(lines[2], std::string(1023, 'a'));
}

}  // namespace
