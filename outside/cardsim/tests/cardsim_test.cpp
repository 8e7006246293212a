// The simulated card as the device layer finds it: its boards enumerated, opened exclusively,
// an injected open failure, and stream reads completed, cancelled and aborted by close.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cardsim/cardsim.h"
#include "win32/windows.h"

namespace {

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

HANDLE OpenBoard(int board) {
    const std::u16string path = cardsim::DevicePath(board);
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

class Card : public ::testing::Test {
  protected:
    void SetUp() override { cardsim::ResetAll(); }
};

TEST_F(Card, BoardsAreEnumeratedAndOpenedExclusively) {
    EXPECT_EQ(Enumerate().size(), 1u);  // one board when nothing is set
    ASSERT_TRUE(cardsim::SetBoardCount(3));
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
    cardsim::InjectFault(2, fault);
    EXPECT_EQ(OpenBoard(2), INVALID_HANDLE_VALUE);
    board = OpenBoard(2);
    EXPECT_NE(board, INVALID_HANDLE_VALUE);
    CloseHandle(board);
}

TEST_F(Card, StreamReadsCompleteWithBlocksOrEndAborted) {
    HANDLE board = OpenBoard(0);
    ASSERT_NE(board, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::vector<BYTE> block(ZKV_DRIVER_READ_BLOCK_SIZE, 0);
    OVERLAPPED ov{};
    ov.hEvent = event;
    EXPECT_FALSE(ReadFile(board, block.data(), ZKV_DRIVER_READ_BLOCK_SIZE, nullptr, &ov));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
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
    EXPECT_FALSE(ReadFile(board, block.data(), ZKV_DRIVER_READ_BLOCK_SIZE, nullptr, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));

    EXPECT_FALSE(ReadFile(board, block.data(), ZKV_DRIVER_READ_BLOCK_SIZE, nullptr, &ov));
    CloseHandle(board);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(cardsim::PendingReads(0), 0);
    CloseHandle(event);
}

}  // namespace
