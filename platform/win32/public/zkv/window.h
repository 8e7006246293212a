/* Windows for applications of the kit (library zkvwindow; pkg-config zkv-window, CMake
 * zkv::window): the Win32 window calls an application needs to give the board SDK's previews
 * and the playback SDK's ports a window to draw into and to receive the kit's window messages,
 * under their Win32 names and with their Win32 behaviour, and a call that makes a window inside
 * an X11 window the application owns (a GTK or Qt widget's), so that a toolkit application
 * shows the kit's pictures in its own widgets. Usable from C99, C11 and C++.
 *
 * Windows. A window has a window procedure (its class's, which SetWindowLongPtr with
 * GWLP_WNDPROC can replace) and belongs to the thread that created it. Where a display exists
 * ($DISPLAY), every visible top-level window is a real X11 window of its size, drawn with the
 * frame its style asks for (WS_CAPTION: a title bar; WS_POPUP: none), and the X server's mouse
 * and keys come to it as messages; child windows (WS_CHILD) are parts of their top-level
 * window's picture. Without a display everything works the same, unseen. Window handles are never
 * reused: a stale or arbitrary HWND is refused (ERROR_INVALID_WINDOW_HANDLE), never used.
 *
 * Messages. A message posted to a window (PostMessage) goes to the queue of the window's thread;
 * that thread takes it with GetMessage or PeekMessage and hands it to the window procedure with
 * DispatchMessage. SendMessage calls the procedure at once on the window's own thread, and from
 * another thread waits until the window's thread next takes messages. The kit's messages to an
 * application (the playback SDK's file-end message, ZKV_Kino_SetFileEndMsg) are sent this way,
 * so the application's window thread must keep taking messages while a port plays.
 *
 * Strings. The A calls take UTF-8, the W calls UTF-16 (WCHAR); without UNICODE defined the plain
 * names (RegisterClass, CreateWindowEx, ...) are the A calls, as on Windows. Messages that carry
 * text (WM_SETTEXT, WM_GETTEXT) and the names in CREATESTRUCTW carry UTF-16 whichever call made
 * the window.
 *
 * Threads. Every call is safe from any thread; a window is destroyed only by its own thread, and
 * a window timer is set only there. Window procedures and timer procedures run on the window's
 * (or timer's) thread, inside that thread's GetMessage, PeekMessage, DispatchMessage or
 * SendMessage. The last error (GetLastError) is kept per thread. */
#ifndef ZKV_WINDOW_H
#define ZKV_WINDOW_H

#include "zkv/export.h"
#include "zkv/win32_types.h"

typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
/* A timer procedure: called with the window, WM_TIMER, the timer's id and the time in ms. */
typedef void (*TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);

/* Kept for the layout of the records; no icon, cursor, brush or menu is drawn. */
struct HICON__;
typedef struct HICON__* HICON;
struct HCURSOR__;
typedef struct HCURSOR__* HCURSOR;
struct HBRUSH__;
typedef struct HBRUSH__* HBRUSH;
struct HMENU__;
typedef struct HMENU__* HMENU;

/* A window class. lpfnWndProc and lpszClassName are required; cbWndExtra is 0 to 40 bytes;
 * cbClsExtra, hIcon, hCursor, hbrBackground and lpszMenuName are not used. A class name is one
 * per process. */
typedef struct WNDCLASSA {
    UINT style; /* CS_*: CS_DBLCLKS asks for double clicks */
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;
typedef struct WNDCLASSW {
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
} WNDCLASSW;
/* cbSize must be sizeof the record. */
typedef struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA;
typedef struct WNDCLASSEXW {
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
} WNDCLASSEXW;

/* What WM_NCCREATE and WM_CREATE carry in lParam: lpCreateParams is the last argument of
 * CreateWindowEx; the names are UTF-16. */
typedef struct CREATESTRUCTW {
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
} CREATESTRUCTW;
typedef CREATESTRUCTW CREATESTRUCT;

/* A message as GetMessage and PeekMessage hand it out; time is in ms of the platform's clock. */
typedef struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG;
typedef MSG* LPMSG;

ZKV_STATIC_ASSERT(sizeof(void*) != 8 || sizeof(MSG) == 48, "MSG has its Win64 layout");
ZKV_STATIC_ASSERT(sizeof(void*) != 8 || sizeof(WNDCLASSEXW) == 80,
                  "WNDCLASSEXW has its Win64 layout");

#define LOWORD(l) ((WORD)((ULONG_PTR)(l)&0xFFFFu))
#define HIWORD(l) ((WORD)(((ULONG_PTR)(l) >> 16) & 0xFFFFu))
#define MAKEINTATOM(i) ((LPCWSTR)(ULONG_PTR)(WORD)(i))

/* Class styles. */
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u

/* Window styles: WS_CHILD makes a child window (a part of its parent's client area), WS_VISIBLE
 * shows the window at once, WS_CAPTION gives a top-level window a title bar and a frame,
 * WS_POPUP none. */
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_OVERLAPPEDWINDOW \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_APPWINDOW 0x00040000u
/* As the width: a 640 x 480 client area; as x: position 0, 0. */
#define CW_USEDEFAULT ((int)0x80000000u)

/* ShowWindow commands. */
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_SHOWNA 8

/* Window data (GetWindowLongPtr, SetWindowLongPtr). GWLP_USERDATA is the application's own. */
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)

