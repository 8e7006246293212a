// The real display, on a virtual X server: a dialog shows in an X window with its surface's
// pixels, takes clicks and double clicks from the server, asks a question in a real message
// box, and its close box cancels it; keys go to the active dialog whatever X window they come
// to, the server's keyboard focus follows the activation, and the title bar drags the dialog
// and closes it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "sample_dialog.h"
#include "testing/virtual_display.h"
#include "ui/dialog_driver.h"
#include "ui/display.h"
#include "ui/message_box.h"

// Xlib's macros go last: they clash with names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ui_test {
namespace {

using namespace std::chrono_literals;
namespace driver = platform::ui::driver;

// What the dialog's thread saw, for the test thread to wait on.
struct DialogSeen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, int>> commands;
    std::vector<UINT> value_messages;  // mouse messages the edit control got
    int answer = 0;
    bool Wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, done);
    }
    void Note(const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
};
DialogSeen* g_seen = nullptr;
WNDPROC g_edit_proc = nullptr;
constexpr UINT kAsk = WM_USER + 40;

LRESULT RecordingEdit(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK)
        g_seen->Note([&] { g_seen->value_messages.push_back(message); });
    return CallWindowProcW(g_edit_proc, window, message, wparam, lparam);
}

INT_PTR Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            EnableWindow(GetDlgItem(dialog, kValue), TRUE);
            g_edit_proc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(GetDlgItem(dialog, kValue), GWLP_WNDPROC,
                                  reinterpret_cast<LONG_PTR>(&RecordingEdit)));
            reinterpret_cast<std::promise<HWND>*>(lparam)->set_value(dialog);
            return TRUE;
        }
        case WM_COMMAND:
            g_seen->Note([&] {
                g_seen->commands.emplace_back(LOWORD(wparam), static_cast<int>(HIWORD(wparam)));
            });
            if (LOWORD(wparam) == IDCANCEL) EndDialog(dialog, IDCANCEL);
            return TRUE;
        case kAsk: {
            const int answer = MessageBoxW(dialog, u"End it?", u"Question", MB_YESNO);
            g_seen->Note([&] { g_seen->answer = answer; });
            return TRUE;
        }
        default:
            return FALSE;
    }
}

TEST(Display, AVirtualDisplayShowsTheDialogAndTakesItsInput) {
    testing_support::VirtualDisplay server;
    ASSERT_FALSE(server.name().empty()) << "no X display, and Xvfb did not start";
    ASSERT_TRUE(platform::ui::OpenDisplay(server.name()));
    DialogSeen seen;
    g_seen = &seen;
    std::promise<HWND> created;
    auto future = created.get_future();
    // The dialog's thread; should the test end early, the dialog is closed and the thread
    // joined all the same.
    struct Gui {
        std::thread thread;
        std::shared_future<HWND> dialog;
        ~Gui() {
            if (dialog.valid() && dialog.wait_for(0s) == std::future_status::ready &&
                IsWindow(dialog.get()))
                PostMessageW(dialog.get(), WM_SYSCOMMAND, SC_CLOSE, 0);
            if (thread.joinable()) thread.join();
            platform::ui::CloseDisplay();
            g_seen = nullptr;
        }
    } gui;
    gui.dialog = future.share();
    gui.thread = std::thread([&] {
        platform::ui::DialogBoxFromTemplate(SampleTemplate(), nullptr, Procedure,
                                            reinterpret_cast<LPARAM>(&created));
    });
    ASSERT_EQ(gui.dialog.wait_for(30s), std::future_status::ready);
    const HWND dialog = gui.dialog.get();
    SendMessageW(dialog, WM_NULL, 0, 0);  // the dialog's loop runs: it is shown

    // The X window shows exactly the dialog's pixels, its frame and title bar included, once
    // what its loop has yet to paint is painted.
    driver::Paint(dialog);
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    const unsigned long xid = platform::ui::DisplayWindowId(dialog);
    ASSERT_NE(xid, 0u);
    Display* x = XOpenDisplay(server.name().c_str());
    ASSERT_NE(x, nullptr);
    RECT outer{};
    GetWindowRect(dialog, &outer);
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    XImage* image = XGetImage(x, xid, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    int different = 0;
    {
        auto surface = platform::LockWholeWindowSurface(dialog);
        ASSERT_EQ(surface.width(), width);
        ASSERT_EQ(surface.height(), height);
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
                different +=
                    (XGetPixel(image, px, py) & 0xFFFFFF) != (surface.at(px, py) & 0xFFFFFF);
    }
    XDestroyImage(image);
    EXPECT_EQ(different, 0);

    // Clicks from the server: a check box toggles, a push button notifies.
    ASSERT_TRUE(driver::ClickOnDisplay(GetDlgItem(dialog, kCheck)));
    EXPECT_TRUE(seen.Wait([&] { return !seen.commands.empty(); }));
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheck), BST_CHECKED);
    ASSERT_TRUE(driver::ClickOnDisplay(GetDlgItem(dialog, kGo)));
    EXPECT_TRUE(seen.Wait([&] { return seen.commands.size() == 2; }));
    // Two clicks together make a double click for a class that asks for them.
    ASSERT_TRUE(driver::DoubleClickOnDisplay(GetDlgItem(dialog, kValue)));
    EXPECT_TRUE(seen.Wait([&] { return seen.value_messages.size() == 2; }));
    // A disabled control gets nothing.
    EnableWindow(GetDlgItem(dialog, kStop), FALSE);
    EXPECT_FALSE(driver::ClickOnDisplay(GetDlgItem(dialog, kStop)));

    // A question without a hook shows a real box, owned by the dialog, which is disabled
    // meanwhile; a click on No answers it.
    PostMessageW(dialog, kAsk, 0, 0);
    HWND box = nullptr;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        // Each pass waits for the display to finish showing what there is.
        platform::ui::WaitForDisplayIdle(1000);
        box = FindWindowW(nullptr, u"Question");
        if (box && platform::ui::DisplayWindowId(box) != 0) break;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(IsWindowEnabled(dialog));
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    ASSERT_TRUE(driver::ClickOnDisplay(GetDlgItem(box, IDNO)));
    EXPECT_TRUE(seen.Wait([&] { return seen.answer != 0; }));
    EXPECT_EQ(seen.answer, IDNO);
    EXPECT_TRUE(IsWindowEnabled(dialog));

    // The close box.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = xid;
    close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, xid, False, NoEventMask, &close);
    XSync(x, False);
    gui.thread.join();
    EXPECT_EQ(seen.commands.back().first, IDCANCEL);
    XCloseDisplay(x);
    platform::ui::CloseDisplay();
    EXPECT_FALSE(platform::ui::DisplayOpen());
}

