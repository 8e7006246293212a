// CZKVFileTransporter ("ZKV File Transporter"): a transform filter placed after the card's
// capture filter. Each capture sample becomes one output sample holding the sample's video
// packet and audio packet, each behind a ZKV_CHANNEL_FRAME_HEADER; a sample whose fields or
// packets do not fit is dropped with a debugger line. It hands each raw sample to the registered
// callback, raises EC_CHANNEL_STATUS when a channel's status bit changes, and answers each
// channel's ZKV_STREAM_INFO from the capture filter's settings (IZKVFileTransporter). Transform
// runs on the capture filter's streaming thread; the callback calls come from application threads.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "dshow/base_classes.h"
#include "zkv/capture_device.h"
#include "zkv/stream_relay.h"

namespace streamrelay {

class CZKVFileTransporter : public CTransformFilter, public IZKVFileTransporter {
  public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);
    ~CZKVFileTransporter() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // IZKVFileTransporter.
    HRESULT STDMETHODCALLTYPE SetRawCallback(RawSampleCallback callback, void* context) override;
    HRESULT STDMETHODCALLTYPE ClearRawCallback() override;
    HRESULT STDMETHODCALLTYPE GetStreamInfo(long channel, ZKV_STREAM_INFO* info) override;

    // CTransformFilter.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT StartStreaming() override;
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pin) override;

    // The process-wide sample counter's last value (for tests).
    static std::int32_t SampleCounter();

  private:
    explicit CZKVFileTransporter(LPUNKNOWN outer);

    void CallRawCallback(IMediaSample* in);
    HRESULT BuildFramePackets(IMediaSample* in, IMediaSample* out);
    // A setting through the held interface; `*value` keeps its value when the read fails.
    void ReadSetting(const char16_t* name, std::atomic<DWORD>& value);

    // The raw callback: registration, clearing and calls are kept apart by the lock; a clear
    // waits while a call is in progress on another thread.
    std::mutex callback_mutex_;
    std::condition_variable callback_idle_;
    RawSampleCallback callback_ = nullptr;
    void* callback_context_ = nullptr;
    bool callback_running_ = false;
    std::thread::id callback_thread_;

    // Settings are written on the graph-building thread and read on the streaming thread.
    std::atomic<DWORD> show_d1_enable_{0}, show_d1_channel_{0}, video_standard_mode_{0};
    std::atomic<DWORD> device_value_{0};
    std::atomic<DWORD> live_pin_extended_{0}, comp_pin_extended_{0};
    std::array<std::uint8_t, 4> last_status_{0xFF, 0xFF, 0xFF, 0xFF};  // streaming thread only
    std::mutex control_mutex_;
    ICaptureDeviceControl* control_ = nullptr;  // a reference
};

}  // namespace streamrelay
