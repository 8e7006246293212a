// GDI for windows: device contexts on a window's RGB32 surface (GetDC, BeginPaint), solid
// brushes, pens, fonts (Carlito and DejaVu faces through FreeType), rectangles and text, and the
// invalidation that decides what gets painted. A device context draws into the window's part of its
// top-level window's surface, clipped to the window (and to the area being painted, for
// BeginPaint). Handles come from tables of their own and are never reused; a stale handle is
// refused.
#pragma once

#include "win32/window.h"

using COLORREF = DWORD;  // 0x00BBGGRR
#define RGB(r, g, b)                                                                              \
    static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                          (static_cast<DWORD>(static_cast<BYTE>(b)) << 16))
#define GetRValue(c) static_cast<BYTE>((c)&0xFF)
#define GetGValue(c) static_cast<BYTE>(((c) >> 8) & 0xFF)
#define GetBValue(c) static_cast<BYTE>(((c) >> 16) & 0xFF)
#define CLR_INVALID 0xFFFFFFFFu

using HGDIOBJ = void*;  // any GDI object: brushes, pens and fonts convert to it
struct HPEN__;
using HPEN = HPEN__*;
struct HFONT__;
using HFONT = HFONT__*;

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// Background modes.
#define TRANSPARENT 1
#define OPAQUE 2

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

#define PS_SOLID 0
#define PS_NULL 5

#ifndef FW_NORMAL
#define FW_NORMAL 400u
#define FW_BOLD 700u
#endif

// RedrawWindow flags.
#define RDW_INVALIDATE 0x0001u
#define RDW_INTERNALPAINT 0x0002u
#define RDW_ERASE 0x0004u
#define RDW_VALIDATE 0x0008u
#define RDW_ALLCHILDREN 0x0080u
#define RDW_UPDATENOW 0x0100u
#define RDW_ERASENOW 0x0200u
#define RDW_FRAME 0x0400u

// Device contexts. GetDC's context covers the whole client area and starts with the stock black
// pen, white brush and system font, black text on an opaque white background.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// Takes the window's area to paint (validating it), sends WM_ERASEBKGND first when the area was
// invalidated with erase, and answers a context clipped to the area.
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HWND WindowFromDC(HDC dc);

// Objects.
HBRUSH CreateSolidBrush(COLORREF color);
// Height as in GDI: negative the em, positive the cell, 0 a 16-pixel cell; an em-sized font's
// cell is its GDI height (the Windows ascent and descent, each rounded). The dialog faces ("MS
// Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Microsoft Sans Serif", "Tahoma") map to Carlito
// (from ZKV_FONT_DIR when it is there, else Carlito's own folder), every other face, and those
// too when Carlito is missing, to DejaVu Sans (DejaVu Sans Mono for fixed pitch); bold from
// weight 600.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision,
                  DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCWSTR face_name);
HGDIOBJ GetStockObject(int object);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);  // the previous object of that kind
BOOL DeleteObject(HGDIOBJ object);             // stock objects stay

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);

// Fills the inside with the brush and outlines it with the pen (one pixel), as GDI does.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Text at (x, y) as the top left of its cell, in the context's font and text colour, over the
// background colour when the mode is OPAQUE.
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL GetTextExtentPointW(HDC dc, LPCWSTR text, int count, SIZE* size);

// Invalidation: the area to paint grows; a window's invalid area also takes in the children it
// covers. Painting happens when the window's thread runs the dialog layer's message loop, at
// UpdateWindow, or at RDW_UPDATENOW.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
BOOL UpdateWindow(HWND window);
namespace platform::ui {
// Paints what is pending in every window of the calling thread (frames and title bars, then
// WM_PAINT), as a message loop does before it waits.
void PaintThreadWindows();
}  // namespace platform::ui
BOOL RedrawWindow(HWND window, const RECT* rect, void* region, UINT flags);
BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase);

#define TextOut TextOutW
#define CreateFont CreateFontW
