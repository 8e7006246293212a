// The non-client area of top-level windows: the frame and the title bar with its text, its
// system-menu button and its close button, laid out from the window's styles and drawn into the
// window's own surface around the client area, so the window looks the same on any display.
// Layout and hit testing run on any thread (the display's included); drawing on the owner's.
#include <algorithm>

#include "ui_internal.h"

namespace platform::ui::detail {

namespace {

// Width of the close button in pixels. The minimize button uses the same width, so a caption with
// both buttons loses 72 pixels on the right, plus a 4-pixel gap before the title.
constexpr int kCloseWidth = 36;
constexpr int kMenuButtonWidth = 26;

// Gets the frame thickness on each side by asking AdjustWindowRectEx how far an empty client
// rectangle grows for the window's styles. Left and top come back negative and are negated, so all
// four are positive distances from the window edge to the client area, with the title bar counted
// in the top one.
RECT InsetsOf(HWND top) {
    RECT outer{0, 0, 0, 0};
    AdjustWindowRectEx(&outer, StyleOf(top), FALSE, ExStyleOf(top));
    return RECT{-outer.left, -outer.top, outer.right, outer.bottom};
}

// True when either of the window's two icon slots is set. It reads the per-window state under its
// lock, so it can run on any thread.
bool HasIcon(HWND top) {
    bool icon = false;
    WithState(top, [&](WindowState& s) { icon = s.icons[0] || s.icons[1]; });
    return icon;
}

// The caption's font: the dialog face a point larger than the dialogs' text.
HFONT CaptionFont() {
    // Created once, on first use, and kept for the life of the process. The negative height asks
    // for a character height of 12 pixels rather than a cell height.
    static const HFONT font =
        CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, 0, 0, 0, 0, 0, u"MS Shell Dlg");
    return font;
}

// The text cut with "..." to fit `width` pixels.
Label Fitted(FontObject& font, Label label, int width) {
    // Text that already fits comes back unchanged, mnemonic included.
    if (TextWidth(font, label.text) <= width) return label;
    // A label that has been cut shows no mnemonic underline.
    label.mnemonic = -1;
    // Drops one character at a time until the text plus the ellipsis fits, measuring the whole
    // string at each step. If even the ellipsis alone is too wide, the result is just "...", and
    // the title clip cuts it.
    while (!label.text.empty() && TextWidth(font, label.text + U"...") > width)
        label.text.pop_back();
    label.text += U"...";
    return label;
}

// A 14x12 window outline centred in the button, with a 3-pixel bar along its top.
void PaintMenuGlyph(const Canvas& c, const RECT& button, std::uint32_t ink) {
    const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
    const RECT window{cx - 7, cy - 6, cx + 7, cy + 6};
    FrameRect(c, window, ink);
    FillRect(c, RECT{window.left, window.top, window.right, window.top + 3}, ink);
}

// A 10x1 bar at the button's vertical centre.
void PaintMinimizeGlyph(const Canvas& c, const RECT& button, std::uint32_t ink) {
    const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
    FillRect(c, RECT{cx - 5, cy, cx + 5, cy + 1}, ink);
}

// Two 1.3-pixel antialiased strokes that cross at the centre and span 9 pixels on each axis. The
// centre is kept in doubles, so an odd-sized button puts it between pixels instead of rounding it.
void PaintCloseGlyph(const Canvas& c, const RECT& button, std::uint32_t ink) {
    const double cx = (button.left + button.right) / 2.0, cy = (button.top + button.bottom) / 2.0;
    Stroke(c, cx - 4.5, cy - 4.5, cx + 4.5, cy + 4.5, 1.3, ink);
    Stroke(c, cx + 4.5, cy - 4.5, cx - 4.5, cy + 4.5, 1.3, ink);
}

}  // namespace