/* Messages. */
#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u  /* lParam: a CREATESTRUCTW*; answer -1 to fail the creation */
#define WM_DESTROY 0x0002u /* the window is being destroyed; its children still exist */
#define WM_MOVE 0x0003u    /* lParam: the client area's new x (low word) and y (high word) */
#define WM_SIZE 0x0005u    /* lParam: the client area's new width (low) and height (high) */
#define WM_SETTEXT 0x000Cu /* lParam: the UTF-16 text */
#define WM_GETTEXT 0x000Du /* wParam: capacity in WCHARs, lParam: the WCHAR buffer */
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u     /* DefWindowProc destroys the window */
#define WM_QUIT 0x0012u      /* ends GetMessage (FALSE); wParam: PostQuitMessage's code */
#define WM_NCCREATE 0x0081u  /* answer FALSE to fail the creation */
#define WM_NCDESTROY 0x0082u /* the last message of a window */
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_TIMER 0x0113u /* wParam: the timer's id, lParam: its TIMERPROC or 0 */
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
/* The first message numbers free for an application's own messages. */
#define WM_USER 0x0400u
#define WM_APP 0x8000u

/* PeekMessage. */
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

/* Last errors of these calls (GetLastError). */
#ifndef ERROR_SUCCESS
#define ERROR_SUCCESS 0L
#endif
#define ERROR_ACCESS_DENIED 5L            /* DestroyWindow or SetTimer from another thread */
#define ERROR_NOT_READY 21L               /* ZKV_CreateWindowInX11: no X display can be opened */
#define ERROR_INVALID_PARAMETER 87L       /* a NULL record, a bad cbSize or a missing class name */
#define ERROR_INVALID_WINDOW_HANDLE 1400L /* an HWND that names no window */
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread's last error, which the calls below set when they fail. */
ZKV_EXPORT DWORD GetLastError(void);
ZKV_EXPORT void SetLastError(DWORD error);

/* Window classes. RegisterClass answers the class's atom, or 0 (ERROR_CLASS_ALREADY_EXISTS,
 * ERROR_INVALID_PARAMETER). UnregisterClass refuses a class that still has windows. */
ZKV_EXPORT ATOM RegisterClassA(const WNDCLASSA* windowClass);
ZKV_EXPORT ATOM RegisterClassW(const WNDCLASSW* windowClass);
ZKV_EXPORT ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
ZKV_EXPORT ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
ZKV_EXPORT BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
ZKV_EXPORT BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

/* Creates a window of a registered class, owned by the calling thread, and sends it WM_NCCREATE
 * and WM_CREATE (a procedure refusing them makes the call answer NULL). width and height are the
 * whole window's, frame and title bar included; x and y are a top-level window's place on the
 * screen, a child window's in its parent's client area. A child window (WS_CHILD) needs a live
 * parent (else ERROR_INVALID_WINDOW_HANDLE); menu is a child's id. NULL with the last error
 * when it fails. */
ZKV_EXPORT HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                                int x, int y, int width, int height, HWND parent, HMENU menu,
                                HINSTANCE instance, LPVOID param);
ZKV_EXPORT HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                                int x, int y, int width, int height, HWND parent, HMENU menu,
                                HINSTANCE instance, LPVOID param);
#define CreateWindowA(c, n, s, x, y, w, h, p, m, i, a) \
    CreateWindowExA(0, c, n, s, x, y, w, h, p, m, i, a)
