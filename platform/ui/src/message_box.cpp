// Message boxes: the hook, the safe answer, and the real box (a dialog of the layer, laid out in
// pixels around its text) that a display shows.
#include "ui/message_box.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "display_internal.h"
#include "ui/afxwin.h"
#include "ui_internal.h"
#include "win32/debug.h"
#include "win32/module.h"
#include "win32/strings.h"

namespace platform::ui {

namespace {

// The hook has its own mutex. MessageBoxW copies the hook out and calls it after releasing the
// lock, so a hook may itself call SetMessageBoxHook.
struct HookSlot {
    std::mutex lock;
    MessageBoxHook hook;
};

// Created once and never destroyed, like the GDI tables.
HookSlot& Slot() {
    static auto* slot = new HookSlot;
    return *slot;
}

// A null pointer gives an empty string; otherwise code units are copied up to the terminator.
std::u16string Copy(LPCWSTR text) {
    std::u16string out;
    if (text)
        for (const WCHAR* p = text; *p; ++p) out.push_back(*p);
    return out;
}

// The ids are in left-to-right button order, and the default-button index from MB_DEFMASK counts
// into them.
struct Buttons {
    std::vector<int> ids;
    bool cancellable;  // Esc and the close box answer IDCANCEL (IDOK for a lone OK)
};

// Any type outside these cases, MB_OK included, gets a lone OK.
Buttons ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {{IDOK, IDCANCEL}, true};
        case MB_ABORTRETRYIGNORE:
            return {{IDABORT, IDRETRY, IDIGNORE}, false};
        case MB_YESNOCANCEL:
            return {{IDYES, IDNO, IDCANCEL}, true};
        case MB_YESNO:
            return {{IDYES, IDNO}, false};
        case MB_RETRYCANCEL:
            return {{IDRETRY, IDCANCEL}, true};
        default:
            return {{IDOK}, true};
    }
}

// OK and Cancel carry no mnemonic ampersand; an unknown id gets an empty label.
const char16_t* ButtonText(int id) {
    switch (id) {
        case IDOK:
            return u"OK";
        case IDCANCEL:
            return u"Cancel";
        case IDABORT:
            return u"&Abort";
        case IDRETRY:
            return u"&Retry";
        case IDIGNORE:
            return u"&Ignore";
        case IDYES:
            return u"&Yes";
        case IDNO:
            return u"&No";
        default:
            return u"";
    }
}

LPCWSTR IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return IDI_HAND;
        case MB_ICONQUESTION:
            return IDI_QUESTION;
        case MB_ICONEXCLAMATION:
            return IDI_EXCLAMATION;
        case MB_ICONASTERISK:
            return IDI_ASTERISK;
        default:
            return nullptr;
    }
}

// Built once. Its size is overwritten by the MoveWindow call in WM_INITDIALOG, and
// CreateMessageBoxWindow copies it to set the caption.
const DialogTemplate& BoxTemplate() {
    static const DialogTemplate box = [] {
        DialogTemplate t;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.ex_style = WS_EX_DLGMODALFRAME;
        t.cx = 100;
        t.cy = 40;
        return t;
    }();
    return box;
}

constexpr int kMargin = 14;
constexpr int kIcon = 32;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kGap = 6;
constexpr int kMaxTextWidth = 420;

