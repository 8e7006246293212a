// The framework's window objects: attaching to windows, message maps, the default handling,
// dialogs and DDX, controls, device contexts and the application object.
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

struct Permanent {
    std::mutex lock;
    std::unordered_map<HWND, CWnd*> windows;
};

Permanent& PermanentWindows() {
    static auto* map = new Permanent;
    return *map;
}

// Objects FromHandle made for windows no object is attached to; dropped once their windows go.
thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> t_temporary;

std::atomic<CWinApp*> g_app{nullptr};

}  // namespace

using platform::ui::detail::RunModal;
using platform::ui::detail::SetCreationHook;

const CRuntimeClass CCmdTarget::classCCmdTarget = {"CCmdTarget", nullptr};
const CRuntimeClass CWnd::classCWnd = {"CWnd", &CCmdTarget::classCCmdTarget};
const CRuntimeClass CDialog::classCDialog = {"CDialog", &CWnd::classCWnd};
const CRuntimeClass CEdit::classCEdit = {"CEdit", &CWnd::classCWnd};

bool CCmdTarget::IsKindOf(const CRuntimeClass* type) const {
    for (const CRuntimeClass* at = GetRuntimeClass(); at; at = at->m_pBaseClass)
        if (at == type) return true;
    return false;
}

const MessageMap& CCmdTarget::ClassMessageMap() {
    static const MessageMap map{nullptr, {}};
    return map;
}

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
            return true;
        }
    }
    return false;
}

// ---- CWnd ----

CWnd::CWnd() : m_system_menu(std::make_unique<CMenu>()) {}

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

CWnd* CWnd::FromHandlePermanent(HWND window) {
    std::lock_guard lock(PermanentWindows().lock);
    auto it = PermanentWindows().windows.find(window);
    return it == PermanentWindows().windows.end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND window) {
    if (!window || !IsWindow(window)) return nullptr;
    if (CWnd* permanent = FromHandlePermanent(window)) return permanent;
    for (auto it = t_temporary.begin(); it != t_temporary.end();)
        it = IsWindow(it->first) ? std::next(it) : t_temporary.erase(it);
    auto& temporary = t_temporary[window];
    if (!temporary) {
        temporary = std::make_unique<CWnd>();
        temporary->m_hWnd = window;
    }
    return temporary.get();
}

void CWnd::Attach(HWND window) {
    {
        std::lock_guard lock(PermanentWindows().lock);
        PermanentWindows().windows[window] = this;
    }
    if (auto it = t_temporary.find(window); it != t_temporary.end()) {
        it->second->m_hWnd = nullptr;
        t_temporary.erase(it);
    }
    m_hWnd = window;
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
}

BOOL CWnd::SubclassWindow(HWND window) {
    if (m_hWnd || !IsWindow(window) || FromHandlePermanent(window)) return FALSE;
    Attach(window);
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    if (!parent) return FALSE;
    return SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
}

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

LRESULT AfxWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    CWnd* wnd = CWnd::FromHandlePermanent(window);
    if (!wnd) return DefWindowProcW(window, message, wparam, lparam);
    const LRESULT result = wnd->WindowProc(message, wparam, lparam);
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

LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    m_current.push_back({message, wparam, lparam});
    LRESULT result = 0;
    if (message == WM_COMMAND) {
        if (!OnCommand(wparam, lparam)) result = DefWindowProc(message, wparam, lparam);
    } else if (!DispatchMessageMap(message, wparam, lparam, &result)) {
        result = DefWindowProc(message, wparam, lparam);
    }
    m_current.pop_back();
    return result;
}

BOOL CWnd::OnCommand(WPARAM wparam, LPARAM lparam) {
    LRESULT result = 0;
    if (DispatchMessageMap(WM_COMMAND, wparam, lparam, &result)) return TRUE;
    // Commands no window handles go to the application (its help command, for one).
    CWinApp* app = g_app.load();
    return app && app->DispatchMessageMap(WM_COMMAND, wparam, lparam, &result) ? TRUE : FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
    if (!m_hWnd) return 0;
    return m_pfnSuper ? CallWindowProcW(m_pfnSuper, m_hWnd, message, wparam, lparam)
                      : ::DefWindowProcW(m_hWnd, message, wparam, lparam);
}

