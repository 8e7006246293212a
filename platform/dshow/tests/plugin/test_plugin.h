// The class of the media platform tests' filter library.
#pragma once

#include "win32/types.h"

// {7D2F6B10-3A51-4C9E-8E0B-5A1C2D3E4F60}
inline constexpr CLSID CLSID_TestTransform = {
    0x7D2F6B10, 0x3A51, 0x4C9E, {0x8E, 0x0B, 0x5A, 0x1C, 0x2D, 0x3E, 0x4F, 0x60}};