INT_PTR BoxProc(HWND box, UINT message, WPARAM wparam, LPARAM lparam) {
    using namespace detail;
    // lparam is the request that CreateMessageBoxWindow passed by address, so it can only be read
    // here, during creation. The type is kept in DWLP_USER for WM_COMMAND.
    if (message == WM_INITDIALOG) {
        const auto& request = *reinterpret_cast<const MessageBoxRequest*>(lparam);
        SetWindowLongPtrW(box, DWLP_USER, static_cast<LONG_PTR>(request.type));
        const HFONT font = TemplateFont(BoxTemplate());
        auto face = FontOf(font);
        const Label label = ParseLabel(request.text, false);
        // Text wraps at 420 pixels, and the widest wrapped line sets the text column's width.
        const auto lines = WrapText(*face, label, kMaxTextWidth);
        int text_width = 0;
        for (const Label& line : lines)
            text_width = std::max(text_width, TextWidth(*face, line.text));
        const int text_height = static_cast<int>(lines.size()) * face->cell();
        const LPCWSTR icon = IconOf(request.type);
        const int text_x = kMargin + (icon ? kIcon + 12 : 0);
        const int top_height = std::max(icon ? kIcon : 0, text_height);
        const Buttons buttons = ButtonsOf(request.type);
        const int count = static_cast<int>(buttons.ids.size());
        // Example: three buttons need 3 × 75 + 2 × 6 = 237 pixels.
        const int row_width = count * kButtonWidth + (count - 1) * kGap;
        // Example: without an icon, 100 pixels of text give 128 while three buttons give 237 + 28
        // = 265, so the client area is 265 wide.
        const int width = std::max(text_x + text_width + kMargin, row_width + 2 * kMargin);
        // Example: a 32-pixel icon next to 16 pixels of text gives 14 + 32 + 14 + 23 + 10 = 93.
        const int height = kMargin + top_height + kMargin + kButtonHeight + 10;
        RECT frame{0, 0, width, height};  // the client area, in the box's window
        // The client rectangle grows to the window size for the box's own styles before the move.
        AdjustWindowRectEx(&frame, StyleOf(box), FALSE, ExStyleOf(box));
        MoveWindow(box, 0, 0, frame.right - frame.left, frame.bottom - frame.top, FALSE);
        if (icon) {
            const HWND image =
                CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | SS_ICON, kMargin,
                                kMargin, kIcon, kIcon, box, nullptr, nullptr, nullptr);
            SendMessageW(image, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
        }
        // The text is centered vertically beside the icon: with a 32-pixel icon and 16 pixels of
        // text it starts 8 pixels below the margin.
        const HWND text = CreateWindowExW(
            0, u"Static", request.text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
            text_x, kMargin + (top_height - text_height) / 2, text_width + 1, text_height, box,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(0xFFFF)), nullptr, nullptr);
        SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // The default-button bits are shifted down by 8 and clamped to the last button, so a third
        // default on a two-button box selects the second.
        const int default_index =
            std::min(static_cast<int>((request.type & MB_DEFMASK) >> 8), count - 1);
        // Starting at width - kMargin - row_width right-aligns the row.
        int x = width - kMargin - row_width;
        HWND focus = nullptr;
        for (int i = 0; i < count; ++i) {
            const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                                (i == default_index ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
            const HWND button = CreateWindowExW(
                0, u"Button", ButtonText(buttons.ids[static_cast<std::size_t>(i)]), style, x,
                height - 10 - kButtonHeight, kButtonWidth, kButtonHeight, box,
                reinterpret_cast<HMENU>(
                    static_cast<INT_PTR>(buttons.ids[static_cast<std::size_t>(i)])),
                nullptr, nullptr);
            SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            if (i == default_index) focus = button;
            x += kButtonWidth + kGap;
        }
        if (focus) SetFocus(focus);
        return FALSE;  // the focus is set
    }
    // A button id ends the box with that id. IDCANCEL that is not a button only matters for the
    // lone OK, which then answers IDOK. The non-cancellable Yes/No and Abort/Retry/Ignore boxes
    // ignore it.
    if (message == WM_COMMAND) {
        const int id = LOWORD(wparam);
        const UINT type = static_cast<UINT>(GetWindowLongPtrW(box, DWLP_USER));
        const Buttons buttons = ButtonsOf(type);
        if (std::find(buttons.ids.begin(), buttons.ids.end(), id) != buttons.ids.end()) {
            EndDialog(box, id);
        } else if (id == IDCANCEL && buttons.cancellable) {
            EndDialog(box, buttons.ids.size() == 1 ? IDOK : IDCANCEL);
        }
        // Every command is reported as handled, including ignored ones.
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// Returns the previous hook; setting an empty hook brings back the real box.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard lock(Slot().lock);
    return std::exchange(Slot().hook, std::move(hook));
}

// The answer that commits to nothing: Cancel where the box has it, otherwise No, Abort or OK.
int SafeMessageBoxAnswer(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
        case MB_YESNOCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        case MB_YESNO:
            return IDNO;
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        default:
            return IDOK;
    }
}

