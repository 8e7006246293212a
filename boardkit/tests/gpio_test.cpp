// The GPIO exports through the board SDK's shared library on simulated boards: the
// read-modify-write of each register, pin numbers taken modulo 32, board indices outside the
// opened boards, and register reads that fail.
#include "board_fixture.h"
#include "win32/module.h"
#include "zkv/boardkit.h"

namespace boardkit_test {
namespace {

// Loads the shared library and looks up the six GPIO exports. TearDown shuts the boards down and
// frees the library, even when SetUp stopped early.
class Gpio : public BoardFixture {
  protected:
    void SetUp() override {
        BoardFixture::SetUp();
        const std::u16string path = platform::Utf8ToUtf16(ZKV_BOARDKIT_LIBRARY);
        library_ = LoadLibraryW(path.c_str());
        ASSERT_NE(library_, nullptr);
        init_ = Export<int (*)()>(library_, "ZKV_InitDSPs");
        deinit_ = Export<int (*)()>(library_, "ZKV_DeInitDSPs");
        set_direction_ = Export<int (*)(int, int, int)>(library_, "ZKV_SetGPIODirection");
        get_direction_ = Export<int (*)(int, int, int*)>(library_, "ZKV_GetGPIODirection");
        write_ = Export<int (*)(int, int, int)>(library_, "ZKV_WriteGPIO");
        read_ = Export<int (*)(int, int, int*)>(library_, "ZKV_ReadGPIO");
        ASSERT_TRUE(init_ && deinit_ && set_direction_ && get_direction_ && write_ && read_);
    }
    void TearDown() override {
        if (deinit_) deinit_();
        if (library_) FreeLibrary(library_);
        BoardFixture::TearDown();
    }
    // GPIO register requests since the last ClearRequests.
    static int RegisterAccesses(int board) {
        int n = 0;
        for (const auto& r : cardsim::Requests(board)) {
            const std::uint32_t a = r.request().address;
            if ((r.kind == cardsim::RequestKind::kReadMem ||
                 r.kind == cardsim::RequestKind::kWriteMem) &&
                (a == ZKV_GPIO_ENABLE_REG || a == ZKV_GPIO_DATA_REG || a == ZKV_GPIO_DIRECTION_REG))
                ++n;
        }
        return n;
    }
    // Counts every memory write to the board since the last ClearRequests, on any address.
    static int Writes(int board) {
        int n = 0;
        for (const auto& r : cardsim::Requests(board))
            if (r.kind == cardsim::RequestKind::kWriteMem) ++n;
        return n;
    }

    HMODULE library_ = nullptr;
    int (*init_)() = nullptr;
    int (*deinit_)() = nullptr;
    int (*set_direction_)(int, int, int) = nullptr;
    int (*get_direction_)(int, int, int*) = nullptr;
    int (*write_)(int, int, int) = nullptr;
    int (*read_)(int, int, int*) = nullptr;
};

// Each case seeds the data register and writes one pin, then checks that only that pin's bit
// changed. Pin 33 lands on bit 1 because the pin is taken modulo 32. Level 2 is written and read
// back as 1.
TEST_F(Gpio, WritesChangeOnlyTheirPinsBit) {
    ASSERT_EQ(init_(), 4);
    struct Case {
        std::uint32_t before;
        int pin, level;
        std::uint32_t after;
    };
    const Case cases[] = {
        {0x00000001, 3, 1, 0x00000009},  {0x00000009, 0, 0, 0x00000008},
        {0x00000000, 33, 1, 0x00000002}, {0x00000000, 5, 2, 0x00000020},
        {0xFFFFFFFF, 31, 0, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        cardsim::PokeWord(0, ZKV_GPIO_DATA_REG, c.before);
        EXPECT_EQ(write_(0, c.pin, c.level), 0);
        EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_DATA_REG), c.after) << c.pin;
        int level = -1;
        EXPECT_EQ(read_(0, c.pin, &level), 0);
        EXPECT_EQ(level, c.level ? 1 : 0);
    }
}

// Setting a direction also sets the pin's bit in the enable register. Output clears the direction
// bit (0x4 becomes 0) and input sets it, so pin 7 gives 0x80 and enable becomes 0x84.
TEST_F(Gpio, SettingADirectionEnablesThePin) {
    ASSERT_EQ(init_(), 4);
    cardsim::PokeWord(0, ZKV_GPIO_ENABLE_REG, 0);
    cardsim::PokeWord(0, ZKV_GPIO_DIRECTION_REG, 0x00000004);
    EXPECT_EQ(set_direction_(0, 2, ZKV_GPIO_OUTPUT), 0);
    EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_ENABLE_REG), 0x00000004u);
    EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_DIRECTION_REG), 0u);
    EXPECT_EQ(set_direction_(0, 7, 5), 0);  // any non-zero direction is input
    EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_ENABLE_REG), 0x00000084u);
    EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_DIRECTION_REG), 0x00000080u);
    int direction = -1;
    EXPECT_EQ(get_direction_(0, 39, &direction), 0);  // pin 39 is bit 7
    EXPECT_EQ(direction, ZKV_GPIO_INPUT);
    EXPECT_EQ(get_direction_(0, 2, &direction), 0);
    EXPECT_EQ(direction, ZKV_GPIO_OUTPUT);
}

