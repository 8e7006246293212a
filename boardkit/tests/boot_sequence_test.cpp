// The boot of one board as the simulated board logs it, request by request.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "zkv/driver_interface.h"

namespace boardkit_test {
namespace {

// Each byte becomes two upper-case hex digits with no separator, so {0x01, 0xAB} gives "01AB" and
// an empty vector gives an empty string. The four-byte buffer holds the two digits and the
// terminator.
std::string Hex(const std::vector<BYTE>& bytes) {
    std::string out;
    char b[4];
    for (BYTE v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        out += b;
    }
    return out;
}

// Turns one logged request into the one-line form the expected list is written in. Each format
// here must match the one in Expected character for character, or ExpectSameLines reports the
// request as different.
std::string Describe(const cardsim::LoggedRequest& entry) {
    char line[96];
    const ZKV_DEVICE_REQUEST r = entry.request();
    switch (entry.kind) {
        case cardsim::RequestKind::kOpen:
            return "open";
        case cardsim::RequestKind::kReadMem:
            std::snprintf(line, sizeof line, "read %08X", r.address);
            return line;
        case cardsim::RequestKind::kWriteMem:
            // A write of exactly four bytes is shown with its value, the first word of its data: a
            // one written to 0x1E162004 reads "write 1E162004 = 00000001". A write of any other
            // length shows only its length, which is how the firmware loads appear.
            if (r.length == 4)
                std::snprintf(line, sizeof line, "write %08X = %08X", r.address,
                              WordAt(entry.data(), 0));
            else
                std::snprintf(line, sizeof line, "write %08X len %u", r.address, r.length);
            return line;
        case cardsim::RequestKind::kDspCommand: {
            const ZKV_DSP_COMMAND_HEADER h = entry.command();
            // The channel is printed in hex, so the board-wide value 0xFFFFFFFF shows as "ch
            // FFFFFFFF". The payload's bytes follow the trailing space, so a command without
            // payload ends in that space.
            std::snprintf(line, sizeof line, "cmd %u ch %X ", h.command, h.channel);
            return line + Hex(entry.data());
        }
        case cardsim::RequestKind::kMapCommonBuffer:
            return "map";
        case cardsim::RequestKind::kControl38:
            return "control 38";
        case cardsim::RequestKind::kControl80:
            return "control 80";
        case cardsim::RequestKind::kControl81:
            return "control 81";
        case cardsim::RequestKind::kStreamRead:
            return "stream read";
        // A kind not listed above describes as "unknown", which no expected line ever contains, so
        // it always shows up as a difference.
        default:
            return "unknown";
    }
}

// The board's log without the stream reads, which the primary thread starts once the board is
// open and which interleave with the requests of the boot and the close.
std::vector<cardsim::LoggedRequest> WithoutStreamReads(std::vector<cardsim::LoggedRequest> log) {
    // The log is taken by value, so only this copy loses its stream reads.
    std::erase_if(log, [](const cardsim::LoggedRequest& entry) {
        return entry.kind == cardsim::RequestKind::kStreamRead;
    });
    return log;
}

// One line per entry, in log order, so index i of the result names entry i of the log. The boot
// test relies on this when it rewrites the time command's line in place.
std::vector<std::string> Describe(const std::vector<cardsim::LoggedRequest>& log) {
    std::vector<std::string> lines;
    for (const auto& entry : log) lines.push_back(Describe(entry));
    return lines;
}

// Reports the first line that differs instead of two long lists.
void ExpectSameLines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    // Only the common prefix is compared line by line, and only the first difference is reported.
    // When the prefix matches, the size check below catches requests missing or added at the end.
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i)
        if (got[i] != want[i]) {
            ADD_FAILURE() << "request " << i << ": got \"" << got[i] << "\", want \"" << want[i]
                          << "\"";
            return;
        }
    EXPECT_EQ(got.size(), want.size());
}

// The expected load length is the file size rounded up to a multiple of four: 1001 bytes give
// 1004, and 1000 stays 1000.
std::uintmax_t Rounded(const std::filesystem::path& file) {
    return (std::filesystem::file_size(file) + 3) / 4 * 4;
}