#define CreateWindowW(c, n, s, x, y, w, h, p, m, i, a) \
    CreateWindowExW(0, c, n, s, x, y, w, h, p, m, i, a)
/* Sends WM_DESTROY, destroys the child windows, sends WM_NCDESTROY and retires the handle; only
 * the window's own thread may (else ERROR_ACCESS_DENIED). Stop the previews and close the
 * playback ports that draw into a window before destroying it. */
ZKV_EXPORT BOOL DestroyWindow(HWND window);
/* SW_SHOW (and SW_SHOWNORMAL) shows and activates a top-level window, SW_SHOWNA shows it without
 * activating it, SW_HIDE hides it. TRUE when it was visible before. */
ZKV_EXPORT BOOL ShowWindow(HWND window, int command);
/* Paints what is pending in the window at once, on its own thread (else in that thread's next
 * message loop): its frame and title bar, then WM_PAINT. GetMessage and PeekMessage do it for
 * every window of the thread before they take a message. */
ZKV_EXPORT BOOL UpdateWindow(HWND window);
/* Moves and sizes a window (width and height the whole window's), then sends WM_SIZE and WM_MOVE
 * for what changed. A top-level window's picture is made anew, black, when its size changes. */
ZKV_EXPORT BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
/* TRUE for a live window. */
ZKV_EXPORT BOOL IsWindow(HWND window);
ZKV_EXPORT BOOL IsWindowVisible(HWND window);
/* The client area: left and top 0, right and bottom its width and height. */
ZKV_EXPORT BOOL GetClientRect(HWND window, LPRECT rect);
/* The whole window: a top-level window on the screen, a child in its parent's client area. */
ZKV_EXPORT BOOL GetWindowRect(HWND window, LPRECT rect);
ZKV_EXPORT HWND GetParent(HWND window);
ZKV_EXPORT BOOL SetWindowTextA(HWND window, LPCSTR text);
ZKV_EXPORT BOOL SetWindowTextW(HWND window, LPCWSTR text);
/* A GWLP_* or GWL_* value of the window (0 with the last error for an invalid window), and
 * setting one, which answers the previous value; GWLP_WNDPROC subclasses the window. */
ZKV_EXPORT LONG_PTR GetWindowLongPtrA(HWND window, int index);
ZKV_EXPORT LONG_PTR GetWindowLongPtrW(HWND window, int index);
ZKV_EXPORT LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
ZKV_EXPORT LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);

/* The default handling of a message: WM_NCCREATE answers TRUE, WM_CLOSE destroys the window,
 * WM_SETTEXT and WM_GETTEXT keep the window's text, everything else answers 0. A window
 * procedure hands it every message it does not handle itself. */
ZKV_EXPORT LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ZKV_EXPORT LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
/* Calls a window procedure (the one GWLP_WNDPROC answered before a subclass took its place). */
ZKV_EXPORT LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                                   LPARAM lParam);
ZKV_EXPORT LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                                   LPARAM lParam);

/* The message loop. GetMessage waits for a message of the calling thread (window NULL: of any of
 * its windows, and of the thread itself; a window: of that window only; filterMin and filterMax
 * 0: every message, else only that range), handing out due WM_TIMERs while none is posted, and
 * runs the procedures of messages sent from other threads meanwhile. It answers FALSE for
 * WM_QUIT, -1 for a bad argument, else TRUE. PeekMessage does the same without waiting: FALSE
 * when no message is there; PM_REMOVE takes it out of the queue. */
ZKV_EXPORT BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
ZKV_EXPORT BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
ZKV_EXPORT BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
ZKV_EXPORT BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
/* Key messages need no translation here: FALSE, and the message is left as it is. */
ZKV_EXPORT BOOL TranslateMessage(const MSG* msg);
/* Calls the procedure of msg->hwnd with the message (a WM_TIMER with a TIMERPROC calls that
 * instead) and answers its result; 0 for a thread message or a window that is gone. */
ZKV_EXPORT LRESULT DispatchMessageA(const MSG* msg);
ZKV_EXPORT LRESULT DispatchMessageW(const MSG* msg);
/* Queues a message for the window's thread; FALSE (ERROR_INVALID_WINDOW_HANDLE) for an invalid
 * window. */