// Two dialogs on a thread of their own: a modal one that makes a modeless one it owns on
// kMakeSecond. Which dialog got which command, for the test thread to wait on.
struct TwoDialogs {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<HWND, int>> commands;
    HWND first = nullptr;
    HWND second = nullptr;
    bool Wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, done);
    }
};
TwoDialogs* g_two = nullptr;
constexpr UINT kMakeSecond = WM_USER + 41;

INT_PTR TwoProcedure(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_COMMAND: {
            {
                std::lock_guard lock(g_two->mutex);
                g_two->commands.emplace_back(dialog, LOWORD(wparam));
            }
            g_two->changed.notify_all();
            if (LOWORD(wparam) == IDCANCEL) EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        case kMakeSecond: {
            DialogTemplate t = SampleTemplate();
            t.caption = u"Second";
            const HWND second = platform::ui::CreateDialogFromTemplate(t, dialog, TwoProcedure, 0);
            ShowWindow(second, SW_SHOW);
            {
                std::lock_guard lock(g_two->mutex);
                g_two->second = second;
            }
            g_two->changed.notify_all();
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// The window that has the server's keyboard focus.
Window FocusOf(Display* x) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    return focus;
}

bool WaitForFocus(Display* x, HWND window) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        platform::ui::WaitForDisplayIdle(1000);
        if (FocusOf(x) == platform::ui::DisplayWindowId(window)) return true;
    }
    return false;
}

