// The static and edit classes. Static text wraps at spaces unless SS_LEFTNOWORDWRAP; SS_ICON
// statics draw the stock message-box icons. Edit controls show their text in a box (white, or
// the dialog colour when read-only or disabled) and take no typing.
#include "control_state.h"
#include "ui_internal.h"

namespace platform::ui::detail {

namespace {

// Per-control state fetched through ControlState. It holds only the handle set by STM_SETICON.
struct StaticState {
    HICON icon = nullptr;
};

// Reads into a 1024-unit buffer, so longer texts come back cut.
std::u16string TextOf(HWND window) {
    WCHAR text[1024];
    InternalGetWindowText(window, text, 1024);
    return text;
}

HICON StockIcon(LPCWSTR id) {
    return LoadIconW(nullptr, id);
}

// Draws one of four built-in symbols in a 32x32 box at the canvas origin, chosen by comparing
// handles with the stock icons. Any other icon, or none, leaves only the background fill.
void PaintIcon(const Canvas& c, HICON icon) {
    // Centres a single character on (16, 16) in the system font.
    auto symbol = [&](const char16_t* text, std::uint32_t color) {
        auto font = FontOf(reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
        const Label label = ParseLabel(text, false);
        const int width = TextWidth(*font, label.text);
        DrawTextLine(c, *font, 16 - width / 2, 16 - font->cell() / 2, label, color);
    };
    if (icon == StockIcon(IDI_HAND)) {
        FillDisc(c, 0, 0, 32, 0xE81123);
        Stroke(c, 10, 10, 22, 22, 3, kWindow);
        Stroke(c, 22, 10, 10, 22, 3, kWindow);
    } else if (icon == StockIcon(IDI_QUESTION)) {
        FillDisc(c, 0, 0, 32, 0x0063B1);
        symbol(u"?", kWindow);
    } else if (icon == StockIcon(IDI_EXCLAMATION)) {
        // The apex is at the top centre and the base lies along row 30.
        FillTriangle(c, POINT{16, 1}, POINT{31, 30}, POINT{1, 30}, 0xFFB900);
        symbol(u"!", kText);
    } else if (icon == StockIcon(IDI_ASTERISK)) {
        FillDisc(c, 0, 0, 32, 0x0063B1);
        symbol(u"i", kWindow);
    }
}

enum class Align { kLeft, kCenter, kRight };

// Lines from `y` down, each placed in a width of `width` with `margin` pixels kept at its sides.
void DrawLines(const Canvas& c, FontObject& font, const std::vector<Label>& lines, int y, int width,
               int margin, Align align, std::uint32_t ink) {
    // Measures and places each line: at margin when left-aligned, centred over width with margin
    // ignored, or ending margin short of width when right-aligned. Lines step down by cell height.
    // For example, width 100, margin 3 and a 40-pixel line aligned right start at x = 57.
    for (const Label& line : lines) {
        const int line_width = TextWidth(font, line.text);
        int x = margin;
        if (align == Align::kCenter) x = (width - line_width) / 2;
        if (align == Align::kRight) x = width - margin - line_width;
        DrawTextLine(c, font, x, y, line, ink);
        y += font.cell();
    }
}

void PaintStatic(HWND window, StaticState& state) {
    // Fills the whole client with the face colour, then draws either the icon or the text;
    // PaintWith limits the drawing to the paint area.
    PaintWith(window, [&](const Canvas& c, const RECT& client) {
        const DWORD style = StyleOf(window);
        FillRect(c, client, kFace);
        if ((style & SS_TYPEMASK) == SS_ICON) {
            PaintIcon(c, state.icon);
            return;
        }
        auto font = FontOf(WindowFont(window));
        const Label label = ParseLabel(TextOf(window), !(style & SS_NOPREFIX));
        const UINT type = style & SS_TYPEMASK;
        // A control one line high shows one line (cut at its edge) rather than the first words
        // of a wrapped text.
        const bool one_line = type == SS_LEFTNOWORDWRAP || client.bottom < 2 * font->cell();
        const auto lines =
            one_line ? std::vector<Label>{label} : WrapText(*font, label, client.right);
        const Align align =
            type == SS_CENTER ? Align::kCenter : (type == SS_RIGHT ? Align::kRight : Align::kLeft);
        DrawLines(c, *font, lines, 0, client.right, 0, align,
                  style & WS_DISABLED ? kGrayText : kText);
    });
}

// Shared by painting and WM_ERASEBKGND, so the erased and painted backgrounds always match.
std::uint32_t EditBackground(HWND window) {
    const DWORD style = StyleOf(window);
    return style & (ES_READONLY | WS_DISABLED) ? kFace : kWindow;
}

void PaintEdit(HWND window) {
    PaintWith(window, [&](const Canvas& c, const RECT& client) {
        const DWORD style = StyleOf(window);
        FillRect(c, client, EditBackground(window));  // WS_BORDER is the window's frame
        auto font = FontOf(WindowFont(window));
        const Label label = ParseLabel(TextOf(window), false);
        const bool multiline = (style & ES_MULTILINE) != 0;
        const auto lines =
            multiline ? WrapText(*font, label, client.right - 6) : std::vector<Label>{label};
        Canvas inside = c;
        inside.clip = Intersect(c.clip, Inflate(client, -1, -1));
        // The low two style bits hold the alignment.
        const Align align = (style & 3u) == ES_CENTER
                                ? Align::kCenter
                                : ((style & 3u) == ES_RIGHT ? Align::kRight : Align::kLeft);
        // Multiline text starts 2 pixels down; a single line is centred vertically by cell height.
        DrawLines(inside, *font, lines, multiline ? 2 : (client.bottom - font->cell()) / 2,
                  client.right, 3, align, style & WS_DISABLED ? kGrayText : kText);
    });
}

}  // namespace

LRESULT StaticProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages are handled only when ControlState returns state for this one; all others fall
    // through to LayerDefault.
    StaticState* state = ControlState<StaticState>(window, message);
    if (state) {
        switch (message) {
            case WM_PAINT:
                PaintStatic(window, *state);
                return 0;
            case WM_GETDLGCODE:
                return DLGC_STATIC;
            case kLayerMessage:
                // Answers a kTextArea query by writing the text rectangle to the RECT at lparam
                // and returning 1. An icon static reports an empty rectangle, and a null lparam
                // falls through to the default.
                if (static_cast<LayerOp>(wparam) == LayerOp::kTextArea && lparam) {
                    // The text fills the control; an icon has no label.
                    RECT client{};
                    if ((StyleOf(window) & SS_TYPEMASK) != SS_ICON) GetClientRect(window, &client);
                    *reinterpret_cast<RECT*>(lparam) = client;
                    return 1;
                }
                break;
            // Keeps only the new handle, repaints with erase, and returns the previous handle.
            case STM_SETICON: {
                const HICON previous = state->icon;
                state->icon = reinterpret_cast<HICON>(wparam);
                InvalidateRect(window, nullptr, TRUE);
                return reinterpret_cast<LRESULT>(previous);
            }
            default:
                break;
        }
    }
    return LayerDefault(window, message, wparam, lparam);
}

LRESULT EditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_PAINT:
            PaintEdit(window);
            return 0;
        case WM_ERASEBKGND:
            EraseWith(reinterpret_cast<HDC>(wparam), EditBackground(window));
            return 1;
        // A click only takes focus; there is no caret or selection to place.
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            SetFocus(window);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            return 0;  // an edit control shows no focus of its own here (no caret)
        case EM_SETREADONLY: {
            DWORD style = StyleOf(window);
            // A nonzero wparam sets read-only and zero clears it. The erasing repaint then picks
            // up the new background from EditBackground.
            style = wparam ? (style | ES_READONLY) : (style & ~ES_READONLY);
            SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(style));
            InvalidateRect(window, nullptr, TRUE);
            return TRUE;
        }
        default:
            break;
    }
    return LayerDefault(window, message, wparam, lparam);
}

}  // namespace platform::ui::detail