ZKV_EXPORT BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ZKV_EXPORT BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
/* Calls the window's procedure and answers its result: at once on the window's thread; from
 * another thread, when the window's thread next takes messages, the caller waiting till then.
 * 0 for an invalid window or one that goes away first. */
ZKV_EXPORT LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ZKV_EXPORT LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
/* Posts WM_QUIT with exitCode to the calling thread: its GetMessage then answers FALSE. */
ZKV_EXPORT void PostQuitMessage(int exitCode);

/* Timers. SetTimer with a window (of the calling thread, else 0 and ERROR_ACCESS_DENIED) creates
 * or replaces the timer (window, id) and answers id; without a window it makes a new timer of
 * the calling thread and answers its id. Every elapse ms (10 ms to 0x7FFFFFFF ms) the thread's
 * GetMessage or PeekMessage hands out a WM_TIMER, when no posted message is waiting; expirations
 * while the thread takes no messages come out as one. DispatchMessage calls procedure, or the
 * window procedure when procedure is NULL. KillTimer stops it; FALSE when there is no such
 * timer. */
ZKV_EXPORT UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
ZKV_EXPORT BOOL KillTimer(HWND window, UINT_PTR id);

/* X11 windows of the application.
 *
 * ZKV_CreateWindowInX11 makes a window of the kit inside the X11 window x11Window that the
 * application owns (a GTK widget's gdk_x11_window_get_xid, a Qt widget's winId(), or a plain
 * Xlib window) and answers its HWND: hand that to ZKV_StartVideoPreview or ZKV_Kino_Play, and
 * what they draw shows in the application's window. The kit's window is an X11 child window of
 * x11Window at its top left corner, as large as x11Window is when the call is made, on the
 * display named by $DISPLAY (the same display as the application's). It is a top-level window of
 * the kit (WS_POPUP | WS_VISIBLE, no frame), owned by the calling thread, whose procedure is
 * DefWindowProc; it takes mouse clicks but never the keyboard focus. When the application's
 * window changes size, MoveWindow(hwnd, 0, 0, width, height, TRUE) makes the kit's window follow
 * (a playing port scales its picture to the new size). DestroyWindow, on the same thread, removes
 * it; stop the previews and close the ports that draw into it first. When the application
 * destroys x11Window first, the kit's window stays valid and shows nowhere.
 * NULL with the last error: ERROR_NOT_READY when no X display can be opened,
 * ERROR_INVALID_WINDOW_HANDLE when x11Window is no window of that display. */
ZKV_EXPORT HWND ZKV_CreateWindowInX11(unsigned long x11Window);
/* The X11 window that shows a top-level window of the kit on the display (one from
 * CreateWindowEx, or from ZKV_CreateWindowInX11), or 0 while it has none (no display, a window
 * never shown, a child window, an invalid handle). The X11 window appears shortly after the
 * first ShowWindow: it is made by the kit's display thread. */
ZKV_EXPORT unsigned long ZKV_GetX11Window(HWND window);

#ifdef __cplusplus
}
#endif

#ifdef UNICODE
#define WNDCLASS WNDCLASSW
#define WNDCLASSEX WNDCLASSEXW
#define RegisterClass RegisterClassW
#define RegisterClassEx RegisterClassExW
#define UnregisterClass UnregisterClassW
#define CreateWindowEx CreateWindowExW
#define CreateWindow CreateWindowW
#define SetWindowText SetWindowTextW
#define GetWindowLongPtr GetWindowLongPtrW
#define SetWindowLongPtr SetWindowLongPtrW
#define DefWindowProc DefWindowProcW
#define CallWindowProc CallWindowProcW
#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define DispatchMessage DispatchMessageW
#define PostMessage PostMessageW
#define SendMessage SendMessageW
#else
#define WNDCLASS WNDCLASSA
#define WNDCLASSEX WNDCLASSEXA
#define RegisterClass RegisterClassA
#define RegisterClassEx RegisterClassExA
#define UnregisterClass UnregisterClassA
#define CreateWindowEx CreateWindowExA
#define CreateWindow CreateWindowA
#define SetWindowText SetWindowTextA
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA
#define DefWindowProc DefWindowProcA
#define CallWindowProc CallWindowProcA
#define GetMessage GetMessageA
#define PeekMessage PeekMessageA
#define DispatchMessage DispatchMessageA
#define PostMessage PostMessageA
#define SendMessage SendMessageA
#endif

#endif /* ZKV_WINDOW_H */
