// Window classes, the window table and the windows' own state: creation and destruction, the
// geometry, the text, the window longs, the relations between windows and the window observer.
// Any thread may call these; the table lock guards the table. Messages to windows are in
// window_messages.cpp, the windows' surfaces in window_surface.cpp.
#include "win32/window.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel_internal.h"
#include "win32/thread_timer.h"
#include "window_internal.h"

namespace platform::detail {

// Used only when CreateWindowExW gets CW_USEDEFAULT as its width: this is the default client size,
// which AdjustWindowRectEx then grows by the non-client widths to give the window's outer size.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
// With 4-byte pixels, a surface at the largest size, 8192 x 8192, takes 256 MiB.
constexpr int kMaxSide = 8192;  // keeps a surface's allocation bounded

Table& WindowTable() {
    static auto* table = new Table;  // never destroyed: windows may outlive static destructors
    return *table;
}

static std::atomic<WindowObserver> g_observer{nullptr};

// The observer is loaded once, so a concurrent SetWindowObserver can't make this call a null
// pointer. Every caller here calls Notify after releasing the table lock, so an observer may call
// back into the window functions without deadlocking on the non-recursive mutex.
void Notify(HWND window, WindowEvent event) {
    if (WindowObserver observer = g_observer.load()) observer(window, event);
}

std::u16string ToString(LPCWSTR text) {
    if (!text) return {};
    std::u16string result;
    while (*text) result.push_back(*text++);
    return result;
}

// Class names below 0x10000 are atoms carried in the pointer value, not strings. Registered atoms
// start at 0xC000, so they always fall in this range.
static bool IsAtomName(LPCWSTR name) {
    return reinterpret_cast<ULONG_PTR>(name) < 0x10000;
}

// Table lock held.
static std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name) {
    if (!name) return nullptr;
    // The classes map is keyed by name, so an atom lookup scans every class. For example, atom
    // 0xC000 finds the first class ever registered, if it is still registered.
    if (IsAtomName(name)) {
        const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        for (auto& [key, cls] : WindowTable().classes)
            if (cls->atom == atom) return cls;
        return nullptr;
    }
    // Names match exactly, unit by unit, so the match is case-sensitive.
    auto it = WindowTable().classes.find(ToString(name));
    return it == WindowTable().classes.end() ? nullptr : it->second;
}

// The handle's numeric value is the key. The returned shared_ptr keeps the object alive after
// Retire erases it, for as long as the caller holds it.
std::shared_ptr<WindowObject> FindLocked(HWND window) {
    auto it = WindowTable().windows.find(reinterpret_cast<std::uintptr_t>(window));
    return it == WindowTable().windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowObject> Find(HWND window) {
    std::lock_guard lock(WindowTable().lock);
    return FindLocked(window);
}

std::shared_ptr<WindowObject> FindOrFail(HWND window) {
    auto object = Find(window);
    if (!object) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return object;
}

// The widths of a window's non-client area at its left, top, right and bottom.
static RECT NonClientOf(DWORD style, DWORD ex_style, bool child) {
    // A child gets at most a one-pixel border, and only with WS_BORDER; its frame and caption
    // styles are ignored.
    if (child) {
        const LONG border = style & WS_BORDER ? 1 : 0;
        return RECT{border, border, border, border};
    }
    // For a top-level window, a thick frame takes precedence over a dialog frame, which takes
    // precedence over a plain border. The caption is added to the top only when every bit of
    // WS_CAPTION is set. For example, WS_THICKFRAME | WS_CAPTION gives {kThickFrame, kThickFrame +
    // kCaptionHeight, kThickFrame, kThickFrame}.
    LONG frame = 0;
    if (style & WS_THICKFRAME)
        frame = kThickFrame;
    else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME))
        frame = kDialogFrame;
    else if (style & WS_BORDER)
        frame = 1;
    const LONG caption = (style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0;
    return RECT{frame, frame + caption, frame, frame};
}

