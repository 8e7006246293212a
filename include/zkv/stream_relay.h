// The stream relay filter ("ZKV File Transporter", streamrelay): its class identifier, the
// interface IZKVFileTransporter, the raw-sample callback, the channel status event and the
// ZKV_CHANNEL_FRAME_HEADER that its output samples carry to the recording writer. C++ only (a COM
// interface of the media platform).
#pragma once

#include <cstdint>

#include "com/unknown.h"
#include "zkv/packet_stream.h"

// {ADEAA540-EEA3-4C5E-8131-AC6F4854C5D8}
inline constexpr CLSID CLSID_ZKVFileTransporter = {
    0xADEAA540, 0xEEA3, 0x4C5E, {0x81, 0x31, 0xAC, 0x6F, 0x48, 0x54, 0xC5, 0xD8}};

// {1305C0F6-5B27-426C-9ECF-7E5FA4F89696}
inline constexpr IID IID_IZKVFileTransporter = {
    0x1305C0F6, 0x5B27, 0x426C, {0x9E, 0xCF, 0x7E, 0x5F, 0xA4, 0xF8, 0x96, 0x96}};

// Graph event: a channel's status bit changed. param1 = (device value << 16) | channel,
// param2 = the new bit.
#define EC_CHANNEL_STATUS 0x8064

// Called with every raw input sample on the streaming thread; data and length are valid only
// during the call.
using RawSampleCallback = void(STDMETHODCALLTYPE*)(BYTE* data, long length, void* context);

struct IZKVFileTransporter : public IUnknown {
    // S_FALSE (and nothing changes) while a callback is registered; E_POINTER for no function.
    virtual HRESULT STDMETHODCALLTYPE SetRawCallback(RawSampleCallback callback, void* context) = 0;
    // Returns once no call of the cleared callback runs (unless called from inside it) and none
    // will start.
    virtual HRESULT STDMETHODCALLTYPE ClearRawCallback() = 0;
    // The stream description of a channel, from the capture filter's settings and the input
    // connection's video format (zero format fields while there is none).
    virtual HRESULT STDMETHODCALLTYPE GetStreamInfo(long channel, ZKV_STREAM_INFO* info) = 0;

  protected:
    ~IZKVFileTransporter() = default;
};

#define ZKV_CHANNEL_FRAME_HEADER_SIZE 52

#pragma pack(push, 1)

// A ZKV_FRAME_HEADER followed by the channel (52 bytes, little-endian).
struct ZKV_CHANNEL_FRAME_HEADER {
    ZKV_FRAME_HEADER frame;
    uint32_t channel;
};

#pragma pack(pop)

static_assert(sizeof(ZKV_CHANNEL_FRAME_HEADER) == ZKV_CHANNEL_FRAME_HEADER_SIZE);
