// The D3DX font over the platform's font faces: glyphs rendered once per character and cached,
// laid out on a baseline at the cell's ascent, blended into the device's back buffer. Each font
// has its own face and lock, so fonts may be used from any thread. Device contexts handed out by
// GetDC are entries of a table of their own, never reused.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com_object.h"
#include "d3d9/d3dx9.h"
#include "device.h"
#include "win32/font_face.h"
#include "win32/kernel.h"

namespace platform::d3d9detail {

namespace {

using platform::DecodeUtf16;
using platform::FontFace;
using platform::Glyph;

// Maps each HDC handed out by GetDC to its font's face. Handles count up from `next` in steps of
// 4, so no two fonts ever share one. The weak pointers keep no face alive, so a handle whose entry
// is gone or whose face is freed finds nothing.
struct DcTable {
    std::mutex mutex;
    std::map<std::uintptr_t, std::weak_ptr<FontFace>> faces;
    std::uintptr_t next = 0x00D00000;
};

// Allocated once and never destroyed, so a font released during static destruction still finds the
// table.
DcTable& Dcs() {
    static auto* table = new DcTable;
    return *table;
}

// Carriage returns are dropped. A line feed starts a new line, or becomes a space when
// `single_line` is set. The result always has at least one line, even for empty text: "a\r\nb"
// gives {"a", "b"}, or {"a b"} on one line.
std::vector<std::u32string> SplitLines(const std::u32string& text, bool single_line) {
    std::vector<std::u32string> lines(1);
    for (char32_t code : text) {
        if (code == U'\r') continue;
        if (code == U'\n' && !single_line) {
            lines.emplace_back();
            continue;
        }
        lines.back().push_back(code == U'\n' ? U' ' : code);
    }
    return lines;
}

class Font final : public ComObject<ID3DXFont> {
  public:
    // Holds a reference on the device for the font's life, and registers a fresh DC handle for the
    // face under the table's lock.
    Font(IDirect3DDevice9* device, std::shared_ptr<FontFace> face)
        : device_(device), face_(std::move(face)) {
        device_->AddRef();
        std::lock_guard lock(Dcs().mutex);
        dc_ = reinterpret_cast<HDC>(Dcs().next);
        Dcs().next += 4;
        Dcs().faces[reinterpret_cast<std::uintptr_t>(dc_)] = face_;
    }
    // The handle leaves the table before the device is released; from then on
    // GetTextExtentPoint32W on it fails with ERROR_INVALID_HANDLE.
    ~Font() override {
        {
            std::lock_guard lock(Dcs().mutex);
            Dcs().faces.erase(reinterpret_cast<std::uintptr_t>(dc_));
        }
        device_->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, object, {&IID_ID3DXFont});
    }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        device_->AddRef();
        *device = device_;
        return D3D_OK;
    }
    HDC STDMETHODCALLTYPE GetDC() override {
        if (FAILED(Enter(d3d9test::Call::kFontGetDC))) return nullptr;
        return dc_;
    }
    HRESULT STDMETHODCALLTYPE OnLostDevice() override { return D3D_OK; }
    HRESULT STDMETHODCALLTYPE OnResetDevice() override { return D3D_OK; }

