// Internals of the dialog layer shared by its files: the look (colours and metrics), drawing
// into a surface view, fonts, the state the layer keeps per window, painting and the message
// loop. Window procedures and painting run on the window's thread; the state map is guarded by
// its own lock, so invalidation and the display may touch it from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/dialog_template.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "win32/font_face.h"
#include "win32/window.h"

namespace platform::ui::detail {

// ---- the look ----
// Colours as the surface stores them: 0x00RRGGBB.
constexpr std::uint32_t kFace = 0xF0F0F0;  // dialog background
constexpr std::uint32_t kText = 0x000000;
constexpr std::uint32_t kGrayText = 0x8D8D8D;
constexpr std::uint32_t kWindow = 0xFFFFFF;
constexpr std::uint32_t kEditBorder = 0x7A7A7A;
constexpr std::uint32_t kButtonFace = 0xE1E1E1;
constexpr std::uint32_t kButtonBorder = 0xADADAD;
constexpr std::uint32_t kDefaultBorder = 0x0078D7;
constexpr std::uint32_t kPushedFace = 0xCCE4F7;
constexpr std::uint32_t kPushedBorder = 0x005499;
constexpr std::uint32_t kDisabledFace = 0xCCCCCC;
constexpr std::uint32_t kDisabledBorder = 0xBFBFBF;
constexpr std::uint32_t kMark = 0x333333;  // check marks, radio dots, box outlines
constexpr std::uint32_t kGroupLine = 0xDCDCDC;
constexpr std::uint32_t kHighlight = 0x0078D7;
constexpr std::uint32_t kHighlightText = 0xFFFFFF;
constexpr std::uint32_t kWindowFrame = 0x646464;  // the frame of a child with WS_BORDER
// Top-level frames and title bars: the active window's, then the others'.
constexpr std::uint32_t kActiveCaption = 0x0063B1;
constexpr std::uint32_t kActiveCaptionText = 0xFFFFFF;
constexpr std::uint32_t kActiveEdge = 0x004A86;
constexpr std::uint32_t kInactiveCaption = 0xDADADA;
constexpr std::uint32_t kInactiveCaptionText = 0x6D6D6D;
constexpr std::uint32_t kInactiveEdge = 0xA0A0A0;
constexpr std::uint32_t kClosePressed = 0xE81123;

// 0x00BBGGRR to 0x00RRGGBB and back.
constexpr std::uint32_t ToPixel(COLORREF c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// ---- drawing ----

// A view of a window's part of its top-level surface, with the area drawing may touch.
struct Canvas {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
    RECT clip{0, 0, 0, 0};  // within 0, 0, width, height
};

RECT Intersect(const RECT& a, const RECT& b);
RECT Union(const RECT& a, const RECT& b);
bool IsEmpty(const RECT& r);
bool Contains(const RECT& r, int x, int y);
RECT Offset(RECT r, int dx, int dy);
RECT Inflate(RECT r, int dx, int dy);

void FillRect(const Canvas& c, const RECT& r, std::uint32_t color);
void FrameRect(const Canvas& c, const RECT& r, std::uint32_t color);
void DottedFrame(const Canvas& c, const RECT& r, std::uint32_t color);
void HLine(const Canvas& c, int x0, int x1, int y, std::uint32_t color);
// A disc of diameter d (antialiased) with its top left at (x, y).
void FillDisc(const Canvas& c, double x, double y, double d, std::uint32_t color);
// A thick antialiased line from (x0, y0) to (x1, y1).
void Stroke(const Canvas& c, double x0, double y0, double x1, double y1, double width,
            std::uint32_t color);

// A triangle, filled, without antialiasing.
void FillTriangle(const Canvas& c, POINT a, POINT b, POINT p, std::uint32_t color);

// Text without '&' marks: the text shown and the position of the mnemonic character (-1 none).
struct Label {
    std::u32string text;
    int mnemonic = -1;
};
Label ParseLabel(std::u16string_view text, bool prefix);

class FontObject;
// One line of text with its cell's top left at (x, y); the mnemonic character underlined.
// Answers the width drawn.
int DrawTextLine(const Canvas& c, FontObject& font, int x, int y, const Label& label,
                 std::uint32_t color, std::optional<std::uint32_t> background = std::nullopt);
int TextWidth(FontObject& font, std::u32string_view text);
// Breaks text into lines of at most `width` pixels at spaces (a word wider than that stands
// alone); '\n' always breaks.
std::vector<Label> WrapText(FontObject& font, const Label& label, int width);

// ---- fonts ----

class FontObject {
  public:
    FontObject(std::shared_ptr<FontFace> face, bool underline)
        : face_(std::move(face)), underline_(underline) {}
    FontFace& face() { return *face_; }
    int cell() const { return face_->cell(); }
    int ascent() const { return face_->ascent(); }
    bool underline() const { return underline_; }

  private:
    std::shared_ptr<FontFace> face_;
    bool underline_;
};

// The font of a handle (stock fonts included), or the system font for an unknown handle.
std::shared_ptr<FontObject> FontOf(HFONT font);
// The font a template asks for: its point size at 96 pixels per inch.
HFONT TemplateFont(const DialogTemplate& dialog);

// ---- per-window state ----

struct DialogInfo {
    SIZE base_units{4, 8};
    HFONT font = nullptr;
    // EndDialog may come from any thread; the dialog's loop reads them.
    std::atomic<bool> ended{false};
    std::atomic<INT_PTR> result{0};
    std::atomic<bool> modal{false};
    bool keyboard_cues = false;  // focus rectangles show once the keyboard was used
};

// Runs `fn` with the state of `window` under the state lock (creating the state when missing).
void WithState(HWND window, const std::function<void(struct WindowState&)>& fn);

struct WindowState {
    RECT update{0, 0, 0, 0};  // client coordinates; empty when nothing to paint
    bool erase = false;
    bool frame = false;                  // the non-client area is to be drawn again
    HFONT font = nullptr;                // WM_SETFONT
    HWND focus = nullptr;                // top-level windows: the focused descendant
    std::shared_ptr<DialogInfo> dialog;  // dialog windows
    // Top-level windows: the icons WM_SETICON gave (big, small), the part of the title bar drawn
    // pushed in, the system menu while it is open, and the size the window was last painted at.
    HICON icons[2] = {nullptr, nullptr};
    int pressed = 0;
    HWND menu = nullptr;
    SIZE painted{0, 0};
};

std::shared_ptr<DialogInfo> DialogOf(HWND window);
HFONT WindowFont(HWND window);  // WM_SETFONT's font, else the system font
HWND RootOf(HWND window);
bool IsChildWindow(HWND window);
DWORD StyleOf(HWND window);
DWORD ExStyleOf(HWND window);
// A child's window rectangle (frame included) in its parent's client coordinates, and where its
// client area starts there.
RECT RectInParent(HWND child);
POINT ClientOffsetInParent(HWND child);
// Visible and enabled as a person can reach it: it and every window it sits in.
bool Reachable(HWND window);

// Forgets a destroyed window; the observer calls it.
void ForgetWindow(HWND window);

// ---- activation ----

// The top-level window of the process that has the keyboard: the one last activated, while it
// is there. Keys from the display go to its focus, whichever window they came in on.
HWND ForegroundWindow();
// Makes a top-level window the active one of its thread and the process's foreground window;
// its title bar and its focused control are drawn again, and the display gives it the keyboard.
// Owner thread only.
void Activate(HWND top);
// A dialog that becomes active while no control of its own that a person could reach has the
// focus (it was closed with the focus elsewhere, or the focused control went) gives it to its
// first tab stop, or else its default button.
void FocusActivatedDialog(HWND top);
// `leaving` is being hidden or destroyed: when it was the foreground window, its owner (or else
// the window active before it) takes over, if it is visible and enabled.
void ActivateNext(HWND leaving);
// The window a click on `top` activates: `top` when it is enabled, else the enabled window it
// owns that was active last (a disabled owner hands the click to its modal dialog); or null.
HWND ActivationTarget(HWND top);

// The screen: the display's when one is open, else 1280 x 1024.
SIZE ScreenSize();
void SetScreenSize(SIZE size);

// ---- non-client area ----

// The parts of a top-level window a point can be on.
enum class NcPart { kNowhere, kClient, kFrame, kCaption, kSystemMenu, kClose, kMinimize };
// A top-level window's non-client layout, in window coordinates (0, 0 is its top left corner).
struct NonClientLayout {
    SIZE size{0, 0};
    RECT client{0, 0, 0, 0};
    RECT caption{0, 0, 0, 0};          // the title bar, buttons included; empty without one
    RECT menu_button{0, 0, 0, 0};      // empty without a system-menu button
    RECT close_button{0, 0, 0, 0};     // empty without a close button
    RECT minimize_button{0, 0, 0, 0};  // left of it, for WS_MINIMIZEBOX; else empty
    RECT title{0, 0, 0, 0};            // where the caption text goes
};
NonClientLayout LayoutNonClient(HWND top);
NcPart NonClientHit(HWND top, POINT at);
// Draws the frame and title bar into the window's surface. Owner thread only.
void PaintNonClient(HWND top);
// The title bar is to be drawn again (from any thread; the owner's loop draws it).
void InvalidateNonClient(HWND top);
// Draws a part of the title bar pushed in (0: none); from any thread.
void SetPressedPart(HWND top, NcPart part);

// ---- the system menu ----

// Opens the system menu of a top-level window with WS_SYSMENU under its title bar: the
// platform's Close item, then the items the application appended (GetSystemMenu, AppendMenuW).
// A choice posts WM_SYSCOMMAND with the item's id. Opened from the keyboard, its first item is
// marked. Owner thread only.
void OpenSystemMenu(HWND top, bool keyboard);
// While the system menu of `root` is open, every key goes to it: true when `msg` was taken.
bool SystemMenuKey(HWND root, const MSG& msg);
// The open system menu of a top-level window, or null.
HWND OpenMenuOf(HWND top);
// The items of a window's system menu that the application appended: id (0 for a separator)
// and text.
std::vector<std::pair<UINT, std::u16string>> AppendedSystemMenuItems(HWND window);

// The modifier keys the display saw last: bit 0 Shift, 1 Control, 2 Alt.
void SetKeyModifiers(unsigned bits);
unsigned KeyModifiers();
// The character a virtual key types (letters, digits, space), or 0.
char32_t TypedCharacter(UINT key, bool shift);

// ---- painting ----

// Paints what is pending in the top-level window of `window`, parents before children,
// children from the bottom of the z-order up. Owner thread only.
void PaintTree(HWND window);
// Paints every top-level window of the calling thread.
void PaintPendingWindows();
// Paints `window`'s tree at once, on its own thread (sent there from another thread).
void PaintNow(HWND window);
// The children of a window from the top of the z-order down (topmost ones first, then
// creation order).
std::vector<HWND> ChildrenTopDown(HWND window);

// A canvas on `window`'s surface view, clipped to `clip` (client coordinates).
struct CanvasLock {
    platform::SurfaceLock lock;
    Canvas canvas;
};
CanvasLock LockCanvas(HWND window, const RECT& clip);
// A control's WM_PAINT: BeginPaint, `draw` on a canvas clipped to the area being painted (with
// the client rectangle), EndPaint.
void PaintWith(HWND window, const std::function<void(const Canvas&, const RECT& client)>& draw);

// A private message a window's thread handles on behalf of the layer: wParam an operation.
constexpr UINT kLayerMessage = 0x7FF0;
enum class LayerOp : WPARAM {
    kPaint = 1,
    kWake = 2,
    kUserSelect = 3,
    kKey = 4,
    kActivate = 5,  // the display: a click activates the window
    kMoveTo = 6,    // the display: the title bar was dragged; lParam the new position
    kTextArea = 7,  // lParam a RECT* that a control with a label fills with the label's area
    kItemRect = 8,  // lParam an ItemQuery* that an open system menu fills
};
// kItemRect's lParam: an item's id in, its rectangle in the menu's client area out.
struct ItemQuery {
    UINT id = 0;
    RECT rect{0, 0, 0, 0};
};
// kKey's lParam: a key for `target` with the modifiers held (bit 0 Shift, 1 Control, 2 Alt),
// handled as the loop handles one from the display: the key, then the character it types.
struct KeyStroke {
    HWND target;
    UINT key;
    unsigned modifiers = 0;
};
// The dialog layer's handling of kLayerMessage; windows of every class pass it here.
bool HandleLayerMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// ---- classes and the loop ----

// The next window the calling thread creates gets `hook` called at its WM_NCCREATE.
void SetCreationHook(std::function<void(HWND)> hook);
// The area a context may draw into (client coordinates); empty for an unknown context.
RECT DcClip(HDC dc);
// Fills a context's area with a colour (WM_ERASEBKGND).
void EraseWith(HDC dc, std::uint32_t color);

// Registers the layer's window classes once.
void EnsureClasses();
inline constexpr char16_t kDialogClass[] = u"#32770";
inline constexpr char16_t kComboListClass[] = u"ZkvComboList";
inline constexpr char16_t kMenuClass[] = u"ZkvSystemMenu";

// The layer's default handling of messages every class shares (focus, font, layer messages);
// true when handled.
bool CommonMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
// What a class's procedure answers for a message it does not handle itself: the shared handling
// above, else the platform's default.
LRESULT LayerDefault(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Runs the message loop of the calling thread until `done` answers true (checked after every
// message) or WM_QUIT comes (then it is posted again and the loop ends). Dialog keys go to the
// dialog they belong to; pending painting happens whenever the queue runs dry.
void RunMessageLoop(const std::function<bool()>& done);

// A modal dialog's owner is disabled before the dialog is created (so it is while the dialog
// initialises); true when this call disabled it.
bool DisableOwner(HWND owner);
// Shows a created dialog and runs the loop until EndDialog; then enables the owner again when
// `enable_owner`, and hides the dialog without destroying it. The EndDialog result, or -1.
INT_PTR RunModal(HWND dialog, HWND owner, bool enable_owner);

// Sends the notification of a control to its parent: WM_COMMAND (id, code).
void Notify(HWND control, int code);

// Dropped combo lists: the list a combo box shows, closing the one of a window's dialog.
void CloseDroppedList(HWND combo, bool accept);

}  // namespace platform::ui::detail
