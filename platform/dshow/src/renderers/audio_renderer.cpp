// The DirectSound renderer; see audio_renderer.h.
#include "renderers/audio_renderer.h"

#include <new>

#include "dshow/control.h"
#include "dshow/errors.h"

namespace platform::dshow::renderers {

namespace {

// Timed samples are queued this long before their time, so that the device never starves
// between two of them.
constexpr REFERENCE_TIME kLead = 100 * MILLISECONDS;

bool IsPlayablePcm(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 100 &&
           f.nSamplesPerSec <= 192000 && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

}  // namespace

DirectSoundRenderer::DirectSoundRenderer(LPUNKNOWN outer, HRESULT* result)
    : RendererFilter("directsound renderer", outer, CLSID_DSoundRender, result) {}

HRESULT DirectSoundRenderer::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), object);
    return RendererFilter::NonDelegatingQueryInterface(riid, object);
}

std::shared_ptr<SoundOutput> DirectSoundRenderer::Output() {
    std::lock_guard lock(output_mutex_);
    return output_;
}

void DirectSoundRenderer::ApplyGain() {
    if (const std::shared_ptr<SoundOutput> output = Output()) output->SetGain(volume_, balance_);
}

HRESULT DirectSoundRenderer::put_Volume(LONG volume) {
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    volume_ = volume;
    ApplyGain();
    return S_OK;
}

HRESULT DirectSoundRenderer::get_Volume(LONG* volume) {
    if (!volume) return E_POINTER;
    *volume = volume_;
    return S_OK;
}

HRESULT DirectSoundRenderer::put_Balance(LONG balance) {
    if (balance < -10000 || balance > 10000) return E_INVALIDARG;
    balance_ = balance;
    ApplyGain();
    return S_OK;
}

HRESULT DirectSoundRenderer::get_Balance(LONG* balance) {
    if (!balance) return E_POINTER;
    *balance = balance_;
    return S_OK;
}

HRESULT DirectSoundRenderer::CheckInputType(const CMediaType* type) {
    if (*type->Type() != MEDIATYPE_Audio || *type->Subtype() != MEDIASUBTYPE_PCM) return S_FALSE;
    const std::optional<WAVEFORMATEX> wave = ReadWaveFormat(type);
    return wave && IsPlayablePcm(*wave) ? S_OK : S_FALSE;
}

HRESULT DirectSoundRenderer::OnSetMediaType(const CMediaType* type) {
    const std::optional<WAVEFORMATEX> wave = ReadWaveFormat(type);
    if (!wave) return VFW_E_TYPE_NOT_ACCEPTED;
    format_ = *wave;
    return S_OK;
}

HRESULT DirectSoundRenderer::PrepareSample(IMediaSample* sample) {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_FALSE;
    const LONG actual = sample->GetActualDataLength();
    return actual > 0 && actual <= sample->GetSize() ? S_OK : S_FALSE;
}

void DirectSoundRenderer::RenderSample(IMediaSample* sample, bool, REFERENCE_TIME early) {
    const std::shared_ptr<SoundOutput> output = Output();
    if (!output) return;  // no sound device: the sample was paced and is dropped
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return;
    const LONG actual = sample->GetActualDataLength();
    if (actual <= 0 || actual > sample->GetSize()) return;
    output->Write(
        data, PlayedBytes(sample, static_cast<std::size_t>(actual)), early,
        [this] { return Aborting(); }, Wake());
}

std::size_t DirectSoundRenderer::PlayedBytes(IMediaSample* sample, std::size_t bytes) const {
    // A stream played faster than its rate (a graph rate above 1 divides the sample times) gives
    // each sample less time than its sound lasts. Played whole, the sound would fall further and
    // further behind the pictures, and the end of the stream would come only when all of it had
    // played; so only the part that fits the sample's time is played. A sample a little
    // shorter than its sound (the card's clock) and one without a length of time (the last)
    // are played whole.
    REFERENCE_TIME start = 0, stop = 0;
    if (sample->GetTime(&start, &stop) != S_OK || stop <= start) return bytes;
    const std::uint64_t rate = format_.nAvgBytesPerSec;
    const std::uint64_t block = std::max<WORD>(format_.nBlockAlign, 1);
    const std::uint64_t fits =
        static_cast<std::uint64_t>(stop - start) * rate / UNITS / block * block;
    if (fits == 0 || bytes <= fits + fits / 2) return bytes;
    return static_cast<std::size_t>(fits);
}

REFERENCE_TIME DirectSoundRenderer::ScheduleLead() {
    return kLead;
}

HRESULT DirectSoundRenderer::OnStartStreaming() {
    std::shared_ptr<SoundOutput> output;
    if (InputPin()->IsConnected()) output = SoundOutput::Open(format_);
    {
        std::lock_guard lock(output_mutex_);
        output_ = output;
    }
    ApplyGain();
    return S_OK;
}

void DirectSoundRenderer::OnStopStreaming() {
    std::shared_ptr<SoundOutput> output;
    {
        std::lock_guard lock(output_mutex_);
        output.swap(output_);
    }
}

void DirectSoundRenderer::OnRunning() {
    if (const std::shared_ptr<SoundOutput> output = Output()) output->Play();
}

void DirectSoundRenderer::OnPausedFromRunning() {
    if (const std::shared_ptr<SoundOutput> output = Output()) output->Pause();
}

void DirectSoundRenderer::OnFlush() {
    if (const std::shared_ptr<SoundOutput> output = Output()) output->Clear();
}

void DirectSoundRenderer::DrainBeforeComplete() {
    if (const std::shared_ptr<SoundOutput> output = Output())
        output->Drain([this] { return Aborting(); }, Wake());
}

}  // namespace platform::dshow::renderers
