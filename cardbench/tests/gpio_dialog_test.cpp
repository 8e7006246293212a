// The GPIO dialog against simulated boards through the board SDK's exports: what the ports show
// for inputs and outputs, Apply's order (pin 7 down, direction before level, inputs not written),
// the radio handlers, the board list of opened boards, no board and no engine, and a picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "cardsim/cardsim.h"
#include "engine_recorder.h"
#include "gpio_dlg.h"
#include "testing/temp_registry.h"
#include "testing/virtual_display.h"
#include "testing/virtual_clock.h"
#include "ui/dialog_driver.h"
#include "ui/display.h"
#include "win32/window.h"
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
    refuse.count.times = platform::FaultCount::kAlways;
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

// A real click through the display on a control of this thread's dialog, whose messages the
// thread then runs until the click has arrived (a message sent after it returns behind it).
void ClickOnDisplay(HWND control) {
    ASSERT_TRUE(driver::ClickOnDisplay(control));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool released = false;
    // The click's messages come through the display thread: pump until the button is up again
    // and its BN_CLICKED ran (the display posts the release after the press).
    while (!released && std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            released = released || msg.message == WM_LBUTTONUP;
            if (!IsDialogMessageW(GetAncestor(control, GA_ROOT), &msg)) DispatchMessageW(&msg);
        }
        platform::ui::WaitForDisplayIdle(50);
    }
    ASSERT_TRUE(released);
}

// A real click at a point of a window's client area, as ClickOnDisplay does for a control.
void ClickOnDisplayAt(HWND window, POINT at) {
    ASSERT_TRUE(driver::ClickOnDisplayAt(window, at));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool released = false;
    while (!released && std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            released = released || msg.message == WM_LBUTTONUP;
            DispatchMessageW(&msg);
        }
        platform::ui::WaitForDisplayIdle(50);
    }
    ASSERT_TRUE(released);
}

// The dropped list of the dialog's combo box, or null.
HWND DroppedList(HWND dialog) {
    for (HWND at = GetWindow(dialog, GW_CHILD); at; at = GetWindow(at, GW_HWNDNEXT))
        if ((GetWindowLongPtrW(at, GWL_EXSTYLE) & WS_EX_TOPMOST) && IsWindowVisible(at)) return at;
    return nullptr;
}

// Picks an item of a combo box as a person does: a click drops its list over the dialog, a
// click on the item picks it and the list goes.
void PickOnDisplay(HWND combo, int index, int count) {
    ClickOnDisplay(combo);
    const HWND list = DroppedList(GetParent(combo));
    ASSERT_TRUE(list) << "no list dropped";
    RECT client{};
    GetClientRect(list, &client);
    const int item = (client.bottom - 2) / count;
    ClickOnDisplayAt(list, POINT{client.right / 2, 1 + index * item + item / 2});
    ASSERT_EQ(DroppedList(GetParent(combo)), nullptr);
}

// The whole window's pixels, frame and title bar included.
std::vector<std::uint32_t> Pixels(HWND window) {
    const platform::SurfaceLock surface = platform::LockWholeWindowSurface(window);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x) pixels.push_back(surface.at(x, y) & 0xFFFFFFu);
    return pixels;
}

// Switching boards shows and hides value boxes and level lists all over the dialog: what they
// leave and what lies between them is painted again, so that the dialog looks as it does when
// painted whole (the port group boxes' titles and frames and the radios stay).
TEST_F(GpioDialog, SwitchingBoardsLeavesNothingBlank) {
    // On a real display, clicked as a person does; the boards are picked from the list.
    testing_support::VirtualDisplay server;
    ASSERT_FALSE(server.name().empty()) << "no X display, and Xvfb did not start";
    ASSERT_TRUE(platform::ui::OpenDisplay(server.name()));
    struct Closed {
        ~Closed() { platform::ui::CloseDisplay(); }
    } closed;
    Boards(4, 4);
    Open();
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    const HWND boards = dialog_->m_boardList.m_hWnd;
    PickOnDisplay(boards, 1, 4);
    ASSERT_EQ(dialog_->board(), 1);
    ClickOnDisplay(Item(1019 + 4 * 3));  // Port4 In
    ClickOnDisplay(Item(1051));          // Apply
    EXPECT_EQ(Port(3).in, true);
    for (int board : {0, 1, 0}) {
        PickOnDisplay(boards, board, 4);
        ASSERT_EQ(dialog_->board(), board);
    }
    driver::Paint(window());
    const std::vector<std::uint32_t> shown = Pixels(window());
    EXPECT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    EXPECT_TRUE(driver::SaveScreenPicture(PngPath("gpio_dialog_after_board_switches.png")));
    InvalidateRect(window(), nullptr, TRUE);
    driver::Paint(window());
    const std::vector<std::uint32_t> whole = Pixels(window());
    ASSERT_EQ(shown.size(), whole.size());
    // Nothing the whole painting draws is blank in the dialog as the switches left it (where
    // two controls overlap, the one painted last may differ; that is no blank).
    RECT outer{}, client{};
    GetWindowRect(window(), &outer);
    GetClientRect(window(), &client);
    const auto width = static_cast<std::size_t>(outer.right - outer.left);
    POINT corner{0, 0};
    ClientToScreen(window(), &corner);
    const std::uint32_t face = whole[static_cast<std::size_t>(corner.y - outer.top + 2) * width +
                                     static_cast<std::size_t>(corner.x - outer.left + 2)];
    std::size_t blank = 0, first = 0;
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i] == face && whole[i] != face && blank++ == 0) first = i;
    EXPECT_EQ(blank, 0u) << "first at " << first % width << ", " << first / width;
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
