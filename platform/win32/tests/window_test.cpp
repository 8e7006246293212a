// Windows: classes, creation and destruction, stale handles, subclassing, posted and sent
// messages across threads, the non-client area the styles give, the surface and its PNGs.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/temp_dir.h"
#include "win32/windows.h"

namespace {

std::vector<UINT> g_messages;  // messages seen by RecordingProc, on the test thread only

// Records every message in the order it arrives. WM_USER + 1 is answered with wparam plus lparam,
// so a send's result shows which procedure chain ran and with what arguments: 2 and 3 give 5.
// Every other message goes to DefWindowProcW.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    g_messages.push_back(message);
    if (message == WM_USER + 1) return static_cast<LRESULT>(wparam + lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

// Returning -1 from WM_CREATE refuses the window, so CreateWindowExW gives nullptr for this class.
LRESULT RefusingCreateProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) return -1;
    return DefWindowProcW(window, message, wparam, lparam);
}

// Holds what SetWindowLongPtrW returned when SubclassProc was installed. SubclassProc forwards
// every message through it, so it must be set before any message reaches SubclassProc.
WNDPROC g_previous = nullptr;
LRESULT SubclassProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Adds 1000 to what the previous procedure answers, so 2 and 3 give 1005, which shows that
    // both procedures ran in the chain.
    if (message == WM_USER + 1)
        return 1000 + CallWindowProcW(g_previous, window, message, wparam, lparam);
    return CallWindowProcW(g_previous, window, message, wparam, lparam);
}

// Registers RecordingClass before each test and unregisters it after. TearDown expects
// unregistration to succeed, and a class with live windows cannot be unregistered, so each test
// must destroy every RecordingClass window it creates.
class Win32Windows : public ::testing::Test {
  protected:
    void SetUp() override {
        g_messages.clear();
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = RecordingProc;
        // Sixteen extra bytes per window: SubclassingAndWindowData writes at offset 8 and is
        // refused at offset 9.
        window_class.cbWndExtra = 16;
        window_class.lpszClassName = u"RecordingClass";
        // The atom is kept so a test can create a window by MAKEINTATOM instead of by name.
        atom_ = RegisterClassExW(&window_class);
        ASSERT_NE(atom_, 0);
    }
    void TearDown() override { EXPECT_TRUE(UnregisterClassW(u"RecordingClass", nullptr)); }
    // A window without a frame: all of it is client area.
    HWND Create(int width = 64, int height = 48) {
        // WS_POPUP without border bits has no frame, so the client rectangle is exactly width by
        // height, matching the zero insets of the "a popup" case in the frame test.
        return CreateWindowExW(0, u"RecordingClass", u"t", WS_POPUP, 0, 0, width, height, nullptr,
                               nullptr, nullptr, nullptr);
    }
    ATOM atom_ = 0;
};

