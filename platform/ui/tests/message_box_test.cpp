// Message boxes: the hook sees every form (wide, ANSI, the framework's), the safe answers when
// nobody can answer, boxes asked from several threads at once, and the box a display shows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "sample_dialog.h"
#include "testing/debug_capture.h"
#include "ui/afxwin.h"
#include "ui/dialog_driver.h"
#include "ui/message_box.h"
#include "win32/module.h"

namespace ui_test {
namespace {

using platform::ui::MessageBoxRequest;

// Records the boxes and answers `answer`, for the life of the object.
class HookScope {
  public:
    // Tests message boxes through a hook that records each request and returns a fixed answer;
    // HookScope installs it and restores the previous hook when it ends. The recorded
    // MessageBoxRequest values show how the wide, ANSI and framework calls fill in owner, caption,
    // text and type, including the caption chosen when none is given. With neither hook nor
    // display, a box returns a fixed answer for each button set and writes its caption and text to
    // debug output. The last tests have one thread's hook wait on another thread's box, then build
    // a real box window and measure its layout.
    explicit HookScope(int answer) {
        // The hook can be called from several threads, so recording happens under mutex_. The hook
        // that SetMessageBoxHook replaces is kept for the destructor.
        previous_ = platform::ui::SetMessageBoxHook([this, answer](const MessageBoxRequest& r) {
            std::lock_guard lock(mutex_);
            seen_.push_back(r);
            return answer;
        });
    }
    ~HookScope() { platform::ui::SetMessageBoxHook(previous_); }
    // The copy is taken under the lock, so callers can inspect it while other threads still
    // record.
    std::vector<MessageBoxRequest> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::vector<MessageBoxRequest> seen_;
    platform::ui::MessageBoxHook previous_;
};

std::u16string ProgramPath() {
    WCHAR path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The string is built from the count of characters that GetModuleFileNameW reports as copied.
    return std::u16string(path, path + n);
}

TEST(MessageBoxes, TheHookSeesEveryForm) {
    HookScope hook(IDYES);
    HWND owner = platform::CreateSurfaceWindow(10, 10);
    EXPECT_EQ(MessageBoxW(owner, u"Fail to OpenStream so many times.Do you want to end it?",
                          u"Error", MB_YESNO),
              IDYES);
    // The hook answers IDYES whatever the type, so even this MB_OK box returns IDYES. The UTF-8
    // bytes arrive in the request as the wide text that seen[1] checks.
    EXPECT_EQ(MessageBoxA(nullptr,
                          "Gr\xc3\xbc\xc3\x9f"
                          "e",
                          nullptr, MB_OK | MB_ICONERROR),
              IDYES);
    // With text only, the type defaults to MB_OK | MB_ICONEXCLAMATION, as seen[2] shows.
    EXPECT_EQ(AfxMessageBox("Fail to create VMR Filter."), IDYES);
    // MB_YESNO gains MB_ICONQUESTION, while the next call keeps the icon it was given.
    EXPECT_EQ(AfxMessageBox(u"Continue?", MB_YESNO), IDYES);
    EXPECT_EQ(AfxMessageBox(u"Stopped", MB_OK | MB_ICONINFORMATION), IDYES);
    const auto seen = hook.seen();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].owner, owner);
    EXPECT_EQ(seen[0].caption, u"Error");
    EXPECT_EQ(seen[0].text, u"Fail to OpenStream so many times.Do you want to end it?");
    EXPECT_EQ(seen[0].type, MB_YESNO);
    EXPECT_EQ(seen[1].caption, u"Error");  // a NULL caption
    EXPECT_EQ(seen[1].text, u"Gr\u00fc\u00dfe");
    EXPECT_EQ(seen[1].type, MB_OK | MB_ICONERROR);
    // Without an application object: the program's full path, the exclamation icon, OK.
    ASSERT_EQ(AfxGetApp(), nullptr);
    EXPECT_EQ(seen[2].caption, ProgramPath());
    EXPECT_EQ(seen[2].owner, nullptr);
    EXPECT_EQ(seen[2].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(seen[3].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(seen[4].type, MB_OK | MB_ICONINFORMATION);
    DestroyWindow(owner);
}

TEST(MessageBoxes, TheFrameworkFormInAnApplication) {
    HookScope hook(IDOK);
    {
        // An application's name becomes the caption, in place of the program path used when there
        // is no application.
        CWinApp app(u"Recorder");
        AfxMessageBox(u"Stored");
    }
    {
        CWinApp unnamed;  // named after the program file
        AfxMessageBox(u"Stored");
    }
    const auto seen = hook.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].caption, u"Recorder");
    // This is the program's bare name, unlike the full path that ProgramPath gives.
    EXPECT_EQ(seen[1].caption, u"ui_tests");
}

