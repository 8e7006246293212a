// The framework's window objects: the command target's message maps, CWnd (attaching objects to
// windows, the framework's window procedure, the default handling and the window calls) and the
// system menu's CMenu. Dialogs are in afx_dialog.cpp, controls in afx_controls.cpp, device
// contexts in afx_dc.cpp and the application object in afx_app.cpp. A window object is used on
// its window's thread; the map of attached objects has its own lock.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ui/afxwin.h"
#include "ui_internal.h"
#include "win32/debug.h"
#include "win32/module.h"

namespace {

// Maps each window handle to the object attached to it; the lock guards the map because lookups
// can come from any thread.
struct Permanent {
    std::mutex lock;
    std::unordered_map<HWND, CWnd*> windows;
};

// Allocated once and never deleted, so lookups from window procedures during static destruction
// still find the map.
Permanent& PermanentWindows() {
    static auto* map = new Permanent;
    return *map;
}

// Objects FromHandle made for windows no object is attached to; dropped once their windows go.
thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> t_temporary;

}  // namespace

using platform::ui::detail::SetCreationHook;

// The root of every runtime-class chain: a null base ends the walk in IsKindOf.
const CRuntimeClass CCmdTarget::classCCmdTarget = {"CCmdTarget", nullptr};
const CRuntimeClass CWnd::classCWnd = {"CWnd", &CCmdTarget::classCCmdTarget};

// Walks the base links from this object's runtime class and compares pointers; for an edit object
// the chain is CEdit, CWnd, CCmdTarget, then null.
bool CCmdTarget::IsKindOf(const CRuntimeClass* type) const {
    for (const CRuntimeClass* at = GetRuntimeClass(); at; at = at->m_pBaseClass)
        if (at == type) return true;
    return false;
}

// An empty map with no base: the last map that DispatchMessageMap visits.
const MessageMap& CCmdTarget::ClassMessageMap() {
    static const MessageMap map{nullptr, {}};
    return map;
}

// Searches the most derived map first, then each base in turn, and the first matching entry wins.
// For WM_COMMAND the id is the low word and the code the sign-extended high word. An entry matches
// when the id lies in id..last_id and the code equals the entry's code, or the entry's code is -1,
// which takes any code. Other messages match on the message alone.
bool CCmdTarget::DispatchMessageMap(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
    const UINT id = LOWORD(wparam);
    const int code = static_cast<SHORT>(HIWORD(wparam));
    for (const MessageMap* map = &GetMessageMap(); map; map = map->base) {
        for (const MessageMapEntry& entry : map->entries) {
            if (entry.message != message) continue;
            if (message == WM_COMMAND &&
                (id < entry.id || id > entry.last_id || (entry.code != -1 && entry.code != code)))
                continue;
            *result = entry.handler(*this, wparam, lparam);
            // A handled message stops the search even when its handler returns zero.
            return true;
        }
    }
    return false;
}

// ---- CWnd ----

CWnd::CWnd() : m_system_menu(std::make_unique<CMenu>()) {}

// A window that still exists is destroyed first. Destruction passes WM_NCDESTROY through
// AfxWndProc, which clears m_hWnd, so a handle still set afterwards means the destruction did not
// finish.
CWnd::~CWnd() {
    if (!m_hWnd) return;
    const HWND window = m_hWnd;
    if (IsWindow(window)) ::DestroyWindow(window);
    if (m_hWnd) UnsubclassWindow();  // the window could not go (another thread's): let it be
}

const MessageMap& CWnd::ClassMessageMap() {
    static const MessageMap map{&CCmdTarget::ClassMessageMap(), {}};
    return map;
}

// Null for any handle that has no attached object, including null.
CWnd* CWnd::FromHandlePermanent(HWND window) {
    std::lock_guard lock(PermanentWindows().lock);
    auto it = PermanentWindows().windows.find(window);
    return it == PermanentWindows().windows.end() ? nullptr : it->second;
}