TEST_F(Win32Windows, CreateDestroyAndStaleHandles) {
    HWND window = Create(320, 200);
    ASSERT_NE(window, nullptr);
    // Creation delivers exactly WM_NCCREATE and then WM_CREATE; any other message sent during
    // creation would break this equality.
    EXPECT_EQ(g_messages, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    EXPECT_TRUE(IsWindow(window));
    RECT rect{};
    ASSERT_TRUE(GetClientRect(window, &rect));
    EXPECT_EQ(rect.right, 320);
    EXPECT_EQ(rect.bottom, 200);
    // A window belongs to the thread that created it; the cross-thread send and destroy tests
    // depend on this.
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());

    // A class with live windows cannot go; a second class of the same name is refused.
    EXPECT_FALSE(UnregisterClassW(u"RecordingClass", nullptr));
    WNDCLASSEXW again{};
    again.cbSize = sizeof again;
    again.lpszClassName = u"RecordingClass";
    // A second registration of the same name is refused even without a procedure, and the error
    // code says why.
    EXPECT_EQ(RegisterClassExW(&again), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    // Cleared so that only the messages of destruction are compared.
    g_messages.clear();
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(g_messages, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(window));
    // Once destroyed, the handle is stale: calls fail with ERROR_INVALID_WINDOW_HANDLE, a second
    // DestroyWindow fails, and the surface lock converts to false.
    EXPECT_FALSE(GetClientRect(window, &rect));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_FALSE(platform::LockWindowSurface(window));
    // Arbitrary values, kernel handles included, are not windows.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The list ends with nullptr, which gets special treatment in the post check below.
    for (HWND bogus : {reinterpret_cast<HWND>(event), reinterpret_cast<HWND>(0x1),
                       reinterpret_cast<HWND>(~std::uintptr_t{0}), static_cast<HWND>(nullptr)}) {
        EXPECT_FALSE(IsWindow(bogus));
        // PostMessageW with a null window posts to the calling thread's queue, so only the
        // non-null values are required to fail.
        EXPECT_FALSE(PostMessageW(bogus, WM_USER, 0, 0) && bogus != nullptr);
        // A send to something that is not a window answers 0, not the 3 that RecordingProc would
        // give.
        EXPECT_EQ(SendMessageW(bogus, WM_USER + 1, 1, 2), 0);
    }
    CloseHandle(event);
    MSG msg;
    // Drains the message posted with a null window, so it cannot reach a later test on this
    // thread.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST_F(Win32Windows, CreationRefusedByProcedureOrBadArguments) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = RefusingCreateProc;
    window_class.lpszClassName = u"RefusingClass";
    ASSERT_NE(RegisterClassExW(&window_class), 0);
    EXPECT_EQ(CreateWindowExW(0, u"RefusingClass", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    // After the refused creation, unregistering the class must succeed.
    EXPECT_TRUE(UnregisterClassW(u"RefusingClass", nullptr));  // nothing left of the window
    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    // A parent value that is not a window makes child creation fail.
    EXPECT_EQ(CreateWindowExW(0, u"RecordingClass", u"", WS_CHILD, 0, 0, 10, 10,
                              reinterpret_cast<HWND>(0x12345), nullptr, nullptr, nullptr),
              nullptr);
    // By atom, and children go with their parent.
    HWND parent = CreateWindowExW(0, MAKEINTATOM(atom_), u"", 0, 0, 0, CW_USEDEFAULT, 0, nullptr,
                                  nullptr, nullptr, nullptr);
    // Style 0 has no frame insets, and a CW_USEDEFAULT width gives a client area 640 wide.
    ASSERT_NE(parent, nullptr);
    RECT rect{};
    GetClientRect(parent, &rect);
    EXPECT_EQ(rect.right, 640);
    HWND child = CreateWindowExW(0, u"RecordingClass", u"", WS_CHILD, 0, 0, 10, 10, parent, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    // GetParent of a WS_CHILD window returns the parent it was created with.
    EXPECT_EQ(GetParent(child), parent);
    // Destroying the parent also destroys the child, so no RecordingClass window is left for
    // TearDown.
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(child));
}

TEST_F(Win32Windows, SubclassingAndWindowData) {
    HWND window = Create();
    // Before subclassing, RecordingProc alone answers 2 + 3 = 5.
    EXPECT_EQ(SendMessageW(window, WM_USER + 1, 2, 3), 5);
    // SetWindowLongPtrW returns the old procedure, which is stored before the next send reaches
    // SubclassProc.
    g_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
    EXPECT_EQ(g_previous, &RecordingProc);
    EXPECT_EQ(SendMessageW(window, WM_USER + 1, 2, 3), 1005);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(SubclassProc));

    // User data starts at 0, and that old value is what the first set returns.
    EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 77), 0);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 77);
    // Offset 8 lies inside the class's 16 extra bytes; starts at 0 like user data.
    EXPECT_EQ(SetWindowLongPtrW(window, 8, 99), 0);  // the class's extra bytes
    EXPECT_EQ(GetWindowLongPtrW(window, 8), 99);
    // Reading at 9 would run past the 16 bytes, so it gives 0 and sets ERROR_INVALID_INDEX.
    EXPECT_EQ(GetWindowLongPtrW(window, 9), 0);  // past the 16 extra bytes
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    DestroyWindow(window);
}