LRESULT CWnd::Default() {
    if (m_current.empty()) return 0;
    const CurrentMessage current = m_current.back();
    return DefWindowProc(current.message, current.wparam, current.lparam);
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}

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
std::u16string CWnd::GetWindowText() const {
    const int length = GetWindowTextLengthW(m_hWnd);
    std::u16string text(static_cast<std::size_t>(std::max(length, 0)) + 1, u'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()))));
    return text;
}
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
HICON CWnd::SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, big ? 1 : 0, reinterpret_cast<LPARAM>(icon)));
}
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
void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}
void CWnd::OnPaint() {
    Default();
}
void CWnd::OnClose() {
    Default();
}
int CWnd::OnCreate(LPCREATESTRUCTW) {
    return static_cast<int>(Default());
}

// ---- dialogs ----

void DDX_Control(CDataExchange* exchange, int id, CWnd& control) {
    if (!exchange || !exchange->m_pDlgWnd || control.m_hWnd) return;
    const HWND item = ::GetDlgItem(exchange->m_pDlgWnd->m_hWnd, id);
    if (!item || !control.SubclassWindow(item)) {
        const std::string line = "DDX_Control: no control " + std::to_string(id) + "\n";
        OutputDebugStringA(line.c_str());
    }
}

CDialog::CDialog(const platform::ui::DialogTemplate& dialog, CWnd* parent)
    : m_lpDialogTemplate(&dialog), m_pParentWnd(parent) {}

CDialog::~CDialog() = default;

const MessageMap& CDialog::ClassMessageMap() {
    static const MessageMap map{
        &CWnd::ClassMessageMap(),
        {
            MessageEntry<CDialog>(
                WM_INITDIALOG,
                [](CDialog& dialog, WPARAM, LPARAM) -> LRESULT { return dialog.OnInitDialog(); }),
            CommandEntry<CDialog>(IDOK, &CDialog::OnOK),
            CommandEntry<CDialog>(IDCANCEL, &CDialog::OnCancel),
        }};
    return map;
}

HWND CDialog::CreateFrom(const platform::ui::DialogTemplate& dialog, HWND owner) {
    if (m_hWnd) return nullptr;
    SetCreationHook([this](HWND window) { Attach(window); });
    const HWND window = platform::ui::CreateDialogFromTemplate(dialog, owner, nullptr, 0);
    SetCreationHook(nullptr);
    return window;
}

// A dialog without a parent is owned by the application's main window, or else by the window
// the thread is active in.
static HWND OwnerFor(CWnd* self, CWnd* parent) {
    if (parent) return parent->m_hWnd;
    CWnd* main = AfxGetMainWnd();
    if (main && main != self && main->m_hWnd) return main->m_hWnd;
    const HWND active = GetActiveWindow();
    return active != self->m_hWnd ? active : nullptr;
}

INT_PTR CDialog::DoModal() {
    const HWND owner = OwnerFor(this, m_pParentWnd);
    const HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    const bool disabled = platform::ui::detail::DisableOwner(root);
    const HWND window = CreateFrom(*m_lpDialogTemplate, root);
    if (!window) {
        if (disabled) ::EnableWindow(root, TRUE);
        return -1;
    }
    const INT_PTR result = RunModal(window, root, disabled);
    DestroyWindow();
    return result;
}

BOOL CDialog::Create(CWnd* parent) {
    return Create(*m_lpDialogTemplate, parent);
}

BOOL CDialog::Create(const platform::ui::DialogTemplate& dialog, CWnd* parent) {
    m_lpDialogTemplate = &dialog;
    if (parent) m_pParentWnd = parent;
    return CreateFrom(dialog, OwnerFor(this, parent)) ? TRUE : FALSE;
}