// An attached object comes first. Otherwise a per-thread temporary object is handed out, and the
// same window gets the same object on repeated calls from this thread. Each call first drops the
// temporaries whose windows no longer exist, so a returned pointer lasts until a later call on
// this thread finds its window gone, or until Attach takes the window.
CWnd* CWnd::FromHandle(HWND window) {
    if (!window || !IsWindow(window)) return nullptr;
    if (CWnd* permanent = FromHandlePermanent(window)) return permanent;
    for (auto it = t_temporary.begin(); it != t_temporary.end();)
        it = IsWindow(it->first) ? std::next(it) : t_temporary.erase(it);
    // operator[] inserts an empty entry for a new handle, which is filled just below.
    auto& temporary = t_temporary[window];
    if (!temporary) {
        temporary = std::make_unique<CWnd>();
        temporary->m_hWnd = window;
    }
    return temporary.get();
}

// The map entry is written before the procedure is swapped, so AfxWndProc always finds this object
// for the window. Any earlier entry for the handle is overwritten.
void CWnd::Attach(HWND window) {
    {
        std::lock_guard lock(PermanentWindows().lock);
        PermanentWindows().windows[window] = this;
    }
    if (auto it = t_temporary.find(window); it != t_temporary.end()) {
        // The temporary's handle is cleared before it is erased, so its destructor returns early
        // and leaves the window alone.
        it->second->m_hWnd = nullptr;
        t_temporary.erase(it);
    }
    m_hWnd = window;
    // The previous procedure is kept in m_pfnSuper, and DefWindowProc hands unhandled messages on
    // to it.
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
}

// Refuses when this object already has a window, when the handle is not a window, or when another
// object is attached to it.
BOOL CWnd::SubclassWindow(HWND window) {
    if (m_hWnd || !IsWindow(window) || FromHandlePermanent(window)) return FALSE;
    Attach(window);
    return TRUE;
}

// A missing item gives a null handle, which SubclassWindow turns down through IsWindow.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    if (!parent) return FALSE;
    return SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
}

// Undoes Attach: puts back the saved procedure, drops the map entry and clears both fields.
// Returns the detached handle, or null when nothing was attached.
HWND CWnd::UnsubclassWindow() {
    const HWND window = m_hWnd;
    if (!window) return nullptr;
    if (m_pfnSuper) SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    {
        std::lock_guard lock(PermanentWindows().lock);
        PermanentWindows().windows.erase(window);
    }
    m_hWnd = nullptr;
    m_pfnSuper = nullptr;
    return window;
}

// Windows without an attached object get the platform default.
LRESULT AfxWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    CWnd* wnd = CWnd::FromHandlePermanent(window);
    if (!wnd) return DefWindowProcW(window, message, wparam, lparam);
    const LRESULT result = wnd->WindowProc(message, wparam, lparam);
    // The handle comparison skips the detach when the object was already detached during the
    // message. PostNcDestroy runs last, and wnd is not touched after it.
    if (message == WM_NCDESTROY && wnd->m_hWnd == window) {
        {
            std::lock_guard lock(PermanentWindows().lock);
            PermanentWindows().windows.erase(window);
        }
        wnd->m_hWnd = nullptr;
        wnd->m_pfnSuper = nullptr;
        wnd->PostNcDestroy();
    }
    return result;
}

// The message is pushed onto a stack for the whole of its handling, so Default can pass it on from
// inside a handler. The stack holds nested messages sent while one is being handled, and Default
// uses the innermost.
LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    m_current.push_back({message, wparam, lparam});
    LRESULT result = 0;
    if (message == WM_COMMAND) {
        // WM_COMMAND goes through OnCommand, which can also reach the application, instead of
        // through this window's maps alone.
        if (!OnCommand(wparam, lparam)) result = DefWindowProc(message, wparam, lparam);
    } else if (!DispatchMessageMap(message, wparam, lparam, &result)) {
        result = DefWindowProc(message, wparam, lparam);
    }
    m_current.pop_back();
    return result;
}

// The handler's result is dropped: TRUE here only means some map handled the command.
BOOL CWnd::OnCommand(WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (DispatchMessageMap(WM_COMMAND, wparam, lparam, &result)) return TRUE;
    // Commands no window handles go to the application (its help command, for one).
    CWinApp* app = AfxGetApp();
    return app && app->DispatchMessageMap(WM_COMMAND, wparam, lparam, &result) ? TRUE : FALSE;
}

// With no window the result is 0. A subclassed window passes the message to its previous
// procedure, and any other goes to the platform default.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    if (!m_hWnd) return 0;
    return m_pfnSuper ? CallWindowProcW(m_pfnSuper, m_hWnd, message, wparam, lparam)
                      : ::DefWindowProcW(m_hWnd, message, wparam, lparam);
}