// All rectangles are in window coordinates, with the origin at the window's top left. Parts that
// are never set mark absent pieces, and painting skips them by testing IsEmpty.
NonClientLayout LayoutNonClient(HWND top) {
    NonClientLayout layout;
    RECT window{};
    // A destroyed window, or a failed rectangle query, yields a zero-sized layout. NonClientHit
    // then reports kNowhere for every point.
    if (!IsWindow(top) || !GetWindowRect(top, &window)) return layout;
    layout.size = SIZE{window.right - window.left, window.bottom - window.top};
    // Child windows get no insets here: their client spans the whole window, and a border is drawn
    // into the parent by the painting code.
    const RECT inset = IsChildWindow(top) ? RECT{0, 0, 0, 0} : InsetsOf(top);
    // The max calls keep the client from inverting when the window is smaller than its frame. For
    // example, a 10-pixel-wide window with 8-pixel sides gives left 8 and right max(8, 2) = 8, an
    // empty client.
    layout.client = RECT{inset.left, inset.top, std::max(inset.left, layout.size.cx - inset.right),
                         std::max(inset.top, layout.size.cy - inset.bottom)};
    const DWORD style = StyleOf(top);
    // WS_CAPTION is two style bits, and both must be set. A window with only one of them gets a
    // frame but no title bar.
    if (IsChildWindow(top) || (style & WS_CAPTION) != WS_CAPTION) return layout;
    // The left inset serves as the frame thickness for the top and right edges of the caption too.
    const int frame = inset.left;
    layout.caption = RECT{frame, frame, layout.size.cx - frame, frame + kCaptionHeight};
    const RECT& caption = layout.caption;
    // The title keeps an 8-pixel margin at each end until buttons narrow it.
    layout.title = RECT{caption.left + 8, caption.top, caption.right - 8, caption.bottom};
    // Without a system menu there are no buttons at all, not even minimize.
    if (!(style & WS_SYSMENU)) return layout;
    // The close button takes the right 36 pixels. It is clamped to the caption's left edge, so a
    // caption narrower than 36 pixels gets a close button exactly as wide as itself.
    layout.close_button = RECT{std::max(caption.left, caption.right - kCloseWidth), caption.top,
                               caption.right, caption.bottom};
    // The title stops 4 pixels short of the close button. The max keeps the title's width from
    // going negative.
    layout.title.right = std::max(layout.title.left, layout.close_button.left - 4);
    if (style & WS_MINIMIZEBOX) {
        // Minimize sits just left of close and is as wide. For example, a caption ending at 300
        // gives close 264..300 and minimize 228..264, and the title then ends at 224.
        layout.minimize_button =
            RECT{std::max(caption.left, layout.close_button.left - kCloseWidth), caption.top,
                 layout.close_button.left, caption.bottom};
        layout.title.right = std::max(layout.title.left, layout.minimize_button.left - 4);
    }
    // A modal frame shows no system-menu button unless the window was given an icon.
    if (!(ExStyleOf(top) & WS_EX_DLGMODALFRAME) || HasIcon(top)) {
        // The menu button takes the left 26 pixels. The title then starts 2 pixels past it, in
        // place of the 8-pixel left margin.
        layout.menu_button =
            RECT{caption.left, caption.top,
                 std::min(caption.right, caption.left + kMenuButtonWidth), caption.bottom};
        layout.title.left = layout.menu_button.right + 2;
    }
    return layout;
}

// Recomputes the layout on each call and tests the parts in priority order: client first, then the
// buttons, then the caption they lie in. A point inside the window that matches none of these is
// frame.
NcPart NonClientHit(HWND top, POINT at) {
    const NonClientLayout layout = LayoutNonClient(top);
    // Points outside the window's own rectangle, or any point at all when the layout is
    // zero-sized.
    if (!Contains(RECT{0, 0, layout.size.cx, layout.size.cy}, at.x, at.y)) return NcPart::kNowhere;
    if (Contains(layout.client, at.x, at.y)) return NcPart::kClient;
    if (Contains(layout.close_button, at.x, at.y)) return NcPart::kClose;
    if (Contains(layout.minimize_button, at.x, at.y)) return NcPart::kMinimize;
    if (Contains(layout.menu_button, at.x, at.y)) return NcPart::kSystemMenu;
    if (Contains(layout.caption, at.x, at.y)) return NcPart::kCaption;
    return NcPart::kFrame;
}

