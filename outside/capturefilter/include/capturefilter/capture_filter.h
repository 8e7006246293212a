// The card's capture filter as the simulated card offers it: a push source with one output pin
// that delivers, for the four channels of one board, capture samples (a ZKV_CAPTURE_SAMPLE head,
// then the frame's H.264 access unit, then its G.726 audio) at the channels' frame rate, on its
// own streaming thread, only while running. It answers ICaptureDeviceControl (zkv/
// capture_device.h): settings live in the registry under the current user's key
// "Software\ZKV\CaptureFilter\Board<n>\<section>", device value 4 is the board number, and
// each channel has a status bit that travels in its samples. ICaptureSimulation shapes the
// delivery for tests.
#pragma once

#include "com/unknown.h"
#include "dshow/guids.h"

// {6A1F3C52-2B7E-4F0D-9C1A-5D3E8B7A4C10}
inline constexpr CLSID CLSID_ZKVCaptureFilter = {
    0x6A1F3C52, 0x2B7E, 0x4F0D, {0x9C, 0x1A, 0x5D, 0x3E, 0x8B, 0x7A, 0x4C, 0x10}};

// {6A1F3C53-2B7E-4F0D-9C1A-5D3E8B7A4C10}
inline constexpr IID IID_ICaptureSimulation = {
    0x6A1F3C53, 0x2B7E, 0x4F0D, {0x9C, 0x1A, 0x5D, 0x3E, 0x8B, 0x7A, 0x4C, 0x10}};

inline constexpr char16_t kCaptureFilterName[] = u"ZKV Board Capture";
inline constexpr char16_t kCapturePinName[] = u"Capture";

// Bytes of every sample: a 704 x 576 UYVY picture, which the announced type states.
inline constexpr LONG kCaptureSampleWidth = 704;
inline constexpr LONG kCaptureSampleHeight = 576;
inline constexpr ULONG kCaptureSampleSize = kCaptureSampleWidth * kCaptureSampleHeight * 2;

struct ICaptureSimulation : public IUnknown {
    // Channels that deliver (bit n: channel n); all four by default. Takes effect at once.
    virtual HRESULT STDMETHODCALLTYPE SetChannelMask(DWORD mask) = 0;
    // TRUE (default): one frame per channel every frame period of the platform clock. FALSE: as
    // fast as downstream takes them, the times still a frame period apart.
    virtual HRESULT STDMETHODCALLTYPE SetRealTime(BOOL real_time) = 0;
    // End of stream after this many frames of each run (0, the default: never).
    virtual HRESULT STDMETHODCALLTYPE SetFrameLimit(DWORD frames) = 0;
    // Frames delivered since the filter was made (one frame: a sample per delivering channel).
    virtual HRESULT STDMETHODCALLTYPE GetFramesDelivered(DWORD* frames) = 0;

  protected:
    ~ICaptureSimulation() = default;
};
