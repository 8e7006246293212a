// Direct3D 9 as a small software device: a Direct3D object that creates devices bound to a
// window, textures (UYVY and X8R8G8B8, one level, pitch possibly wider than a row), vertex
// buffers, and drawing of pre-transformed (XYZRHW) triangles and lines into a back buffer that
// Present scales into the window's client-area surface.
// Drawing rules: pixel centres at integer coordinates, top-left fill rule, counter-clockwise
// triangles culled by default (D3DRS_CULLMODE), point (nearest) texture sampling, texture colour
// modulated by the diffuse colour, alpha blending when D3DRS_ALPHABLENDENABLE is set, depth test
// LESSEQUAL against a D16 buffer when one was created. Present scales by nearest neighbour.
// UYVY texels are turned into RGB with the BT.601 studio-range matrix, as a display does.
// Every object is safe to use from several threads; a device serialises its calls.
#pragma once

#include "d3d9/unknown.h"
#include "win32/types.h"

#define D3D_SDK_VERSION 32u
#define D3DADAPTER_DEFAULT 0u

#define MAKEFOURCC(a, b, c, d)                                                                    \
    (static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) | \
     (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) |                                           \
     (static_cast<DWORD>(static_cast<BYTE>(d)) << 24))

// Results.
#define MAKE_D3DHRESULT(code) static_cast<HRESULT>(0x88760000u | (code))
#define D3D_OK S_OK
#define D3DERR_WRONGTEXTUREFORMAT MAKE_D3DHRESULT(2072u)
#define D3DERR_UNSUPPORTEDCOLOROPERATION MAKE_D3DHRESULT(2073u)
#define D3DERR_NOTFOUND MAKE_D3DHRESULT(2150u)
#define D3DERR_MOREDATA MAKE_D3DHRESULT(2151u)
#define D3DERR_DEVICELOST MAKE_D3DHRESULT(2152u)
#define D3DERR_DEVICENOTRESET MAKE_D3DHRESULT(2153u)
#define D3DERR_NOTAVAILABLE MAKE_D3DHRESULT(2154u)
#define D3DERR_OUTOFVIDEOMEMORY MAKE_D3DHRESULT(380u)
#define D3DERR_INVALIDCALL MAKE_D3DHRESULT(2156u)
#define D3DERR_WASSTILLDRAWING MAKE_D3DHRESULT(540u)

using D3DCOLOR = DWORD;
#define D3DCOLOR_ARGB(a, r, g, b)                                                           \
    static_cast<D3DCOLOR>(                                                                  \
        ((static_cast<DWORD>(a) & 0xffu) << 24) | ((static_cast<DWORD>(r) & 0xffu) << 16) | \
        ((static_cast<DWORD>(g) & 0xffu) << 8) | (static_cast<DWORD>(b) & 0xffu))
#define D3DCOLOR_XRGB(r, g, b) D3DCOLOR_ARGB(0xff, r, g, b)

enum D3DFORMAT : DWORD {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_D16 = 80,
    D3DFMT_D24S8 = 75,
    D3DFMT_UYVY = MAKEFOURCC('U', 'Y', 'V', 'Y'),
    D3DFMT_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2'),
    D3DFMT_VERTEXDATA = 100,
};

enum D3DDEVTYPE : DWORD { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 };
enum D3DPOOL : DWORD {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3,
};
enum D3DSWAPEFFECT : DWORD {
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3,
};
enum D3DMULTISAMPLE_TYPE : DWORD { D3DMULTISAMPLE_NONE = 0 };
enum D3DRESOURCETYPE : DWORD {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VERTEXBUFFER = 6,
};
enum D3DPRIMITIVETYPE : DWORD {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};
enum D3DRENDERSTATETYPE : DWORD {
    D3DRS_ZENABLE = 7,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_LIGHTING = 137,
};
#define D3DZB_FALSE 0u
#define D3DZB_TRUE 1u
#define D3DCULL_NONE 1u
#define D3DCULL_CW 2u
#define D3DCULL_CCW 3u
#define D3DBLEND_ZERO 1u
#define D3DBLEND_ONE 2u
#define D3DBLEND_SRCALPHA 5u
#define D3DBLEND_INVSRCALPHA 6u
#define D3DCMP_LESSEQUAL 4u
#define D3DCMP_ALWAYS 8u

// CreateDevice behaviour flags.
#define D3DCREATE_FPU_PRESERVE 0x00000002u
#define D3DCREATE_MULTITHREADED 0x00000004u
#define D3DCREATE_PUREDEVICE 0x00000010u
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020u
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040u
#define D3DCREATE_MIXED_VERTEXPROCESSING 0x00000080u

#define D3DPRESENT_INTERVAL_DEFAULT 0x00000000u
#define D3DPRESENT_INTERVAL_IMMEDIATE 0x80000000u

// Clear flags.
#define D3DCLEAR_TARGET 0x00000001u
#define D3DCLEAR_ZBUFFER 0x00000002u
#define D3DCLEAR_STENCIL 0x00000004u

