// The state of a control of class T, kept by the window's own thread (window procedures run
// there): made at WM_NCCREATE, dropped at WM_NCDESTROY (nullptr from then on).
#pragma once

#include <memory>
#include <unordered_map>

#include "win32/window.h"

namespace platform::ui::detail {

template <typename T>
T* ControlState(HWND window, UINT message) {
    thread_local std::unordered_map<HWND, std::unique_ptr<T>> states;
    if (message == WM_NCCREATE) states[window] = std::make_unique<T>();
    auto it = states.find(window);
    if (it == states.end()) return nullptr;
    if (message == WM_NCDESTROY) {
        states.erase(it);
        return nullptr;
    }
    return it->second.get();
}

}  // namespace platform::ui::detail
