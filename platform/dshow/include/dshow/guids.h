// Identifiers of the media platform: major types, subtypes (FourCC and wave-format-tag subtypes
// are built on one base GUID), format types, time formats and the classes that platform/dshow
// holds itself (served by its library, found through CoCreateInstance without the registry).
#pragma once

#include "com/guid.h"
#include "win32/mmformats.h"
#include "win32/types.h"

// The subtype of a FourCC or of a wave format tag: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID MediaSubtypeFromFourCC(DWORD fourcc) {
    return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr GUID MediaSubtypeFromWaveTag(WORD tag) {
    return MediaSubtypeFromFourCC(tag);
}
// The FourCC of such a subtype, or 0 when `subtype` is not built on that base.
constexpr DWORD FourCCFromMediaSubtype(const GUID& subtype) {
    const GUID base = MediaSubtypeFromFourCC(0);
    if (subtype.Data2 != base.Data2 || subtype.Data3 != base.Data3) return 0;
    for (int i = 0; i < 8; ++i)
        if (subtype.Data4[i] != base.Data4[i]) return 0;
    return subtype.Data1;
}

#define WAVE_FORMAT_ADPCM 0x0002
#define WAVE_FORMAT_G723_ADPCM 0x0014

// Major types.
inline constexpr GUID MEDIATYPE_NULL = GUID_NULL;
inline constexpr GUID MEDIATYPE_Video = MediaSubtypeFromFourCC(MAKEFOURCC('v', 'i', 'd', 's'));
inline constexpr GUID MEDIATYPE_Audio = MediaSubtypeFromFourCC(MAKEFOURCC('a', 'u', 'd', 's'));
// {C314A212-23BE-443B-8D98-296F9CFC25FF}
inline constexpr GUID MEDIATYPE_Stream = {
    0xC314A212, 0x23BE, 0x443B, {0x8D, 0x98, 0x29, 0x6F, 0x9C, 0xFC, 0x25, 0xFF}};

// Subtypes.
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;
// {34363268-0000-0010-8000-00AA00389B71}: 'h264', the kit's encoded video.
inline constexpr GUID MEDIASUBTYPE_h264 = MediaSubtypeFromFourCC(MAKEFOURCC('h', '2', '6', '4'));
inline constexpr GUID MEDIASUBTYPE_H264 = MediaSubtypeFromFourCC(MAKEFOURCC('H', '2', '6', '4'));
inline constexpr GUID MEDIASUBTYPE_UYVY = MediaSubtypeFromFourCC(MAKEFOURCC('U', 'Y', 'V', 'Y'));
inline constexpr GUID MEDIASUBTYPE_YUY2 = MediaSubtypeFromFourCC(MAKEFOURCC('Y', 'U', 'Y', '2'));
inline constexpr GUID MEDIASUBTYPE_YUYV = MediaSubtypeFromFourCC(MAKEFOURCC('Y', 'U', 'Y', 'V'));
inline constexpr GUID MEDIASUBTYPE_YVYU = MediaSubtypeFromFourCC(MAKEFOURCC('Y', 'V', 'Y', 'U'));
inline constexpr GUID MEDIASUBTYPE_IYUV = MediaSubtypeFromFourCC(MAKEFOURCC('I', 'Y', 'U', 'V'));
inline constexpr GUID MEDIASUBTYPE_YV12 = MediaSubtypeFromFourCC(MAKEFOURCC('Y', 'V', '1', '2'));
// {71BB88D4-F72D-478E-9EEA-50B76999B252}
inline constexpr GUID MEDIASUBTYPE_RGB32 = {
    0x71BB88D4, 0xF72D, 0x478E, {0x9E, 0xEA, 0x50, 0xB7, 0x69, 0x99, 0xB2, 0x52}};
// {0AEFA3F5-2727-4D08-87ED-2063FE0F3DBE}
inline constexpr GUID MEDIASUBTYPE_RGB24 = {
    0x0AEFA3F5, 0x2727, 0x4D08, {0x87, 0xED, 0x20, 0x63, 0xFE, 0x0F, 0x3D, 0xBE}};
// {F2D319E2-8C7C-4420-A9DA-8441DFDE60E8}
inline constexpr GUID MEDIASUBTYPE_RGB555 = {
    0xF2D319E2, 0x8C7C, 0x4420, {0xA9, 0xDA, 0x84, 0x41, 0xDF, 0xDE, 0x60, 0xE8}};
// {D0311BBA-48AA-40C1-A0B4-6F941407E645}
inline constexpr GUID MEDIASUBTYPE_RGB565 = {
    0xD0311BBA, 0x48AA, 0x40C1, {0xA0, 0xB4, 0x6F, 0x94, 0x14, 0x07, 0xE6, 0x45}};
// {CB6743D4-D6DA-4166-BE5A-A328E4088B7D}
inline constexpr GUID MEDIASUBTYPE_RGB8 = {
    0xCB6743D4, 0xD6DA, 0x4166, {0xBE, 0x5A, 0xA3, 0x28, 0xE4, 0x08, 0x8B, 0x7D}};
