// Windows: window classes, windows with a window procedure that can be subclassed, messages
// posted to and sent to a window (they go to the queue of the thread that created it), and a
// client area backed by an RGB32 surface that renderers draw into and tests read.
// The size given to CreateWindowExW is the window's, non-client area included. A top-level
// window's non-client area follows its style bits alone: a caption (WS_CAPTION) is a title bar
// above the client area, with a dialog frame around it all; WS_DLGFRAME and
// WS_EX_DLGMODALFRAME give that frame without a title bar, WS_THICKFRAME a thicker one,
// WS_BORDER alone a one-pixel one; a window with none of them (WS_POPUP) is all client area. A
// child window's only non-client part is WS_BORDER's one-pixel frame. A top-level window owns
// its surface, the whole window frame included; its client area and every child window (WS_CHILD
// with a parent) are views of that surface at their positions, so what is drawn into a child
// shows in the picture of the whole window. HWNDs come from a table of their own and are never
// reused, so a stale or arbitrary HWND is refused, never dereferenced. Every call is safe from any
// thread; window procedures run on the owner thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win32/kernel.h"
#include "win32/types.h"

using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
struct HICON__;
using HICON = HICON__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCTW = CREATESTRUCTW*;

#define MAKEINTATOM(i) reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i)))

// Class styles (kept for the user-interface layer; CS_DBLCLKS asks for double clicks).
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define GCL_STYLE (-26)

// Window styles (kept; the window layer interprets WS_CHILD, the user-interface layer
// WS_VISIBLE, WS_DISABLED and the rest).
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_TRANSPARENT 0x00000020u
#define WS_EX_APPWINDOW 0x00040000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_OVERLAPPEDWINDOW \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

// Window data indices.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)

// Messages.
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u

// Window classes. A class name is unique per process; RegisterClassExW refuses a second one
// (ERROR_CLASS_ALREADY_EXISTS).
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
ATOM RegisterClassExW(const WNDCLASSEXW* window_class);
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);

// The non-client metrics: the title bar's height below the top frame, and the frames' widths.
constexpr int kCaptionHeight = 23;
constexpr int kDialogFrame = 3;
constexpr int kThickFrame = 4;
// Grows a client rectangle to the window rectangle of a window of that style (WS_CHILD in it for
// a child window). `menu` must be FALSE: no window has a menu bar here.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style);

// Creates a window owned by the calling thread, then sends it WM_NCCREATE and WM_CREATE; a
// procedure answering FALSE or -1 makes the creation fail (the window is destroyed). A
// CW_USEDEFAULT size gives a 640 x 480 client area.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
// Only the owner thread may destroy a window (else ERROR_ACCESS_DENIED). Sends WM_DESTROY and
// WM_NCDESTROY, destroys the child windows, and retires the handle.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL GetClientRect(HWND window, LPRECT rect);
// The window on the screen, frame included: a top-level window at the position given to
// CreateWindowExW, a child window at its position in its parent's client area.
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL ClientToScreen(HWND window, POINT* point);
// Moves and sizes a window (a top-level window's surface is made anew, black, when its size
// changes), then sends WM_SIZE and WM_MOVE for what changed.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL ScreenToClient(HWND window, POINT* point);
HWND GetParent(HWND window);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id);
ULONG_PTR GetClassLongPtrW(HWND window, int index);

// Relatives: children in creation order (the first created is the first child).
#define GW_HWNDFIRST 0u
#define GW_HWNDLAST 1u
#define GW_HWNDNEXT 2u
#define GW_HWNDPREV 3u
#define GW_CHILD 5u
HWND GetWindow(HWND window, UINT relation);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
// Every descendant, depth first in creation order, until the procedure answers FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC procedure, LPARAM lparam);
// The top-level windows of a thread, or of the process, in creation order.
BOOL EnumThreadWindows(DWORD thread_id, WNDENUMPROC procedure, LPARAM lparam);
BOOL EnumWindows(WNDENUMPROC procedure, LPARAM lparam);
// The first top-level window (in creation order) of the class and with the text given; NULL
// for either matches any.
HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name);

// Window text: kept by DefWindowProcW (WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH), set first
// from the name given to CreateWindowExW. SetWindowTextW and GetWindowTextW send the messages;
// InternalGetWindowText reads the kept text without sending, from any thread.
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR text, int capacity);
int GetWindowTextLengthW(HWND window);
int InternalGetWindowText(HWND window, LPWSTR text, int capacity);

LONG_PTR GetWindowLongPtrW(HWND window, int index);
// Returns the previous value; GWLP_WNDPROC subclasses the window.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Default handling: WM_NCCREATE answers TRUE, WM_CLOSE destroys the window, everything else 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Posts to the queue of the window's owner thread (GetMessageW/PeekMessageW there take it).
BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// On the owner thread, calls the procedure at once. From another thread, the call is queued on
// the owner thread and runs when that thread next pumps messages (GetMessageW, PeekMessageW,
// MsgWaitForMultipleObjects); the sender blocks until then. 0 when the window is invalid or
// goes away (or its thread ends) before the call ran.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Calls the procedure of msg->hwnd; 0 for a thread message or a window that is gone.
LRESULT DispatchMessageW(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);

