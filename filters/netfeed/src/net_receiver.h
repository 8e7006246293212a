// CFilterNetReceiver, the net receiver filter ("ZKV Net Receiver"): a source filter with no
// thread of its own. OpenStream gives both output pins their media types from a stream head;
// then the playback SDK's two feeder threads push one packet per call (InputVideoData and
// InputAudioData, or the mixed InputData), and each payload is delivered downstream at once on
// the pushing thread. A pushed packet is outside data: it is checked whole (size, sync word,
// payload length against the bytes given and against the pin's sample) before anything is read
// from it, and a bad one is dropped as taken, so a feeder never retries it.
//
// Threads: the application's thread calls OpenStream and, through the graph, Stop, Pause, Run
// and GetState (under m_filterLock); the feeder threads push without the filter lock. The state
// word and the start-gate flags they share are atomic. Stop waits (at most 500 ms per pin) only
// for pushes that are under way when it starts.
#pragma once

#include <atomic>
#include <memory>

#include "dshow/base_classes.h"
#include "output_pins.h"
#include "win32/owned_handle.h"
#include "zkv/netfeed.h"

namespace netfeed {

class CFilterNetReceiver : public CBaseFilter,
                           public INetReceiveFilter,
                           public ISpecifyPropertyPages {
  public:
    // NULL and E_OUTOFMEMORY through `result` when the filter or one of its pins cannot be made.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);

    CFilterNetReceiver(LPUNKNOWN outer, HRESULT* result);
    ~CFilterNetReceiver() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    int GetPinCount() override { return kPinCount; }
    CBasePin* GetPin(int index) override;

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    // VFW_S_CANT_CUE while paused: a live source has nothing to cue.
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;

    // ISpecifyPropertyPages: the filter's own class.
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

    // INetReceiveFilter.
    float STDMETHODCALLTYPE GetFrameRate() override;
    float STDMETHODCALLTYPE GetByteRate() override;
    BOOL STDMETHODCALLTYPE OpenStream(LONG reserved, BYTE* header, LONG size,
                                      LONG reserved2) override;
    BOOL STDMETHODCALLTYPE InputData(LONG reserved, BYTE* packet, LONG size) override;
    BOOL STDMETHODCALLTYPE InputAudioData(LONG reserved, BYTE* packet, LONG size) override;
    BOOL STDMETHODCALLTYPE InputVideoData(LONG reserved, BYTE* packet, LONG size) override;
    HRESULT STDMETHODCALLTYPE Reserved(LONG, LONG) override { return S_OK; }
    LONG STDMETHODCALLTYPE HasVideo() override { return static_cast<LONG>(m_bHasVideo.load()); }
    LONG STDMETHODCALLTYPE HasAudio() override { return static_cast<LONG>(m_bHasAudio.load()); }

    // The push methods' view of the state word.
    bool IsStoppedForPushes() const { return m_nState == kStopped; }

    // How long Stop waits for each pin's push that is under way.
    static constexpr DWORD kStopWaitMs = 500;

  private:
    enum : int { kStopped = 0, kPaused = 1, kRunning = 2 };
    static constexpr int kPinCount = 2;  // the video pin and the audio pin

    // Counts a push of one pin while it runs; at its end a push that finds the filter stopped
    // signals the pin's acknowledgement.
    class PushScope;

    // Delivers `length` payload bytes on `pin` and counts them for the rates; true when the
    // sample went out. *answer is the push method's result: 1 delivered or dropped as unfit, 0
    // without a sample.
    bool Deliver(CNetOutPin* pin, const BYTE* payload, LONG length, bool video, BOOL* answer);
    // Waits, until the deadline, while pushes of one pin are under way.
    void AwaitPushes(const std::atomic<int>& in_flight, HANDLE ack, ULONGLONG deadline);

    CCritSec m_filterLock;
    std::unique_ptr<CVideoOutPin> m_pVideoPin;
    std::unique_ptr<CAudioOutPin> m_pAudioPin;
    std::atomic<DWORD> m_nFrames{0};
    std::atomic<DWORD> m_nBytes{0};
    std::atomic<DWORD> m_dwStartTick{0};
    std::atomic<float> m_fFrameRate{0.0f};
    std::atomic<float> m_fByteRate{0.0f};
    std::atomic<bool> m_bTickTaken{false};
    std::atomic<int> m_nState{kStopped};
    platform::OwnedEvent m_hAudioAck{false};
    platform::OwnedEvent m_hVideoAck{false};
    std::atomic<DWORD> m_bHasVideo{0};
    std::atomic<DWORD> m_bHasAudio{0};
    std::atomic<bool> m_bVideoDelivered{false};
    std::atomic<bool> m_bAudioDelivered{false};
    std::atomic<bool> m_bAwaitStart{true};
    // Pushes under way, for Stop: the audio ones, and the video and mixed ones.
    std::atomic<int> m_nAudioPushes{0};
    std::atomic<int> m_nVideoPushes{0};
};

}  // namespace netfeed
