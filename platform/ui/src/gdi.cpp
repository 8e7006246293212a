// GDI objects and device contexts: brushes, pens and fonts in a handle table, contexts that draw
// into a window's surface view, BeginPaint and EndPaint.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui_internal.h"
#include "win32/strings.h"

namespace platform::ui::detail {

namespace {

enum class Kind { kBrush, kPen, kFont };

// One entry of the handle table. Only brushes and pens read color and only fonts read font. DcView
// copies entries by value, so a draw call keeps its font face alive through the shared pointer
// even if the handle is deleted while it draws.
struct GdiObject {
    Kind kind = Kind::kBrush;
    COLORREF color = 0;
    // Draw calls skip a brush or pen with this set. ViewOf also sets it on the defaults it uses
    // when a selected handle no longer resolves.
    bool null = false;  // NULL_BRUSH, NULL_PEN
    std::shared_ptr<FontObject> font;
};

constexpr const char* kDialogFontDir = "/usr/share/fonts/truetype/crosextra";
// Stock handles start at kStockBase and created objects at kObjectBase. DeleteObject treats any
// value from kStockBase up to kObjectBase as stock and never erases it.
constexpr std::uintptr_t kStockBase = 0x00F00000;
constexpr std::uintptr_t kObjectBase = 0x00F10000;
constexpr std::uintptr_t kDcBase = 0x00E00000;

// A context holds handles rather than objects, and ViewOf resolves them again on each draw call.
// Deleting a selected object therefore makes later drawing use a null brush or pen, or the system
// font.
struct Dc {
    HWND window = nullptr;
    // LockCanvas is bounded by this rectangle: the whole client area for GetDC, the pending update
    // rectangle for BeginPaint.
    RECT clip{0, 0, 0, 0};  // client coordinates
    COLORREF text = 0;
    COLORREF background = 0xFFFFFF;
    int mode = OPAQUE;
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ font = nullptr;
};

// One mutex guards both maps, both counters and the face cache; every function whose name ends in
// Locked expects it to be held.
struct Tables {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, GdiObject> objects;
    // Both counters only grow in steps of 4, so a handle value is never handed out twice, even
    // after its entry is erased.
    std::uintptr_t next_object = kObjectBase;
    std::unordered_map<std::uintptr_t, Dc> dcs;
    std::uintptr_t next_dc = kDcBase;
    // Faces by file and height, shared by every font that asks for them.
    std::map<std::pair<std::string, int>, std::shared_ptr<FontFace>> faces;
};

// Allocated once and never destroyed, so the tables stay usable during static destruction at
// process exit.
Tables& GdiTables() {
    static auto* tables = new Tables;
    return *tables;
}

// Stock index 4, for example, maps to kStockBase + 16.
HGDIOBJ StockHandle(int index) {
    return reinterpret_cast<HGDIOBJ>(kStockBase + static_cast<std::uintptr_t>(index) * 4);
}

// Lock held.
std::shared_ptr<FontFace> FaceLocked(const std::string& file, int height) {
    // operator[] inserts an empty pointer on the first lookup. Each file and height pair is
    // therefore opened once, and later fonts share the face.
    auto& face = GdiTables().faces[{file, height}];
    if (!face) {
        face = std::make_shared<FontFace>();
        // A missing file leaves a face that draws nothing.
        face->Open(file, height, /*gdi_metrics=*/true);
    }
    return face;
}

// Probes by opening the file for reading, so a path that exists but cannot be read counts as
// absent.
bool Readable(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// Compares per UTF-16 code unit after towlower, so "ms shell dlg" matches "MS Shell Dlg"; lengths
// must be equal first.
bool SameFace(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return std::towlower(x) == std::towlower(y); });
}

// The faces dialog templates name. They are drawn with Carlito, whose widths and height give
// the base units (6 x 13 pixels at 8 points) and the text widths the templates were laid out
// with; DejaVu Sans, wider, cuts their labels.
bool IsDialogFace(std::u16string_view face) {
    // Only whole names match, ignoring case; a face with any extra character falls through to
    // FontFile.
    for (std::u16string_view name :
         {u"MS Shell Dlg", u"MS Shell Dlg 2", u"MS Sans Serif", u"Microsoft Sans Serif", u"Tahoma"})
        if (SameFace(face, name)) return true;
    return false;
}

// The dialog face's file for the style: in ZKV_FONT_DIR when it is there, else in Carlito's own
// folder; empty when neither has it.
std::string DialogFaceFile(bool bold, bool italic) {
    // Bold and italic together are tested first, so each combination picks exactly one of the four
    // style suffixes.
    const char* style = bold && italic ? "BoldItalic"
                        : bold         ? "Bold"
                        : italic       ? "Italic"
                                       : "Regular";
    const std::string name = std::string("Carlito-") + style + ".ttf";
    std::vector<std::string> folders;
    // An unset or empty ZKV_FONT_DIR is skipped rather than treated as the current folder; when it
    // is set, it is searched before the fixed folder.
    if (const char* dir = std::getenv("ZKV_FONT_DIR"); dir && *dir) folders.emplace_back(dir);
    folders.emplace_back(kDialogFontDir);
    for (const std::string& folder : folders)
        if (Readable(folder + "/" + name)) return folder + "/" + name;
    return {};
}

// Fixed-pitch requests never take the dialog face. A dialog face whose file is found in neither
// folder falls back to FontFile for the same style. The height is passed through unchanged,
// including negative values such as -11.
std::shared_ptr<FontObject> MakeFontLocked(int height, bool bold, bool italic, bool underline,
                                           bool fixed, std::u16string_view face = {}) {
    std::string file;
    if (!fixed && IsDialogFace(face)) file = DialogFaceFile(bold, italic);
    if (file.empty()) file = FontFile(bold, italic, fixed);
    return std::make_shared<FontObject>(FaceLocked(file, height), underline);
}

// Lock held; creates the stock objects on first use.
void EnsureStockLocked() {
    // A non-empty table means the stock objects exist. Every other insert runs after this check,
    // and DeleteObject never erases a handle below kObjectBase.
    if (!GdiTables().objects.empty()) return;
    auto put = [](int index, GdiObject object) {
        GdiTables().objects[reinterpret_cast<std::uintptr_t>(StockHandle(index))] =
            std::move(object);
    };
    put(WHITE_BRUSH, {Kind::kBrush, RGB(255, 255, 255), false, nullptr});
    put(LTGRAY_BRUSH, {Kind::kBrush, RGB(192, 192, 192), false, nullptr});
    put(GRAY_BRUSH, {Kind::kBrush, RGB(128, 128, 128), false, nullptr});
    put(DKGRAY_BRUSH, {Kind::kBrush, RGB(64, 64, 64), false, nullptr});
    put(BLACK_BRUSH, {Kind::kBrush, RGB(0, 0, 0), false, nullptr});
    put(NULL_BRUSH, {Kind::kBrush, 0, true, nullptr});
    put(WHITE_PEN, {Kind::kPen, RGB(255, 255, 255), false, nullptr});
    put(BLACK_PEN, {Kind::kPen, RGB(0, 0, 0), false, nullptr});
    put(NULL_PEN, {Kind::kPen, 0, true, nullptr});
    // The system font: a bold 16-pixel cell; the GUI font: the dialogs' face at 8 points.
    put(SYSTEM_FONT, {Kind::kFont, 0, false, MakeFontLocked(16, true, false, false, false)});
    put(DEFAULT_GUI_FONT,
        {Kind::kFont, 0, false, MakeFontLocked(-11, false, false, false, false, u"MS Shell Dlg")});
}

// The returned pointer points into the map, so it is valid only while the lock is held and the map
// is unchanged.
GdiObject* FindObjectLocked(HGDIOBJ handle) {
    EnsureStockLocked();
    auto it = GdiTables().objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == GdiTables().objects.end() ? nullptr : &it->second;
}

// Takes the lock itself, and std::mutex does not allow re-locking. Callers such as CreateFontW
// must therefore release the lock before calling it.
HGDIOBJ InsertObject(GdiObject object) {
    std::lock_guard lock(GdiTables().lock);
    EnsureStockLocked();
    const std::uintptr_t value = GdiTables().next_object;
    GdiTables().next_object += 4;
    GdiTables().objects[value] = std::move(object);
    return reinterpret_cast<HGDIOBJ>(value);
}

// Contexts need no stock check here: NewDc only stores stock handles, which are resolved when
// drawing.
HDC InsertDc(Dc dc) {
    std::lock_guard lock(GdiTables().lock);
    const std::uintptr_t value = GdiTables().next_dc;
    GdiTables().next_dc += 4;
    GdiTables().dcs[value] = dc;
    return reinterpret_cast<HDC>(value);
}

// A copy of a context's state with its objects resolved; false for an unknown context.
struct DcView {
    Dc dc;
    GdiObject brush;
    GdiObject pen;
    std::shared_ptr<FontObject> font;
};

// Copies everything under the lock so drawing can run afterwards without it. A missing brush or
// pen becomes a null one that draws nothing. A missing handle, or one that is not a font (its font
// pointer is empty), falls back to the system font.
bool ViewOf(HDC handle, DcView* view) {
    std::lock_guard lock(GdiTables().lock);
    auto it = GdiTables().dcs.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == GdiTables().dcs.end()) return false;
    view->dc = it->second;
    GdiObject* brush = FindObjectLocked(view->dc.brush);
    GdiObject* pen = FindObjectLocked(view->dc.pen);
    GdiObject* font = FindObjectLocked(view->dc.font);
    view->brush = brush ? *brush : GdiObject{Kind::kBrush, 0, true, nullptr};
    view->pen = pen ? *pen : GdiObject{Kind::kPen, 0, true, nullptr};
    view->font = font && font->font ? font->font : FindObjectLocked(StockHandle(SYSTEM_FONT))->font;
    return true;
}

