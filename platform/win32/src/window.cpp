// Window classes, the window table, window procedures and messages to windows. Posted and sent
// messages go through the owner thread's queue (kernel_internal.h ThreadState), so a procedure
// always runs on the thread that created its window.
#include "win32/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel_internal.h"
#include "win32/thread_timer.h"

struct platform::SurfaceLock::State {
    std::mutex mutex;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // width x height, cleared to black
    std::atomic<std::uint64_t> generation{0};
};

namespace platform::detail {

namespace {

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr int kMaxSide = 8192;  // keeps a surface's allocation bounded

struct WindowClass {
    ATOM atom = 0;
    std::u16string name;
    WNDPROC procedure = nullptr;
    UINT style = 0;
    int window_extra = 0;
    HINSTANCE instance = nullptr;
    int window_count = 0;
};

struct WindowObject {
    HWND hwnd = nullptr;
    DWORD thread_id = 0;
    std::shared_ptr<WindowClass> window_class;
    HWND parent = nullptr;
    DWORD style = 0;
    DWORD ex_style = 0;
    HINSTANCE instance = nullptr;
    LONG_PTR id = 0;
    WNDPROC procedure = nullptr;  // guarded by the table lock
    LONG_PTR user_data = 0;
    std::vector<BYTE> extra;
    bool destroying = false;
    // Position (in the parent's client area for a child, on the screen otherwise) and size.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::u16string text;
    // A top-level window's own surface; a child's is its top-level window's.
    std::shared_ptr<SurfaceLock::State> surface;
    bool IsChild() const { return parent && (style & WS_CHILD); }
};

struct Table {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<WindowObject>> windows;
    std::map<std::u16string, std::shared_ptr<WindowClass>> classes;
    // Window handles live in their own range, apart from kernel handles, and are never reused.
    std::uintptr_t next_window = 0x00400000;
    ATOM next_atom = 0xC000;
};

Table& WindowTable() {
    static auto* table = new Table;  // never destroyed: windows may outlive static destructors
    return *table;
}

std::atomic<WindowObserver> g_observer{nullptr};

void Notify(HWND window, WindowEvent event) {
    if (WindowObserver observer = g_observer.load()) observer(window, event);
}

std::u16string ToString(LPCWSTR text) {
    if (!text) return {};
    std::u16string result;
    while (*text) result.push_back(*text++);
    return result;
}

bool IsAtomName(LPCWSTR name) {
    return reinterpret_cast<ULONG_PTR>(name) < 0x10000;
}

// Table lock held.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name) {
    if (!name) return nullptr;
    if (IsAtomName(name)) {
        const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        for (auto& [key, cls] : WindowTable().classes)
            if (cls->atom == atom) return cls;
        return nullptr;
    }
    auto it = WindowTable().classes.find(ToString(name));
    return it == WindowTable().classes.end() ? nullptr : it->second;
}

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
RECT NonClientOf(DWORD style, DWORD ex_style, bool child) {
    if (child) {
        const LONG border = style & WS_BORDER ? 1 : 0;
        return RECT{border, border, border, border};
    }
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

RECT NonClientOf(const WindowObject& object) {
    return NonClientOf(object.style, object.ex_style, object.IsChild());
}

SIZE ClientSizeOf(const WindowObject& object) {
    const RECT nc = NonClientOf(object);
    return SIZE{std::max<LONG>(object.width - nc.left - nc.right, 0),
                std::max<LONG>(object.height - nc.top - nc.bottom, 0)};
}

// Where a window's top left corner and its client area's lie on the screen. Table lock held.
POINT ClientOriginLocked(const WindowObject& object);

POINT WindowOriginLocked(const WindowObject& object) {
    if (!object.IsChild()) return POINT{object.x, object.y};
    auto parent = FindLocked(object.parent);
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
std::vector<HWND> ChildrenLocked(HWND parent) {
    std::vector<HWND> children;
    for (auto& [value, other] : WindowTable().windows)
        if (parent ? other->parent == parent && other->IsChild() : !other->IsChild())
            children.push_back(other->hwnd);
    std::sort(children.begin(), children.end());  // handles grow with every creation
    return children;
}

std::vector<HWND> DependentsLocked(HWND window) {
    std::vector<HWND> dependents;
    for (auto& [value, other] : WindowTable().windows)
        if (other->parent == window) dependents.push_back(other->hwnd);
    std::sort(dependents.begin(), dependents.end());
    return dependents;
}

std::vector<HWND> Children(HWND parent) {
    std::lock_guard lock(WindowTable().lock);
    return ChildrenLocked(parent);
}

// Calls the window's current procedure on the calling thread.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    WNDPROC procedure = nullptr;
    {
        std::lock_guard lock(WindowTable().lock);
        auto object = FindLocked(window);
        if (!object) return 0;
        procedure = object->procedure;
    }
    return procedure ? procedure(window, message, wparam, lparam) : 0;
}

bool ThreadAlive(DWORD thread_id) {
    std::lock_guard lock(KernelLock());
    return FindThreadLocked(thread_id) != nullptr;
}

void Retire(HWND window) {
    std::shared_ptr<WindowObject> object;  // released outside the lock
    std::lock_guard lock(WindowTable().lock);
    auto it = WindowTable().windows.find(reinterpret_cast<std::uintptr_t>(window));
    if (it == WindowTable().windows.end()) return;
    object = std::move(it->second);
    WindowTable().windows.erase(it);
    object->window_class->window_count--;
}

LRESULT DefaultSurfaceProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

}  // namespace platform::detail

using namespace platform::detail;

ATOM RegisterClassExW(const WNDCLASSEXW* window_class) {
    if (!window_class || window_class->cbSize != sizeof(WNDCLASSEXW) ||
        !window_class->lpszClassName || IsAtomName(window_class->lpszClassName) ||
        window_class->cbWndExtra < 0 || window_class->cbWndExtra > 40) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto name = ToString(window_class->lpszClassName);
    std::lock_guard lock(WindowTable().lock);
    if (WindowTable().classes.count(name)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto cls = std::make_shared<WindowClass>();
    cls->atom = WindowTable().next_atom++;
    cls->name = name;
    cls->procedure = window_class->lpfnWndProc;
    cls->style = window_class->style;
    cls->window_extra = window_class->cbWndExtra;
    cls->instance = window_class->hInstance;
    WindowTable().classes.emplace(std::move(name), cls);
    return cls->atom;
}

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
    WindowTable().classes.erase(cls->name);
    return TRUE;
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    if (width == CW_USEDEFAULT) {
        RECT size{0, 0, kDefaultWidth, kDefaultHeight};
        AdjustWindowRectEx(&size, parent ? style : style & ~WS_CHILD, FALSE, ex_style);
        width = size.right - size.left;
        height = size.bottom - size.top;
    }
    width = std::clamp(width, 0, kMaxSide);
    height = std::clamp(height, 0, kMaxSide);

    auto object = std::make_shared<WindowObject>();
    object->thread_id = GetCurrentThreadId();
    object->style = style;
    object->ex_style = ex_style;
    object->instance = instance;
    object->id = reinterpret_cast<LONG_PTR>(menu);
    object->x = x == CW_USEDEFAULT ? 0 : x;
    object->y = x == CW_USEDEFAULT ? 0 : y;
    object->width = width;
    object->height = height;
    object->text = ToString(window_name);
    HWND hwnd = nullptr;
    {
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
            object->surface = parent_object->surface;
        } else {
            object->surface = std::make_shared<platform::SurfaceLock::State>();
            object->surface->width = width;
            object->surface->height = height;
            object->surface->pixels.assign(static_cast<std::size_t>(width) * height, 0);
        }
        object->procedure = object->window_class->procedure;
        object->extra.assign(static_cast<std::size_t>(object->window_class->window_extra), 0);
        hwnd = reinterpret_cast<HWND>(WindowTable().next_window);
        WindowTable().next_window += 4;
        object->hwnd = hwnd;
        object->window_class->window_count++;
        WindowTable().windows.emplace(reinterpret_cast<std::uintptr_t>(hwnd), object);
    }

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
    if (!CallProcedure(hwnd, WM_NCCREATE, 0, create_param)) {
        Retire(hwnd);
        return nullptr;
    }
    if (CallProcedure(hwnd, WM_CREATE, 0, create_param) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (!IsWindow(hwnd)) return nullptr;
    Notify(hwnd, platform::WindowEvent::kCreated);
    return hwnd;
}

BOOL DestroyWindow(HWND window) {
    auto object = FindOrFail(window);
    if (!object) return FALSE;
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
    CallProcedure(window, WM_DESTROY, 0, 0);
    for (HWND child : children) DestroyWindow(child);
    CallProcedure(window, WM_NCDESTROY, 0, 0);
    KillWindowTimers(window);
    Notify(window, platform::WindowEvent::kDestroyed);
    Retire(window);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return Find(window) ? TRUE : FALSE;
}

// Runs `fn` on a live window's object under the table lock, with an out pointer checked first;
// FALSE (and the last error) for a NULL pointer or an invalid window.
template <typename Out, typename F>
static BOOL WithWindowLocked(HWND window, Out* out, F fn) {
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
    return object ? object->parent : nullptr;
}

ULONG_PTR GetClassLongPtrW(HWND window, int index) {
    auto object = FindOrFail(window);
    if (!object) return 0;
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
    if (relation == GW_CHILD) {
        const auto children = ChildrenLocked(window);
        return children.empty() ? nullptr : children.front();
    }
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
    EnumDescendants(parent, procedure, lparam);
    return TRUE;
}

BOOL EnumThreadWindows(DWORD thread_id, WNDENUMPROC procedure, LPARAM lparam) {
    if (!procedure) return FALSE;
    std::vector<HWND> windows;
    {
        std::lock_guard lock(WindowTable().lock);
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
        if (sized && !object->IsChild()) resize = object->surface;
    }
    if (resize) {
        std::lock_guard lock(resize->mutex);
        resize->width = width;
        resize->height = height;
        resize->pixels.assign(static_cast<std::size_t>(width) * height, 0);
        resize->generation.fetch_add(1);
    }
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
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR text, int capacity) {
    if (!text || capacity <= 0) return 0;
    text[0] = 0;
    return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(capacity),
                                         reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND window) {
    return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

// Copies the kept text into a caller's buffer of `capacity` units, terminated; the units copied.
static int CopyText(const std::u16string& kept, LPWSTR text, int capacity) {
    if (!text || capacity <= 0) return 0;
    const int n = static_cast<int>(std::min<std::size_t>(kept.size(), capacity - 1));
    std::copy_n(kept.data(), n, text);
    text[n] = 0;
    return n;
}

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
    if (index != GWL_STYLE && index != GWL_EXSTYLE) {
        std::lock_guard lock(WindowTable().lock);
        return SetWindowLongPtrLocked(window, index, value);
    }
    LONG_PTR previous;
    {
        std::lock_guard lock(WindowTable().lock);
        previous = SetWindowLongPtrLocked(window, index, value);
        if (!FindLocked(window)) return 0;
    }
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

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wparam,
                        LPARAM lparam) {
    return procedure ? procedure(window, message, wparam, lparam) : 0;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SETTEXT: {
            {
                std::lock_guard lock(WindowTable().lock);
                auto object = FindLocked(window);
                if (!object) return FALSE;
                object->text = ToString(reinterpret_cast<LPCWSTR>(lparam));
            }
            Notify(window, platform::WindowEvent::kTextChanged);
            return TRUE;
        }
        case WM_GETTEXT: {
            std::lock_guard lock(WindowTable().lock);
            auto object = FindLocked(window);
            if (!object) return 0;
            return CopyText(object->text, reinterpret_cast<LPWSTR>(lparam),
                            static_cast<int>(std::min<WPARAM>(wparam, 0x7FFFFFFF)));
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard lock(WindowTable().lock);
            auto object = FindLocked(window);
            return object ? static_cast<LRESULT>(object->text.size()) : 0;
        }
        default:
            return 0;
    }
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    DWORD thread_id = GetCurrentThreadId();
    if (window) {
        auto object = FindOrFail(window);
        if (!object) return FALSE;
        thread_id = object->thread_id;
    }
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    msg.time = static_cast<DWORD>(NowMs());
    std::lock_guard lock(KernelLock());
    auto thread = FindThreadLocked(thread_id);
    if (!thread) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    PostLocked(*thread, msg);
    return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto object = FindOrFail(window);
    if (!object) return 0;
    if (object->thread_id == GetCurrentThreadId())
        return CallProcedure(window, message, wparam, lparam);

