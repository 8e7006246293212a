// The dialog driver: the display's messages, sent instead of posted so that each step has run
// when the call returns.
#include "ui/dialog_driver.h"

#include "ui_internal.h"

namespace platform::ui::driver {

namespace {

// Sends a message the way the display posts it and waits for it to be handled; on the window's
// own thread, dialog keys go through the dialog first, as the loop does.
void Deliver(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // SendMessageW returns only once the window procedure has handled the message, so the caller
    // sees each step's effect before taking the next one.
    SendMessageW(window, message, wparam, lparam);
}

// The point is in client coordinates, as mouse messages carry it: a 100 by 40 client area gives
// (50, 20).
POINT Centre(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return POINT{client.right / 2, client.bottom / 2};
}

}  // namespace

bool Reachable(HWND control) {
    return detail::Reachable(control);
}

bool Click(HWND control) {
    if (!Reachable(control)) return false;
    const POINT at = Centre(control);
    Deliver(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    // Handling the press can destroy the control, so the release is sent only while the window
    // still exists.
    if (IsWindow(control)) Deliver(control, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    Paint(control);
    return true;
}

bool Click(HWND dialog, int id) {
    return Click(GetDlgItem(dialog, id));
}

bool DoubleClick(HWND window, POINT at) {
    if (!Reachable(window)) return false;
    const LPARAM where = MAKELPARAM(at.x, at.y);
    // Only a class with CS_DBLCLKS gets WM_LBUTTONDBLCLK for the second press; any other class
    // sees two plain presses.
    const bool doubles = (GetClassLongPtrW(window, GCL_STYLE) & CS_DBLCLKS) != 0;
    Deliver(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    if (IsWindow(window)) Deliver(window, WM_LBUTTONUP, 0, where);
    // Each message may destroy the window, so every later step checks IsWindow again.
    if (IsWindow(window))
        Deliver(window, doubles ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, MK_LBUTTON, where);
    if (IsWindow(window)) Deliver(window, WM_LBUTTONUP, 0, where);
    Paint(window);
    return true;
}

bool SelectComboItem(HWND combo, int index) {
    if (!Reachable(combo)) return false;
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    // CB_GETCOUNT bounds the index: with 3 items only 0 to 2 pass, and -1 or 3 return false before
    // anything is sent.
    if (index < 0 || index >= count) return false;
    SendMessageW(combo, detail::kLayerMessage, static_cast<WPARAM>(detail::LayerOp::kUserSelect),
                 index);
    Paint(combo);
    return true;
}

bool PressKey(HWND window, UINT key, unsigned modifiers) {
    if (!IsWindow(window)) return false;
    const HWND root = detail::RootOf(window);
    // A disabled top-level window takes no keys, so the press is refused.
    if (detail::StyleOf(root) & WS_DISABLED) return false;
    detail::KeyStroke press{window, key, modifiers};
    // Dialog keys run on the dialog's thread, through the dialog's key handling.
    SendMessageW(root, detail::kLayerMessage, static_cast<WPARAM>(detail::LayerOp::kKey),
                 reinterpret_cast<LPARAM>(&press));
    Paint(window);
    return true;
}

bool CloseWindow(HWND window) {
    if (!IsWindow(window) || (detail::StyleOf(window) & WS_DISABLED)) return false;
    SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    // SC_CLOSE may have destroyed the window, and then there is nothing left to paint.
    if (IsWindow(window)) Paint(window);
    return true;
}

void Paint(HWND window) {
    if (IsWindow(window)) detail::PaintNow(window);
}

bool SavePicture(HWND window, const std::string& path) {
    if (!IsWindow(window)) return false;
    Paint(window);
    // The window is painted first so the picture holds its current state, and the picture is of
    // the top-level window holding it.
    return platform::SaveWholeWindowPng(detail::RootOf(window), path);
}

RECT LabelArea(HWND control) {
    RECT area{0, 0, 0, 0};
    // A control that no longer exists gives the empty rectangle.
    if (IsWindow(control))
        SendMessageW(control, detail::kLayerMessage,
                     static_cast<WPARAM>(detail::LayerOp::kTextArea),
                     reinterpret_cast<LPARAM>(&area));
    return area;
}

HWND SystemMenuOf(HWND window) {
    return IsWindow(window) ? detail::OpenMenuOf(detail::RootOf(window)) : nullptr;
}

bool SystemMenuItemRect(HWND menu, UINT id, RECT* rect) {
    if (!rect || !IsWindow(menu)) return false;
    detail::ItemQuery query{id, {}};
    // The layer fills query.rect and returns nonzero only when it finds the item; on failure *rect
    // is left as it was.
    if (!SendMessageW(menu, detail::kLayerMessage, static_cast<WPARAM>(detail::LayerOp::kItemRect),
                      reinterpret_cast<LPARAM>(&query)))
        return false;
    *rect = query.rect;
    return true;
}

}  // namespace platform::ui::driver