// Collects the expected lines in the same formats Describe produces. A test calls its helpers in
// the order the board must receive the requests.
class Expected {
  public:
    void Add(const std::string& line) { lines.push_back(line); }
    void Read(DWORD address) { Add(Fmt("read %08X", address, 0)); }
    void Write(DWORD address, DWORD value) { Add(Fmt("write %08X = %08X", address, value)); }
    void Load(DWORD address, std::uintmax_t length) {
        Add(Fmt("write %08X len %u", address, static_cast<unsigned>(length)));
    }
    // The seven writes each program start is expected to send, in this fixed order, with the start
    // address written twice. Both the first stage at 0x1C000000 and the stub at 0x1900000 use it.
    void Start(DWORD address) {
        Write(0x1E050044, 0);
        Write(0x1E050010, address);
        Write(0x1E050014, 0x100);
        Write(0x1E050038, 0x1E000000);
        Write(0x1E050000, address);
        Write(0x1E050004, 1);
        Write(0x1E050048, 0);
    }
    void Cmd(unsigned command, DWORD channel, const std::vector<std::uint8_t>& payload) {
        char line[64];
        std::snprintf(line, sizeof line, "cmd %u ch %X ", command, channel);
        Add(line + Hex(payload));
    }
    std::vector<std::string> lines;

  private:
    // Always passes two words; a format with a single conversion ignores the second one.
    static std::string Fmt(const char* format, DWORD a, DWORD b) {
        char line[64];
        std::snprintf(line, sizeof line, format, a, b);
        return line;
    }
};

TEST_F(BoardFixture, ADefaultBootSendsTheWholeSequenceInOrder) {
    // 9 March 2010 10:20:00. The boot sleeps before it sends the time, and other threads'
    // timed waits move the virtual clock too, so only the time word's form is checked here
    // (its encoding has a test of its own).
    SYSTEMTIME local{2010, 3, 2, 9, 10, 20, 0, 0};
    clock_.clock().SetLocalTime(local);
    // Init returns the channel count: four for the one default board, and eight once Boards(2) is
    // set.
    ASSERT_EQ(Init(), 4);

    Expected e;
    // Commands meant for the board as a whole carry this channel value rather than a board channel
    // from 0 to 3.
    const DWORD board = 0xFFFFFFFFu;
    e.Add("open");
    e.Read(0x1E050008);
    e.Write(0x1E162004, 1);
    e.Read(0x1E050000);
    e.Load(0x1E000000, Rounded(Firmware() / "ddr_config_128_sync_16bit.data.bin"));
    e.Load(0x1C000000, Rounded(Firmware() / "ddr_config_128_sync_16bit.text.bin"));
    e.Start(0x1C000000);
    for (int i = 0; i < 4; ++i) e.Read(0x1E050008);  // three polls answer "running", then trapped
    e.Read(0x1E161020);
    // 0x10000 bytes cleared one word at a time: 0x10000 / 4 = 16384 writes of zero, each its own
    // expected line.
    for (DWORD a = 0x1E000000; a < 0x1E010000; a += 4) e.Write(a, 0);
    e.Add("control 80");
    e.Load(0x3E80000, Rounded(Firmware() / "VX4720_TABLE.bin"));
    e.Load(0x1900000, Rounded(Firmware() / "dsp_stub_main.text.bin"));
    e.Start(0x1900000);
    e.Read(0x1E050008);  // once, after the stub's settle time: "running"
    e.Add("control 81");
    e.Cmd(240, board, U32s({0x3E0, 0x3F10000}));
    // Each per-channel command goes to board channels 0 to 3 in turn, and the whole group is sent
    // before the next command starts.
    for (DWORD k = 0; k < 4; ++k) e.Cmd(2, k, U32s({0, 0x3F10000}));
    for (DWORD k = 0; k < 4; ++k) e.Cmd(0, k, U32s({0}));
    for (DWORD k = 0; k < 4; ++k) e.Cmd(4, k, U32s({1}));
    for (DWORD k = 0; k < 4; ++k)
        e.Cmd(3, k, U32s({0x00000000u | (1u << 16), 8u | (1u << 16), k * 0x252000u, 0xC6000u}));
    for (DWORD k = 0; k < 4; ++k) e.Cmd(16, k, U32s({1}));
    e.Cmd(32, board, U32s({0x1E00C900, 4u | (4u << 16)}));
    for (DWORD k = 0; k < 4; ++k) e.Cmd(33, k, U32s({1}));
    // The payload's first word is fixed by the local time set above and must match exactly. The
    // second word's eight hex digits are replaced by " time", just as the loop below rewrites the
    // logged line.
    e.Add("cmd 244 ch 0 09031020 time");
    e.Cmd(1, board, {});
    for (DWORD k = 0; k < 4; ++k) e.Cmd(48, k, {});
    for (DWORD k = 0; k < 4; ++k) e.Cmd(49, k, U32s({1}));
    e.Cmd(8, 0, U32s({1}));
    for (DWORD k = 0; k < 4; ++k) e.Cmd(34, k, U32s({30}));
    for (DWORD k = 0; k < 4; ++k) {
        e.Cmd(68, k, U32s({0x4000, 2}));
        e.Cmd(69, k, U32s({0}));
    }
    e.Write(0x1E0008A4, 1);
    e.Cmd(7, board, U32s({1}));
    e.Cmd(241, board, {});
    e.Add("map");

    // Board 0's log, with stream reads removed so the list holds only the boot's own requests in
    // order.
    const auto log = WithoutStreamReads(cardsim::Requests(0));
    std::vector<std::string> got = Describe(log);
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].command().command != 244 || log[i].kind != cardsim::RequestKind::kDspCommand)
            continue;
        // The time word sits at data offset 4, after the first payload word. Its top byte must be
        // 7, and the three bytes below must be below 24, 60 and 60.
        const std::uint32_t time = WordAt(log[i].data(), 4);
        EXPECT_EQ(time >> 24, 0x07u);
        EXPECT_LT((time >> 16) & 0xFFu, 24u);
        EXPECT_LT((time >> 8) & 0xFFu, 60u);
        EXPECT_LT(time & 0xFFu, 60u);
        // Drops the last eight characters, the time word in hex, and appends " time" so the line
        // equals the expected entry.
        got[i] = got[i].substr(0, got[i].size() - 8) + " time";
    }
    ExpectSameLines(got, e.lines);
    // Every request of the boot must have been accepted by the simulated board, not just sent.
    for (const auto& entry : log) EXPECT_TRUE(entry.accepted) << Describe(entry);
    EXPECT_EQ(cardsim::State(0), cardsim::BoardState::kRunning);
    EXPECT_TRUE(cardsim::Settings(0).configured);
    EXPECT_EQ(debug_.Count("[ZKVSDK]Running DSP codes VEXA_DSP_TRAPPED!!\n"), 1);
    EXPECT_EQ(debug_.Count("[ZKVSDK]OpenDevice OK!!\n"), 1);
}