// {DFB8DF6A-68FA-4DF0-BA58-CFD35AB7B89A}
inline constexpr GUID MEDIASUBTYPE_VPVideo = {
    0xDFB8DF6A, 0x68FA, 0x4DF0, {0xBA, 0x58, 0xCF, 0xD3, 0x5A, 0xB7, 0xB8, 0x9A}};
inline constexpr GUID MEDIASUBTYPE_PCM = MediaSubtypeFromWaveTag(WAVE_FORMAT_PCM);
inline constexpr GUID MEDIASUBTYPE_ADPCM = MediaSubtypeFromWaveTag(WAVE_FORMAT_ADPCM);
// {00000014-0000-0010-8000-00AA00389B71}: the kit's 24 kbit/s ADPCM audio.
inline constexpr GUID MEDIASUBTYPE_G723_ADPCM = MediaSubtypeFromWaveTag(WAVE_FORMAT_G723_ADPCM);

// Format types: what the format block of a media type holds.
// {B545D95E-0284-421D-8AAB-A5A04879ECEF}
inline constexpr GUID FORMAT_None = {
    0xB545D95E, 0x0284, 0x421D, {0x8A, 0xAB, 0xA5, 0xA0, 0x48, 0x79, 0xEC, 0xEF}};
// {B1EA0F84-4008-4659-8E66-D400143B40A3}
inline constexpr GUID FORMAT_VideoInfo = {
    0xB1EA0F84, 0x4008, 0x4659, {0x8E, 0x66, 0xD4, 0x00, 0x14, 0x3B, 0x40, 0xA3}};
// {87AA199F-90A1-48CC-98F7-01CE6CD0F1DB}
inline constexpr GUID FORMAT_WaveFormatEx = {
    0x87AA199F, 0x90A1, 0x48CC, {0x98, 0xF7, 0x01, 0xCE, 0x6C, 0xD0, 0xF1, 0xDB}};

// Time formats of IMediaSeeking.
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
// {F8A86E6A-7BC7-4D1B-AEB4-A904EAF020AC}
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {
    0xF8A86E6A, 0x7BC7, 0x4D1B, {0xAE, 0xB4, 0xA9, 0x04, 0xEA, 0xF0, 0x20, 0xAC}};
// {E50B5B71-5F82-4E59-8679-C9D33C646649}
inline constexpr GUID TIME_FORMAT_FRAME = {
    0xE50B5B71, 0x5F82, 0x4E59, {0x86, 0x79, 0xC9, 0xD3, 0x3C, 0x64, 0x66, 0x49}};
// {88326D23-F491-4F99-9553-D9C43F132C60}
inline constexpr GUID TIME_FORMAT_BYTE = {
    0x88326D23, 0xF491, 0x4F99, {0x95, 0x53, 0xD9, 0xC4, 0x3F, 0x13, 0x2C, 0x60}};
// {A0C200DE-2282-4076-9A4B-99141A0A60B2}
inline constexpr GUID TIME_FORMAT_SAMPLE = {
    0xA0C200DE, 0x2282, 0x4076, {0x9A, 0x4B, 0x99, 0x14, 0x1A, 0x0A, 0x60, 0xB2}};
// {62183AFC-5759-478C-A55C-B0FCB97014ED}
inline constexpr GUID TIME_FORMAT_FIELD = {
    0x62183AFC, 0x5759, 0x478C, {0xA5, 0x5C, 0xB0, 0xFC, 0xB9, 0x70, 0x14, 0xED}};

// Classes of the platform.
// {9AA59E2D-EC5F-4C89-945A-BE4B21EA2BBE}
inline constexpr CLSID CLSID_FilterGraph = {
    0x9AA59E2D, 0xEC5F, 0x4C89, {0x94, 0x5A, 0xBE, 0x4B, 0x21, 0xEA, 0x2B, 0xBE}};
// {3B69780D-1211-4D97-87F0-FF29436DB82F}
inline constexpr CLSID CLSID_SystemClock = {
    0x3B69780D, 0x1211, 0x4D97, {0x87, 0xF0, 0xFF, 0x29, 0x43, 0x6D, 0xB8, 0x2F}};
// {FCA85787-A70C-41FC-AA83-C66AF582204E}
inline constexpr CLSID CLSID_MemoryAllocator = {
    0xFCA85787, 0xA70C, 0x41FC, {0xAA, 0x83, 0xC6, 0x6A, 0xF5, 0x82, 0x20, 0x4E}};
// {B87BEB7B-8D29-423F-AE4D-6582C10175AC}: the video mixing renderer.
inline constexpr CLSID CLSID_VideoMixingRenderer = {
    0xB87BEB7B, 0x8D29, 0x423F, {0xAE, 0x4D, 0x65, 0x82, 0xC1, 0x01, 0x75, 0xAC}};
// {79376820-07D0-11CF-A24D-0020AFD79767}: the DirectSound audio renderer.
inline constexpr CLSID CLSID_DSoundRender = {
    0x79376820, 0x07D0, 0x11CF, {0xA2, 0x4D, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
