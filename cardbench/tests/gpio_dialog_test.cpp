// The GPIO dialog against simulated boards through the board SDK's exports: what the ports show
// for inputs and outputs, Apply's order (pin 7 down, direction before level, inputs not written),
// the radio handlers, the board list of opened boards, no board and no engine, and a picture.
#include <gtest/gtest.h>

#include <cstring>

#include "cardsim/cardsim.h"
#include "engine_recorder.h"
#include "gpio_dlg.h"
#include "testing/temp_registry.h"
#include "testing/virtual_clock.h"
#include "ui/dialog_driver.h"
#include "zkv/boardkit.h"
#include "zkv/driver_interface.h"

namespace cardbench_test {
namespace {

using namespace cardbench;
namespace driver = platform::ui::driver;

struct PortView {
    bool in;
    bool out;
    bool value_shown;
    bool level_shown;
    std::u16string value;
    std::u16string level;
    bool operator==(const PortView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PortView& p) {
    std::string value(p.value.begin(), p.value.end()), level(p.level.begin(), p.level.end());
    return out << "{in " << p.in << ", out " << p.out << ", value " << p.value_shown << " '"
               << value << "', level " << p.level_shown << " '" << level << "'}";
}

PortView Input(const char16_t* level) {
    return {true, false, true, false, level, u""};
}
PortView Output(const char16_t* level) {
    return {false, true, false, true, u"", level};
}

class GpioDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        cardsim::ResetAll();
        EXPECT_EQ(ZKV_SetPreviewMode(ZKV_PREVIEW_RAW), ZKV_OK);
    }
    void TearDown() override {
        dialog_.reset();
        ZKV_DeInitDSPs();
        cardsim::ResetAll();
    }
    void Boards(int count, int opened) {
        ASSERT_TRUE(cardsim::SetBoardCount(count));
        ASSERT_EQ(ZKV_InitDSPs(), 4 * opened);
    }
    void Open(bool with_engine = true) {
        dialog_ = std::make_unique<CGPIODlg>();
        if (with_engine) dialog_->SetEngine(&recorder_);
        ASSERT_TRUE(dialog_->Create());
        dialog_->ShowWindow(SW_SHOW);
        driver::Paint(window());
    }
    HWND window() const { return dialog_->m_hWnd; }
    HWND Item(int id) const { return GetDlgItem(window(), id); }
    PortView Port(int k) {
        CPortCtrl& port = dialog_->ports[k];
        const int selected = port.level_list->GetCurSel();
        return {port.in_radio->GetCheck() == BST_CHECKED,
                port.out_radio->GetCheck() == BST_CHECKED,
                port.value_box->IsWindowVisible() != FALSE,
                port.level_list->IsWindowVisible() != FALSE,
                port.value_box->IsWindowVisible() ? port.value_box->GetWindowText() : u"",
                port.level_list->IsWindowVisible() && selected >= 0
                    ? port.level_list->GetLBText(selected)
                    : u""};
    }
    // The GPIO register writes a board got since the last ClearRequests: (register, value).
    static std::vector<std::pair<std::uint32_t, std::uint32_t>> Writes(int board) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
        for (const auto& r : cardsim::Requests(board)) {
            if (r.kind != cardsim::RequestKind::kWriteMem) continue;
            const auto data = r.data();
            std::uint32_t value = 0;
            if (data.size() >= 4) std::memcpy(&value, data.data(), 4);
            writes.emplace_back(r.request().address, value);
        }
        return writes;
    }
    static int GpioAccesses(int board) {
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

    testing_support::TempRegistry registry_;
    testing_support::VirtualClockScope clock_;  // the boot's and the GPIO calls' pauses
    EngineRecorder recorder_;
    std::unique_ptr<CGPIODlg> dialog_;
};

TEST_F(GpioDialog, InputsShowTheirLevelInTheValueBox) {
    Boards(1, 1);
    cardsim::PokeWord(0, ZKV_GPIO_DIRECTION_REG, 0xFF);
    cardsim::SetGpioInputs(0, 0b10100101);
    Open();
    EXPECT_EQ(dialog_->board(), 0);
    for (int k = 0; k < kPorts; ++k)
        EXPECT_EQ(Port(k), Input((0b10100101 >> k) & 1 ? u"ON" : u"OFF")) << k;
    EXPECT_TRUE(driver::SavePicture(window(), PngPath("gpio_dialog.png")));
}

TEST_F(GpioDialog, OutputsShowTheLevelTheirDataBitHolds) {
    Boards(1, 1);
    cardsim::PokeWord(0, ZKV_GPIO_DIRECTION_REG, 0x0F);  // pins 0 to 3 inputs
    cardsim::PokeWord(0, ZKV_GPIO_DATA_REG, 0b01100000);
    cardsim::SetGpioInputs(0, 0b0001);
    Open();
    const PortView expected[kPorts] = {Input(u"ON"),  Input(u"OFF"),  Input(u"OFF"),
                                       Input(u"OFF"), Output(u"OFF"), Output(u"ON"),
                                       Output(u"ON"), Output(u"OFF")};
    for (int k = 0; k < kPorts; ++k) EXPECT_EQ(Port(k), expected[k]) << k;
    EXPECT_TRUE(driver::SavePicture(window(), PngPath("gpio_dialog_mixed.png")));
}

TEST_F(GpioDialog, ApplyWritesFromPin7DownDirectionBeforeLevel) {
    Boards(1, 1);
    Open();  // all outputs at OFF
    ASSERT_TRUE(driver::Click(window(), IDC_PORT_IN + 4 * 7));
    ASSERT_TRUE(driver::Click(window(), IDC_PORT_IN + 4 * 2));
    // The level lists sort their items: "OFF" is item 0 and "ON" item 1.
    ASSERT_TRUE(driver::SelectComboItem(Item(IDC_PORT_LEVEL + 5), 1));
    ASSERT_TRUE(driver::SelectComboItem(Item(IDC_PORT_LEVEL + 0), 1));
    cardsim::SetGpioInputs(0, 0x84);
    cardsim::ClearRequests(0);
    ASSERT_TRUE(driver::Click(window(), IDC_APPLY));

    // Per pin: its enable bit, then its direction, then (an output) its level, each a
    // read-modify-write of the register (the data register reads input pins' levels).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    std::uint32_t enable = 0, direction = 0, stored = 0;
    const std::uint32_t inputs = 0x84;
    for (int pin = 7; pin >= 0; --pin) {
        const bool in = pin == 7 || pin == 2;
        enable |= 1u << pin;
        expected.emplace_back(ZKV_GPIO_ENABLE_REG, enable);
        if (in) direction |= 1u << pin;
        expected.emplace_back(ZKV_GPIO_DIRECTION_REG, direction);
        if (in) continue;
        const std::uint32_t read = (stored & ~direction) | (inputs & direction);
        const bool high = pin == 5 || pin == 0;
        stored = high ? read | (1u << pin) : read & ~(1u << pin);
        expected.emplace_back(ZKV_GPIO_DATA_REG, stored);
    }
    EXPECT_EQ(Writes(0), expected);
    EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_DIRECTION_REG), 0x84u);
    EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_DATA_REG) & ~0x84u, 0x21u);
    // Then the pins are read again.
    EXPECT_EQ(Port(7), Input(u"ON"));
    EXPECT_EQ(Port(2), Input(u"ON"));
    EXPECT_EQ(Port(5), Output(u"ON"));
    EXPECT_EQ(Port(4), Output(u"OFF"));
}