// With one board open only index 0 is valid, and before Init not even that one. The out value
// keeps its 7, and board 0 sees no GPIO register request.
TEST_F(Gpio, BoardIndicesOutsideTheOpenedBoardsTouchNoRegister) {
    int value = 7;
    EXPECT_EQ(write_(0, 1, 1), ZKV_ERR_INVALID_HANDLE);  // no board open yet
    ASSERT_EQ(init_(), 4);
    cardsim::ClearRequests(0);
    for (int board : {1, -1, 16}) {
        EXPECT_EQ(set_direction_(board, 1, 1), ZKV_ERR_INVALID_HANDLE);
        EXPECT_EQ(get_direction_(board, 1, &value), ZKV_ERR_INVALID_HANDLE);
        EXPECT_EQ(write_(board, 1, 1), ZKV_ERR_INVALID_HANDLE);
        EXPECT_EQ(read_(board, 1, &value), ZKV_ERR_INVALID_HANDLE);
    }
    EXPECT_EQ(value, 7);
    EXPECT_EQ(RegisterAccesses(0), 0);
}

// With every read of one register failing, nothing is written to that register and out values are
// left untouched. A direction change reads and writes the enable register before it reads the
// direction register.
TEST_F(Gpio, AFailedReadWritesNothing) {
    ASSERT_EQ(init_(), 4);
    cardsim::PokeWord(0, ZKV_GPIO_DATA_REG, 0x10);
    cardsim::PokeWord(0, ZKV_GPIO_ENABLE_REG, 0);
    cardsim::PokeWord(0, ZKV_GPIO_DIRECTION_REG, 0);
    const auto fail_reads_of = [](std::uint32_t address) {
        cardsim::Fault fault;
        fault.kind = cardsim::RequestKind::kReadMem;
        fault.address = address;
        // kAlways makes the fault hit every matching read, not only the first.
        fault.count.times = platform::FaultCount::kAlways;
        cardsim::InjectFault(0, fault);
    };
    cardsim::ClearRequests(0);
    fail_reads_of(ZKV_GPIO_DATA_REG);
    EXPECT_EQ(write_(0, 0, 1), ZKV_ERR_FAILED);
    int level = 77;
    EXPECT_EQ(read_(0, 4, &level), ZKV_ERR_FAILED);
    EXPECT_EQ(level, 77);
    EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_DATA_REG), 0x10u);

    cardsim::ClearFaults(0);
    fail_reads_of(ZKV_GPIO_DIRECTION_REG);
    EXPECT_EQ(set_direction_(0, 3, 1), ZKV_ERR_FAILED);
    // The enable step had read its register and went through; the direction step wrote nothing.
    EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_ENABLE_REG), 0x8u);
    EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_DIRECTION_REG), 0u);
    int direction = 77;
    EXPECT_EQ(get_direction_(0, 3, &direction), ZKV_ERR_FAILED);
    EXPECT_EQ(direction, 77);
    EXPECT_EQ(Writes(0), 1);  // the enable register only

    cardsim::ClearFaults(0);
    // When the enable read fails, the direction step is never reached, so no write happens at all.
    fail_reads_of(ZKV_GPIO_ENABLE_REG);
    cardsim::ClearRequests(0);
    EXPECT_EQ(set_direction_(0, 5, 1), ZKV_ERR_FAILED);
    EXPECT_EQ(Writes(0), 0);
    EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_DIRECTION_REG), 0u);
    // With the data register readable again, a null level pointer also gets ZKV_ERR_FAILED.
    EXPECT_EQ(read_(0, 4, nullptr), ZKV_ERR_FAILED);
}

}  // namespace
}  // namespace boardkit_test
