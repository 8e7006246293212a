// The DirectSound renderer (CLSID_DSoundRender): one input pin that accepts PCM (WAVEFORMATEX
// tag 1, 8 or 16 bits, one or two channels) and plays it through platform/dsound, each timed
// sample queued shortly before its time on the graph's clock, untimed samples at once; the first
// sample of a pause is queued before the filter runs; of a timed sample whose time is much
// shorter than its sound (a rate above 1), only the part that fits its time is played, so that
// the sound keeps to the pictures' speed. End of stream is reported once the queued
// sound has played. It answers IBasicAudio: volume in hundredths of a decibel from -10000
// (silence) to 0, balance from -10000 to 10000; a change applies to the sound not yet taken by
// the device. Without a sound device it paces and drops the samples.
//
// Threads: samples arrive on the upstream streaming thread; IBasicAudio and state changes come
// from application threads. The output is shared, so that a volume change never races its
// release at Stop.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "renderers/renderer_filter.h"
#include "renderers/sound_output.h"

namespace platform::dshow::renderers {

class DirectSoundRenderer final : public RendererFilter, public IBasicAudio {
  public:
    DirectSoundRenderer(LPUNKNOWN outer, HRESULT* result);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    // IBasicAudio
    HRESULT STDMETHODCALLTYPE put_Volume(LONG volume) override;
    HRESULT STDMETHODCALLTYPE get_Volume(LONG* volume) override;
    HRESULT STDMETHODCALLTYPE put_Balance(LONG balance) override;
    HRESULT STDMETHODCALLTYPE get_Balance(LONG* balance) override;

  protected:
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT OnSetMediaType(const CMediaType* type) override;
    HRESULT PrepareSample(IMediaSample* sample) override;
    void RenderSample(IMediaSample* sample, bool cue, REFERENCE_TIME early) override;
    // The bytes of a sample's `bytes` that are played: those that fit its time.
    std::size_t PlayedBytes(IMediaSample* sample, std::size_t bytes) const;
    REFERENCE_TIME ScheduleLead() override;
    HRESULT OnStartStreaming() override;
    void OnStopStreaming() override;
    void OnRunning() override;
    void OnPausedFromRunning() override;
    void OnFlush() override;
    void DrainBeforeComplete() override;

  private:
    std::shared_ptr<SoundOutput> Output();
    void ApplyGain();

    WAVEFORMATEX format_{};  // of the connection, under the filter lock
    std::mutex output_mutex_;
    std::shared_ptr<SoundOutput> output_;  // from Pause (from stopped) to Stop
    std::atomic<LONG> volume_{0};
    std::atomic<LONG> balance_{0};
};

}  // namespace platform::dshow::renderers