TEST_F(Win32Windows, PostedMessagesReachTheOwnerQueueAndDispatch) {
    HWND window = Create();
    g_messages.clear();
    // One post comes from the owner thread and one from another thread; both land in the owner's
    // queue.
    ASSERT_TRUE(PostMessageW(window, WM_USER + 7, 1, 2));
    std::thread other([&] { EXPECT_TRUE(PostMessageW(window, WM_USER + 8, 3, 4)); });
    other.join();
    MSG msg{};
    // GetMessageW filtered to this window returns the earlier post first: the queue keeps posting
    // order.
    ASSERT_TRUE(GetMessageW(&msg, window, 0, 0));
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(msg.message, WM_USER + 7);
    DispatchMessageW(&msg);
    // A null filter still finds the post from the other thread.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 8);
    EXPECT_EQ(msg.lParam, 4);
    DispatchMessageW(&msg);
    // Each dispatch ran RecordingProc, in queue order.
    EXPECT_EQ(g_messages, (std::vector<UINT>{WM_USER + 7, WM_USER + 8}));

    // A message left for a window that is then destroyed is not dispatched.
    PostMessageW(window, WM_USER + 9, 0, 0);
    // The WM_USER + 9 post is still queued when the window goes.
    DestroyWindow(window);
    g_messages.clear();
    // The stale message is still retrieved, but dispatching it returns 0 without calling any
    // procedure. g_messages was cleared after the destruction, so the messages of destruction are
    // not counted.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageW(&msg), 0);
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Win32Windows, CrossThreadSendRunsOnTheOwnerWhenItPumps) {
    HWND window = Create();
    // Atomics, because the sender thread writes these values while the owner thread reads them.
    std::atomic<LRESULT> result{0};
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        // Blocks until the owner thread retrieves the send while pumping. The answer is 20 + 22 =
        // 42.
        result = SendMessageW(window, WM_USER + 1, 20, 22);
        sent = true;
        // Without this post, an owner already back in MsgWaitForMultipleObjects after the send
        // could sleep until the 5000 ms timeout and fail the assertion.
        PostMessageW(window, WM_USER + 2, 0, 0);  // wakes the pump below
    });
    // The procedure (which records into g_messages) runs here, on the owner thread.
    MSG msg{};
    while (!sent) {
        // Wakes for the incoming send or for the post; a timeout fails the test instead of hanging
        // it.
        ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    sender.join();
    EXPECT_EQ(result, 42);
    // A non-empty record shows the procedure ran on this thread, which alone touches g_messages.
    ASSERT_FALSE(g_messages.empty());

    // Another thread may not destroy the window; a send to a window destroyed meanwhile gives 0.
    std::thread intruder([&] {
        // Only the owner thread may destroy a window; another thread gets ERROR_ACCESS_DENIED.
        EXPECT_FALSE(DestroyWindow(window));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    });
    intruder.join();
    // Starts at -5 so that a 0 can only come from the send itself.
    std::atomic<LRESULT> late{-5};
    std::thread late_sender([&] { late = SendMessageW(window, WM_USER + 1, 1, 1); });
    // Gives the late send time to be queued before the window is destroyed.
    Sleep(100);
    DestroyWindow(window);  // the queued call finds no window
    // Pumping lets the queued send be handled now that the window is gone, which releases the
    // blocked sender with 0.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    late_sender.join();
    EXPECT_EQ(late, 0);
}