// Lock flags (accepted; the software device never has to wait).
#define D3DLOCK_READONLY 0x00000010u
#define D3DLOCK_DISCARD 0x00002000u
#define D3DLOCK_NOOVERWRITE 0x00001000u

// Usage flags.
#define D3DUSAGE_RENDERTARGET 0x00000001u
#define D3DUSAGE_DYNAMIC 0x00000200u
#define D3DUSAGE_WRITEONLY 0x00000008u

// Flexible vertex format bits. Only pre-transformed vertices exist on this device.
#define D3DFVF_XYZ 0x002u
#define D3DFVF_XYZRHW 0x004u
#define D3DFVF_DIFFUSE 0x040u
#define D3DFVF_SPECULAR 0x080u
#define D3DFVF_TEX1 0x100u

struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth;
    UINT BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width;
    UINT Height;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
    DWORD FVF;
};

struct D3DLOCKED_RECT {
    INT Pitch;
    void* pBits;
};

struct D3DRECT {
    LONG x1;
    LONG y1;
    LONG x2;
    LONG y2;
};

struct RGNDATA;  // dirty regions are accepted and ignored: the whole destination is presented

inline constexpr IID IID_IDirect3D9 = {
    0xceb82219, 0xf01f, 0x4a90, {0xb2, 0x3e, 0x8a, 0x04, 0x6f, 0xbb, 0x6a, 0xf0}};
inline constexpr IID IID_IDirect3DDevice9 = {
    0xfdb5ecd3, 0x4ad9, 0x4161, {0xac, 0x35, 0x73, 0xa7, 0x84, 0xdd, 0xb7, 0x7c}};
inline constexpr IID IID_IDirect3DBaseTexture9 = {
    0xf750982c, 0x2575, 0x4b8c, {0xac, 0x64, 0xd5, 0x2f, 0x98, 0x79, 0xef, 0x22}};
inline constexpr IID IID_IDirect3DTexture9 = {
    0x8283c49c, 0x8389, 0x450d, {0x8a, 0x89, 0x78, 0x90, 0x0a, 0x83, 0x0f, 0x97}};
inline constexpr IID IID_IDirect3DVertexBuffer9 = {
    0x9a57580e, 0x6e9f, 0x4ff4, {0xa8, 0x1e, 0xa3, 0x06, 0xd0, 0xb9, 0x4a, 0xc8}};

struct IDirect3DDevice9;

// Vertex shaders do not exist on this device: only SetVertexShader(NULL) is meaningful.
struct IDirect3DVertexShader9 : IUnknown {};

struct IDirect3DBaseTexture9 : IUnknown {
    virtual DWORD STDMETHODCALLTYPE GetLevelCount() = 0;
};

struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    // Locks the whole level (rect NULL) or a part of it; one lock at a time.
    virtual HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                               DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) = 0;
};

struct IDirect3DVertexBuffer9 : IUnknown {
    // size 0 locks from offset to the end.
    virtual HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;
};

struct IDirect3DDevice9 : IUnknown {
    // D3D_OK, or D3DERR_DEVICELOST once the device is lost (it stays lost).
    virtual HRESULT STDMETHODCALLTYPE TestCooperativeLevel() = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels,
                                                    DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                    IDirect3DTexture9** texture,
                                                    HANDLE* shared_handle) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf,
                                                         D3DPOOL pool,
                                                         IDirect3DVertexBuffer9** buffer,
                                                         HANDLE* shared_handle) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT* rects, DWORD flags,
                                            D3DCOLOR color, float z, DWORD stencil) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginScene() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndScene() = 0;
    // Scales the source rectangle of the back buffer (all of it when NULL) into the destination
    // rectangle of the window's client area (all of it when NULL), clipped to the client area.
    virtual HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest,
                                              HWND dest_window_override,
                                              const RGNDATA* dirty_region) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFVF(DWORD fvf) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFVF(DWORD* fvf) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer,
                                                      UINT offset, UINT stride) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* shader) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex,
                                                    UINT primitive_count) = 0;
};

struct IDirect3D9 : IUnknown {
    virtual UINT STDMETHODCALLTYPE GetAdapterCount() = 0;
    // One adapter. The focus window (or hDeviceWindow) must be a live window; a back-buffer
    // width or height of 0 takes the window's client size and is written back into params.
    virtual HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window,
                                                   DWORD behavior_flags,
                                                   D3DPRESENT_PARAMETERS* params,
                                                   IDirect3DDevice9** device) = 0;
};

using LPDIRECT3D9 = IDirect3D9*;
using LPDIRECT3DDEVICE9 = IDirect3DDevice9*;
using LPDIRECT3DTEXTURE9 = IDirect3DTexture9*;
using LPDIRECT3DVERTEXBUFFER9 = IDirect3DVertexBuffer9*;

// NULL unless sdk_version is D3D_SDK_VERSION.
IDirect3D9* WINAPI Direct3DCreate9(UINT sdk_version);
