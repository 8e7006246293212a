// The D3DX font: D3DXCreateFontW makes an ID3DXFont on a device that draws real glyphs
// (FreeType, DejaVu faces) into the device's back buffer, and hands out a device context on
// which GetTextExtentPoint32W measures text as DrawTextW lays it out.
// Faces: every face name maps to DejaVu Sans (DejaVu Sans Mono for fixed-pitch or FF_MODERN
// requests), bold from weight 600, oblique when italic; ZKV_FONT_DIR points to another folder
// holding those files. A positive height is the cell height (ascent + descent) in pixels, a
// negative one the em height; the width is ignored. Glyphs are antialiased and blended with the
// colour's alpha.
#pragma once

#include "d3d9/d3d9.h"

#define MAKE_DDHRESULT(code) static_cast<HRESULT>(0x88760000u | (code))
#define D3DXERR_INVALIDDATA MAKE_DDHRESULT(2905u)

// GDI font request values.
#define FW_NORMAL 400u
#define FW_BOLD 700u
#define ANSI_CHARSET 0u
#define DEFAULT_CHARSET 1u
#define OUT_DEFAULT_PRECIS 0u
#define DEFAULT_QUALITY 0u
#define ANTIALIASED_QUALITY 4u
#define DEFAULT_PITCH 0u
#define FIXED_PITCH 1u
#define VARIABLE_PITCH 2u
#define FF_DONTCARE 0x00u
#define FF_ROMAN 0x10u
#define FF_SWISS 0x20u
#define FF_MODERN 0x30u

// DrawTextW formats (DT_LEFT and DT_TOP are 0).
#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_BOTTOM 0x00000008u
#define DT_SINGLELINE 0x00000020u
#define DT_NOCLIP 0x00000100u
#define DT_CALCRECT 0x00000400u

using LPSIZE = SIZE*;

inline constexpr IID IID_ID3DXFont = {
    0x6cfaf22b, 0x56e0, 0x4cec, {0xa0, 0xe7, 0x0e, 0x74, 0x8f, 0xca, 0x28, 0xc9}};

// Sprites batch text on the platform this stands in for; here text is drawn directly and a
// sprite argument is ignored.
struct ID3DXSprite;
using LPD3DXSPRITE = ID3DXSprite*;

struct ID3DXFont : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) = 0;
    // The font's device context, valid while the font lives; GetTextExtentPoint32W on it
    // measures with this font.
    virtual HDC STDMETHODCALLTYPE GetDC() = 0;
    // Draws count characters (-1: up to the terminating zero) in rect, clipped to it unless
    // DT_NOCLIP; lines break at '\n' unless DT_SINGLELINE. DT_CALCRECT only measures, widening
    // rect to the text. Answers the height of the text, 0 on failure.
    virtual INT STDMETHODCALLTYPE DrawTextW(LPD3DXSPRITE sprite, LPCWSTR text, INT count,
                                            LPRECT rect, DWORD format, D3DCOLOR color) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnLostDevice() = 0;
    virtual HRESULT STDMETHODCALLTYPE OnResetDevice() = 0;
};
using LPD3DXFONT = ID3DXFont*;

HRESULT WINAPI D3DXCreateFontW(IDirect3DDevice9* device, INT height, UINT width, UINT weight,
                               UINT mip_levels, BOOL italic, DWORD charset, DWORD output_precision,
                               DWORD quality, DWORD pitch_and_family, LPCWSTR face_name,
                               ID3DXFont** font);

// The width of the first `count` characters and the cell height, on a font's device context
// (the only device contexts that exist so far).
BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