    // Returns the laid-out height, which is the cell height times the line count, for drawing and
    // for DT_CALCRECT alike. A null text, a zero count or a count below -1 draws nothing and
    // returns 0.
    INT STDMETHODCALLTYPE DrawTextW(LPD3DXSPRITE, LPCWSTR text, INT count, LPRECT rect,
                                    DWORD format, D3DCOLOR color) override {
        if (FAILED(Enter(d3d9test::Call::kFontDrawText))) return 0;
        if (!text || count == 0 || count < -1) return 0;
        const auto lines = SplitLines(DecodeUtf16(text, count), (format & DT_SINGLELINE) != 0);
        RECT box = rect ? *rect : RECT{0, 0, 0, 0};
        const bool clip = rect && !(format & DT_NOCLIP) && !(format & DT_CALCRECT);
        // The face's lock is held through measuring and drawing, since widths, metrics and cached
        // glyphs all come from the face.
        std::lock_guard lock(face_->mutex());
        const int cell = face_->cell();
        const int total = cell * static_cast<int>(lines.size());
        // DT_CALCRECT only measures: the rectangle keeps its left and top and is sized to the
        // widest line and the total height. Nothing is drawn.
        if (format & DT_CALCRECT) {
            int widest = 0;
            for (const auto& line : lines) widest = std::max(widest, face_->Width(line));
            if (rect) {
                rect->right = rect->left + widest;
                rect->bottom = rect->top + total;
            }
            return total;
        }
        Device* device = Device::From(device_);
        if (!device) return 0;
        int top = box.top;
        // Aligns the whole block vertically. Take a box from 0 to 100 with two lines of a 16-pixel
        // cell (total 32): it starts at 100 - 32 = 68 with DT_BOTTOM, and at 0 + (100 - 32) / 2 =
        // 34 with DT_VCENTER.
        if (format & DT_BOTTOM)
            top = box.bottom - total;
        else if (format & DT_VCENTER)
            top = box.top + (box.bottom - box.top - total) / 2;
        // Without clipping, glyphs are limited only by a box far larger than any back buffer
        // Create allows.
        const RECT limit = clip ? box : RECT{-0x40000000, -0x40000000, 0x40000000, 0x40000000};
        for (const auto& line : lines) {
            const int width = face_->Width(line);
            int pen = box.left;
            if (format & DT_RIGHT)
                pen = box.right - width;
            else if (format & DT_CENTER)
                pen = box.left + (box.right - box.left - width) / 2;
            // Bitmaps are placed from the baseline: glyph.top is how far the bitmap's top row lies
            // above it, and glyph.left is its offset from the pen.
            const int baseline = top + face_->ascent();
            for (char32_t code : line) {
                const Glyph& glyph = face_->GlyphOf(code);
                // Glyphs with no bitmap only advance the pen.
                if (glyph.width > 0 && glyph.rows > 0)
                    device->BlendGlyph(pen + glyph.left, baseline - glyph.top,
                                       glyph.coverage.data(), glyph.width, glyph.rows, glyph.width,
                                       color, limit);
                pen += glyph.advance;
            }
            top += cell;
        }
        return total;
    }

  private:
    IDirect3DDevice9* device_;  // referenced
    std::shared_ptr<FontFace> face_;
    HDC dc_ = nullptr;
};

// Picks the face file. It is monospaced when the pitch bits say FIXED_PITCH or the family is
// FF_MODERN, and bold from weight 600 up.
std::string FaceFile(UINT weight, BOOL italic, DWORD pitch_and_family) {
    const bool mono =
        (pitch_and_family & 0x3u) == FIXED_PITCH || (pitch_and_family & 0xF0u) == FF_MODERN;
    return platform::FontFile(weight >= 600, italic != FALSE, mono);
}

}  // namespace

}  // namespace platform::d3d9detail

using namespace platform::d3d9detail;

// Only height, weight, italic and pitch-and-family choose the face; the other arguments are
// ignored. A face that fails to open gives D3DXERR_INVALIDDATA and leaves *font null.
HRESULT WINAPI D3DXCreateFontW(IDirect3DDevice9* device, INT height, UINT, UINT weight, UINT,
                               BOOL italic, DWORD, DWORD, DWORD, DWORD pitch_and_family, LPCWSTR,
                               ID3DXFont** font) {
    if (HRESULT hr = Enter(platform::d3d9test::Call::kD3DXCreateFont); FAILED(hr)) return hr;
    if (!device || !font || !Device::From(device)) return D3DERR_INVALIDCALL;
    *font = nullptr;
    auto face = std::make_shared<FontFace>();
    if (!face->Open(FaceFile(weight, italic, pitch_and_family), height)) return D3DXERR_INVALIDDATA;
    *font = new Font(device, std::move(face));
    return D3D_OK;
}

BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
    if (FAILED(Enter(platform::d3d9test::Call::kGetTextExtentPoint))) return FALSE;
    // A zero count with null text is accepted.
    if (!size || count < 0 || (count > 0 && !text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<FontFace> face;
    {
        std::lock_guard lock(Dcs().mutex);
        auto it = Dcs().faces.find(reinterpret_cast<std::uintptr_t>(dc));
        // The face is held in a shared pointer before the table's lock is dropped, so it stays
        // alive while measured even if its font is released meanwhile.
        if (it != Dcs().faces.end()) face = it->second.lock();
    }
    if (!face) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The text is measured as one line: line feeds are not split as in DrawTextW, and the height
    // is always one cell.
    const std::u32string line = DecodeUtf16(text, count);
    std::lock_guard lock(face->mutex());
    size->cx = face->Width(line);
    size->cy = face->cell();
    return TRUE;
}