static RECT NonClientOf(const WindowObject& object) {
    return NonClientOf(object.style, object.ex_style, object.IsChild());
}

SIZE ClientSizeOf(const WindowObject& object) {
    const RECT nc = NonClientOf(object);
    // The client size is clamped at zero rather than going negative. For example, a window 4 wide
    // with a 4-pixel frame on each side has a client width of 0, not -4.
    return SIZE{std::max<LONG>(object.width - nc.left - nc.right, 0),
                std::max<LONG>(object.height - nc.top - nc.bottom, 0)};
}

// Where a window's top left corner and its client area's lie on the screen. Table lock held.
POINT WindowOriginLocked(const WindowObject& object) {
    // A top-level window's x and y are screen coordinates, while a child's are relative to its
    // parent's client origin. The recursion through ClientOriginLocked therefore climbs to the
    // top-level window. For example, a parent whose client origin is (108, 130) and a child at
    // (10, 20) give (118, 150).
    if (!object.IsChild()) return POINT{object.x, object.y};
    auto parent = FindLocked(object.parent);
    // A parent handle that is no longer in the table is treated as a parent at the screen origin.
    const POINT base = parent ? ClientOriginLocked(*parent) : POINT{0, 0};
    return POINT{base.x + object.x, base.y + object.y};
}

POINT ClientOriginLocked(const WindowObject& object) {
    const POINT origin = WindowOriginLocked(object);
    const RECT nc = NonClientOf(object);
    return POINT{origin.x + nc.left, origin.y + nc.top};
}

// The offset of a point on the screen in the surface of `object`'s top-level window, whose
// top left corner is the top-level window's. Table lock held.
POINT OffsetInRootLocked(const WindowObject& object, POINT on_screen) {
    // Climbs to the top-level window, or stops at the last window whose parent still exists. For
    // example, with the root at (100, 50), the screen point (130, 70) becomes (30, 20) in the
    // root's surface.
    const WindowObject* root = &object;
    while (root->IsChild()) {
        auto parent = FindLocked(root->parent);
        if (!parent) break;
        root = parent.get();
    }
    const POINT origin = WindowOriginLocked(*root);
    return POINT{on_screen.x - origin.x, on_screen.y - origin.y};
}

// The handles of a window's child windows (of the top-level windows, owned ones included, when
// parent is null) in creation order; or of every window it owns or parents, for destruction.
// Table lock held.
static std::vector<HWND> ChildrenLocked(HWND parent) {
    // With no parent, every window that is not a child is listed, including windows that have a
    // parent but lack WS_CHILD. The table is unordered, so the sort below is what gives the
    // creation order.
    std::vector<HWND> children;
    for (auto& [value, other] : WindowTable().windows)
        if (parent ? other->parent == parent && other->IsChild() : !other->IsChild())
            children.push_back(other->hwnd);
    std::sort(children.begin(), children.end());  // handles grow with every creation
    return children;
}

// Unlike ChildrenLocked, this ignores WS_CHILD, so both child windows and owned windows are
// returned.
static std::vector<HWND> DependentsLocked(HWND window) {
    std::vector<HWND> dependents;
    for (auto& [value, other] : WindowTable().windows)
        if (other->parent == window) dependents.push_back(other->hwnd);
    std::sort(dependents.begin(), dependents.end());
    return dependents;
}

// The snapshot is taken under the lock and returned after the lock is released, so callers can run
// callbacks that take the lock themselves.
static std::vector<HWND> Children(HWND parent) {
    std::lock_guard lock(WindowTable().lock);
    return ChildrenLocked(parent);
}

// Calls the window's current procedure on the calling thread.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The procedure is read under the lock but called after the lock is released. This lets a
    // procedure call window functions. A SetWindowLongPtrW that replaces the procedure meanwhile
    // affects only later calls.
    WNDPROC procedure = nullptr;
    {
        std::lock_guard lock(WindowTable().lock);
        auto object = FindLocked(window);
        if (!object) return 0;
        procedure = object->procedure;
    }
    // Returns 0 for a window that is gone and for a null procedure alike.
    return procedure ? procedure(window, message, wparam, lparam) : 0;
}