TEST(Display, KeysGoToTheActiveDialogAndTheTitleBarMovesAndClosesIt) {
    testing_support::VirtualDisplay server;
    ASSERT_FALSE(server.name().empty()) << "no X display, and Xvfb did not start";
    ASSERT_TRUE(platform::ui::OpenDisplay(server.name()));
    Display* x = XOpenDisplay(server.name().c_str());
    ASSERT_NE(x, nullptr);
    TwoDialogs two;
    g_two = &two;
    DialogTemplate first_template = SampleTemplate();
    first_template.caption = u"First";
    std::promise<HWND> created;
    struct Gui {
        std::thread thread;
        Display* x;
        ~Gui() {
            if (HWND first = FindWindowW(nullptr, u"First"))
                PostMessageW(first, WM_SYSCOMMAND, SC_CLOSE, 0);
            if (thread.joinable()) thread.join();
            platform::ui::CloseDisplay();
            XCloseDisplay(x);
            g_two = nullptr;
        }
    } gui{{}, x};
    gui.thread = std::thread([&] {
        platform::ui::DialogBoxFromTemplate(
            first_template, nullptr,
            [](HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) -> INT_PTR {
                if (message == WM_INITDIALOG) {
                    g_two->first = dialog;
                    reinterpret_cast<std::promise<HWND>*>(lparam)->set_value(dialog);
                }
                return TwoProcedure(dialog, message, wparam, lparam);
            },
            reinterpret_cast<LPARAM>(&created));
    });
    const HWND first = created.get_future().get();
    SendMessageW(first, WM_NULL, 0, 0);
    // The shown dialog has the server's keyboard.
    ASSERT_TRUE(WaitForFocus(x, first));

    // A second dialog takes it; a key a client sends to the first one's X window goes to the
    // second all the same, the dialog that has the focus, and to no other.
    PostMessageW(first, kMakeSecond, 0, 0);
    ASSERT_TRUE(two.Wait([&] { return two.second != nullptr; }));
    const HWND second = two.second;
    ASSERT_TRUE(WaitForFocus(x, second));
    ASSERT_TRUE(driver::PressKeyOnDisplay(VK_ESCAPE, 0, first));
    ASSERT_TRUE(two.Wait([&] { return !two.commands.empty(); }));
    EXPECT_EQ(two.commands, (std::vector<std::pair<HWND, int>>{{second, IDCANCEL}}));
    // Its end gives the keyboard back to the first.
    ASSERT_TRUE(WaitForFocus(x, first));
    EXPECT_TRUE(IsWindow(first));

    // Dragged by its title bar, the dialog and its X window move together.
    RECT before{};
    GetWindowRect(first, &before);
    ASSERT_TRUE(driver::DragTitleBarOnDisplay(first, 40, 30));
    const auto end = std::chrono::steady_clock::now() + 30s;
    RECT after{};
    while (std::chrono::steady_clock::now() < end) {
        GetWindowRect(first, &after);
        if (after.left == before.left + 40 && after.top == before.top + 30) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(after.left, before.left + 40);
    EXPECT_EQ(after.top, before.top + 30);
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    int screen_x = 0, screen_y = 0;
    Window child = 0;
    XTranslateCoordinates(x, platform::ui::DisplayWindowId(first), DefaultRootWindow(x), 0, 0,
                          &screen_x, &screen_y, &child);
    EXPECT_EQ(screen_x, after.left);
    EXPECT_EQ(screen_y, after.top);

    // Its close button: SC_CLOSE, then WM_CLOSE, which cancels the dialog.
    ASSERT_TRUE(driver::ClickTitleBarOnDisplay(first, driver::TitleBarPart::kCloseButton));
    gui.thread.join();
    EXPECT_EQ(two.commands.back(), (std::pair<HWND, int>{first, IDCANCEL}));
}

// A window of the kit inside an X window of the application's own (a toolkit's widget): an X
// child of it, of its size, showing the surface's pixels; MoveWindow sizes it inside; an id that
// is no X window is refused; DestroyWindow removes the child.
TEST(Display, AWindowInsideTheApplicationsXWindowShowsItsSurface) {
    testing_support::VirtualDisplay server;
    ASSERT_FALSE(server.name().empty()) << "no X display, and Xvfb did not start";
    ASSERT_TRUE(platform::ui::OpenDisplay(server.name()));
    Display* x = XOpenDisplay(server.name().c_str());
    ASSERT_NE(x, nullptr);
    struct Closing {
        Display* x;
        ~Closing() {
            platform::ui::CloseDisplay();
            XCloseDisplay(x);
        }
    } closing{x};
    const int screen = DefaultScreen(x);
    const Window top =
        XCreateSimpleWindow(x, RootWindow(x, screen), 50, 50, 300, 200, 0, 0, 0x808080);
    const Window widget = XCreateSimpleWindow(x, top, 20, 10, 160, 120, 0, 0, 0);
    XMapWindow(x, widget);
    XMapWindow(x, top);
    XSync(x, False);

    SetLastError(0);
    EXPECT_EQ(platform::ui::CreateWindowInX11(0x7FFFFFF0ul), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

    const HWND inside = platform::ui::CreateWindowInX11(widget);
    ASSERT_NE(inside, nullptr);
    RECT client{};
    GetClientRect(inside, &client);
    EXPECT_EQ(client.right, 160);
    EXPECT_EQ(client.bottom, 120);
    EXPECT_TRUE(IsWindowVisible(inside));
    {
        platform::SurfaceLock surface = platform::LockWindowSurface(inside);
        ASSERT_TRUE(surface);
        for (int y = 0; y < surface.height(); ++y)
            for (int x_at = 0; x_at < surface.width(); ++x_at)
                surface.at(x_at, y) = x_at < 80 ? 0x00FF0000u : 0x000000FFu;
    }
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    const unsigned long xid = platform::ui::DisplayWindowId(inside);
    ASSERT_NE(xid, 0u);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(x, xid, &root, &parent, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(parent, widget);
    // What the application's top-level window shows: the surface where the widget is.
    XImage* image = XGetImage(x, top, 0, 0, 300, 200, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(XGetPixel(image, 20 + 10, 10 + 10) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(XGetPixel(image, 20 + 150, 10 + 100) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(XGetPixel(image, 5, 5) & 0xFFFFFF, 0x808080u);  // the application's own
    XDestroyImage(image);

    // Sized inside the widget, the X child follows.
    ASSERT_TRUE(MoveWindow(inside, 0, 0, 100, 60, TRUE));
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(x, xid, &attributes));
    EXPECT_EQ(attributes.width, 100);
    EXPECT_EQ(attributes.height, 60);

    ASSERT_TRUE(DestroyWindow(inside));
    ASSERT_TRUE(platform::ui::WaitForDisplayIdle(30000));
    children = nullptr;
    ASSERT_TRUE(XQueryTree(x, widget, &root, &parent, &children, &count));
    if (children) XFree(children);
    EXPECT_EQ(count, 0u);
    XDestroyWindow(x, top);
}

}  // namespace
}  // namespace ui_test
