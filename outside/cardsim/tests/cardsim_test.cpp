// The simulated card as the device layer finds it: its boards enumerated, opened exclusively,
// an injected open failure, stream reads completed, cancelled and aborted by close, and the
// request log of a board that streams for long.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "cardsim/cardsim.h"
#include "testing/stderr_capture.h"
#include "win32/windows.h"

namespace {

// Queries each interface's detail size with a null buffer first. The uint64 storage of required/8
// + 1 words holds at least `required` bytes and is suitably aligned. cbSize is set to the struct's
// own size, as SetupDi expects. An interface whose detail call fails is skipped.
std::vector<std::u16string> Enumerate() {
    std::vector<std::u16string> paths;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_ZKV_DEVICE_INTERFACE, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0;
         SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_ZKV_DEVICE_INTERFACE, i, &data); ++i) {
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
        std::vector<std::uint64_t> storage(required / 8 + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof *detail;
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr))
            paths.emplace_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

// Share mode 0: while a handle is open, a second open of the same board fails with
// ERROR_SHARING_VIOLATION.
HANDLE OpenBoard(int board) {
    const std::u16string path = cardsim::DevicePath(board);
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

class Card : public ::testing::Test {
  protected:
    // Only SetUp resets, so each test starts with the default count of one board.
    void SetUp() override { cardsim::ResetAll(); }
};

// The board count a person sets: a count from 1 to 16 as it is; outside that range said so and
// clamped; what is no number said so, and one board.
TEST(CardSetting, TheBoardCountIsClampedAndABadOneSaidSo) {
    struct Case {
        const char* value;
        int boards;
        const char* said;  // on standard error, or ""
    } cases[] = {
        {"3", 3, ""},
        {"16", 16, ""},
        {"", 1, ""},
        {"0", 1, "cardsim: ZKV_CARDSIM_BOARDS=0 is outside 1 to 16; using 1\n"},
        {"-1", 1, "cardsim: ZKV_CARDSIM_BOARDS=-1 is outside 1 to 16; using 1\n"},
        {"17", 16, "cardsim: ZKV_CARDSIM_BOARDS=17 is outside 1 to 16; using 16\n"},
        {"99999999999999999999", 16,
         "cardsim: ZKV_CARDSIM_BOARDS=99999999999999999999 is outside 1 to 16; using 16\n"},
        {"abc", 1,
         "cardsim: ZKV_CARDSIM_BOARDS=abc is not a number of boards (1 to 16); using 1\n"},
        {"4 boards", 1,
         "cardsim: ZKV_CARDSIM_BOARDS=4 boards is not a number of boards (1 to 16); using 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("ZKV_CARDSIM_BOARDS", c.value, 1);
        // The capture starts before ResetAll because ResetAll reads the variable and prints any
        // complaint.
        testing_support::StderrCapture stderr_capture;
        cardsim::ResetAll();
        EXPECT_EQ(stderr_capture.Take(), c.said);
        EXPECT_EQ(cardsim::BoardCount(), c.boards);
        EXPECT_EQ(Enumerate().size(), static_cast<std::size_t>(c.boards));
    }
    // Unsetting the variable and resetting leaves one board for the tests that follow.
    unsetenv("ZKV_CARDSIM_BOARDS");
    cardsim::ResetAll();
}

TEST_F(Card, BoardsAreEnumeratedAndOpenedExclusively) {
    EXPECT_EQ(Enumerate().size(), 1u);  // one board when nothing is set
    ASSERT_TRUE(cardsim::SetBoardCount(3));
    // The rejected count of 17 leaves the three boards in place, as the enumeration below shows.
    EXPECT_FALSE(cardsim::SetBoardCount(17));
    EXPECT_EQ(Enumerate(),
              (std::vector<std::u16string>{cardsim::DevicePath(0), cardsim::DevicePath(1),
                                           cardsim::DevicePath(2)}));
    HANDLE board = OpenBoard(1);
    ASSERT_NE(board, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(cardsim::IsOpen(1));
    EXPECT_EQ(OpenBoard(1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(board);
    EXPECT_FALSE(cardsim::IsOpen(1));

    cardsim::Fault fault;
    fault.kind = cardsim::RequestKind::kOpen;
    // The injected open fault fails just the next open; the open after it succeeds.
    cardsim::InjectFault(2, fault);
    EXPECT_EQ(OpenBoard(2), INVALID_HANDLE_VALUE);
    board = OpenBoard(2);
    EXPECT_NE(board, INVALID_HANDLE_VALUE);
    CloseHandle(board);
}

TEST_F(Card, StreamReadsCompleteWithBlocksOrEndAborted) {
    HANDLE board = OpenBoard(0);
    ASSERT_NE(board, INVALID_HANDLE_VALUE);
    // An auto-reset event, signalled once for each read that finishes.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::vector<BYTE> block(ZKV_DRIVER_READ_BLOCK_SIZE, 0);
    OVERLAPPED ov{};
    ov.hEvent = event;
    EXPECT_FALSE(ReadFile(board, block.data(), ZKV_DRIVER_READ_BLOCK_SIZE, nullptr, &ov));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // Plays the encoder: waits until the read is pending, then completes it with 100 bytes, so the
    // event is signalled and the result reports 100.
    std::thread encoder([] {
        ASSERT_TRUE(cardsim::WaitForPendingRead(0, 5000));
        cardsim::CompleteRead(0, std::vector<BYTE>(100, 0x5A));
    });
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    encoder.join();
    DWORD bytes = 0;
    EXPECT_TRUE(GetOverlappedResult(board, &ov, &bytes, FALSE));
    EXPECT_EQ(bytes, 100u);
    EXPECT_EQ(block[99], 0x5A);

    // This read stays pending until CancelIo aborts it. CompleteRead then returns false, because
    // no read is left to complete.
    EXPECT_FALSE(ReadFile(board, block.data(), ZKV_DRIVER_READ_BLOCK_SIZE, nullptr, &ov));
    EXPECT_EQ(cardsim::PendingReads(0), 1);
    CancelIo(board);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(board, &ov, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_FALSE(cardsim::CompleteRead(0, {1}));

    cardsim::Fault fault;
    fault.kind = cardsim::RequestKind::kStreamRead;
    cardsim::InjectFault(0, fault);
    // With a stream read fault injected, ReadFile fails at once with ERROR_GEN_FAILURE instead of
    // pending.
    EXPECT_FALSE(ReadFile(board, block.data(), ZKV_DRIVER_READ_BLOCK_SIZE, nullptr, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));

    // This read is left pending. Closing the handle ends it, signals the event and leaves no
    // pending reads.
    EXPECT_FALSE(ReadFile(board, block.data(), ZKV_DRIVER_READ_BLOCK_SIZE, nullptr, &ov));
    CloseHandle(board);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(cardsim::PendingReads(0), 0);
    CloseHandle(event);
}

// A board streams for as long as the application runs: its log must not grow by an entry per
// frame. A run of reads taken alike is one entry; a read answered otherwise starts a new run.
TEST_F(Card, ARunOfStreamReadsIsOneLogEntry) {
    // With auto-streaming off, reads stay pending until CompleteRead answers them.
    cardsim::SetAutoStream(0, false);
    HANDLE board = OpenBoard(0);
    ASSERT_NE(board, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::vector<BYTE> block(ZKV_DRIVER_READ_BLOCK_SIZE, 0);
    // Each read must pend, be completed with 16 bytes and signal the event before the next one is
    // issued.
    const auto read_and_complete = [&](int reads) {
        for (int i = 0; i < reads; ++i) {
            OVERLAPPED ov{};
            ov.hEvent = event;
            ASSERT_FALSE(ReadFile(board, block.data(), ZKV_DRIVER_READ_BLOCK_SIZE, nullptr, &ov));
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
            ASSERT_TRUE(cardsim::CompleteRead(0, std::vector<BYTE>(16, 0x11)));
            ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
        }
    };
    read_and_complete(3000);
    cardsim::Fault refused;
    refused.kind = cardsim::RequestKind::kStreamRead;
    cardsim::InjectFault(0, refused);
    OVERLAPPED ov{};
    ov.hEvent = event;
    EXPECT_FALSE(ReadFile(board, block.data(), ZKV_DRIVER_READ_BLOCK_SIZE, nullptr, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    read_and_complete(2000);

    const std::vector<cardsim::LoggedRequest> log = cardsim::Requests(0);
    // Four entries: the open, then 3000 accepted reads, one refused read and 2000 accepted reads,
    // each run counted in a single entry.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, cardsim::RequestKind::kOpen);
    const struct {
        bool accepted;
        std::uint64_t count;
    } runs[] = {{true, 3000}, {false, 1}, {true, 2000}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const cardsim::LoggedRequest& entry = log[i + 1];
        EXPECT_EQ(entry.kind, cardsim::RequestKind::kStreamRead);
        EXPECT_EQ(entry.out_size, ZKV_DRIVER_READ_BLOCK_SIZE);
        EXPECT_EQ(entry.accepted, runs[i].accepted);
        EXPECT_EQ(entry.count, runs[i].count);
    }
    CloseHandle(board);
    CloseHandle(event);
}

}  // namespace