    struct Reply {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        LRESULT result = 0;
    };
    auto reply = std::make_shared<Reply>();
    {
        std::lock_guard lock(KernelLock());
        auto thread = FindThreadLocked(object->thread_id);
        if (!thread) return 0;
        thread->sent.push_back([reply, window, message, wparam, lparam] {
            const LRESULT result = CallProcedure(window, message, wparam, lparam);
            std::lock_guard reply_lock(reply->mutex);
            reply->result = result;
            reply->done = true;
            reply->cv.notify_all();
        });
        WakeThreadLocked(*thread);
    }
    // The owner runs the call when it pumps; give up when the window or its thread goes away.
    std::unique_lock lock(reply->mutex);
    while (!reply->done) {
        if (reply->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return reply->done; }))
            break;
        lock.unlock();
        const bool alive = IsWindow(window) && ThreadAlive(object->thread_id);
        lock.lock();
        if (!alive && !reply->done) return 0;
    }
    return reply->result;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg && msg->message == WM_TIMER && msg->lParam) {
        // A timer's procedure runs instead of the window's; one that is not a live timer's
        // procedure is never called.
        DispatchTimerMessage(*msg);
        return 0;
    }
    if (!msg || !msg->hwnd) return 0;
    auto object = FindOrFail(msg->hwnd);
    if (!object) return 0;
    if (object->thread_id != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}  // no keyboard input exists

