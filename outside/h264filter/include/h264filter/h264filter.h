// The outside "H264 Decoder" filter: an in-process server (libh264filter.so, registered with
// the registry tool) whose one class turns H.264 access units (major type Video, subtype 'h264'
// or 'H264', FORMAT_VideoInfo) into planar 4:2:0 IYUV pictures of the announced size.
#pragma once

#include "win32/types.h"

// {C28E3E74-64F7-41A8-8A53-72BC860183D6}
inline constexpr CLSID CLSID_H264Decoder = {
    0xC28E3E74, 0x64F7, 0x41A8, {0x8A, 0x53, 0x72, 0xBC, 0x86, 0x01, 0x83, 0xD6}};

// The filter's name, in the filter mapper and in the graphs it joins.
inline constexpr char16_t kH264DecoderName[] = u"H264 Decoder";
