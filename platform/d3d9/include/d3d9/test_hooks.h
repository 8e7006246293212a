// Test hooks of the software Direct3D device: make any call fail, lose devices, restrict
// texture formats, widen texture pitches, and inspect what was created and drawn. The hooks are
// process-wide and safe from any thread; ResetHooks() (or a ScopedD3D9Hooks) restores the
// defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "d3d9/d3d9.h"
#include "win32/fault_count.h"

namespace platform::d3d9test {

enum class Call {
    kDirect3DCreate9,
    kCreateDevice,
    kCreateTexture,
    kCreateVertexBuffer,
    kTextureGetLevelDesc,
    kTextureLockRect,
    kTextureUnlockRect,
    kVertexBufferLock,
    kVertexBufferUnlock,
    kClear,
    kBeginScene,
    kEndScene,
    kPresent,
    kSetRenderState,
    kSetTexture,
    kSetFVF,
    kSetStreamSource,
    kSetVertexShader,
    kDrawPrimitive,
    kD3DXCreateFont,
    kFontGetDC,
    kFontDrawText,        // a failed DrawTextW draws nothing and answers 0
    kGetTextExtentPoint,  // a failed GetTextExtentPoint32W answers FALSE
    kCount
};

// From now on the call fails with `result` as `count` says (by default the next call, once);
// Direct3DCreate9 answers NULL whatever the result. A later FailCall of the call replaces it.
void FailCall(Call call, HRESULT result, platform::FaultCount count = {});
void ClearFaults();  // no call fails
// Calls made since the last ResetHooks, failed ones included.
int CallCount(Call call);

// A lost device stays lost: Present and TestCooperativeLevel answer D3DERR_DEVICELOST, and
// drawing is skipped, until the device is released.
void LoseDevice(IDirect3DDevice9* device);
void LoseAllDevices();  // every device alive now

// Formats CreateTexture accepts (default: D3DFMT_UYVY, D3DFMT_YUY2, D3DFMT_X8R8G8B8,
// D3DFMT_A8R8G8B8); any other gives D3DERR_INVALIDCALL.
void SetTextureFormatSupported(D3DFORMAT format, bool supported);
// Texture rows are padded up to a multiple of this many bytes (default 256, as display
// adapters do; 1 gives pitch == row).
void SetTexturePitchAlignment(UINT bytes);

// The rasterizer's rectangle fast path (on by default, and after ResetHooks). Off, every primitive
// takes the general path, so that a test can draw the same scene both ways and compare.
void SetFastPathEnabled(bool enabled);
// The wider vector instructions of the fast path's conversions and of Present's scaling, where
// the processor has them (on by default, and after ResetHooks). Off, both run their portable
// code alone.
void SetVectorCodeEnabled(bool enabled);
// DrawPrimitive calls since the last ResetHooks that drew: wholly on the fast path, and otherwise.
struct DrawPaths {
    int fast = 0;
    int general = 0;
};
DrawPaths DrawPathCounts();

// What CreateDevice was given (params as passed, before a 0 back-buffer size was filled in).
struct DeviceRecord {
    UINT adapter = 0;
    D3DDEVTYPE type = D3DDEVTYPE_HAL;
    HWND focus_window = nullptr;
    DWORD behavior_flags = 0;
    D3DPRESENT_PARAMETERS params{};
};
std::optional<DeviceRecord> LastCreateDevice();  // the last successful one since ResetHooks
std::optional<DeviceRecord> DescribeDevice(IDirect3DDevice9* device);

// A copy of a device's back buffer: 0x00RRGGBB pixels, width x height.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
Image BackBuffer(IDirect3DDevice9* device);

// Direct3D objects alive now (Direct3D objects, devices, textures, vertex buffers, fonts).
int LiveObjects();

// The device's UYVY to RGB conversion (BT.601 studio range), for comparisons in tests.
std::uint32_t UyvyToXrgb(int y, int u, int v);

// No failures, every default back, counts and records cleared.
void ResetHooks();

class ScopedD3D9Hooks {
  public:
    ScopedD3D9Hooks() { ResetHooks(); }
    ~ScopedD3D9Hooks() { ResetHooks(); }
    ScopedD3D9Hooks(const ScopedD3D9Hooks&) = delete;
    ScopedD3D9Hooks& operator=(const ScopedD3D9Hooks&) = delete;
};

}  // namespace platform::d3d9test
