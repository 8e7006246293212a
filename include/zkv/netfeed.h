// The net receiver filter ("ZKV Net Receiver"): its class identifier and its custom interface
// INetReceiveFilter, through which the playback SDK hands the filter a stream header and then
// pushes one packet (a ZKV_FRAME_HEADER and its payload) per call. The slot order of the
// interface is its binary contract; methods answer plain values, not HRESULTs.
#pragma once

#include "com/unknown.h"
#include "win32/types.h"

// {05D9B7AE-BE28-416D-9065-1F1254FB914A}
inline constexpr CLSID CLSID_ZKVNetReceiver = {
    0x05D9B7AE, 0xBE28, 0x416D, {0x90, 0x65, 0x1F, 0x12, 0x54, 0xFB, 0x91, 0x4A}};

// {C0DC988E-DDA8-4DD2-96DE-59C929F0213C}
inline constexpr IID IID_INetReceiveFilter = {
    0xC0DC988E, 0xDDA8, 0x4DD2, {0x96, 0xDE, 0x59, 0xC9, 0x29, 0xF0, 0x21, 0x3C}};

struct INetReceiveFilter : public IUnknown {
    // Video frames per second and payload bytes per millisecond delivered since the first
    // Pause after construction or Stop.
    virtual float STDMETHODCALLTYPE GetFrameRate() = 0;
    virtual float STDMETHODCALLTYPE GetByteRate() = 0;
    // Takes the stream head (78 bytes, or 118 behind a prefix) and sets both output pins'
    // media types from it: 1, or 0 (nothing changed) when no valid head lies in the `size`
    // bytes.
    virtual BOOL STDMETHODCALLTYPE OpenStream(LONG reserved, BYTE* header, LONG size,
                                              LONG reserved2) = 0;
    // The mixed push: video and audio packets in one call sequence.
    virtual BOOL STDMETHODCALLTYPE InputData(LONG reserved, BYTE* packet, LONG size) = 0;
    // One packet of `size` bytes, delivered downstream on the calling thread. 1 when the packet
    // was taken (delivered or dropped), 0 while stopped or when no sample could be had (the
    // caller then retries the packet).
    virtual BOOL STDMETHODCALLTYPE InputAudioData(LONG reserved, BYTE* packet, LONG size) = 0;
    virtual BOOL STDMETHODCALLTYPE InputVideoData(LONG reserved, BYTE* packet, LONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved(LONG, LONG) = 0;  // S_OK, does nothing
    // The has_video and has_audio words of the last head taken (0 before).
    virtual LONG STDMETHODCALLTYPE HasVideo() = 0;
    virtual LONG STDMETHODCALLTYPE HasAudio() = 0;

  protected:
    ~INetReceiveFilter() = default;
};