TEST(MessageBoxes, NobodyToAnswerGivesTheSafeAnswer) {
    if (const char* display = std::getenv("DISPLAY"); display && *display)
        GTEST_SKIP() << "a display would show these boxes to a person";
    struct Case {
        UINT type;
        int answer;
    };
    // The answer is Cancel where the buttons offer it, otherwise No, otherwise OK, and Abort for
    // abort/retry/ignore. MB_DEFBUTTON1 does not turn No into Yes.
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONEXCLAMATION, IDOK},
        {MB_OKCANCEL, IDCANCEL},
        {MB_YESNO, IDNO},
        {MB_YESNO | MB_DEFBUTTON1 | MB_ICONQUESTION, IDNO},
        {MB_YESNOCANCEL, IDCANCEL},
        {MB_RETRYCANCEL, IDCANCEL},
        {MB_ABORTRETRYIGNORE, IDABORT},
    };
    testing_support::DebugCapture debug;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(MessageBoxW(nullptr, u"Fail to OpenStream.", u"Error", c.type), c.answer);
        // The helper gives the same answer the unanswered box returned.
        EXPECT_EQ(platform::ui::SafeMessageBoxAnswer(c.type), c.answer);
    }
    // Each box writes one "caption: text" line, so there is one per case.
    EXPECT_EQ(debug.Count("Error: Fail to OpenStream.\n"), static_cast<int>(std::size(cases)));
}

TEST(MessageBoxes, BoxesOfSeveralThreadsAtOnce) {
    // The first thread's box stays up until the second thread's has been answered: the hook is
    // not called under a lock.
    std::mutex mutex;
    std::condition_variable changed;
    bool second_answered = false;
    bool first_waiting = false;
    auto previous = platform::ui::SetMessageBoxHook([&](const MessageBoxRequest& r) {
        std::unique_lock lock(mutex);
        if (r.text == u"first") {
            first_waiting = true;
            changed.notify_all();
            // wait_for releases the mutex while it waits. After a timeout the hook returns
            // IDABORT, so a stuck second box shows up as a wrong answer instead of a hang.
            return changed.wait_for(lock, std::chrono::seconds(30), [&] { return second_answered; })
                       ? IDYES
                       : IDABORT;
        }
        return IDNO;
    });
    int first = 0;
    std::thread asker([&] { first = MessageBoxW(nullptr, u"first", u"Error", MB_YESNO); });
    {
        std::unique_lock lock(mutex);
        // The second box is asked only once the first thread is inside its hook.
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return first_waiting; }));
    }
    // If this call were held behind the first hook, the first would time out to IDABORT and the
    // final check would fail.
    EXPECT_EQ(MessageBoxW(nullptr, u"second", u"Error", MB_YESNO), IDNO);
    {
        std::lock_guard lock(mutex);
        second_answered = true;
    }
    changed.notify_all();
    asker.join();
    EXPECT_EQ(first, IDYES);
    // The previous hook is put back so later tests do not get this one.
    platform::ui::SetMessageBoxHook(previous);
}

TEST(MessageBoxes, TheBoxADisplayShows) {
    MessageBoxRequest request;
    request.caption = u"Error";
    request.text = u"Fail to OpenStream so many times.Do you want to end it?";
    // MB_DEFBUTTON2 makes No the default push button and gives it the focus.
    request.type = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
    const HWND box = platform::ui::CreateMessageBoxWindow(request);
    ASSERT_NE(box, nullptr);
    ShowWindow(box, SW_SHOW);
    const HWND yes = GetDlgItem(box, IDYES), no = GetDlgItem(box, IDNO);
    ASSERT_TRUE(yes && no);
    // A Yes/No box has no OK button.
    EXPECT_EQ(GetDlgItem(box, IDOK), nullptr);
    EXPECT_EQ(GetWindowLongPtrW(no, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetFocus(), no);
    EXPECT_TRUE(platform::ui::driver::SavePicture(box, PngPath("message_box.png")));
    // The text fits: the box is wider than the text's first words and the buttons sit below it.
    RECT client{}, button{};
    GetClientRect(box, &client);
    GetWindowRect(no, &button);
    POINT top{0, 0};  // the client area's top left corner on the screen
    ClientToScreen(box, &top);
    EXPECT_GT(client.right, 300);
    // button.bottom is in screen coordinates; subtracting top.y puts it in client coordinates, 10
    // pixels above the client area's bottom.
    EXPECT_EQ(button.bottom - top.y, client.bottom - 10);
    // Every label is whole: the text and the buttons' captions fit their controls.
    for (HWND control = GetWindow(box, GW_CHILD); control;
         control = GetWindow(control, GW_HWNDNEXT)) {
        WCHAR text[256];
        const int length = GetWindowTextW(control, text, 256);
        const RECT area = platform::ui::driver::LabelArea(control);
        // Controls with no text or an empty label area are skipped.
        if (length == 0 || area.right <= area.left) continue;
        std::u16string label;
        for (int i = 0; i < length; ++i)
            if (text[i] != u'&') label.push_back(text[i]);
        HDC dc = GetDC(control);
        // The control's own font is selected so that the measured extent matches how the label is
        // drawn.
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
        SIZE extent{};
        GetTextExtentPointW(dc, label.c_str(), static_cast<int>(label.size()), &extent);
        ReleaseDC(control, dc);
        EXPECT_LE(extent.cx, area.right - area.left) << GetDlgCtrlID(control);
        EXPECT_LE(extent.cy, area.bottom - area.top) << GetDlgCtrlID(control);
    }
    // A yes/no question cannot be cancelled; a button ends it.
    platform::ui::driver::PressKey(box, VK_ESCAPE);
    EXPECT_TRUE(IsWindowVisible(box));
    platform::ui::driver::Click(no);
    // Clicking No ends the box by hiding it; the window is destroyed separately.
    EXPECT_FALSE(IsWindowVisible(box));
    DestroyWindow(box);
}

}  // namespace
}  // namespace ui_test