TEST(Win32WindowSurface, DrawnPixelsSaveAsPng) {
    HWND window = platform::CreateSurfaceWindow(40, 30);
    ASSERT_NE(window, nullptr);
    {
        platform::SurfaceLock surface = platform::LockWindowSurface(window);
        ASSERT_TRUE(surface);
        ASSERT_EQ(surface.width(), 40);
        ASSERT_EQ(surface.height(), 30);
        EXPECT_EQ(surface.at(5, 5), 0u);  // a new surface is black
        // Pixels are 0x00RRGGBB: red is x * 6 (at most 234), green is y * 8 (at most 232), blue is
        // 0x40. For x = 21 and y = 13 that is 0x7E6840, so red 126 and green 104.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                surface.at(x, y) = static_cast<std::uint32_t>((x * 6) << 16 | (y * 8) << 8 | 0x40);
    }
    testing_support::TempDir dir;
    const std::string path = (dir.path() / "window.png").string();
    ASSERT_TRUE(platform::SaveWindowPng(window, path));

    // libpng's simplified reader needs the version set, fills in width and height, and decodes to
    // the requested RGB format, three bytes per pixel. A row stride of 0 means tightly packed
    // rows.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    ASSERT_EQ(image.width, 40u);
    ASSERT_EQ(image.height, 30u);
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    for (int y : {0, 13, 29})
        for (int x : {0, 21, 39}) {
            // Pixel (x, y) starts at byte (y * 40 + x) * 3 of the packed buffer.
            const png_byte* p = &rgb[(static_cast<std::size_t>(y) * 40 + x) * 3];
            EXPECT_EQ(p[0], x * 6);
            EXPECT_EQ(p[1], y * 8);
            EXPECT_EQ(p[2], 0x40);
        }
    // A path whose directory does not exist makes the save fail.
    EXPECT_FALSE(platform::SaveWindowPng(window, (dir.path() / "no/such/dir.png").string()));
    DestroyWindow(window);
    // Saving a destroyed window fails.
    EXPECT_FALSE(platform::SaveWindowPng(window, path));
}

// A window and an event, compared with the defaulted operator== so whole vectors of them can be
// checked at once.
struct ObservedEvent {
    HWND window;
    platform::WindowEvent event;
    bool operator==(const ObservedEvent&) const = default;
};
std::vector<ObservedEvent> g_events;  // test thread only

// The observer installed in TextClassStyleAndObserver; appends every event in order.
void Observe(HWND window, platform::WindowEvent event) {
    g_events.push_back({window, event});
}