// Takes the kernel lock, not the table lock.
bool ThreadAlive(DWORD thread_id) {
    std::lock_guard lock(KernelLock());
    return FindThreadLocked(thread_id) != nullptr;
}

static void Retire(HWND window) {
    std::shared_ptr<WindowObject> object;  // released outside the lock
    // The lock is declared after `object`, so it is destroyed first. The window object's last
    // reference is therefore dropped after the table lock is released.
    std::lock_guard lock(WindowTable().lock);
    auto it = WindowTable().windows.find(reinterpret_cast<std::uintptr_t>(window));
    if (it == WindowTable().windows.end()) return;
    object = std::move(it->second);
    WindowTable().windows.erase(it);
    // Lowering the count is what lets UnregisterClassW succeed once the last window of a class is
    // gone.
    object->window_class->window_count--;
}

}  // namespace platform::detail

using namespace platform::detail;

ATOM RegisterClassExW(const WNDCLASSEXW* window_class) {
    // The class name must be a real string, not an atom, and the extra window bytes must be
    // between 0 and 40.
    if (!window_class || window_class->cbSize != sizeof(WNDCLASSEXW) ||
        !window_class->lpszClassName || IsAtomName(window_class->lpszClassName) ||
        window_class->cbWndExtra < 0 || window_class->cbWndExtra > 40) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto name = ToString(window_class->lpszClassName);
    std::lock_guard lock(WindowTable().lock);
    // An existing name is rejected even after its windows are gone; only UnregisterClassW frees
    // it.
    if (WindowTable().classes.count(name)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto cls = std::make_shared<WindowClass>();
    // Atoms are handed out upward from 0xC000 and are never reused after unregistration.
    cls->atom = WindowTable().next_atom++;
    cls->name = name;
    cls->procedure = window_class->lpfnWndProc;
    cls->style = window_class->style;
    cls->window_extra = window_class->cbWndExtra;
    cls->instance = window_class->hInstance;
    WindowTable().classes.emplace(std::move(name), cls);
    return cls->atom;
}

// The instance argument is ignored. The class may be named by string or by atom, and it stays
// registered while any window of it exists.
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
    std::lock_guard lock(WindowTable().lock);
    auto cls = FindClassLocked(class_name);
    if (!cls) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (cls->window_count > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // Erasing by the stored name also works when the class was found by atom.
    WindowTable().classes.erase(cls->name);
    return TRUE;
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    // When the width is CW_USEDEFAULT, the height argument is ignored. WS_CHILD is dropped when
    // there is no parent, so the frame is computed the same way IsChild will judge the window. For
    // example, WS_THICKFRAME alone gives a width of 640 + 2 * kThickFrame.
    if (width == CW_USEDEFAULT) {
        RECT size{0, 0, kDefaultWidth, kDefaultHeight};
        AdjustWindowRectEx(&size, parent ? style : style & ~WS_CHILD, FALSE, ex_style);
        width = size.right - size.left;
        height = size.bottom - size.top;
    }
    // Out-of-range sizes are clamped, not rejected. For example, -5 becomes 0 and 10000 becomes
    // 8192.
    width = std::clamp(width, 0, kMaxSide);
    height = std::clamp(height, 0, kMaxSide);

    auto object = std::make_shared<WindowObject>();
    object->thread_id = GetCurrentThreadId();
    object->style = style;
    object->ex_style = ex_style;
    object->instance = instance;
    object->id = reinterpret_cast<LONG_PTR>(menu);
    // A CW_USEDEFAULT x places the window at (0, 0) whatever y is.
    object->x = x == CW_USEDEFAULT ? 0 : x;
    object->y = x == CW_USEDEFAULT ? 0 : y;
    object->width = width;
    object->height = height;
    object->text = ToString(window_name);
    HWND hwnd = nullptr;
    {
        // The class and the parent are checked under the lock before anything enters the table, so
        // a failure leaves no trace and consumes no handle.
        std::lock_guard lock(WindowTable().lock);
        object->window_class = FindClassLocked(class_name);
        if (!object->window_class) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        std::shared_ptr<WindowObject> parent_object;
        if (parent && !(parent_object = FindLocked(parent))) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        object->parent = parent;
        if (object->IsChild()) {
            // A child draws into its top-level window's surface object itself. The surface covers
            // the whole window, non-client area included.
            object->surface = parent_object->surface;
        } else {
            object->surface = std::make_shared<platform::SurfaceLock::State>();
            object->surface->width = width;
            object->surface->height = height;
            // Casting before multiplying keeps the product in size_t.
            object->surface->pixels.assign(static_cast<std::size_t>(width) * height, 0);
        }
        object->procedure = object->window_class->procedure;
        object->extra.assign(static_cast<std::size_t>(object->window_class->window_extra), 0);
        // Handles step by 4 from 0x00400000: the first window is 0x00400000, the second
        // 0x00400004.
        hwnd = reinterpret_cast<HWND>(WindowTable().next_window);
        WindowTable().next_window += 4;
        object->hwnd = hwnd;
        // The count is raised before any message is sent, so the class can't be unregistered
        // during creation.
        object->window_class->window_count++;
        WindowTable().windows.emplace(reinterpret_cast<std::uintptr_t>(hwnd), object);
    }

    // The structure is built after the lock is released. x and y carry the caller's values,
    // CW_USEDEFAULT included, while cx and cy carry the defaulted, clamped size.
    CREATESTRUCTW create{};
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.cx = width;
    create.cy = height;
    create.x = x;
    create.y = y;
    create.style = static_cast<LONG>(style);
    create.lpszName = window_name;
    create.lpszClass = class_name;
    create.dwExStyle = ex_style;
    const auto create_param = reinterpret_cast<LPARAM>(&create);
    // A refused WM_NCCREATE removes the window at once, with no WM_DESTROY or WM_NCDESTROY.
    if (!CallProcedure(hwnd, WM_NCCREATE, 0, create_param)) {
        Retire(hwnd);
        return nullptr;
    }
    // A WM_CREATE result of -1 goes through full destruction, so the procedure also receives
    // WM_DESTROY and WM_NCDESTROY.
    if (CallProcedure(hwnd, WM_CREATE, 0, create_param) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // A procedure may destroy its own window during creation. The caller then gets null and the
    // observer never hears of the window.
    if (!IsWindow(hwnd)) return nullptr;
    Notify(hwnd, platform::WindowEvent::kCreated);
    return hwnd;
}

BOOL DestroyWindow(HWND window) {
    auto object = FindOrFail(window);
    if (!object) return FALSE;
    // Only the creating thread may destroy a window, unless that thread no longer exists, in which
    // case any thread may.
    if (object->thread_id != GetCurrentThreadId() && ThreadAlive(object->thread_id)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::vector<HWND> children;
    {
        std::lock_guard lock(WindowTable().lock);
        if (object->destroying) return TRUE;  // a procedure destroying its window again
        object->destroying = true;
        children = DependentsLocked(window);  // owned windows go with their owner too
    }
    // The order matters. The window gets WM_DESTROY before its dependents are destroyed
    // (recursively, in creation order), and WM_NCDESTROY after them. The observer is told while
    // the handle is still valid, and Retire comes last, so IsWindow stays true through every
    // message.
    CallProcedure(window, WM_DESTROY, 0, 0);
    for (HWND child : children) DestroyWindow(child);
    CallProcedure(window, WM_NCDESTROY, 0, 0);
    KillWindowTimers(window);
    Notify(window, platform::WindowEvent::kDestroyed);
    Retire(window);
    return TRUE;
}

// Stays TRUE during destruction, until Retire.
BOOL IsWindow(HWND window) {
    return Find(window) ? TRUE : FALSE;
}

// Runs `fn` on a live window's object under the table lock, with an out pointer checked first;
// FALSE (and the last error) for a NULL pointer or an invalid window.
template <typename Out, typename F>
static BOOL WithWindowLocked(HWND window, Out* out, F fn) {
    // `fn` runs under the table lock, so it may use the ...Locked helpers but must not call
    // functions that take the lock.
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(WindowTable().lock);
    auto object = FindLocked(window);
    if (!object) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    fn(*object, *out);
    return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    return WithWindowLocked(window, rect, [](const WindowObject& object, RECT& out) {
        // The client rectangle always starts at (0, 0).
        const SIZE size = ClientSizeOf(object);
        out = RECT{0, 0, size.cx, size.cy};
    });
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    return WithWindowLocked(window, rect, [](const WindowObject& object, RECT& out) {
        const POINT origin = WindowOriginLocked(object);
        out = RECT{origin.x, origin.y, origin.x + object.width, origin.y + object.height};
    });
}

// Menus are not supported. Without a window, childhood is judged from WS_CHILD alone. For example,
// {0, 0, 640, 480} with WS_CHILD | WS_BORDER becomes {-1, -1, 641, 481}.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style) {
    if (!rect || menu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const RECT nc = NonClientOf(style, ex_style, (style & WS_CHILD) != 0);
    *rect = RECT{rect->left - nc.left, rect->top - nc.top, rect->right + nc.right,
                 rect->bottom + nc.bottom};
    return TRUE;
}

// A sign of +1 adds the client origin and -1 subtracts it. For example, with the client origin at
// (108, 130), the client point (5, 5) maps to the screen point (113, 135).
static BOOL MovePoint(HWND window, POINT* point, int sign) {
    return WithWindowLocked(window, point, [sign](const WindowObject& object, POINT& out) {
        const POINT origin = ClientOriginLocked(object);
        out.x += sign * origin.x;
        out.y += sign * origin.y;
    });
}

BOOL ClientToScreen(HWND window, POINT* point) {
    return MovePoint(window, point, 1);
}

BOOL ScreenToClient(HWND window, POINT* point) {
    return MovePoint(window, point, -1);
}

HWND GetParent(HWND window) {
    auto object = FindOrFail(window);
    // Returns the stored parent handle for an owned window too.
    return object ? object->parent : nullptr;
}

ULONG_PTR GetClassLongPtrW(HWND window, int index) {
    auto object = FindOrFail(window);
    if (!object) return 0;
    // GCL_STYLE is the only index supported.
    if (index == GCL_STYLE) return object->window_class->style;
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

HWND GetWindow(HWND window, UINT relation) {
    std::lock_guard lock(WindowTable().lock);
    auto object = FindLocked(window);
    if (!object) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The first child is the earliest-created child.
    if (relation == GW_CHILD) {
        const auto children = ChildrenLocked(window);
        return children.empty() ? nullptr : children.front();
    }
    // The window is always in its own sibling list, because the same IsChild test picks both the
    // window and the list. So the list is never empty, and `at` always finds the window.
    const auto siblings = ChildrenLocked(object->IsChild() ? object->parent : nullptr);
    auto at = std::find(siblings.begin(), siblings.end(), window);
    switch (relation) {
        case GW_HWNDFIRST:
            return siblings.front();
        case GW_HWNDLAST:
            return siblings.back();
        case GW_HWNDNEXT:
            return at + 1 < siblings.end() ? *(at + 1) : nullptr;
        case GW_HWNDPREV:
            return at > siblings.begin() ? *(at - 1) : nullptr;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

// Depth-first, each window before its descendants. Each level is snapshotted when it is reached,
// so windows destroyed by earlier callbacks are skipped and windows created later at a level
// already listed are not visited. A FALSE from the procedure stops the whole walk.
static bool EnumDescendants(HWND parent, WNDENUMPROC procedure, LPARAM lparam) {
    for (HWND child : Children(parent)) {
        if (!IsWindow(child)) continue;
        if (!procedure(child, lparam)) return false;
        if (!EnumDescendants(child, procedure, lparam)) return false;
    }
    return true;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC procedure, LPARAM lparam) {
    if (!procedure || !IsWindow(parent)) return FALSE;
    // The walk's early stop is not reported; the result is TRUE either way.
    EnumDescendants(parent, procedure, lparam);
    return TRUE;
}

BOOL EnumThreadWindows(DWORD thread_id, WNDENUMPROC procedure, LPARAM lparam) {
    if (!procedure) return FALSE;
    std::vector<HWND> windows;
    {
        std::lock_guard lock(WindowTable().lock);
        // Only top-level and owned windows of the thread are listed; their children are not.
        for (HWND top : ChildrenLocked(nullptr)) {
            auto object = FindLocked(top);
            if (object && object->thread_id == thread_id) windows.push_back(top);
        }
    }
    for (HWND window : windows)
        if (IsWindow(window) && !procedure(window, lparam)) break;
    return TRUE;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
    const std::u16string wanted = ToString(window_name);
    std::lock_guard lock(WindowTable().lock);
    // A null class or a null name matches any window, while an unregistered class matches none.
    // Only top-level and owned windows are searched, and the earliest-created match wins.
    const auto wanted_class = class_name ? FindClassLocked(class_name) : nullptr;
    if (class_name && !wanted_class) return nullptr;
    for (HWND top : ChildrenLocked(nullptr)) {
        auto object = FindLocked(top);
        if (wanted_class && object->window_class != wanted_class) continue;
        if (window_name && object->text != wanted) continue;
        return top;
    }
    return nullptr;
}

BOOL EnumWindows(WNDENUMPROC procedure, LPARAM lparam) {
    if (!procedure) return FALSE;
    for (HWND window : Children(nullptr))
        if (IsWindow(window) && !procedure(window, lparam)) break;
    return TRUE;
}

// The repaint flag is ignored. The comparisons below use the clamped size.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    width = std::clamp(width, 0, kMaxSide);
    height = std::clamp(height, 0, kMaxSide);
    bool moved = false, sized = false;
    std::shared_ptr<platform::SurfaceLock::State> resize;
    {
        std::lock_guard lock(WindowTable().lock);
        auto object = FindLocked(window);
        if (!object) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        moved = object->x != x || object->y != y;
        sized = object->width != width || object->height != height;
        object->x = x;
        object->y = y;
        object->width = width;
        object->height = height;
        // Resizing a child never touches the surface it shares with its top-level window.
        if (sized && !object->IsChild()) resize = object->surface;
    }
    // The surface is reallocated under its own mutex, after the table lock is released. Its pixels
    // are cleared, and the generation changes with every reallocation.
    if (resize) {
        std::lock_guard lock(resize->mutex);
        resize->width = width;
        resize->height = height;
        resize->pixels.assign(static_cast<std::size_t>(width) * height, 0);
        resize->generation.fetch_add(1);
    }
    // WM_SIZE carries the client size and is sent before WM_MOVE. For example, a frameless 640 x
    // 480 window sends MAKELONG(640, 480).
    if (sized) {
        RECT client{};
        GetClientRect(window, &client);
        SendMessageW(window, WM_SIZE, 0, MAKELONG(client.right, client.bottom));
    }
    if (moved) SendMessageW(window, WM_MOVE, 0, MAKELONG(x, y));
    if (moved || sized) Notify(window, platform::WindowEvent::kMoved);
    return TRUE;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The text goes through WM_SETTEXT, so the window's procedure decides whether it is stored.
    // DefWindowProcW stores it and notifies the observer.
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR text, int capacity) {
    if (!text || capacity <= 0) return 0;
    // The terminator is written first, so the buffer holds an empty string even if the procedure
    // does not handle WM_GETTEXT.
    text[0] = 0;
    return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(capacity),
                                         reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND window) {
    return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

int platform::detail::CopyText(const std::u16string& kept, LPWSTR text, int capacity) {
    if (!text || capacity <= 0) return 0;
    // The copy is cut to capacity - 1 units to leave room for the terminator. For example, a kept
    // text of "Hello" with a capacity of 3 copies "He" and returns 2.
    const int n = static_cast<int>(std::min<std::size_t>(kept.size(), capacity - 1));
    std::copy_n(kept.data(), n, text);
    text[n] = 0;
    return n;
}

// Reads the stored text directly, with no message to the procedure.
int InternalGetWindowText(HWND window, LPWSTR text, int capacity) {
    std::lock_guard lock(WindowTable().lock);
    auto object = FindLocked(window);
    if (!object) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return CopyText(object->text, text, capacity);
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
    auto object = FindOrFail(window);
    if (!object) return 0;
    // Every window belongs to the calling process.
    if (process_id) *process_id = GetCurrentProcessId();
    return object->thread_id;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    std::lock_guard lock(WindowTable().lock);
    auto object = FindLocked(window);
    if (!object) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(object->procedure);
        case GWLP_USERDATA:
            return object->user_data;
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(object->instance);
        case GWLP_ID:
            return object->id;
        case GWL_STYLE:
            return static_cast<LONG_PTR>(object->style);
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(object->ex_style);
        default:
            break;
    }
    // Any index that is not a named index is a byte offset into the class's extra bytes, and the
    // whole value must fit. For example, with 16 extra bytes and an 8-byte LONG_PTR, offsets 0 to
    // 8 are valid and 9 fails. memcpy allows unaligned offsets.
    if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= object->extra.size()) {
        LONG_PTR value;
        std::memcpy(&value, object->extra.data() + index, sizeof value);
        return value;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

static LONG_PTR SetWindowLongPtrLocked(HWND window, int index, LONG_PTR value);

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    // Indexes other than the two styles are set with no notification.
    if (index != GWL_STYLE && index != GWL_EXSTYLE) {
        std::lock_guard lock(WindowTable().lock);
        return SetWindowLongPtrLocked(window, index, value);
    }
    LONG_PTR previous;
    {
        std::lock_guard lock(WindowTable().lock);
        previous = SetWindowLongPtrLocked(window, index, value);
        // A window that is missing fails before the observer could be told.
        if (!FindLocked(window)) return 0;
    }
    // Only the low 32 bits are compared, since the styles are stored as DWORDs. The notification
    // is sent after the lock is released.
    if (static_cast<DWORD>(previous) != static_cast<DWORD>(value))
        Notify(window, platform::WindowEvent::kStyleChanged);
    return previous;
}

static LONG_PTR SetWindowLongPtrLocked(HWND window, int index, LONG_PTR value) {
    auto object = FindLocked(window);
    if (!object) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous = 0;
    switch (index) {
        case GWLP_WNDPROC:
            previous = reinterpret_cast<LONG_PTR>(object->procedure);
            // A call already running in the old procedure carries on; only later calls see the new
            // procedure.
            object->procedure = reinterpret_cast<WNDPROC>(value);
            return previous;
        case GWLP_USERDATA:
            previous = object->user_data;
            object->user_data = value;
            return previous;
        case GWLP_ID:
            previous = object->id;
            object->id = value;
            return previous;
        case GWL_STYLE:
            previous = static_cast<LONG_PTR>(object->style);
            object->style = static_cast<DWORD>(value);
            return previous;
        case GWL_EXSTYLE:
            previous = static_cast<LONG_PTR>(object->ex_style);
            object->ex_style = static_cast<DWORD>(value);
            return previous;
        default:
            break;
    }
    if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= object->extra.size()) {
        std::memcpy(&previous, object->extra.data() + index, sizeof previous);
        std::memcpy(object->extra.data() + index, &value, sizeof value);
        return previous;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

namespace platform {

// Returns the previous observer; passing null stops notifications.
WindowObserver SetWindowObserver(WindowObserver observer) {
    return g_observer.exchange(observer);
}

}  // namespace platform