TEST_F(GpioDialog, TheRadiosOnlyShowTheirControls) {
    Boards(1, 1);
    cardsim::PokeWord(0, ZKV_GPIO_DIRECTION_REG, 0x03);
    Open();
    cardsim::ClearRequests(0);
    // An input switched to Out shows its level list at "ON", as it was never chosen otherwise.
    ASSERT_TRUE(driver::Click(window(), IDC_PORT_OUT + 4 * 0));
    EXPECT_EQ(Port(0), Output(u"ON"));
    // Another level chosen there stays through In and Out again.
    ASSERT_TRUE(driver::Click(window(), IDC_PORT_OUT + 4 * 1));
    ASSERT_TRUE(driver::SelectComboItem(Item(IDC_PORT_LEVEL + 1), 0));
    ASSERT_TRUE(driver::Click(window(), IDC_PORT_IN + 4 * 1));
    EXPECT_EQ(Port(1), Input(u"OFF"));
    ASSERT_TRUE(driver::Click(window(), IDC_PORT_OUT + 4 * 1));
    EXPECT_EQ(Port(1), Output(u"OFF"));
    EXPECT_EQ(GpioAccesses(0), 0);  // nothing reaches the board before Apply
}

TEST_F(GpioDialog, TheBoardListCountsOpenedBoards) {
    // Of three boards the second does not open: the opened ones are GPIO boards 0 and 1, the
    // second of them the third board found.
    ASSERT_TRUE(cardsim::SetBoardCount(3));
    cardsim::Fault refuse;
    refuse.kind = cardsim::RequestKind::kOpen;
    refuse.times = -1;
    cardsim::InjectFault(1, refuse);
    ASSERT_EQ(ZKV_InitDSPs(), 8);
    EXPECT_EQ(ZKV_GetBoardCount(), 3);
    cardsim::PokeWord(2, ZKV_GPIO_DIRECTION_REG, 0xFF);
    cardsim::SetGpioInputs(2, 0x01);
    Open();
    ASSERT_EQ(dialog_->m_boardList.GetCount(), 2);
    EXPECT_EQ(dialog_->m_boardList.GetLBText(1), u"1");
    EXPECT_EQ(Port(0), Output(u"OFF"));
    ASSERT_TRUE(driver::SelectComboItem(dialog_->m_boardList, 1));
    EXPECT_EQ(dialog_->board(), 1);
    EXPECT_EQ(Port(0), Input(u"ON"));
    EXPECT_EQ(Port(1), Input(u"OFF"));
}

