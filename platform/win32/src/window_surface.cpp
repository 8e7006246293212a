// The windows' surfaces: a top-level window's pixels, which its children share, locked as a view
// of one window's client area or whole rectangle (with the topmost windows over it marked as
// covered), its generation that each unlock moves on, and the bare surface window the renderers
// draw into. Any thread may lock a surface; the display thread reads it under the same lock.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "win32/window.h"
#include "window_internal.h"

using namespace platform::detail;

namespace {

LRESULT DefaultSurfaceProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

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
