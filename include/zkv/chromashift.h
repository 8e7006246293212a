// The YUV format adapter filter ("VexaYUV Transform"): its class identifier. It registers with
// preferred merit so that intelligent connect can place it between a YUV video output and a
// video renderer that do not connect directly.
#pragma once

#include "win32/types.h"

// {7F7C7812-569D-4773-A5A6-AD21CB954ADC}
inline constexpr CLSID CLSID_VexaYUVTransform = {
    0x7F7C7812, 0x569D, 0x4773, {0xA5, 0xA6, 0xAD, 0x21, 0xCB, 0x95, 0x4A, 0xDC}};