TEST_F(GpioDialog, TwelveBoardsAndBoardTen) {
    Boards(12, 12);
    cardsim::PokeWord(10, ZKV_GPIO_DIRECTION_REG, 0xF0);
    cardsim::SetGpioInputs(10, 0x30);
    Open();
    ASSERT_EQ(dialog_->m_boardList.GetCount(), 12);
    // Numeric order, not sorted as text: "10" is the eleventh entry.
    EXPECT_EQ(dialog_->m_boardList.GetLBText(10), u"10");
    ASSERT_TRUE(driver::SelectComboItem(dialog_->m_boardList, 10));
    EXPECT_EQ(dialog_->board(), 10);
    EXPECT_EQ(Port(4), Input(u"ON"));
    EXPECT_EQ(Port(6), Input(u"OFF"));
    EXPECT_EQ(Port(0), Output(u"OFF"));
}

TEST_F(GpioDialog, WithoutBoardsEveryPortIsAnOutput) {
    Open();  // no ZKV_InitDSPs: no board is open
    EXPECT_EQ(dialog_->m_boardList.GetCount(), 0);
    EXPECT_EQ(dialog_->board(), -1);
    for (int k = 0; k < kPorts; ++k) EXPECT_EQ(Port(k), Output(u"OFF")) << k;
    EXPECT_TRUE(driver::Click(window(), IDC_APPLY));  // refused by the board SDK, no harm
}

TEST_F(GpioDialog, WithoutAnEngineNothingIsReadOrWritten) {
    Boards(1, 1);
    cardsim::ClearRequests(0);
    Open(false);
    EXPECT_EQ(dialog_->m_boardList.GetCount(), 0);
    driver::Click(window(), IDC_PORT_OUT + 4 * 3);
    driver::Click(window(), IDC_APPLY);
    EXPECT_EQ(GpioAccesses(0), 0);
}

}  // namespace
}  // namespace cardbench_test
