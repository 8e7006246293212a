// Window classes, the window table, window procedures and messages to windows. Posted and sent
// messages go through the owner thread's queue (kernel_internal.h ThreadState), so a procedure
// always runs on the thread that created its window.
#include "win32/window.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel_internal.h"

struct platform::SurfaceLock::State {
    std::mutex mutex;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // width x height, cleared to black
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
    std::shared_ptr<SurfaceLock::State> surface;
};

struct Table {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<WindowObject>> windows;
    std::map<std::u16string, std::shared_ptr<WindowClass>> classes;
    // Window handles live in their own range, apart from kernel handles, and are never reused.
    std::uintptr_t next_window = 0x00400000;
    ATOM next_atom = 0xC000;
};

Table& T() {
    static auto* table = new Table;  // never destroyed: windows may outlive static destructors
    return *table;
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
        for (auto& [key, cls] : T().classes)
            if (cls->atom == atom) return cls;
        return nullptr;
    }
    auto it = T().classes.find(ToString(name));
    return it == T().classes.end() ? nullptr : it->second;
}

std::shared_ptr<WindowObject> FindLocked(HWND window) {
    auto it = T().windows.find(reinterpret_cast<std::uintptr_t>(window));
    return it == T().windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowObject> Find(HWND window) {
    std::lock_guard lock(T().lock);
    return FindLocked(window);
}

std::shared_ptr<WindowObject> FindOrFail(HWND window) {
    auto object = Find(window);
    if (!object) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return object;
}

// Calls the window's current procedure on the calling thread.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    WNDPROC procedure = nullptr;
    {
        std::lock_guard lock(T().lock);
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
    std::lock_guard lock(T().lock);
    auto it = T().windows.find(reinterpret_cast<std::uintptr_t>(window));
    if (it == T().windows.end()) return;
    object = std::move(it->second);
    T().windows.erase(it);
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
    std::lock_guard lock(T().lock);
    if (T().classes.count(name)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto cls = std::make_shared<WindowClass>();
    cls->atom = T().next_atom++;
    cls->name = name;
    cls->procedure = window_class->lpfnWndProc;
    cls->window_extra = window_class->cbWndExtra;
    cls->instance = window_class->hInstance;
    T().classes.emplace(std::move(name), cls);
    return cls->atom;
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
    std::lock_guard lock(T().lock);
    auto cls = FindClassLocked(class_name);
    if (!cls) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (cls->window_count > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    T().classes.erase(cls->name);
    return TRUE;
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    if (width == CW_USEDEFAULT) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    width = std::clamp(width, 0, kMaxSide);
    height = std::clamp(height, 0, kMaxSide);

    auto object = std::make_shared<WindowObject>();
    object->thread_id = GetCurrentThreadId();
    object->style = style;
    object->ex_style = ex_style;
    object->instance = instance;
    object->id = reinterpret_cast<LONG_PTR>(menu);
    object->surface = std::make_shared<platform::SurfaceLock::State>();
    object->surface->width = width;
    object->surface->height = height;
    object->surface->pixels.assign(static_cast<std::size_t>(width) * height, 0);
    HWND hwnd = nullptr;
    {
        std::lock_guard lock(T().lock);
        object->window_class = FindClassLocked(class_name);
        if (!object->window_class) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        if (parent && !FindLocked(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        object->parent = parent;
        object->procedure = object->window_class->procedure;
        object->extra.assign(static_cast<std::size_t>(object->window_class->window_extra), 0);
        hwnd = reinterpret_cast<HWND>(T().next_window);
        T().next_window += 4;
        object->hwnd = hwnd;
        object->window_class->window_count++;
        T().windows.emplace(reinterpret_cast<std::uintptr_t>(hwnd), object);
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
    return IsWindow(hwnd) ? hwnd : nullptr;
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
        std::lock_guard lock(T().lock);
        if (object->destroying) return TRUE;  // a procedure destroying its window again
        object->destroying = true;
        for (auto& [value, other] : T().windows)
            if (other->parent == window) children.push_back(other->hwnd);
    }
    CallProcedure(window, WM_DESTROY, 0, 0);
    for (HWND child : children) DestroyWindow(child);
    CallProcedure(window, WM_NCDESTROY, 0, 0);
    Retire(window);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return Find(window) ? TRUE : FALSE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = FindOrFail(window);
    if (!object) return FALSE;
    std::lock_guard lock(object->surface->mutex);
    *rect = RECT{0, 0, object->surface->width, object->surface->height};
    return TRUE;
}

HWND GetParent(HWND window) {
    auto object = FindOrFail(window);
    return object ? object->parent : nullptr;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
    auto object = FindOrFail(window);
    if (!object) return 0;
    if (process_id) *process_id = GetCurrentProcessId();
    return object->thread_id;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    std::lock_guard lock(T().lock);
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

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    std::lock_guard lock(T().lock);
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

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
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
    if (state_) state_->mutex.unlock();
    state_ = std::move(other.state_);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    pitch_ = std::exchange(other.pitch_, 0);
    pixels_ = std::exchange(other.pixels_, nullptr);
    return *this;
}

SurfaceLock::~SurfaceLock() {
    if (state_) state_->mutex.unlock();
}

SurfaceLock LockWindowSurface(HWND window) {
    SurfaceLock result;
    auto object = Find(window);
    if (!object) return result;
    object->surface->mutex.lock();
    result.state_ = object->surface;
    result.width_ = object->surface->width;
    result.height_ = object->surface->height;
    result.pitch_ = object->surface->width;
    // An empty surface still gives a non-null lock.
    static std::uint32_t empty_surface;
    result.pixels_ =
        object->surface->pixels.empty() ? &empty_surface : object->surface->pixels.data();
    return result;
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
    return CreateWindowExW(0, kClassName, u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, width,
                           height, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace platform
