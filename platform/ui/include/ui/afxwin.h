// The application framework over the dialog layer: an application object with InitInstance,
// window objects attached to windows by subclassing, message maps from (message, id,
// notification) to handlers, dialogs built from template tables (modal: DoModal runs the message
// loop until EndDialog, then the virtual DestroyWindow; modeless: Create and ShowWindow, and
// EndDialog only hides the dialog), DDX_Control binding by id within one dialog, the control
// classes, and device-context objects. Objects are used on the thread of their windows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/dialog_template.h"
#include "ui/gdi.h"
#include "ui/user.h"

class CWnd;
class CCmdTarget;

// Run-time class information: a class name and its base.
struct CRuntimeClass {
    const char* m_lpszClassName;
    const CRuntimeClass* m_pBaseClass;
};

// One entry of a message map. WM_COMMAND entries match the command's id (id..last_id) and
// notification code (a code of -1 matches any).
struct MessageMapEntry {
    UINT message = 0;
    UINT id = 0;
    UINT last_id = 0;
    int code = 0;
    std::function<LRESULT(CCmdTarget&, WPARAM, LPARAM)> handler;
};

// A class's entries and the map of its base class, searched when no entry of this one matches.
struct MessageMap {
    const MessageMap* base;
    std::vector<MessageMapEntry> entries;
};

class CCmdTarget {
  public:
    virtual ~CCmdTarget() = default;
    static const CRuntimeClass classCCmdTarget;
    virtual const CRuntimeClass* GetRuntimeClass() const { return &classCCmdTarget; }
    bool IsKindOf(const CRuntimeClass* type) const;

    static const MessageMap& ClassMessageMap();
    virtual const MessageMap& GetMessageMap() const { return ClassMessageMap(); }
    // Runs the handler the map chain has for the message; false when there is none.
    bool DispatchMessageMap(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
};

// Message-map entries for a class T.
template <class T>
MessageMapEntry MessageEntry(UINT message, LRESULT (T::*handler)(WPARAM, LPARAM)) {
    return {message, 0, 0, 0, [handler](CCmdTarget& target, WPARAM w, LPARAM l) {
                return (static_cast<T&>(target).*handler)(w, l);
            }};
}
template <class T, class F>
MessageMapEntry MessageEntry(UINT message, F handler) {
    return {message, 0, 0, 0, [handler](CCmdTarget& target, WPARAM w, LPARAM l) -> LRESULT {
                return handler(static_cast<T&>(target), w, l);
            }};
}
// A notification `code` from control `id` (BN_CLICKED, CBN_SELCHANGE, ...).
template <class T>
MessageMapEntry ControlEntry(int code, UINT id, void (T::*handler)()) {
    return {WM_COMMAND, id, id, code, [handler](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {
                (static_cast<T&>(target).*handler)();
                return 0;
            }};
}
template <class T, class F>
MessageMapEntry ControlEntry(int code, UINT id, F handler) {
    return {WM_COMMAND, id, id, code, [handler](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {
                handler(static_cast<T&>(target));
                return 0;
            }};
}
// A command (a menu item, a button's BN_CLICKED).
template <class T>
MessageMapEntry CommandEntry(UINT id, void (T::*handler)()) {
    return ControlEntry<T>(0, id, handler);
}

class CDataExchange {
  public:
    CDataExchange(CWnd* dialog, BOOL save) : m_pDlgWnd(dialog), m_bSaveAndValidate(save) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};

// Binds `control` to the child of the exchanging dialog that has id `id` (once: a bound control
// stays bound). A missing id is reported on the debugger output and binds nothing.
void DDX_Control(CDataExchange* exchange, int id, CWnd& control);

struct CPoint : POINT {
    CPoint() : POINT{0, 0} {}
    CPoint(int x_, int y_) : POINT{x_, y_} {}
    explicit CPoint(LPARAM lparam) : POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)} {}
};

struct CRect : RECT {
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

class CGdiObject {
  public:
    CGdiObject() = default;
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    virtual ~CGdiObject() { DeleteObject(); }
    BOOL DeleteObject();
    HGDIOBJ m_hObject = nullptr;
};

class CBrush : public CGdiObject {
  public:
    CBrush() = default;
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    BOOL CreateSolidBrush(COLORREF color);
    operator HBRUSH() const { return reinterpret_cast<HBRUSH>(m_hObject); }
};

class CDC {
  public:
    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    virtual ~CDC() = default;
    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }

    HGDIOBJ SelectObject(CGdiObject* object);
    HGDIOBJ SelectObject(HGDIOBJ object);
    BOOL Rectangle(int left, int top, int right, int bottom);
    BOOL Rectangle(LPCRECT rect);
    void FillRect(LPCRECT rect, CBrush* brush);
    COLORREF SetTextColor(COLORREF color);
    COLORREF SetBkColor(COLORREF color);
    int SetBkMode(int mode);
    BOOL TextOut(int x, int y, const std::u16string& text);
    BOOL DrawIcon(int x, int y, HICON icon);
};

// The context BeginPaint and EndPaint give for the window's lifetime of the object.
class CPaintDC : public CDC {
  public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};

  private:
    HWND m_hWnd;
};

// A context on the whole client area, from GetDC to ReleaseDC.
class CClientDC : public CDC {
  public:
    explicit CClientDC(CWnd* window);
    ~CClientDC() override;

  private:
    HWND m_hWnd;
};

// A window's system menu: the items appended here show in the menu its title bar opens.
class CMenu {
  public:
    HMENU m_hMenu = nullptr;
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr);
    int GetMenuItemCount() const;
};