namespace platform {

SurfaceLock::SurfaceLock(SurfaceLock&& other) noexcept {
    *this = std::move(other);
}

SurfaceLock& SurfaceLock::operator=(SurfaceLock&& other) noexcept {
    if (this == &other) return *this;
    if (state_) {
        state_->generation.fetch_add(1);
        state_->mutex.unlock();
    }
    state_ = std::move(other.state_);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    pitch_ = std::exchange(other.pitch_, 0);
    pixels_ = std::exchange(other.pixels_, nullptr);
    covered_ = std::exchange(other.covered_, {});
    return *this;
}

SurfaceLock::~SurfaceLock() {
    if (state_) {
        state_->generation.fetch_add(1);
        state_->mutex.unlock();
    }
}

namespace {

// Whether `ancestor` is `object` or one of the windows it sits in. Table lock held.
bool WithinLocked(const WindowObject& object, HWND ancestor) {
    for (const WindowObject* at = &object;;) {
        if (at->hwnd == ancestor) return true;
        if (!at->IsChild()) return false;
        auto parent = FindLocked(at->parent);
        if (!parent) return false;
        at = parent.get();
    }
}

// Whether the window and every window it sits in are visible. Table lock held.
bool ShownLocked(const WindowObject& object) {
    for (const WindowObject* at = &object;;) {
        if (!(at->style & WS_VISIBLE)) return false;
        if (!at->IsChild()) return true;
        auto parent = FindLocked(at->parent);
        if (!parent) return false;
        at = parent.get();
    }
}

// What covers a view of `object` at `offset` (width x height) in its top-level surface: the
// rectangles of the visible topmost windows of that surface that are neither the window nor
// one of its ancestors or descendants, in the view's coordinates. Table lock held.
std::vector<RECT> CoveredLocked(const WindowObject& object, POINT offset, int width, int height) {
    std::vector<RECT> covered;
    for (auto& [value, other] : WindowTable().windows) {
        if (!(other->ex_style & WS_EX_TOPMOST) || other->surface != object.surface ||
            other->destroying || !other->IsChild())
            continue;
        if (WithinLocked(object, other->hwnd) || WithinLocked(*other, object.hwnd)) continue;
        if (!ShownLocked(*other)) continue;
        const POINT at = OffsetInRootLocked(*other, WindowOriginLocked(*other));
        const RECT r{std::max<LONG>(at.x - offset.x, 0), std::max<LONG>(at.y - offset.y, 0),
                     std::min<LONG>(at.x - offset.x + other->width, width),
                     std::min<LONG>(at.y - offset.y + other->height, height)};
        if (r.left < r.right && r.top < r.bottom) covered.push_back(r);
    }
    return covered;
}

}  // namespace

// A view of the window's client area, or of its whole window rectangle.
SurfaceLock SurfaceLock::LockView(HWND window, bool whole) {
    SurfaceLock result;
    std::shared_ptr<SurfaceLock::State> state;
    POINT offset{0, 0};
    int width = 0, height = 0;
    std::vector<RECT> covered;
    {
        std::lock_guard lock(WindowTable().lock);
        auto object = FindLocked(window);
        if (!object) return result;
        state = object->surface;
        offset = OffsetInRootLocked(
            *object, whole ? WindowOriginLocked(*object) : ClientOriginLocked(*object));
        const SIZE size = whole ? SIZE{object->width, object->height} : ClientSizeOf(*object);
        width = size.cx;
        height = size.cy;
        covered = CoveredLocked(*object, offset, width, height);
    }
    state->mutex.lock();
    result.state_ = state;
    result.pitch_ = state->width;
    // A view that starts outside its top-level surface is empty; one that reaches past it is cut.
    const bool inside = offset.x >= 0 && offset.y >= 0;
    result.width_ = inside ? std::clamp(state->width - offset.x, 0, width) : 0;
    result.height_ = inside ? std::clamp(state->height - offset.y, 0, height) : 0;
    // An empty surface still gives a non-null lock.
    static std::uint32_t empty_surface;
    if (result.width_ == 0 || result.height_ == 0) {
        result.width_ = result.height_ = 0;
        result.pixels_ = &empty_surface;
    } else {
        for (RECT& r : covered) {
            r.right = std::min<LONG>(r.right, result.width_);
            r.bottom = std::min<LONG>(r.bottom, result.height_);
            if (r.left < r.right && r.top < r.bottom) result.covered_.push_back(r);
        }
        result.pixels_ =
            state->pixels.data() + static_cast<std::ptrdiff_t>(offset.y) * state->width + offset.x;
    }
    return result;
}

SurfaceLock LockWindowSurface(HWND window) {
    return SurfaceLock::LockView(window, false);
}

SurfaceLock LockWholeWindowSurface(HWND window) {
    return SurfaceLock::LockView(window, true);
}

std::uint64_t SurfaceGeneration(HWND window) {
    auto object = Find(window);
    return object ? object->surface->generation.load() : 0;
}

WindowObserver SetWindowObserver(WindowObserver observer) {
    return g_observer.exchange(observer);
}

HWND CreateSurfaceWindow(int width, int height) {
    static const char16_t kClassName[] = u"ZkvSurfaceWindow";
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = DefaultSurfaceProc;
        window_class.lpszClassName = kClassName;
        RegisterClassExW(&window_class);
    });
    return CreateWindowExW(0, kClassName, u"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                           nullptr, nullptr, nullptr);
}

}  // namespace platform