TEST_F(BoardFixture, DeInitClosesEachBoardAfterStoppingItsThread) {
    Boards(2);
    ASSERT_EQ(Init(), 8);
    // A primary thread exists before DeInitDSPs, so the test covers stopping a running thread
    // before its board closes.
    ASSERT_NE(boardkit::ProcessSdk().Boards()[0]->m_hPrimaryThread, nullptr);
    // Clears both logs and the debug output after the boot, so only what DeInitDSPs sends and
    // prints is checked.
    cardsim::ClearRequests(0);
    cardsim::ClearRequests(1);
    debug_.Clear();
    EXPECT_EQ(boardkit::ProcessSdk().DeInitDSPs(), 0);
    const std::vector<std::string> close = {"control 38", "write 1E162004 = 00000001",
                                            "read 1E050000"};
    for (int b = 0; b < 2; ++b) {
        EXPECT_EQ(Describe(WithoutStreamReads(cardsim::Requests(b))), close) << "board " << b;
        EXPECT_FALSE(cardsim::IsOpen(b));
        EXPECT_EQ(cardsim::State(b), cardsim::BoardState::kReset);
    }
    // The board list is emptied, and the final debug line below comes after both boards' close
    // sequences.
    EXPECT_TRUE(boardkit::ProcessSdk().Boards().empty());
    const auto lines = debug_.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[ZKVSDK]DeInitDSPs OK!!\n");
}

TEST_F(BoardFixture, DeInitWithoutBoardsStillEnds) {
    // Without Init there are no boards. DeInitDSPs still returns 0 and prints its message exactly
    // once.
    EXPECT_EQ(boardkit::ProcessSdk().DeInitDSPs(), 0);
    EXPECT_EQ(debug_.Count("[ZKVSDK]DeInitDSPs OK!!\n"), 1);
}

}  // namespace
}  // namespace boardkit_test