class CWnd : public CCmdTarget {
  public:
    CWnd();
    ~CWnd() override;  // destroys a window still attached
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    static const CRuntimeClass classCWnd;
    const CRuntimeClass* GetRuntimeClass() const override { return &classCWnd; }
    static const MessageMap& ClassMessageMap();
    const MessageMap& GetMessageMap() const override { return ClassMessageMap(); }

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The object attached to a window, or a temporary one that lives until the window goes.
    static CWnd* FromHandle(HWND window);
    static CWnd* FromHandlePermanent(HWND window);

    // Attaches the object and routes the window's messages through its message map; the
    // window's previous procedure does the default handling.
    BOOL SubclassWindow(HWND window);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    virtual BOOL DestroyWindow();
    virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
    virtual BOOL OnCommand(WPARAM wparam, LPARAM lparam);
    // Called once the window is gone (after WM_NCDESTROY); the object may delete itself here.
    virtual void PostNcDestroy() {}
    virtual void DoDataExchange(CDataExchange*) {}
    BOOL UpdateData(BOOL save = TRUE);

    // The default handling of the message being handled, and of any message.
    LRESULT Default();
    LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam);

    BOOL ShowWindow(int command);
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    void SetWindowText(const std::u16string& text);
    std::u16string GetWindowText() const;
    CWnd* GetDlgItem(int id) const;
    CWnd* GetParent() const;
    int GetDlgCtrlID() const;
    void GetClientRect(LPRECT rect) const;
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();
    BOOL RedrawWindow(const RECT* rect = nullptr, void* region = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    LRESULT SendMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
    BOOL PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
    HICON SetIcon(HICON icon, BOOL big);
    CMenu* GetSystemMenu(BOOL revert);
    void CheckDlgButton(int id, UINT check);
    void CheckRadioButton(int first, int last, int check);
    UINT IsDlgButtonChecked(int id) const;

  protected:
    // Handlers a derived map may call for the default handling.
    void OnSysCommand(UINT id, LPARAM lparam);
    void OnPaint();
    void OnClose();
    int OnCreate(LPCREATESTRUCTW create);

    // Attaches the object to a window being created (before its WM_CREATE).
    void Attach(HWND window);

  private:
    friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    WNDPROC m_pfnSuper = nullptr;
    std::unique_ptr<CMenu> m_system_menu;
    struct CurrentMessage {
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
    };
    std::vector<CurrentMessage> m_current;  // the messages being handled, innermost last
};

LRESULT AfxWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

class CDialog : public CWnd {
  public:
    explicit CDialog(const platform::ui::DialogTemplate& dialog, CWnd* parent = nullptr);
    ~CDialog() override;

    static const CRuntimeClass classCDialog;
    const CRuntimeClass* GetRuntimeClass() const override { return &classCDialog; }
    static const MessageMap& ClassMessageMap();
    const MessageMap& GetMessageMap() const override { return ClassMessageMap(); }

    // Creates the dialog, runs it until EndDialog, then calls DestroyWindow; the EndDialog
    // result, or -1 when the dialog could not be created.
    virtual INT_PTR DoModal();
    // Creates the dialog modeless from its template or another one. Without a parent (here
    // and for DoModal) the application's main window owns it, or else the window the thread is
    // active in.
    BOOL Create(CWnd* parent = nullptr);
    BOOL Create(const platform::ui::DialogTemplate& dialog, CWnd* parent = nullptr);
    void EndDialog(int result);

    virtual BOOL OnInitDialog();  // binds the controls (UpdateData(FALSE)); TRUE
    virtual void OnOK();          // UpdateData(TRUE), then EndDialog(IDOK)
    virtual void OnCancel();      // EndDialog(IDCANCEL)

  protected:
    const platform::ui::DialogTemplate* m_lpDialogTemplate;
    CWnd* m_pParentWnd;

  private:
    HWND CreateFrom(const platform::ui::DialogTemplate& dialog, HWND owner);
};

class CButton : public CWnd {
  public:
    int GetCheck() const;
    void SetCheck(int check);
};

class CStatic : public CWnd {};

class CEdit : public CWnd {
  public:
    static const CRuntimeClass classCEdit;
    const CRuntimeClass* GetRuntimeClass() const override { return &classCEdit; }
};

class CComboBox : public CWnd {
  public:
    int AddString(const std::u16string& text);
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    std::u16string GetLBText(int index) const;
    void ResetContent();
};

class CWinApp : public CCmdTarget {
  public:
    // Without a name of its own the application is named after the program file.
    explicit CWinApp(const char16_t* app_name = nullptr);
    ~CWinApp() override;

    static const MessageMap& ClassMessageMap();
    const MessageMap& GetMessageMap() const override { return ClassMessageMap(); }

    virtual BOOL InitInstance() { return TRUE; }
    // The message loop until WM_QUIT; ExitInstance's result.
    virtual int Run();
    virtual int ExitInstance() { return 0; }
    // The registry key of the framework's profile settings (nothing is stored under it here).
    void SetRegistryKey(const char16_t* key);
    HICON LoadIcon(UINT id) const;
    void OnHelp() {}

    CWnd* m_pMainWnd = nullptr;
    std::u16string m_strAppName;
    std::u16string m_strRegistryKey;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// The program's entry: the application's InitInstance, then its Run, or ExitInstance when
// InitInstance answered FALSE.
int AfxWinMain();
void AfxEnableControlContainer();

// The wait cursor of a long operation; nothing shows here.
class CWaitCursor {
  public:
    CWaitCursor();
    ~CWaitCursor();

  private:
    HCURSOR previous_;
};

#define ID_HELP 0xE146
