// The window table, shared by the window calls (window.cpp), the messages to windows
// (window_messages.cpp) and the windows' surfaces (window_surface.cpp). One lock, the table's,
// guards every window's state; a function named ...Locked is called with it held, the others
// take it themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/window.h"

struct platform::SurfaceLock::State {
    std::mutex mutex;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // width x height, cleared to black
    std::atomic<std::uint64_t> generation{0};
};

namespace platform::detail {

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

Table& WindowTable();
// Tells the window observer of an event of the window.
void Notify(HWND window, WindowEvent event);
std::u16string ToString(LPCWSTR text);
std::shared_ptr<WindowObject> FindLocked(HWND window);
std::shared_ptr<WindowObject> Find(HWND window);
// As Find; ERROR_INVALID_WINDOW_HANDLE when the handle names no window.
std::shared_ptr<WindowObject> FindOrFail(HWND window);
SIZE ClientSizeOf(const WindowObject& object);
// Where the window's rectangle and its client area start, on the screen.
POINT WindowOriginLocked(const WindowObject& object);
POINT ClientOriginLocked(const WindowObject& object);
// A point on the screen in the coordinates of the window's top-level window.
POINT OffsetInRootLocked(const WindowObject& object, POINT on_screen);
// Calls the window's procedure on the calling thread; 0 when the window is gone.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
bool ThreadAlive(DWORD thread_id);
// Copies the kept text into a caller's buffer of `capacity` units, terminated; the units copied.
int CopyText(const std::u16string& kept, LPWSTR text, int capacity);

}  // namespace platform::detail
