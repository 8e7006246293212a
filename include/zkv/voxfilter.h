// The ADPCM decode filter ("G723 Decode Filter"): its class identifier. It registers with
// preferred merit so that intelligent connect places it between an ADPCM audio output and a PCM
// audio renderer.
#pragma once

#include "win32/types.h"

// {717CDBC7-BBE3-4580-B742-8E4A60E7C1B9}
inline constexpr CLSID CLSID_G723DecodeFilter = {
    0x717CDBC7, 0xBBE3, 0x4580, {0xB7, 0x42, 0x8E, 0x4A, 0x60, 0xE7, 0xC1, 0xB9}};