void CDialog::EndDialog(int result) {
    ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// ---- controls ----

int CButton::GetCheck() const {
    return static_cast<int>(::SendMessageW(m_hWnd, BM_GETCHECK, 0, 0));
}
void CButton::SetCheck(int check) {
    ::SendMessageW(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(check), 0);
}

int CComboBox::AddString(const std::u16string& text) {
    return static_cast<int>(
        ::SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}
int CComboBox::GetCount() const {
    return static_cast<int>(::SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0));
}
int CComboBox::GetCurSel() const {
    return static_cast<int>(::SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0));
}
int CComboBox::SetCurSel(int index) {
    return static_cast<int>(::SendMessageW(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0));
}
DWORD_PTR CComboBox::GetItemData(int index) const {
    return static_cast<DWORD_PTR>(
        ::SendMessageW(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}
int CComboBox::SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(::SendMessageW(m_hWnd, CB_SETITEMDATA, static_cast<WPARAM>(index),
                                           static_cast<LPARAM>(data)));
}
std::u16string CComboBox::GetLBText(int index) const {
    const LRESULT length = ::SendMessageW(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length < 0) return {};
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    ::SendMessageW(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}
void CComboBox::ResetContent() {
    ::SendMessageW(m_hWnd, CB_RESETCONTENT, 0, 0);
}

// ---- device contexts ----

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    const BOOL deleted = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return deleted;
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
    DeleteObject();
    m_hObject = reinterpret_cast<HGDIOBJ>(::CreateSolidBrush(color));
    return m_hObject ? TRUE : FALSE;
}

HGDIOBJ CDC::SelectObject(CGdiObject* object) {
    return object ? ::SelectObject(m_hDC, object->m_hObject) : nullptr;
}
HGDIOBJ CDC::SelectObject(HGDIOBJ object) {
    return ::SelectObject(m_hDC, object);
}
BOOL CDC::Rectangle(int left, int top, int right, int bottom) {
    return ::Rectangle(m_hDC, left, top, right, bottom);
}
BOOL CDC::Rectangle(LPCRECT rect) {
    return rect ? ::Rectangle(m_hDC, rect->left, rect->top, rect->right, rect->bottom) : FALSE;
}
void CDC::FillRect(LPCRECT rect, CBrush* brush) {
    if (brush) ::FillRect(m_hDC, rect, *brush);
}
COLORREF CDC::SetTextColor(COLORREF color) {
    return ::SetTextColor(m_hDC, color);
}
COLORREF CDC::SetBkColor(COLORREF color) {
    return ::SetBkColor(m_hDC, color);
}
int CDC::SetBkMode(int mode) {
    return ::SetBkMode(m_hDC, mode);
}
BOOL CDC::TextOut(int x, int y, const std::u16string& text) {
    return ::TextOutW(m_hDC, x, y, text.c_str(), static_cast<int>(text.size()));
}
BOOL CDC::DrawIcon(int x, int y, HICON icon) {
    return ::DrawIcon(m_hDC, x, y, icon);
}

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : nullptr) {
    m_hDC = BeginPaint(m_hWnd, &m_ps);
}
CPaintDC::~CPaintDC() {
    if (m_hDC) EndPaint(m_hWnd, &m_ps);
}

CClientDC::CClientDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : nullptr) {
    m_hDC = GetDC(m_hWnd);
}
CClientDC::~CClientDC() {
    if (m_hDC) ReleaseDC(m_hWnd, m_hDC);
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCWSTR text) {
    return ::AppendMenuW(m_hMenu, flags, id, text);
}
int CMenu::GetMenuItemCount() const {
    return ::GetMenuItemCount(m_hMenu);
}

// ---- the application ----

CWinApp::CWinApp(const char16_t* app_name) {
    if (app_name) m_strAppName = app_name;
    g_app = this;
}

CWinApp::~CWinApp() {
    CWinApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

const MessageMap& CWinApp::ClassMessageMap() {
    static const MessageMap map{&CCmdTarget::ClassMessageMap(),
                                {CommandEntry<CWinApp>(ID_HELP, &CWinApp::OnHelp)}};
    return map;
}

int CWinApp::Run() {
    platform::ui::detail::RunMessageLoop([] { return false; });
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // the loop posted it again
    return ExitInstance();
}

void CWinApp::SetRegistryKey(const char16_t* key) {
    m_strRegistryKey = key ? key : u"";
}

HICON CWinApp::LoadIcon(UINT id) const {
    return ::LoadIconW(nullptr, MAKEINTRESOURCEW(id));
}

CWinApp* AfxGetApp() {
    return g_app;
}

CWnd* AfxGetMainWnd() {
    CWinApp* app = g_app.load();
    return app ? app->m_pMainWnd : nullptr;
}

int AfxWinMain() {
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}

void AfxEnableControlContainer() {}

CWaitCursor::CWaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}

CWaitCursor::~CWaitCursor() {
    SetCursor(previous_);
}