TEST_F(Win32Windows, ChildrenDrawIntoTheirTopLevelSurface) {
    // Style 0 has no frame, so the top-level client area starts on the screen at (100, 50).
    HWND top = CreateWindowExW(0, u"RecordingClass", u"", 0, 100, 50, 40, 30, nullptr, nullptr,
                               nullptr, nullptr);
    // A child at (10, 5) of 20 x 10, a grandchild at (2, 3) in it, and a child that reaches past
    // the top-level window's right edge.
    HWND child = CreateWindowExW(0, u"RecordingClass", u"", WS_CHILD, 10, 5, 20, 10, top, nullptr,
                                 nullptr, nullptr);
    HWND grandchild = CreateWindowExW(0, u"RecordingClass", u"", WS_CHILD, 2, 3, 4, 4, child,
                                      nullptr, nullptr, nullptr);
    HWND wide = CreateWindowExW(0, u"RecordingClass", u"", WS_CHILD, 30, 20, 25, 25, top, nullptr,
                                nullptr, nullptr);
    ASSERT_TRUE(top && child && grandchild && wide);
    // Taken before drawing, to show that drawing through a child's view advances the top-level
    // surface's generation.
    const std::uint64_t before = platform::SurfaceGeneration(top);
    {
        platform::SurfaceLock view = platform::LockWindowSurface(child);
        ASSERT_TRUE(view);
        EXPECT_EQ(view.width(), 20);
        EXPECT_EQ(view.height(), 10);
        // The pitch is the top-level window's 40 pixels, because the child's view is a region of
        // the top-level surface.
        EXPECT_EQ(view.pitch(), 40);
        view.at(0, 0) = 0x111111;
        view.at(19, 9) = 0x222222;
    }
    EXPECT_GT(platform::SurfaceGeneration(top), before);
    EXPECT_EQ(platform::SurfaceGeneration(child), platform::SurfaceGeneration(top));
    // The temporary lock is released at the end of the statement.
    platform::LockWindowSurface(grandchild).at(0, 0) = 0x333333;
    {
        platform::SurfaceLock view = platform::LockWindowSurface(wide);
        // The wide child starts at x 30 and is 25 wide, so it is cut to 40 - 30 = 10. Vertically,
        // 20 + 25 passes 30, so its height is cut to 10.
        EXPECT_EQ(view.width(), 10);  // cut at the top-level window's edge
        EXPECT_EQ(view.height(), 10);
        view.at(9, 9) = 0x444444;
    }
    {
        platform::SurfaceLock surface = platform::LockWindowSurface(top);
        // The child is at (10, 5), so its (19, 9) lands at (29, 14). The grandchild at (2, 3)
        // inside the child lands at (12, 8), and the wide child's (9, 9) lands at (39, 29).
        EXPECT_EQ(surface.at(10, 5), 0x111111u);
        EXPECT_EQ(surface.at(29, 14), 0x222222u);
        EXPECT_EQ(surface.at(12, 8), 0x333333u);
        EXPECT_EQ(surface.at(39, 29), 0x444444u);
    }

    // A child with WS_BORDER has a one-pixel frame outside its client area.
    HWND framed = CreateWindowExW(0, u"RecordingClass", u"", WS_CHILD | WS_BORDER, 2, 20, 8, 6, top,
                                  nullptr, nullptr, nullptr);
    // An 8 x 6 window at (2, 20) with a one-pixel frame has a 6 x 4 client area. Its window spans
    // screen x 102 to 110, and its client origin is at (103, 50 + 20 + 1 = 71).
    RECT framed_client{}, framed_window{};
    GetClientRect(framed, &framed_client);
    GetWindowRect(framed, &framed_window);
    EXPECT_EQ(framed_client.right, 6);
    EXPECT_EQ(framed_client.bottom, 4);
    EXPECT_EQ(framed_window.left, 102);
    EXPECT_EQ(framed_window.right, 110);
    POINT inside{0, 0};
    ClientToScreen(framed, &inside);
    EXPECT_EQ(inside.x, 103);
    EXPECT_EQ(inside.y, 71);
    platform::LockWindowSurface(framed).at(0, 0) = 0x555555;
    // The framed child's client (0, 0) is the top-level surface's (3, 21), inside the frame.
    EXPECT_EQ(platform::LockWindowSurface(top).at(3, 21), 0x555555u);
    // Destroyed so it does not appear among the relatives checked below.
    DestroyWindow(framed);

    // Client areas are the windows' own; window rectangles are on the screen.
    RECT rect{};
    ASSERT_TRUE(GetClientRect(child, &rect));
    EXPECT_EQ(rect.right, 20);
    EXPECT_EQ(rect.bottom, 10);
    // On the screen the grandchild is at 100 + 10 + 2 = 112 and 50 + 5 + 3 = 58, and its right
    // edge is 112 + 4 = 116.
    ASSERT_TRUE(GetWindowRect(grandchild, &rect));
    EXPECT_EQ(rect.left, 112);
    EXPECT_EQ(rect.top, 58);
    EXPECT_EQ(rect.right, 116);
    POINT point{113, 60};
    // The child's client origin is at (110, 55), so (113, 60) becomes (3, 5). Converting (3, 5)
    // back from top's client area adds only top's origin, giving (103, 55).
    ASSERT_TRUE(ScreenToClient(child, &point));
    EXPECT_EQ(point.x, 3);
    EXPECT_EQ(point.y, 5);
    ASSERT_TRUE(ClientToScreen(top, &point));
    EXPECT_EQ(point.x, 103);
    EXPECT_EQ(point.y, 55);

    // Relatives in creation order.
    EXPECT_EQ(GetWindow(top, GW_CHILD), child);
    // Siblings follow creation order, and the wide child ends the list.
    EXPECT_EQ(GetWindow(child, GW_HWNDNEXT), wide);
    EXPECT_EQ(GetWindow(wide, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetWindow(wide, GW_HWNDPREV), child);
    EXPECT_EQ(GetWindow(child, GW_CHILD), grandchild);
    std::vector<HWND> all;
    // Every descendant is reported, the grandchild straight after its parent and before the next
    // sibling.
    EnumChildWindows(
        top,
        [](HWND w, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    EXPECT_EQ(all, (std::vector<HWND>{child, grandchild, wide}));
    std::vector<HWND> tops;
    // Only the top-level window of this thread is enumerated; children are not.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tops));
    EXPECT_EQ(tops, (std::vector<HWND>{top}));
    // An owned popup is a top-level window, not a child; it goes with its owner.
    HWND popup = CreateWindowExW(0, u"RecordingClass", u"", WS_POPUP, 0, 0, 5, 5, top, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(popup, nullptr);
    // For an owned popup, GetParent returns the owner, but the popup does not join the owner's
    // children, so wide stays the last sibling.
    EXPECT_EQ(GetParent(popup), top);
    EXPECT_EQ(GetWindow(wide, GW_HWNDNEXT), nullptr);
    tops.clear();
    EnumWindows(
        [](HWND w, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tops));
    // EnumWindows lists the popup among top-level windows and never a child.
    EXPECT_NE(std::find(tops.begin(), tops.end(), popup), tops.end());
    EXPECT_EQ(std::find(tops.begin(), tops.end(), child), tops.end());
    EXPECT_EQ(platform::LockWindowSurface(popup).width(), 5);  // a surface of its own

    // A child's view outlives neither its window nor blocks its destruction.
    DestroyWindow(top);
    // Destroying the owner also destroys the owned popup.
    EXPECT_FALSE(IsWindow(popup));
    // A destroyed child's lock converts to false, and its generation reads 0.
    EXPECT_FALSE(platform::LockWindowSurface(child));
    EXPECT_EQ(platform::SurfaceGeneration(child), 0u);
}

LPARAM g_last_size = -1;  // WM_SIZE's lParam, as SizeProc saw it last

LRESULT SizeProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SIZE) g_last_size = lparam;
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST(Win32WindowFrames, TheStyleDecidesTheNonClientArea) {
    struct Case {
        const char* what;
        DWORD style;
        DWORD ex_style;
        RECT insets;  // left, top, right, bottom
    };
    constexpr int c = kCaptionHeight, d = kDialogFrame, t = kThickFrame;
    // Each row's insets are both how far AdjustWindowRectEx grows a rectangle on each side and
    // what a window of that style loses from its size to the frame. A child row with a caption
    // still gets only the one-pixel border.
    const Case cases[] = {
        {"a popup", WS_POPUP, 0, {0, 0, 0, 0}},
        {"overlapped without bits", WS_OVERLAPPED, 0, {0, 0, 0, 0}},
        {"a border", WS_POPUP | WS_BORDER, 0, {1, 1, 1, 1}},
        {"a dialog frame", WS_POPUP | WS_DLGFRAME, 0, {d, d, d, d}},
        {"a modal frame", WS_POPUP, WS_EX_DLGMODALFRAME, {d, d, d, d}},
        {"a caption", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, {d, d + c, d, d}},
        {"a caption and a modal frame",
         WS_POPUP | WS_CAPTION,
         WS_EX_DLGMODALFRAME,
         {d, d + c, d, d}},
        {"an overlapped window", WS_OVERLAPPEDWINDOW, 0, {t, t + c, t, t}},
        {"a child's border", WS_CHILD | WS_BORDER | WS_CAPTION, 0, {1, 1, 1, 1}},
    };
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = SizeProc;
    window_class.lpszClassName = u"FrameClass";
    ASSERT_NE(RegisterClassExW(&window_class), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A 100 x 50 client rectangle at (10, 20).
        RECT rect{10, 20, 110, 70};
        ASSERT_TRUE(AdjustWindowRectEx(&rect, k.style, FALSE, k.ex_style));
        EXPECT_EQ(rect.left, 10 - k.insets.left);
        EXPECT_EQ(rect.top, 20 - k.insets.top);
        EXPECT_EQ(rect.right, 110 + k.insets.right);
        EXPECT_EQ(rect.bottom, 70 + k.insets.bottom);
        // Child styles need a parent, so only the adjustment is checked for them.
        if (k.style & WS_CHILD) continue;

        // A top-level window of 200 x 150 at (30, 40): its client area is what the frame leaves.
        HWND window = CreateWindowExW(k.ex_style, u"FrameClass", u"", k.style, 30, 40, 200, 150,
                                      nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // For "a border" the client area is 198 x 148.
        const int width = 200 - k.insets.left - k.insets.right;
        const int height = 150 - k.insets.top - k.insets.bottom;
        RECT client{}, outer{};
        GetClientRect(window, &client);
        GetWindowRect(window, &outer);
        EXPECT_EQ(client.right, width);
        EXPECT_EQ(client.bottom, height);
        EXPECT_EQ(outer.left, 30);
        // The window rectangle is the full given size: the bottom is 40 + 150 = 190.
        EXPECT_EQ(outer.bottom, 190);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        EXPECT_EQ(origin.x, 30 + k.insets.left);
        EXPECT_EQ(origin.y, 40 + k.insets.top);

        // The surface is the whole window; the client area is a view of it.
        {
            platform::SurfaceLock view = platform::LockWindowSurface(window);
            EXPECT_EQ(view.width(), width);
            EXPECT_EQ(view.height(), height);
            // The client view has the pitch of the whole window, 200, because its rows are part of
            // the whole-window surface.
            EXPECT_EQ(view.pitch(), 200);
            view.at(0, 0) = 0x123456;
        }
        {
            platform::SurfaceLock whole = platform::LockWholeWindowSurface(window);
            EXPECT_EQ(whole.width(), 200);
            EXPECT_EQ(whole.height(), 150);
            // The client area's (0, 0) is the whole surface's (left inset, top inset).
            EXPECT_EQ(whole.at(k.insets.left, k.insets.top), 0x123456u);
        }
        // A child sits in the client area, whatever the frame.
        HWND child = CreateWindowExW(0, u"FrameClass", u"", WS_CHILD, 5, 6, 10, 10, window, nullptr,
                                     nullptr, nullptr);
        platform::LockWindowSurface(child).at(0, 0) = 0x654321;
        // Child coordinates (5, 6) are the parent's client coordinates, whatever the frame.
        EXPECT_EQ(platform::LockWindowSurface(window).at(5, 6), 0x654321u);
        RECT at{};
        GetWindowRect(child, &at);
        EXPECT_EQ(at.left, 30 + k.insets.left + 5);

        // WM_SIZE tells the new client area.
        MoveWindow(window, 30, 40, 300, 200, FALSE);
        // WM_SIZE packs the new client width in the low word and the height in the high word; for
        // "a border" that is 298 and 198.
        EXPECT_EQ(g_last_size, MAKELONG(300 - k.insets.left - k.insets.right,
                                        200 - k.insets.top - k.insets.bottom));
        // The whole-window surface follows the new size.
        EXPECT_EQ(platform::LockWholeWindowSurface(window).width(), 300);
        DestroyWindow(window);
    }
    // A default size is the client area's, the frame around it.
    HWND framed = CreateWindowExW(0, u"FrameClass", u"", WS_OVERLAPPEDWINDOW, 0, 0, CW_USEDEFAULT,
                                  0, nullptr, nullptr, nullptr, nullptr);
    // With CW_USEDEFAULT the 640 x 480 is the client area, and the frame is added outside it.
    RECT client{};
    GetClientRect(framed, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    DestroyWindow(framed);
    RECT with_menu{0, 0, 1, 1};
    // A menu bar is refused.
    EXPECT_FALSE(AdjustWindowRectEx(&with_menu, WS_CAPTION, TRUE, 0));  // no menu bars here
    // A null rectangle is refused.
    EXPECT_FALSE(AdjustWindowRectEx(nullptr, WS_CAPTION, FALSE, 0));
    // Every FrameClass window is destroyed by now, so unregistration succeeds.
    EXPECT_TRUE(UnregisterClassW(u"FrameClass", nullptr));
}

TEST(Win32WindowFrames, TheWholeWindowSavesAsPng) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = u"FramePictureClass";
    ASSERT_NE(RegisterClassExW(&window_class), 0);
    // By the frame table, WS_POPUP | WS_CAPTION insets are d on three sides and d + c on top,
    // which the client picture's expected size below subtracts.
    HWND window = CreateWindowExW(0, u"FramePictureClass", u"", WS_POPUP | WS_CAPTION, 0, 0, 60, 50,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    testing_support::TempDir dir;
    const std::string client = (dir.path() / "client.png").string();
    const std::string whole = (dir.path() / "whole.png").string();
    ASSERT_TRUE(platform::SaveWindowPng(window, client));
    ASSERT_TRUE(platform::SaveWholeWindowPng(window, whole));
    for (const auto& [path, width, height] :
         {std::tuple{client, 60 - 2 * kDialogFrame, 50 - 2 * kDialogFrame - kCaptionHeight},
          std::tuple{whole, 60, 50}}) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
        EXPECT_EQ(image.width, static_cast<png_uint_32>(width));
        EXPECT_EQ(image.height, static_cast<png_uint_32>(height));
        // finish_read is never called here, so png_image_free releases what begin_read opened.
        png_image_free(&image);
    }
    DestroyWindow(window);
    // Saving a destroyed window's whole surface fails too.
    EXPECT_FALSE(platform::SaveWholeWindowPng(window, whole));
    EXPECT_TRUE(UnregisterClassW(u"FramePictureClass", nullptr));
}

TEST_F(Win32Windows, TextClassStyleAndObserver) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_DBLCLKS;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = u"DoubleClickClass";
    ASSERT_NE(RegisterClassExW(&window_class), 0);
    g_events.clear();
    // Returns the observer that was installed; it is restored after the window is destroyed, so
    // this test's events stop being recorded.
    const platform::WindowObserver previous = platform::SetWindowObserver(Observe);
    HWND window = CreateWindowExW(0, u"DoubleClickClass", u"First", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The class style given at registration is read back through the window.
    EXPECT_EQ(GetClassLongPtrW(window, GCL_STYLE), CS_DBLCLKS);
    WCHAR text[16];
    // Returns 5 characters; the terminator is not counted.
    EXPECT_EQ(GetWindowTextW(window, text, 16), 5);
    EXPECT_EQ(std::u16string(text), u"First");
    EXPECT_TRUE(SetWindowTextW(window, u"A longer title"));
    EXPECT_EQ(GetWindowTextLengthW(window), 14);
    // A 5-slot buffer takes four characters and the terminator, and 4 is returned.
    EXPECT_EQ(GetWindowTextW(window, text, 5), 4);  // cut, terminated
    EXPECT_EQ(std::u16string(text), u"A lo");
    EXPECT_EQ(FindWindowW(nullptr, u"A longer title"), window);
    EXPECT_EQ(FindWindowW(u"DoubleClickClass", nullptr), window);
    // Class and title must both match, and RecordingClass is not this window's class.
    EXPECT_EQ(FindWindowW(u"RecordingClass", u"A longer title"), nullptr);
    EXPECT_EQ(FindWindowW(u"NoSuchClass", nullptr), nullptr);
    std::u16string read_elsewhere;
    // The owner thread is blocked in join and does not pump, so this read must complete without
    // the owner thread's help.
    std::thread([&] {
        WCHAR other[32];
        InternalGetWindowText(window, other, 32);
        read_elsewhere = other;
    }).join();
    EXPECT_EQ(read_elsewhere, u"A longer title");

    // The first set changes the style and gives one kStyleChanged; the identical second set gives
    // none.
    SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP | WS_VISIBLE);
    SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP | WS_VISIBLE);  // no change, no event
    DestroyWindow(window);
    platform::SetWindowObserver(previous);
    using E = platform::WindowEvent;
    // The text given at creation produces no kTextChanged; only SetWindowTextW does. The handle
    // compares by value after destruction.
    EXPECT_EQ(g_events, (std::vector<ObservedEvent>{{window, E::kCreated},
                                                    {window, E::kTextChanged},
                                                    {window, E::kStyleChanged},
                                                    {window, E::kDestroyed}}));
    EXPECT_TRUE(UnregisterClassW(u"DoubleClickClass", nullptr));
}

}  // namespace