#define SetWindowText SetWindowTextW
#define GetWindowText GetWindowTextW
#define PostMessage PostMessageW
#define SendMessage SendMessageW
#define DispatchMessage DispatchMessageW
#define DefWindowProc DefWindowProcW
#define CreateWindowEx CreateWindowExW
#define RegisterClassEx RegisterClassExW
#define SetWindowLongPtr SetWindowLongPtrW
#define GetWindowLongPtr GetWindowLongPtrW
#define CallWindowProc CallWindowProcW

namespace platform {

// A locked view of a window's client-area surface: 0x00RRGGBB pixels (byte order blue, green,
// red, unused), rows of `pitch` pixels. The surface cannot change size or go away while the
// lock is held; a renderer holds it only for one copy. Move-only.
class SurfaceLock {
  public:
    SurfaceLock() = default;
    SurfaceLock(SurfaceLock&&) noexcept;
    SurfaceLock& operator=(SurfaceLock&&) noexcept;
    SurfaceLock(const SurfaceLock&) = delete;
    SurfaceLock& operator=(const SurfaceLock&) = delete;
    ~SurfaceLock();

    explicit operator bool() const { return pixels_ != nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    int pitch() const { return pitch_; }  // in pixels
    std::uint32_t* pixels() const { return pixels_; }
    std::uint32_t* row(int y) const { return pixels_ + static_cast<std::ptrdiff_t>(y) * pitch_; }
    std::uint32_t& at(int x, int y) const { return row(y)[x]; }

    // The parts of the view that windows above it cover, in the view's coordinates: visible
    // topmost windows (a popup menu, a dropped list) in the same top-level window that are
    // neither the view's window nor one of its ancestors or descendants. A renderer leaves them
    // alone, so that those windows stay on top of what it draws. Mostly empty.
    const std::vector<RECT>& covered() const { return covered_; }
    // Calls span(x_begin, x_end) for each run of row y within [x_first, x_end) that nothing
    // covers, left to right.
    template <typename Span>
    void ForEachUncovered(int y, int x_first, int x_end, Span span) const;

    struct State;  // the window's surface, kept alive by the lock

  private:
    friend SurfaceLock LockWindowSurface(HWND window);
    friend SurfaceLock LockWholeWindowSurface(HWND window);
    static SurfaceLock LockView(HWND window, bool whole);
    std::shared_ptr<State> state_;
    int width_ = 0;
    int height_ = 0;
    int pitch_ = 0;
    std::uint32_t* pixels_ = nullptr;
    std::vector<RECT> covered_;
};

template <typename Span>
void SurfaceLock::ForEachUncovered(int y, int x_first, int x_end, Span span) const {
    while (x_first < x_end) {
        // The covered run that starts first at or before x_first, or the next one's start.
        int next = x_end;
        bool inside = false;
        for (const RECT& c : covered_) {
            if (y < c.top || y >= c.bottom || c.right <= x_first || c.left >= x_end) continue;
            if (c.left <= x_first) {
                x_first = static_cast<int>(c.right);
                inside = true;
                break;
            }
            next = std::min(next, static_cast<int>(c.left));
        }
        if (inside) continue;
        span(x_first, next);
        x_first = next;
    }
}

// Locks the client-area surface of a live window; an empty lock for an invalid HWND. The lock is
// a view of its top-level window's surface (pitch that surface's width), cut where the window
// reaches past it; it locks the whole top-level surface.
SurfaceLock LockWindowSurface(HWND window);
// The same for the whole window rectangle, non-client area included: for a top-level window,
// its entire surface.
SurfaceLock LockWholeWindowSurface(HWND window);
// A count that grows every time a lock of the window's surface (or of any view of it) is
// released, so a presenter can tell that pixels may have changed. 0 for an invalid HWND.
std::uint64_t SurfaceGeneration(HWND window);

// What happened to a window, for the one observer of the process (the user-interface layer's
// display). Called on the thread that caused the change, with no lock held: kCreated once the
// window answered WM_CREATE, kDestroyed before its handle goes, kStyleChanged when GWL_STYLE or
// GWL_EXSTYLE changes, kTextChanged when its text changes, kMoved when MoveWindow moved or
// resized it.
enum class WindowEvent { kCreated, kDestroyed, kStyleChanged, kTextChanged, kMoved };
using WindowObserver = void (*)(HWND window, WindowEvent event);
// Returns the previous observer; nullptr removes it.
WindowObserver SetWindowObserver(WindowObserver observer);

// Writes an RGB PNG of a window's client area (or of any 0x00RRGGBB pixels). False on an
// invalid window or a write error.
bool SaveWindowPng(HWND window, const std::string& path);
// The same for the whole window, its frame and title bar included.
bool SaveWholeWindowPng(HWND window, const std::string& path);
bool SavePixelsPng(const std::uint32_t* pixels, int width, int height, int pitch,
                   const std::string& path);

// A visible frameless top-level window (WS_POPUP) of a built-in class whose procedure is
// DefWindowProcW, with a client area of width x height, owned by the calling thread: for hosts
// and tests that only need a surface.
HWND CreateSurfaceWindow(int width, int height);

}  // namespace platform
