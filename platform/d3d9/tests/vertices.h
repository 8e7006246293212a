// The vertex layouts the preview draws with, as the tests read them back from the device, their
// vertex formats, and a holder of one COM reference, shared by the tests.
#pragma once

#include "d3d9/d3d9.h"
#include "win32/windows.h"

namespace platform::d3d9test {

struct PreviewVertex {  // XYZRHW | DIFFUSE
    float x, y, z, rhw;
    DWORD color;
};
struct TexturedVertex {  // XYZRHW | DIFFUSE | TEX1
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};
static_assert(sizeof(PreviewVertex) == 20 && sizeof(TexturedVertex) == 28);
constexpr DWORD kPreviewFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
constexpr DWORD kTexturedFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Releases its object when it goes.
template <typename T>
struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    ~Com() {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

}  // namespace platform::d3d9test
