// The vertex layouts the preview draws with, as the tests read them back from the device.
#pragma once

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

}  // namespace platform::d3d9test