// Called outside any message, it does nothing and returns 0.
LRESULT CWnd::Default() {
    if (m_current.empty()) return 0;
    const CurrentMessage current = m_current.back();
    return DefWindowProc(current.message, current.wparam, current.lparam);
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}

// The direction flag goes into the exchange object, and DoDataExchange does the work. The result
// is always TRUE, so CDialog::OnOK always goes on to EndDialog.
BOOL CWnd::UpdateData(BOOL save) {
    CDataExchange exchange(this, save);
    DoDataExchange(&exchange);
    return TRUE;
}

BOOL CWnd::ShowWindow(int command) {
    return ::ShowWindow(m_hWnd, command);
}
BOOL CWnd::EnableWindow(BOOL enable) {
    return ::EnableWindow(m_hWnd, enable);
}
BOOL CWnd::IsWindowEnabled() const {
    return ::IsWindowEnabled(m_hWnd);
}
BOOL CWnd::IsWindowVisible() const {
    return ::IsWindowVisible(m_hWnd);
}
BOOL CWnd::IsIconic() const {
    return ::IsIconic(m_hWnd);
}
void CWnd::SetWindowText(const std::u16string& text) {
    ::SetWindowTextW(m_hWnd, text.c_str());
}
// The buffer is one longer than the reported length to hold the terminator, then cut to the count
// actually copied; a negative length counts as 0. For a length of 5 the buffer is 6 and the text 5
// characters.
std::u16string CWnd::GetWindowText() const {
    const int length = GetWindowTextLengthW(m_hWnd);
    std::u16string text(static_cast<std::size_t>(std::max(length, 0)) + 1, u'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()))));
    return text;
}
// Either the attached object, a per-thread temporary one (see FromHandle), or null.
CWnd* CWnd::GetDlgItem(int id) const {
    return FromHandle(::GetDlgItem(m_hWnd, id));
}
CWnd* CWnd::GetParent() const {
    return FromHandle(::GetParent(m_hWnd));
}
int CWnd::GetDlgCtrlID() const {
    return ::GetDlgCtrlID(m_hWnd);
}
void CWnd::GetClientRect(LPRECT rect) const {
    ::GetClientRect(m_hWnd, rect);
}
void CWnd::Invalidate(BOOL erase) {
    ::InvalidateRect(m_hWnd, nullptr, erase);
}
void CWnd::UpdateWindow() {
    ::UpdateWindow(m_hWnd);
}
BOOL CWnd::RedrawWindow(const RECT* rect, void* region, UINT flags) {
    return ::RedrawWindow(m_hWnd, rect, region, flags);
}
LRESULT CWnd::SendMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    return ::SendMessageW(m_hWnd, message, wparam, lparam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    return ::PostMessageW(m_hWnd, message, wparam, lparam);
}
// big sends 1 and otherwise 0, and the previous icon is whatever the window answers.
HICON CWnd::SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, big ? 1 : 0, reinterpret_cast<LPARAM>(icon)));
}
// One CMenu per window object is reused and pointed at the current handle on each call, so earlier
// pointers follow along. When there is no menu, null comes back and the old handle stays.
CMenu* CWnd::GetSystemMenu(BOOL revert) {
    const HMENU menu = ::GetSystemMenu(m_hWnd, revert);
    if (!menu) return nullptr;
    m_system_menu->m_hMenu = menu;
    return m_system_menu.get();
}
void CWnd::CheckDlgButton(int id, UINT check) {
    ::CheckDlgButton(m_hWnd, id, check);
}
void CWnd::CheckRadioButton(int first, int last, int check) {
    ::CheckRadioButton(m_hWnd, first, last, check);
}
UINT CWnd::IsDlgButtonChecked(int id) const {
    return ::IsDlgButtonChecked(m_hWnd, id);
}
// These handlers pass on the message being handled through Default, so they act only while that
// message is on the stack, and return 0 from elsewhere.
void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}
void CWnd::OnPaint() {
    Default();
}
void CWnd::OnClose() {
    Default();
}
// The default result is narrowed to int.
int CWnd::OnCreate(LPCREATESTRUCTW) {
    return static_cast<int>(Default());
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCWSTR text) {
    return ::AppendMenuW(m_hMenu, flags, id, text);
}
int CMenu::GetMenuItemCount() const {
    return ::GetMenuItemCount(m_hMenu);
}