// Runs fn on the live context under the lock. An unknown handle yields a value-initialized result:
// color 0, a null window or an all-zero RECT.
template <typename F>
auto WithDc(HDC handle, F fn) -> decltype(fn(std::declval<Dc&>())) {
    std::lock_guard lock(GdiTables().lock);
    auto it = GdiTables().dcs.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == GdiTables().dcs.end()) return decltype(fn(std::declval<Dc&>())){};
    return fn(it->second);
}

// Apart from the three stock selections, the Dc defaults apply: black text on a white background
// in OPAQUE mode.
HDC NewDc(HWND window, const RECT& clip) {
    Dc dc;
    dc.window = window;
    dc.clip = clip;
    dc.brush = StockHandle(WHITE_BRUSH);
    dc.pen = StockHandle(BLACK_PEN);
    dc.font = StockHandle(SYSTEM_FONT);
    return InsertDc(dc);
}

}  // namespace

// Unknown handles and handles of another kind resolve to the system font, so the result always
// points to a face made by MakeFontLocked.
std::shared_ptr<FontObject> FontOf(HFONT font) {
    std::lock_guard lock(GdiTables().lock);
    GdiObject* object = FindObjectLocked(reinterpret_cast<HGDIOBJ>(font));
    if (!object || object->kind != Kind::kFont) object = FindObjectLocked(StockHandle(SYSTEM_FONT));
    return object->font;
}

