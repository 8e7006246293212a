// CCaptureFilter: the card's capture filter over the simulated card's media sources (one per
// channel of the board). Its pin's streaming thread configures the sources from the settings
// when the filter pauses and, while the filter runs, delivers one capture sample per delivering
// channel every frame period (frame n due at the run's start + n periods, so late frames catch
// up instead of drifting). Settings and status calls come from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "capturefilter/capture_filter.h"
#include "dshow/base_classes.h"
#include "zkv/capture_device.h"

namespace cardsim::media {
class ChannelMediaSource;
}

namespace capturefilter {

inline constexpr int kChannels = 4;

class CCaptureFilter;

class CCapturePin : public CSourceStream {
  public:
    CCapturePin(HRESULT* result, CCaptureFilter* filter);
    ~CCapturePin() override;

    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  protected:
    HRESULT FillBuffer(IMediaSample*) override { return E_UNEXPECTED; }  // own loop below
    HRESULT OnThreadCreate() override;
    HRESULT DoBufferProcessingLoop() override;

  private:
    // Fills and delivers channel ch's sample of frame `frame`; false when downstream refuses.
    bool DeliverChannel(int ch, std::uint64_t frame, std::uint64_t due_ms,
                        std::uint64_t run_start_ms);

    CCaptureFilter* const filter_;
    std::array<std::unique_ptr<cardsim::media::ChannelMediaSource>, kChannels> sources_;
    int fps_ = 25;
    std::uint64_t last_due_ms_ = 0;
    std::uint32_t frame_numbers_[kChannels] = {};
};

class CCaptureFilter : public CSource, public ICaptureDeviceControl, public ICaptureSimulation {
  public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;
    // A live source: VFW_S_CANT_CUE while paused.
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;

    // ICaptureDeviceControl.
    HRESULT STDMETHODCALLTYPE SetDeviceValue(DWORD code, DWORD value, DWORD, DWORD, DWORD) override;
    HRESULT STDMETHODCALLTYPE WriteSetting(DWORD value, LPCWSTR section, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetChannelCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE SetChannelStatus(DWORD channel, DWORD status) override;
    HRESULT STDMETHODCALLTYPE GetChannelStatus(DWORD channel, DWORD* status) override;
    HRESULT STDMETHODCALLTYPE GetDeviceValue(DWORD code, DWORD* value, DWORD, DWORD,
                                             DWORD) override;
    HRESULT STDMETHODCALLTYPE ReadSetting(DWORD* value, LPCWSTR section, LPCWSTR name) override;

    // ICaptureSimulation.
    HRESULT STDMETHODCALLTYPE SetChannelMask(DWORD mask) override;
    HRESULT STDMETHODCALLTYPE SetRealTime(BOOL real_time) override;
    HRESULT STDMETHODCALLTYPE SetFrameLimit(DWORD frames) override;
    HRESULT STDMETHODCALLTYPE GetFramesDelivered(DWORD* frames) override;

    bool Running() const { return m_State == State_Running; }
    DWORD board() const { return board_; }

  private:
    friend class CCapturePin;
    explicit CCaptureFilter(LPUNKNOWN outer, HRESULT* result);

    std::atomic<DWORD> board_{0};
    std::atomic<DWORD> mask_{0xF};
    std::atomic<bool> real_time_{true};
    std::atomic<DWORD> frame_limit_{0};
    std::atomic<DWORD> frames_delivered_{0};
    std::array<std::atomic<std::uint8_t>, kChannels> status_{};
};

}  // namespace capturefilter