// BoxProc reads the request only during WM_INITDIALOG, so the request must outlive the creation
// call.
HWND CreateMessageBoxWindow(const MessageBoxRequest& request) {
    DialogTemplate box = BoxTemplate();
    box.caption = request.caption;
    return CreateDialogFromTemplate(box, request.owner, BoxProc,
                                    reinterpret_cast<LPARAM>(&request));
}

}  // namespace platform::ui

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    using namespace platform::ui;
    MessageBoxRequest request;
    // An owner that is not a live window is dropped, and the box opens unowned.
    request.owner = owner && IsWindow(owner) ? owner : nullptr;
    request.caption = caption ? Copy(caption) : u"Error";
    request.text = Copy(text);
    request.type = type;
    MessageBoxHook hook;
    {
        std::lock_guard lock(Slot().lock);
        hook = Slot().hook;
    }
    // A set hook replaces the box and the fallback alike; its answer is returned unchecked.
    if (hook) return hook(request);
    if (detail::DisplayAvailable()) {
        // The owner's root window is disabled while the box is modal. When creation fails RunModal
        // never runs, so the owner is re-enabled here.
        const HWND owner = request.owner ? GetAncestor(request.owner, GA_ROOT) : nullptr;
        const bool disabled = detail::DisableOwner(owner);
        const HWND box = CreateMessageBoxWindow(request);
        const INT_PTR answer = box ? detail::RunModal(box, owner, disabled) : -1;
        if (!box && disabled) EnableWindow(owner, TRUE);
        if (box) DestroyWindow(box);
        // An answer of 0 or less falls through, so a failed box still ends with the debug line and
        // the answer that commits to nothing.
        if (answer > 0) return static_cast<int>(answer);
    }
    const std::u16string line = request.caption + u": " + request.text + u"\n";
    OutputDebugStringW(line.c_str());
    return SafeMessageBoxAnswer(type);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    // A null caption stays null so MessageBoxW applies its default; a null text becomes empty.
    const std::u16string wide_text = platform::Utf8ToUtf16(text ? text : "");
    const std::u16string wide_caption = caption ? platform::Utf8ToUtf16(caption) : u"";
    return MessageBoxW(owner, wide_text.c_str(), caption ? wide_caption.c_str() : nullptr, type);
}

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
    // When no icon is given, yes/no questions get the question icon and every other type the
    // exclamation icon.
    if (!(type & MB_ICONMASK)) {
        switch (type & MB_TYPEMASK) {
            case MB_YESNO:
            case MB_YESNOCANCEL:
                type |= MB_ICONQUESTION;
                break;
            default:
                type |= MB_ICONEXCLAMATION;
                break;
        }
    }
    std::u16string caption;
    CWinApp* app = AfxGetApp();
    // The application's name wins. Otherwise the caption is the program path, cut down to its file
    // name without extension only when an application object exists: "dir/tool.exe" becomes
    // "tool".
    if (app && !app->m_strAppName.empty()) {
        caption = app->m_strAppName;
    } else {
        WCHAR path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        // The length is clamped to MAX_PATH - 1 so it never exceeds the buffer.
        caption.assign(path, path + std::min<DWORD>(length, MAX_PATH - 1));
        if (app) {
            // An application without a name of its own is named after its program file.
            const auto slash = caption.find_last_of(u"/\\");
            if (slash != std::u16string::npos) caption.erase(0, slash + 1);
            const auto dot = caption.find_last_of(u'.');
            // dot > 0 keeps a name that starts with its only dot intact.
            if (dot != std::u16string::npos && dot > 0) caption.erase(dot);
        }
    }
    CWnd* main = AfxGetMainWnd();
    // The main window, when there is one, becomes the owner and is disabled while the box runs.
    return MessageBoxW(main ? main->m_hWnd : nullptr, text, caption.c_str(), type);
}

int AfxMessageBox(LPCSTR text, UINT type, UINT help_id) {
    // The UTF-8 text is widened first; a null text becomes empty.
    const std::u16string wide = platform::Utf8ToUtf16(text ? text : "");
    return AfxMessageBox(wide.c_str(), type, help_id);
}