HFONT TemplateFont(const DialogTemplate& dialog) {
    // Points at 96 pixels per inch, as the em height.
    const int points = dialog.point_size > 0 ? std::min(dialog.point_size, 200) : 8;
    const int em = (points * 96 + 36) / 72;
    static std::mutex lock;
    // One font per face and size, for the life of the process.
    static std::map<std::pair<std::u16string, int>, HFONT> fonts;
    std::lock_guard guard(lock);
    HFONT& font = fonts[{dialog.font_name, em}];
    if (!font)
        font = CreateFontW(-em, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, 0, 0, 0, 0, 0,
                           dialog.font_name.c_str());
    return font;
}

RECT DcClip(HDC dc) {
    return WithDc(dc, [](Dc& d) { return d.clip; });
}

// Fills the context's whole clip rather than a given rectangle. An unknown context yields a null
// window and an empty clip, and nothing is drawn when LockCanvas fails.
void EraseWith(HDC dc, std::uint32_t color) {
    const HWND window = WindowFromDC(dc);
    const RECT clip = DcClip(dc);
    auto lock = LockCanvas(window, clip);
    if (lock.lock) FillRect(lock.canvas, clip, color);
}

}  // namespace platform::ui::detail

using namespace platform::ui::detail;

HDC GetDC(HWND window) {
    if (!IsWindow(window)) return nullptr;
    RECT client{};
    GetClientRect(window, &client);
    return NewDc(window, client);
}