void PaintNonClient(HWND top) {
    const NonClientLayout layout = LayoutNonClient(top);
    const RECT whole{0, 0, layout.size.cx, layout.size.cy};
    const RECT& client = layout.client;
    // A window whose client covers it entirely has nothing to draw here, so its surface is never
    // locked.
    if (client.left == 0 && client.top == 0 && client.right == whole.right &&
        client.bottom == whole.bottom)
        return;
    // Holds an NcPart value as an int, with 0 meaning nothing is pressed, as stored by
    // SetPressedPart.
    int pressed = 0;
    WithState(top, [&](WindowState& s) { pressed = s.pressed; });
    const bool active = ForegroundWindow() == top;
    const std::uint32_t fill = active ? kActiveCaption : kInactiveCaption;
    const std::uint32_t edge = active ? kActiveEdge : kInactiveEdge;
    const std::uint32_t ink = active ? kActiveCaptionText : kInactiveCaptionText;
    // The title is read into a 512-unit buffer, then shrunk to the length the call reports, so
    // longer titles are cut to fit.
    std::u16string text(512, u'\0');
    text.resize(static_cast<std::size_t>(InternalGetWindowText(top, text.data(), 512)));

    platform::SurfaceLock surface = platform::LockWholeWindowSurface(top);
    // If the surface can't be locked, nothing is drawn.
    if (!surface) return;
    Canvas c;
    c.pixels = surface.pixels();
    c.width = surface.width();
    c.height = surface.height();
    c.pitch = surface.pitch();
    c.clip = RECT{0, 0, c.width, c.height};
    // Four bands around the client: the full-width top, the left and right sides below it, and the
    // bottom strip between the sides. No pixel is filled twice, and the client is never touched.
    FillRect(c, RECT{0, 0, whole.right, client.top}, fill);
    FillRect(c, RECT{0, client.top, client.left, whole.bottom}, fill);
    FillRect(c, RECT{client.right, client.top, whole.right, whole.bottom}, fill);
    FillRect(c, RECT{client.left, client.bottom, client.right, whole.bottom}, fill);
    FrameRect(c, whole, edge);
    // A window with a frame but no caption stops after its border.
    if (IsEmpty(layout.caption)) return;

    if (!IsEmpty(layout.close_button)) {
        // A pressed close button gets its own fill. Its glyph then uses the active text colour
        // even in an inactive window, so it shows against that fill.
        const bool down = pressed == static_cast<int>(NcPart::kClose);
        if (down) FillRect(c, layout.close_button, kClosePressed);
        PaintCloseGlyph(c, layout.close_button, down ? kActiveCaptionText : ink);
    }
    if (!IsEmpty(layout.minimize_button)) {
        const bool down = pressed == static_cast<int>(NcPart::kMinimize);
        // A pressed minimize button uses the edge colour as its highlight.
        if (down) FillRect(c, layout.minimize_button, edge);
        PaintMinimizeGlyph(c, layout.minimize_button, ink);
    }
    if (!IsEmpty(layout.menu_button)) PaintMenuGlyph(c, layout.menu_button, ink);
    auto font = FontOf(CaptionFont());
    // Draws through a copy of the canvas clipped to the title rectangle, so no glyph spills into
    // the buttons.
    Canvas title = c;
    title.clip = Intersect(c.clip, layout.title);
    const Label label =
        Fitted(*font, ParseLabel(text, false), layout.title.right - layout.title.left);
    // Centres the text by font cell height. For example, a 24-pixel title with a 16-pixel cell
    // puts the text 4 pixels down.
    const int y = layout.title.top + (layout.title.bottom - layout.title.top - font->cell()) / 2;
    DrawTextLine(title, *font, layout.title.left, y, label, ink);
}

// Only flags the frame; the actual drawing waits for the owner's next paint pass. A call from
// another thread also posts a wake message so that the owner's loop notices the flag.
void InvalidateNonClient(HWND top) {
    if (!IsWindow(top) || IsChildWindow(top)) return;
    WithState(top, [](WindowState& s) { s.frame = true; });
    if (GetWindowThreadProcessId(top, nullptr) != GetCurrentThreadId())
        PostMessageW(top, kLayerMessage, static_cast<WPARAM>(LayerOp::kWake), 0);
}

// Stores kNowhere as 0, the same as nothing pressed. The frame is repainted only when the value
// actually changes, so repeated reports of the same part cause no redraw.
void SetPressedPart(HWND top, NcPart part) {
    if (!IsWindow(top)) return;
    const int value = part == NcPart::kNowhere ? 0 : static_cast<int>(part);
    bool changed = false;
    WithState(top, [&](WindowState& s) {
        changed = s.pressed != value;
        s.pressed = value;
    });
    if (changed) InvalidateNonClient(top);
}

}  // namespace platform::ui::detail
