// The Direct3D 9 side of a board channel's preview: the Direct3D object, a device on the preview
// window, the picture texture (UYVY where the device has the format, else X8R8G8B8) and its size,
// the picture quad, the vertex buffers of the masks, the virtual-area outlines and the OSD box, the
// OSD font, and the scratch buffer of the pixel conversions. It takes a raw UYVY or a decoded
// 4:2:0 picture into the texture and draws the picture and, over a raw one, the overlays and the
// OSD lines, then presents it into a rectangle of the window. The channel owns one for its whole
// life: the Direct3D objects (counted references) are created and released by the channel's
// preview thread, which also draws with them (the device is multithreaded); drawing, the overlay
// buffers' fills and the release happen under the channel's preview lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "com/com_ptr.h"
#include "osd_state.h"
#include "preview_overlays.h"
#include "win32/types.h"

struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DTexture9;
struct IDirect3DVertexBuffer9;
struct ID3DXFont;

namespace boardkit {

// A vertex of the picture quad (XYZRHW | DIFFUSE | TEX1).
struct TEXTURED_VERTEX {
    float x, y, z, rhw;
    std::uint32_t colour;
    float u, v;
};
static_assert(sizeof(TEXTURED_VERTEX) == 28, "TEXTURED_VERTEX is 28 bytes");

inline constexpr DWORD kPreviewVertexFvf = 0x44;    // XYZRHW | DIFFUSE
inline constexpr DWORD kTexturedVertexFvf = 0x144;  // XYZRHW | DIFFUSE | TEX1
inline constexpr std::uint32_t kPictureVertexColour = 0xFFFFFFFFu;
inline constexpr std::uint32_t kOsdBoxColour = 0xFFFFFFFFu;

// The picture quad of a W x H preview: corners (0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1)
// with the texture's corners, W - 1 and H - 1 taken as 0 when W or H is not positive.
void BuildPictureQuad(int width, int height, TEXTURED_VERTEX quad[4]);

class PreviewSurface {
  public:
    // The scratch buffer holds pictures of up to `max_pixels` (none when its memory cannot be
    // had: nothing is drawn then).
    explicit PreviewSurface(std::size_t max_pixels);
    ~PreviewSurface();
    PreviewSurface(const PreviewSurface&) = delete;
    PreviewSurface& operator=(const PreviewSurface&) = delete;

    // The preview thread: the Direct3D object, the device for `window` (a back buffer one pixel
    // narrower and lower than the picture), the W x H texture and the picture quad. On failure
    // what was made is released; a device that cannot be created is also said in the debugger
    // output.
    HRESULT Create(HWND window, int width, int height);
    // The preview thread, after Create, with the preview lock held: publishes the texture's size,
    // creates the buffers of the masks and areas (filled from `overlays` as far as their counts
    // go) and of the OSD box, and the OSD font. What cannot be made stays empty and is not drawn.
    void AddOverlays(const PreviewOverlays& overlays);
    // Releases every Direct3D object; the texture's size becomes 0.
    void Release();
    // The channel's reset (the objects are gone by then): the texture kind and the OSD box quad
    // go back to their first values. Releases nothing.
    void Reset();

    // A picture to draw: raw UYVY, or planar 4:2:0 when `decoded`; a raw picture of a 704-wide
    // preview (`fields`) holds its two fields one after the other.
    struct Picture {
        const BYTE* data;
        int width;
        int height;
        bool decoded;
        bool fields;
    };
    // Whether the texture and the scratch buffer hold a W x H picture.
    bool Holds(int width, int height) const;
    struct Upload {
        bool locked = false;   // the texture could be locked (else `result` says why not)
        bool written = false;  // the picture went into it
        HRESULT result = S_OK;
    };
    // Writes the picture into the texture (converted as its kind needs); the result is the
    // unlock's. The caller checked Holds.
    Upload Take(const Picture& picture);
    // What is drawn over the picture: the overlays and the OSD with the board's clock text (each
    // NULL: none), as a raw picture has them.
    struct Scene {
        const PreviewOverlays* overlays = nullptr;
        const OsdState* osd = nullptr;
        const WCHAR* clock_text = nullptr;
    };
    // Clears, draws the picture and the scene, presents into `dest`; the first failure's result,
    // else Present's.
    HRESULT Draw(const Scene& scene, const RECT& dest);
    // Copies a virtual area's outline into its buffer, when that exists.
    void FillArea(int k, const PREVIEW_VERTEX (&outline)[5]);

    IDirect3D9* d3d() const { return m_pD3D.get(); }
    IDirect3DDevice9* device() const { return m_pDevice.get(); }
    ID3DXFont* font() const { return m_pFont.get(); }
    IDirect3DVertexBuffer9* mask_buffer(int k) const { return m_pMaskVB[k].get(); }
    // 1 when the texture is UYVY, 0 when X8R8G8B8 (or none yet).
    int uyvy() const { return m_bUyvyTexture; }
    const PREVIEW_VERTEX (&osd_box() const)[4] { return m_OsdBoxQuad; }

  private:
    template <typename T>
    using ComPtr = platform::com::ComPtr<T>;

    void DrawOsdLine(HDC dc, const WCHAR* text, std::size_t capacity, const int origin[2],
                     std::uint32_t colour, int box_mode);

    ComPtr<IDirect3D9> m_pD3D;
    ComPtr<IDirect3DDevice9> m_pDevice;
    ComPtr<IDirect3DTexture9> m_pTexture;
    ComPtr<IDirect3DVertexBuffer9> m_pQuadVB;
    ComPtr<IDirect3DVertexBuffer9> m_pMaskVB[kMaxOverlays];
    ComPtr<IDirect3DVertexBuffer9> m_pAreaVB[kMaxOverlays];
    ComPtr<IDirect3DVertexBuffer9> m_pOsdBoxVB;
    ComPtr<ID3DXFont> m_pFont;
    int m_bUyvyTexture = 0;
    // The texture's level-0 size as read by Create; Holds answers for it once AddOverlays has
    // published the texture, until Release.
    int m_nLevelWidth = 0;
    int m_nLevelHeight = 0;
    bool m_bTexturePublished = false;
    // The box behind an OSD line: its corners follow each line drawn.
    PREVIEW_VERTEX m_OsdBoxQuad[4] = {};
    const std::size_t m_nMaxPixels;
    std::unique_ptr<BYTE[]> m_pConvertBuffer;  // max pixels x 3 bytes
};

}  // namespace boardkit