// The window argument is ignored. A second release of the same handle returns 0, and objects
// selected into the context are not deleted.
int ReleaseDC(HWND, HDC dc) {
    std::lock_guard lock(GdiTables().lock);
    return GdiTables().dcs.erase(reinterpret_cast<std::uintptr_t>(dc)) ? 1 : 0;
}

HWND WindowFromDC(HDC dc) {
    return WithDc(dc, [](Dc& d) { return d.window; });
}

// The update rectangle and the erase flag are read and cleared in one WithState call, so an
// invalidation arriving later starts a fresh region. fErase starts TRUE. Only a pending erase with
// a non-empty update sends WM_ERASEBKGND, and a nonzero reply turns fErase to FALSE.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
    if (!paint || !IsWindow(window)) return nullptr;
    *paint = PAINTSTRUCT{};
    RECT update{};
    bool erase = false;
    WithState(window, [&](WindowState& s) {
        update = s.update;
        erase = s.erase;
        s.update = RECT{0, 0, 0, 0};
        s.erase = false;
    });
    paint->hdc = NewDc(window, update);
    paint->rcPaint = update;
    paint->fErase = TRUE;
    if (erase && !IsEmpty(update))
        paint->fErase = SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0)
                            ? FALSE
                            : TRUE;
    return paint->hdc;
}

// Returns TRUE even when the paint's context is already unknown.
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    if (!paint) return FALSE;
    ReleaseDC(window, paint->hdc);
    return TRUE;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    // The mask keeps the low 24 bits, so any flag bits in the high byte are dropped from the
    // stored color.
    return reinterpret_cast<HBRUSH>(InsertObject({Kind::kBrush, color & 0xFFFFFF, false, nullptr}));
}

HFONT CreateFontW(int height, int, int, int, int weight, DWORD italic, DWORD underline, DWORD,
                  DWORD, DWORD, DWORD, DWORD, DWORD pitch_and_family, LPCWSTR face_name) {
    // Fixed when the low two bits equal 1 or the family nibble equals 0x30; fixed faces skip the
    // dialog face check.
    const bool fixed = (pitch_and_family & 0x3u) == 1 || (pitch_and_family & 0xF0u) == 0x30u;
    std::u16string face;
    // A null or empty name gives an empty face; copying stops at 64 code units.
    for (const WCHAR* p = face_name; p && *p && face.size() < 64; ++p) face.push_back(*p);
    std::shared_ptr<FontObject> font;
    {
        std::lock_guard lock(GdiTables().lock);
        // The height is clamped to ±1024, a weight of 600 or more counts as bold, and the width,
        // escapement, charset and quality arguments are ignored.
        font = MakeFontLocked(std::clamp(height, -1024, 1024), weight >= 600, italic != 0,
                              underline != 0, fixed, face);
    }
    return reinterpret_cast<HFONT>(InsertObject({Kind::kFont, 0, false, std::move(font)}));
}

HGDIOBJ GetStockObject(int object) {
    std::lock_guard lock(GdiTables().lock);
    // Indices with no stock entry return nullptr; the lookup also creates the stock objects on
    // first use.
    return FindObjectLocked(StockHandle(object)) ? StockHandle(object) : nullptr;
}

