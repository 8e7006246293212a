// What the kit requires of the card's capture filter: the layout of the media samples it
// delivers (ZKV_CAPTURE_SAMPLE, the fields the stream relay reads) and its configuration
// interface ICaptureDeviceControl, through which the stream relay and the recording store read
// the "VEXALCONTROL" settings and the device value. The capture filter lies outside the kit; the
// kit only calls GetDeviceValue and ReadSetting. C++ only (a COM interface).
#pragma once

#include <cstddef>
#include <cstdint>

#include "com/unknown.h"
#include "zkv/packet_stream.h"

// {32FA6875-99CA-481A-90B8-434FC48C9800}
inline constexpr IID IID_ICaptureDeviceControl = {
    0x32FA6875, 0x99CA, 0x481A, {0x90, 0xB8, 0x43, 0x4F, 0xC4, 0x8C, 0x98, 0x00}};

// The settings section and the names the kit reads (each a DWORD).
inline constexpr char16_t kCaptureSettingsSection[] = u"VEXALCONTROL";
inline constexpr char16_t kSettingUINumber[] = u"UINumber";
inline constexpr char16_t kSettingShowD1Enable[] = u"ShowD1_Enable";
inline constexpr char16_t kSettingShowD1Channel[] = u"ShowD1_Channel";
inline constexpr char16_t kSettingVideoStandardMode[] = u"VideoStandardMode";
inline constexpr char16_t kSettingLivePinExtended[] = u"Enable_LivePinExtended";
inline constexpr char16_t kSettingCompPinExtended[] = u"Enable_CompPinExtended";

// The device value code the kit asks for.
inline constexpr DWORD kDeviceValueBoard = 4;

struct ICaptureDeviceControl : public IUnknown {
    // The capture filter's own methods; the kit never calls them.
    virtual HRESULT STDMETHODCALLTYPE SetDeviceValue(DWORD code, DWORD value, DWORD, DWORD,
                                                     DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteSetting(DWORD value, LPCWSTR section, LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelStatus(DWORD channel, DWORD status) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelStatus(DWORD channel, DWORD* status) = 0;
    // What the kit calls.
    virtual HRESULT STDMETHODCALLTYPE GetDeviceValue(DWORD code, DWORD* value, DWORD, DWORD,
                                                     DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadSetting(DWORD* value, LPCWSTR section, LPCWSTR name) = 0;

  protected:
    ~ICaptureDeviceControl() = default;
};

// Picture kinds of ZKV_CAPTURE_SAMPLE::kind.
#define ZKV_CAPTURE_KIND_I 0
#define ZKV_CAPTURE_KIND_P 2
#define ZKV_CAPTURE_KIND_B 3
// Bit 0 of ZKV_CAPTURE_SAMPLE::status: the channel's status bit.
#define ZKV_CAPTURE_STATUS_BIT 0x01

#pragma pack(push, 1)

// The head of one capture sample (48 bytes, little-endian); the video and audio bytes lie in the
// same sample at the offsets given. The kit reads channel, time, kind, status and the four
// lengths and offsets; the other fields belong to the capture filter.
struct ZKV_CAPTURE_SAMPLE {
    uint32_t head_size;     // the capture filter's: bytes of this head (48)
    uint32_t channel;       // channel of the board, 0 to 3
    uint32_t frame_number;  // the capture filter's: frame count of the channel
    uint32_t board;         // the capture filter's: board number
    uint64_t time;          // 100-ns units, copied into the packets' timestamps
    uint8_t kind;           // ZKV_CAPTURE_KIND_*; any other value another kind
    uint8_t reserved0;
    uint8_t status;  // bit 0: the channel's status bit
    uint8_t reserved1[5];
    uint32_t video_length;
    uint32_t audio_length;
    uint32_t video_offset;  // from the start of the sample
    uint32_t audio_offset;
};

#pragma pack(pop)

static_assert(sizeof(ZKV_CAPTURE_SAMPLE) == 48);
static_assert(offsetof(ZKV_CAPTURE_SAMPLE, channel) == 4 &&
              offsetof(ZKV_CAPTURE_SAMPLE, time) == 16 &&
              offsetof(ZKV_CAPTURE_SAMPLE, kind) == 24 &&
              offsetof(ZKV_CAPTURE_SAMPLE, status) == 26 &&
              offsetof(ZKV_CAPTURE_SAMPLE, video_length) == 32 &&
              offsetof(ZKV_CAPTURE_SAMPLE, audio_offset) == 44);