// The new object's kind picks the slot, and the previous handle of that kind is returned. With an
// unknown context or object, nothing changes and nullptr is returned.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    std::lock_guard lock(GdiTables().lock);
    auto it = GdiTables().dcs.find(reinterpret_cast<std::uintptr_t>(dc));
    GdiObject* found = FindObjectLocked(object);
    if (it == GdiTables().dcs.end() || !found) return nullptr;
    HGDIOBJ* slot = found->kind == Kind::kBrush ? &it->second.brush
                    : found->kind == Kind::kPen ? &it->second.pen
                                                : &it->second.font;
    return std::exchange(*slot, object);
}

BOOL DeleteObject(HGDIOBJ object) {
    const auto value = reinterpret_cast<std::uintptr_t>(object);
    // Context handles and other values below kStockBase give FALSE; stock handles give TRUE but
    // stay in the table.
    if (value < kObjectBase) return value >= kStockBase ? TRUE : FALSE;  // stock objects stay
    std::lock_guard lock(GdiTables().lock);
    return GdiTables().objects.erase(value) ? TRUE : FALSE;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    return WithDc(dc, [&](Dc& d) { return std::exchange(d.text, color & 0xFFFFFF); });
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    return WithDc(dc, [&](Dc& d) { return std::exchange(d.background, color & 0xFFFFFF); });
}

int SetBkMode(HDC dc, int mode) {
    // Any other mode returns 0 and leaves the context untouched.
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    return WithDc(dc, [&](Dc& d) { return std::exchange(d.mode, mode); });
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    DcView view;
    if (!ViewOf(dc, &view)) return FALSE;
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    auto lock = LockCanvas(view.dc.window, view.dc.clip);
    if (!lock.lock) return FALSE;
    const RECT box{left, top, right, bottom};
    // With a pen, the brush fills the box inset by one pixel on each side, then the pen draws the
    // outline on the box itself.
    if (view.pen.null) {
        // Without an outline the fill ends a pixel short at the right and bottom, as in GDI.
        if (!view.brush.null)
            FillRect(lock.canvas, RECT{left, top, right - 1, bottom - 1},
                     ToPixel(view.brush.color));
        return TRUE;
    }
    if (!view.brush.null) FillRect(lock.canvas, Inflate(box, -1, -1), ToPixel(view.brush.color));
    FrameRect(lock.canvas, box, ToPixel(view.pen.color));
    return TRUE;
}

// Uses the brush argument, not the selected brush; the context only supplies the window and clip.
// A null brush returns 1 with nothing drawn.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (!rect) return 0;
    DcView view;
    if (!ViewOf(dc, &view)) return 0;
    COLORREF color = 0;
    {
        std::lock_guard lock(GdiTables().lock);
        GdiObject* object = FindObjectLocked(reinterpret_cast<HGDIOBJ>(brush));
        if (!object || object->kind != Kind::kBrush) return 0;
        if (object->null) return 1;
        color = object->color;
    }
    auto lock = LockCanvas(view.dc.window, view.dc.clip);
    if (!lock.lock) return 0;
    FillRect(lock.canvas, *rect, ToPixel(color));
    return 1;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
    // A count of 0 accepts a null text and draws an empty line.
    if (count < 0 || (count > 0 && !text)) return FALSE;
    DcView view;
    if (!ViewOf(dc, &view)) return FALSE;
    auto lock = LockCanvas(view.dc.window, view.dc.clip);
    if (!lock.lock) return FALSE;
    Label label;
    label.text = platform::DecodeUtf16(text, count);
    std::optional<std::uint32_t> background;
    // In TRANSPARENT mode the background stays empty, so only the glyphs are drawn.
    if (view.dc.mode == OPAQUE) background = ToPixel(view.dc.background);
    DrawTextLine(lock.canvas, *view.font, x, y, label, ToPixel(view.dc.text), background);
    return TRUE;
}

BOOL GetTextExtentPointW(HDC dc, LPCWSTR text, int count, SIZE* size) {
    if (!size || count < 0 || (count > 0 && !text)) return FALSE;
    DcView view;
    if (!ViewOf(dc, &view)) return FALSE;
    size->cx = TextWidth(*view.font, platform::DecodeUtf16(text, count));
    // The height is the font's cell whatever the text, even for an empty string.
    size->cy = view.font->cell();
    return TRUE;
}
