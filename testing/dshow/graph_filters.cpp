// Filters for whole-graph tests: a clocked renderer, registered converters and a seeking stream
// source.
#include "testing/dshow/graph_filters.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>

#include "testing/dshow/com_ref.h"
#include "win32/kernel.h"
#include "win32/strings.h"

namespace testing_support::dshow {

namespace {

// Class ids reported by the filters that tests build directly; a file source made through
// FileSourceClass reports the id it was registered with.
const CLSID kTestRendererClass = {0x5E2A0F40, 0x7C44, 0x4D0B, {0x9A, 1, 2, 3, 4, 5, 6, 7}};
const CLSID kTestStreamSourceClass = {0x5E2A0F41, 0x7C44, 0x4D0B, {0x9A, 1, 2, 3, 4, 5, 6, 7}};

// Answers the type at a zero-based position as GetMediaType expects: E_INVALIDARG below zero,
// VFW_S_NO_MORE_ITEMS at or past the end (with two types, position 2 ends the enumeration),
// otherwise the result of copying that type.
HRESULT TypeAt(const std::vector<CMediaType>& types, int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    if (position >= static_cast<int>(types.size())) return VFW_S_NO_MORE_ITEMS;
    return type->Set(types[position]);
}

// A manual- or auto-reset platform event, closed with the object.
class Event {
  public:
    // Created unsignaled and unnamed; `manual` decides whether the event stays set for every
    // waiter until Reset (true) or is reset by the one wait it releases (false).
    explicit Event(bool manual) : handle_(CreateEventW(nullptr, manual, FALSE, nullptr)) {}
    ~Event() { CloseHandle(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }
    void Set() { SetEvent(handle_); }
    void Reset() { ResetEvent(handle_); }
    // Polls without waiting; on an auto-reset event a true answer also resets it, which is why it
    // is only polled on abort_, a manual one.
    bool IsSet() { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

  private:
    HANDLE handle_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void StateLog::Add(const std::string& filter, FILTER_STATE state) {
    // Appends under the mutex, so filters changing state on different threads end up in one order.
    std::lock_guard lock(mutex_);
    entries_.push_back({filter, state});
}

// Answers a copy, so the caller can read it while filters keep logging.
std::vector<std::pair<std::string, FILTER_STATE>> StateLog::Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
}

// ---------------------------------------------------------------------------------------------

class RendererPin : public CRenderedInputPin {
  public:
    RendererPin(TestRenderer::Filter* filter, CCritSec* lock, std::vector<CMediaType> accepted);

    // With no accepted list, any type whose major type is not GUID_NULL passes; otherwise the type
    // must equal an entry under CMediaType's comparison, and S_FALSE marks a refusal.
    HRESULT CheckMediaType(const CMediaType* type) override {
        if (accepted_.empty()) return *type->Type() != GUID_NULL ? S_OK : S_FALSE;
        return std::any_of(accepted_.begin(), accepted_.end(),
                           [type](const CMediaType& t) { return t == *type; })
                   ? S_OK
                   : S_FALSE;
    }
    // Proposes exactly the accepted list; with an empty list, position 0 already ends the
    // enumeration.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        return TypeAt(accepted_, position, type);
    }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

  private:
    TestRenderer::Filter* const owner_;
    const std::vector<CMediaType> accepted_;
};

// The renderer's filter: one rendered input pin, seeking and position forwarded upstream through a
// pass-through, and IBasicAudio and IVideoFrameStep exposed only when the options ask for them.
// State changes set and reset the events that Render waits on.
class TestRenderer::Filter : public CBaseFilter, public IBasicAudio, public IVideoFrameStep {
  public:
    explicit Filter(Options options)
        : CBaseFilter("test renderer", nullptr, &lock_, kTestRendererClass),
          options_(std::move(options)) {
        // The pin shares the filter's lock; the pass-through is made for a renderer, aggregated
        // with the filter's outer unknown, and answers seeking through the pin's upstream peer.
        pin_ = new RendererPin(this, &lock_, options_.accepted);
        CreatePosPassThru(GetOwner(), TRUE, pin_, &position_);
    }
    // position_ holds the pass-through's reference from CreatePosPassThru; the filter owns the pin
    // and deletes it here.
    ~Filter() override {
        if (position_) position_->Release();
        delete pin_;
    }

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // Seeking is answered only when the pass-through exists, and the audio and frame-step
        // interfaces only when the options enable them, so a test can present a renderer that
        // lacks them.
        if ((riid == IID_IMediaSeeking || riid == IID_IMediaPosition) && position_)
            return position_->QueryInterface(riid, object);
        if (riid == IID_IBasicAudio && options_.audio_controls)
            return GetInterface(static_cast<IBasicAudio*>(this), object);
        if (riid == IID_IVideoFrameStep && options_.frame_step)
            return GetInterface(static_cast<IVideoFrameStep*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(riid, object);
    }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? pin_ : nullptr; }
    RendererPin* pin() { return pin_; }

    HRESULT STDMETHODCALLTYPE Stop() override {
        CAutoLock lock(&lock_);
        // A failure set by FailNext is answered once, before anything changes or is logged.
        if (const HRESULT hr = Injected(State_Stopped); FAILED(hr)) return hr;
        Log(State_Stopped);
        // abort_ makes a held Render drop its sample and return; changed_state_ wakes a Render
        // waiting on a clock advise so it reads the new state.
        abort_.Set();
        run_.Reset();
        changed_state_.Set();
        return CBaseFilter::Stop();
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        CAutoLock lock(&lock_);
        if (const HRESULT hr = Injected(State_Paused); FAILED(hr)) return hr;
        Log(State_Paused);
        // Only leaving Stopped clears abort_ and cued_: a pause from Running keeps the cue it
        // already had, while the first pause after Stop needs a new sample before GetState
        // completes.
        if (m_State == State_Stopped) {
            abort_.Reset();
            cued_.Reset();
        }
        run_.Reset();
        changed_state_.Set();
        return CBaseFilter::Pause();
    }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override {
        CAutoLock lock(&lock_);
        if (const HRESULT hr = Injected(State_Running); FAILED(hr)) return hr;
        // Run while already running logs nothing, so the log shows each change of state once.
        if (m_State != State_Running) Log(State_Running);
        const HRESULT hr = CBaseFilter::Run(start);
        // run_ releases a Render holding in Paused; changed_state_ is set even when the base Run
        // fails.
        if (SUCCEEDED(hr)) run_.Set();
        changed_state_.Set();  // a new start time: a waiting sample is scheduled again
        return hr;
    }
    // In Paused with cueing enabled, waits up to `milliseconds` for the first sample (cued_) and
    // answers VFW_S_STATE_INTERMEDIATE when none came, as a renderer still cueing does; Stopped
    // and Running answer at once.
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override {
        if (!state) return E_POINTER;
        *state = m_State;
        if (*state != State_Paused || !options_.cue) return S_OK;
        return WaitForSingleObject(cued_.get(), milliseconds) == WAIT_OBJECT_0
                   ? S_OK
                   : VFW_S_STATE_INTERMEDIATE;
    }

    // On the streaming thread: holds the sample until it is due, then records it.
    HRESULT Render(IMediaSample* sample);
    // While a flush is on, abort_ makes Render drop its sample; EndFlush clears it so samples are
    // shown again.
    void BeginFlush() { abort_.Set(); }
    void EndFlush() { abort_.Reset(); }

    // IBasicAudio
    HRESULT STDMETHODCALLTYPE put_Volume(LONG volume) override {
        // The volume is in hundredths of a decibel from -10000 to 0; values outside that range are
        // refused and the old value stays.
        if (volume < -10000 || volume > 0) return E_INVALIDARG;
        volume_ = volume;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Volume(LONG* volume) override {
        if (!volume) return E_POINTER;
        *volume = volume_;
        return S_OK;
    }
    // The balance is accepted and ignored; it always reads back as 0.
    HRESULT STDMETHODCALLTYPE put_Balance(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Balance(LONG* balance) override {
        if (!balance) return E_POINTER;
        *balance = 0;
        return S_OK;
    }
    // IVideoFrameStep
    HRESULT STDMETHODCALLTYPE Step(DWORD frames, IUnknown*) override {
        // Only adds up the frames asked for, read back through StepsAsked; no frame stepping takes
        // place.
        steps_ += frames;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CanStep(LONG, IUnknown*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CancelStep() override { return S_OK; }

    std::mutex mutex_;  // guards what follows
    std::condition_variable changed_;
    std::vector<Shown> shown_;
    // The number of Render calls now waiting on a clock advise, which WaitForScheduled watches.
    int scheduled_ = 0;
    // One-shot failures by target state, set by FailNext and consumed by Injected.
    std::map<FILTER_STATE, HRESULT> failures_;
    std::atomic<LONG> volume_{0};
    std::atomic<DWORD> steps_{0};

  private:
    void Log(FILTER_STATE state) {
        if (options_.log) options_.log->Add(options_.label, state);
    }
    // Answers and removes the failure set for `state`, so only the next change into that state
    // fails; S_OK when none is set.
    HRESULT Injected(FILTER_STATE state) {
        std::lock_guard guard(mutex_);
        const auto it = failures_.find(state);
        if (it == failures_.end()) return S_OK;
        const HRESULT hr = it->second;
        failures_.erase(it);
        return hr;
    }
    void Record(bool timed, REFERENCE_TIME start, REFERENCE_TIME stop, IReferenceClock* clock,
                REFERENCE_TIME start_time, IMediaSample* sample);

    const Options options_;
    CCritSec lock_;
    RendererPin* pin_ = nullptr;
    IUnknown* position_ = nullptr;
    // run_, abort_ and cued_ are manual-reset and stay set for every waiter until reset;
    // changed_state_ and advise_ are auto-reset, so each releases one wait, and the clock signals
    // advise_ when an advised time arrives.
    Event run_{true};
    Event abort_{true};
    Event cued_{true};
    Event changed_state_{false};
    Event advise_{false};
};

RendererPin::RendererPin(TestRenderer::Filter* filter, CCritSec* lock,
                         std::vector<CMediaType> accepted)
    : CRenderedInputPin("test renderer pin", filter, lock, nullptr, u"In"),
      owner_(filter),
      accepted_(std::move(accepted)) {}

// The base Receive checks the state and flushing first, and anything other than S_OK from it is
// answered without rendering.
HRESULT RendererPin::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return owner_->Render(sample);
}

// The filter's abort is set before the base flush, so a sample held in Render is released at once.
HRESULT RendererPin::BeginFlush() {
    owner_->BeginFlush();
    return CRenderedInputPin::BeginFlush();
}

HRESULT RendererPin::EndFlush() {
    owner_->EndFlush();
    return CRenderedInputPin::EndFlush();
}

// A loop that reads the state afresh on each pass. Untimed samples, a missing clock and a refused
// advise are recorded at once. Otherwise it advises the clock at stream start plus sample start
// and records the sample only when the advise itself woke it, the filter is still running on the
// same base and the clock has reached the due time; any other wake goes round again.
HRESULT TestRenderer::Filter::Render(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    cued_.Set();  // a pause completes with its first sample
    for (;;) {
        if (abort_.IsSet()) return S_OK;  // flushing or stopped: dropped
        const FILTER_STATE state = m_State;
        // Reached only while abort_ is clear, for example when a sample arrives while stopped
        // before a pause has reset it.
        if (state == State_Stopped) return VFW_E_WRONG_STATE;
        if (state == State_Paused) {
            const HANDLE wake[] = {run_.get(), abort_.get(), changed_state_.get()};
            // Paused holds the sample until Run, an abort or any state change, then checks again.
            WaitForMultipleObjects(3, wake, FALSE, INFINITE);
            continue;
        }
        IReferenceClock* clock = nullptr;
        GetSyncSource(&clock);
        // The base is read once so that, after the wait, a restart with a new m_tStart shows as a
        // mismatch; for example, base 10,000,000 and sample start 2,000,000 advise for clock time
        // 12,000,000.
        const REFERENCE_TIME base = m_tStart;
        DWORD_PTR cookie = 0;
        if (!timed || !clock ||
            FAILED(
                clock->AdviseTime(base, start, reinterpret_cast<HEVENT>(advise_.get()), &cookie))) {
            Record(timed, start, stop, clock, base, sample);
            if (clock) clock->Release();
            return S_OK;
        }
        {
            std::lock_guard guard(mutex_);
            // Counted before the wait and notified, so WaitForScheduled returns only once a sample
            // is actually waiting on the clock.
            ++scheduled_;
            changed_.notify_all();
        }
        const HANDLE wake[] = {advise_.get(), abort_.get(), changed_state_.get()};
        const DWORD woke = WaitForMultipleObjects(3, wake, FALSE, INFINITE);
        // Unadvised on every wake, so an advise still pending after an abort or a state change
        // cannot signal advise_ during a later wait.
        clock->Unadvise(cookie);
        {
            std::lock_guard guard(mutex_);
            --scheduled_;
        }
        REFERENCE_TIME now = 0;
        clock->GetTime(&now);
        // A stale advise from before a restart fails the base check and the loop advises again at
        // the new base.
        const bool due = woke == WAIT_OBJECT_0 && m_State == State_Running && m_tStart == base &&
                         now >= base + start;
        if (due) Record(timed, start, stop, clock, base, sample);
        clock->Release();
        if (due) return S_OK;
    }
}

// clock stays 0 without a clock, and number holds the first 4 payload bytes (the sample number
// StreamPin writes), left at 0 for shorter payloads; entries are appended under the mutex and
// waiters are notified.
void TestRenderer::Filter::Record(bool timed, REFERENCE_TIME start, REFERENCE_TIME stop,
                                  IReferenceClock* clock, REFERENCE_TIME start_time,
                                  IMediaSample* sample) {
    Shown shown{timed, start, stop, 0, start_time, 0, std::this_thread::get_id()};
    if (clock) clock->GetTime(&shown.clock);
    BYTE* data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data)) && sample->GetActualDataLength() >= 4)
        std::memcpy(&shown.number, data, 4);
    std::lock_guard guard(mutex_);
    shown_.push_back(shown);
    changed_.notify_all();
}

TestRenderer::TestRenderer() : TestRenderer(Options{}) {}

// The wrapper holds one nondelegating reference and releases it in its destructor.
TestRenderer::TestRenderer(Options options) : filter_(new Filter(std::move(options))) {
    filter_->NonDelegatingAddRef();
}

TestRenderer::~TestRenderer() {
    // Stopping first sets abort_, so a Render held on the streaming thread returns before the pin
    // is detached and the reference released.
    filter_->Stop();
    Detach(filter_->pin());
    filter_->NonDelegatingRelease();
}

IBaseFilter* TestRenderer::filter() {
    return filter_;
}

IPin* TestRenderer::pin() {
    return filter_->pin();
}

std::vector<TestRenderer::Shown> TestRenderer::ShownSamples() {
    std::lock_guard guard(filter_->mutex_);
    return filter_->shown_;
}

// True once at least `count` samples have been recorded, false on timeout; the predicate is
// checked first, so samples already shown count.
bool TestRenderer::WaitForShown(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(filter_->mutex_);
    return filter_->changed_.wait_for(guard, timeout,
                                      [&] { return filter_->shown_.size() >= count; });
}

bool TestRenderer::WaitForScheduled(std::chrono::milliseconds timeout) {
    std::unique_lock guard(filter_->mutex_);
    return filter_->changed_.wait_for(guard, timeout, [&] { return filter_->scheduled_ > 0; });
}

// Replaces any failure already set for that state; the next change into that state consumes it.
void TestRenderer::FailNext(FILTER_STATE state, HRESULT result) {
    std::lock_guard guard(filter_->mutex_);
    filter_->failures_[state] = result;
}

LONG TestRenderer::Volume() {
    return filter_->volume_;
}

DWORD TestRenderer::StepsAsked() {
    return filter_->steps_;
}

// ---------------------------------------------------------------------------------------------

struct ConverterClass::Slot {
    bool used = false;
    CLSID clsid{};
    CMediaType input, output;
    std::atomic<int> created{0};
    std::atomic<int> alive{0};
};

namespace {

// A fixed pool, because each slot needs its own creator function below, instantiated by index, so
// that a plain function pointer reaches the right slot.
constexpr int kConverterSlots = 6;
std::mutex g_slot_mutex;
ConverterClass::Slot g_slots[kConverterSlots];

class Converter : public CTransformFilter {
  public:
    // Created counts every instance ever made for the slot and alive counts those not yet
    // destroyed; both are atomic because filters may be made and released on different threads.
    explicit Converter(ConverterClass::Slot* slot)
        : CTransformFilter("test converter", nullptr, slot->clsid), slot_(slot) {
        ++slot_->created;
        ++slot_->alive;
    }
    ~Converter() override { --slot_->alive; }

    // Only the slot's exact input type is taken, and only that pair converts.
    HRESULT CheckInputType(const CMediaType* type) override {
        return *type == slot_->input ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        return *in == slot_->input && *out == slot_->output ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Offers only the slot's output type, at position 0.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return type->Set(slot_->output);
    }
    // One buffer of 4096 bytes, or the output type's sample size when that is larger; an allocator
    // that grants smaller buffers fails the connection with E_FAIL.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = 1;
        request->cbBuffer = std::max<LONG>(4096, static_cast<LONG>(slot_->output.GetSampleSize()));
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(request, &actual);
        if (FAILED(hr)) return hr;
        return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
    }
    // Copies the payload, cut down to the output buffer's size; for example, 6000 bytes into a
    // 4096-byte buffer sends 4096.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE* source = nullptr;
        BYTE* target = nullptr;
        if (FAILED(in->GetPointer(&source)) || FAILED(out->GetPointer(&target))) return E_FAIL;
        const LONG length = std::min(in->GetActualDataLength(), out->GetSize());
        std::memcpy(target, source, static_cast<std::size_t>(length));
        return out->SetActualDataLength(length);
    }

  private:
    ConverterClass::Slot* const slot_;
};

// Slot N's creator: it makes a Converter bound to g_slots[N] and reports E_OUTOFMEMORY when
// allocation fails.
template <int N>
HRESULT CreateConverter(IUnknown* outer, REFIID riid, void** object) {
    return platform::dshow::CreateComObject(
        [](LPUNKNOWN, HRESULT* result) -> CUnknown* {
            auto* filter = new (std::nothrow) Converter(&g_slots[N]);
            if (!filter) *result = E_OUTOFMEMORY;
            return filter;
        },
        outer, riid, object);
}

constexpr platform::com::BuiltinCreator kConverterCreators[kConverterSlots] = {
    &CreateConverter<0>, &CreateConverter<1>, &CreateConverter<2>,
    &CreateConverter<3>, &CreateConverter<4>, &CreateConverter<5>};

}  // namespace

// Takes the first free slot under the lock and aborts when all six are in use. The counts are
// reset before registration, so Created and Alive count only filters made for this class.
ConverterClass::ConverterClass(REFCLSID clsid, const std::u16string& name, DWORD merit,
                               CMediaType input, CMediaType output,
                               std::vector<std::pair<GUID, GUID>> registered) {
    int index = -1;
    {
        std::lock_guard lock(g_slot_mutex);
        for (int i = 0; i < kConverterSlots && index < 0; ++i)
            if (!g_slots[i].used) index = i;
        if (index < 0) std::abort();  // a test uses more converters than there are slots
        slot_ = &g_slots[index];
        slot_->used = true;
    }
    slot_->clsid = clsid;
    slot_->created = 0;
    slot_->alive = 0;
    // With no registered pairs, the input pin is registered for the input type's major type and
    // subtype.
    if (registered.empty()) registered.push_back({*input.Type(), *input.Subtype()});
    slot_->input = std::move(input);
    slot_->output = std::move(output);

    std::vector<AMOVIESETUP_MEDIATYPE> in_types;
    // One registered media type per pair, all on the input pin; the second pin entry, the output,
    // registers only the output type.
    for (const auto& [major, minor] : registered) in_types.push_back({&major, &minor});
    const AMOVIESETUP_MEDIATYPE out_type = {slot_->output.Type(), slot_->output.Subtype()};
    const AMOVIESETUP_PIN pins[] = {
        {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output",
         static_cast<UINT>(in_types.size()), in_types.data()},
        {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &out_type},
    };
    const AMOVIESETUP_FILTER setup = {&slot_->clsid, name.c_str(), merit, 2, pins};
    platform::dshow::RegisterFilterSetup(setup);
    // The class is registered last, after the setup data, using the creator bound to this slot's
    // index.
    platform::com::RegisterBuiltinClass(slot_->clsid, kConverterCreators[index]);
}

// Unregisters in the reverse order of the constructor, then frees the types and the slot under the
// lock so a later ConverterClass can reuse it.
ConverterClass::~ConverterClass() {
    platform::com::UnregisterBuiltinClass(slot_->clsid);
    platform::dshow::UnregisterFilterSetup(slot_->clsid);
    std::lock_guard lock(g_slot_mutex);
    slot_->input.InitMediaType();
    slot_->output.InitMediaType();
    slot_->used = false;
}

int ConverterClass::Created() {
    return slot_->created;
}

int ConverterClass::Alive() {
    return slot_->alive;
}

// ---------------------------------------------------------------------------------------------

class StreamPin : public CSourceStream, public CSourceSeeking {
  public:
    // The duration is samples times sample_duration, and the stop position starts at that end; for
    // example, 100 samples of 400,000 give 40,000,000.
    StreamPin(CSource* filter, const TestStreamSource::Options& options, HRESULT* result)
        : CSourceStream("test stream pin", result, filter, u"Output"),
          CSourceSeeking("test stream seeking", CSourceStream::GetOwner(), result,
                         filter->pStateLock()),
          options_(options) {
        m_rtDuration = options.samples * options.sample_duration;
        m_rtStop = m_rtDuration.load();
    }

    // IMediaSeeking is answered by the pin itself through CSourceSeeking.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return CSourceStream::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return type->Set(options_.type);
    }
    // Two buffers of at least 64 bytes each; every payload is 4 bytes.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = 2;
        request->cbBuffer = 64;
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(request, &actual);
        if (FAILED(hr)) return hr;
        return actual.cbBuffer < 64 ? E_FAIL : S_OK;
    }

    int seeks() { return seeks_; }
    int delivered() { return delivered_; }
    bool resynced() { return resynced_; }

  protected:
    // Under m_Lock, writes sample number next_ as a 4-byte payload and sets times measured from
    // first_ and divided by the rate; for example, sample_duration 400,000, first_ 10, next_ 12
    // and rate 2.0 give start 400,000 and stop 600,000.
    HRESULT FillBuffer(IMediaSample* sample) override {
        CAutoLock lock(&m_Lock);
        // Happens once, when resync_at is the next sample: a flush downstream, a jump to resync_to
        // that also seeks the graph, then a new segment so downstream times count from the new
        // first_.
        if (options_.resync_at >= 0 && !resynced_ && next_ == options_.resync_at) {
            resynced_ = true;
            // As a reader that met a damaged packet: the whole graph moves on, from here.
            DeliverBeginFlush();
            next_ = first_ = options_.resync_to;
            MoveGraph(static_cast<REFERENCE_TIME>(next_) * options_.sample_duration);
            DeliverEndFlush();
            DeliverNewSegment(m_rtStart, m_rtStop, m_dRateSeeking);
        }
        // S_FALSE past the last sample makes CSourceStream end the stream.
        if (next_ >= options_.samples) return S_FALSE;
        const std::uint32_t number = static_cast<std::uint32_t>(next_);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, &number, sizeof number);
        sample->SetActualDataLength(sizeof number);
        const double rate = m_dRateSeeking;
        const REFERENCE_TIME offset =
            static_cast<REFERENCE_TIME>(next_ - first_) * options_.sample_duration;
        REFERENCE_TIME start = static_cast<REFERENCE_TIME>(offset / rate);
        REFERENCE_TIME stop =
            static_cast<REFERENCE_TIME>((offset + options_.sample_duration) / rate);
        sample->SetTime(&start, &stop);
        // A sample is a sync point when its number is a multiple of key_interval; an interval of 5
        // marks 0, 5 and 10.
        sample->SetSyncPoint(next_ % options_.key_interval == 0);
        ++next_;
        ++delivered_;
        return S_OK;
    }
    // Every start of the streaming thread begins with a new segment carrying the current start,
    // stop and rate.
    HRESULT OnThreadStartPlay() override {
        return DeliverNewSegment(m_rtStart, m_rtStop, m_dRateSeeking);
    }

    // Called by CSourceSeeking when the start moves. A running stream is flushed and its thread
    // stopped, the position moves back to the key sample at or before the new start, and the
    // thread restarts after EndFlush. For example, start 4,500,000, sample_duration 400,000 and
    // key_interval 5 give index 11, moved back to 10.
    HRESULT ChangeStart() override {
        // The echo of the pin's own repositioning comes back on the thread that made it.
        if (repositioning_ == std::this_thread::get_id()) return S_OK;
        ++seeks_;
        // Only a pin with a live streaming thread is flushed and restarted; a pin without one just
        // takes the new position.
        const bool streaming = ThreadExists();
        if (streaming) {
            DeliverBeginFlush();
            CSourceStream::Stop();
        }
        {
            CAutoLock lock(&m_Lock);
            // The index is clamped to 0..samples, so a seek past the end lands on the last
            // key-aligned index at or below samples.
            int index = static_cast<int>(std::clamp<REFERENCE_TIME>(
                m_rtStart / options_.sample_duration, 0, options_.samples));
            index -= index % options_.key_interval;
            next_ = first_ = index;
            // With reposition_graph, the whole graph is also moved to the key-aligned time.
            if (options_.reposition_graph)
                MoveGraph(static_cast<REFERENCE_TIME>(index) * options_.sample_duration);
        }
        if (streaming) {
            DeliverEndFlush();
            CSourceStream::Run();
        }
        return S_OK;
    }
    HRESULT ChangeStop() override { return S_OK; }
    // A rate that is not positive, or above a nonzero max_rate, is put back to 1.0 and answered
    // with E_FAIL.
    HRESULT ChangeRate() override {
        const double rate = m_dRateSeeking;
        if (rate <= 0 || (options_.max_rate > 0 && rate > options_.max_rate)) {
            m_dRateSeeking = 1.0;
            return E_FAIL;
        }
        return S_OK;
    }

  private:
    // Seeks the whole graph to `position` through the graph's IMediaSeeking, with m_Lock held.
    void MoveGraph(REFERENCE_TIME position) {
        // m_rtStart is set before the graph seek, so the following new segment carries the aligned
        // position even when the graph offers no IMediaSeeking.
        m_rtStart = position;
        IFilterGraph* graph = m_pFilter->GetFilterGraph();
        IMediaSeeking* seeking = nullptr;
        if (!graph ||
            FAILED(graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))))
            return;
        // The previous id is restored afterwards, so nested repositioning on one thread still
        // ignores the inner echo.
        const std::thread::id previous = repositioning_.exchange(std::this_thread::get_id());
        LONGLONG at = position;
        // An absolute seek of the start to the key frame, with the stop left where it is.
        seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame,
                              nullptr, AM_SEEKING_NoPositioning);
        repositioning_ = previous;
        seeking->Release();
    }

    const TestStreamSource::Options options_;
    CCritSec m_Lock;  // the pin lock: guards the stream position
    int next_ = 0;    // the next sample's number
    int first_ = 0;   // the number delivered at time 0
    std::atomic<bool> resynced_{false};
    std::atomic<std::thread::id> repositioning_{};
    std::atomic<int> seeks_{0};
    std::atomic<int> delivered_{0};
};

// The stream source's filter: one StreamPin, an optional state log, cant_cue reporting, and as
// IFileSourceFilter a Load that requires an existing file and records its name in a list shared
// with FileSourceClass.
class TestStreamSource::Filter : public CSource, public IFileSourceFilter {
  public:
    Filter(const Options& options, REFCLSID clsid = kTestStreamSourceClass,
           std::vector<std::u16string>* loaded = nullptr, std::mutex* loaded_mutex = nullptr)
        : CSource("test stream source", nullptr, clsid),
          cant_cue_(options.cant_cue),
          log_(options.log),
          label_(options.label),
          loaded_(loaded),
          loaded_mutex_(loaded_mutex) {
        // CSourceStream's constructor adds the pin to the filter's pin list.
        pin_ = new StreamPin(this, options, nullptr);
    }

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IFileSourceFilter)
            return GetInterface(static_cast<IFileSourceFilter*>(this), object);
        return CSource::NonDelegatingQueryInterface(riid, object);
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        if (log_) log_->Add(label_, State_Stopped);
        return CSource::Stop();
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        if (log_) log_->Add(label_, State_Paused);
        return CSource::Pause();
    }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override {
        // Run while already running logs nothing, as in the renderer.
        if (log_ && m_State != State_Running) log_->Add(label_, State_Running);
        return CSource::Run(start);
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override {
        const HRESULT hr = CSource::GetState(milliseconds, state);
        // A paused source with cant_cue answers VFW_S_CANT_CUE, as a live source does.
        if (SUCCEEDED(hr) && cant_cue_ && *state == State_Paused) return VFW_S_CANT_CUE;
        return hr;
    }

    // IFileSourceFilter
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR file_name, const AM_MEDIA_TYPE*) override {
        // Only existence is checked; a missing file answers ERROR_FILE_NOT_FOUND as an HRESULT and
        // leaves file_ unchanged, and each successful load is appended to the shared list under
        // its mutex.
        if (!file_name) return E_POINTER;
        std::error_code error;
        if (!std::filesystem::exists(platform::Utf16ToUtf8(file_name), error))
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        file_ = file_name;
        if (loaded_) {
            std::lock_guard lock(*loaded_mutex_);
            loaded_->push_back(file_);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE*) override {
        if (!file_name) return E_POINTER;
        // The name is copied with its terminator into task memory that the caller frees with
        // CoTaskMemFree; before any Load it is an empty string.
        const std::size_t bytes = (file_.size() + 1) * sizeof(WCHAR);
        *file_name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*file_name) return E_OUTOFMEMORY;
        std::memcpy(*file_name, file_.c_str(), bytes);
        return S_OK;
    }

    StreamPin* pin() { return pin_; }

  private:
    const bool cant_cue_;
    StateLog* const log_;
    const std::string label_;
    std::vector<std::u16string>* const loaded_;
    std::mutex* const loaded_mutex_;
    std::u16string file_;
    StreamPin* pin_ = nullptr;  // deleted by CSource
};

TestStreamSource::TestStreamSource(Options options) : filter_(new Filter(options)) {
    // The wrapper holds one nondelegating reference; the destructor stops the filter, which ends
    // the streaming thread, before the pin is detached and that reference released.
    filter_->NonDelegatingAddRef();
}

TestStreamSource::~TestStreamSource() {
    filter_->Stop();
    Detach(filter_->pin());
    filter_->NonDelegatingRelease();
}

IBaseFilter* TestStreamSource::filter() {
    return filter_;
}

IPin* TestStreamSource::pin() {
    return filter_->pin();
}

// The counters are the pin's atomics, read without taking the pin lock.
int TestStreamSource::Seeks() {
    return filter_->pin()->seeks();
}

int TestStreamSource::Delivered() {
    return filter_->pin()->delivered();
}

bool TestStreamSource::Resynced() {
    return filter_->pin()->resynced();
}

// ---------------------------------------------------------------------------------------------

namespace {

// The registration in force: the class id and options that the creator copies for each new filter,
// and the file names its filters loaded, all guarded by `mutex`.
struct FileSourceRegistration {
    std::mutex mutex;
    CLSID clsid;
    TestStreamSource::Options options;
    std::vector<std::u16string> loaded;
};
FileSourceRegistration g_file_source;

// Options and class id are copied under the lock, so each filter keeps the settings in force when
// it was made, and it appends to `loaded` under the same mutex.
HRESULT CreateFileSource(IUnknown* outer, REFIID riid, void** object) {
    return platform::dshow::CreateComObject(
        [](LPUNKNOWN, HRESULT* result) -> CUnknown* {
            TestStreamSource::Options options;
            CLSID clsid;
            {
                std::lock_guard lock(g_file_source.mutex);
                options = g_file_source.options;
                clsid = g_file_source.clsid;
            }
            auto* filter = new (std::nothrow) TestStreamSource::Filter(
                options, clsid, &g_file_source.loaded, &g_file_source.mutex);
            if (!filter) *result = E_OUTOFMEMORY;
            return filter;
        },
        outer, riid, object);
}

}  // namespace

// Replaces the registration and clears `loaded` before the class is registered, so a filter made
// later sees these options and Loaded lists only this class's loads.
FileSourceClass::FileSourceClass(REFCLSID clsid, TestStreamSource::Options options)
    : clsid_(clsid) {
    {
        std::lock_guard lock(g_file_source.mutex);
        g_file_source.clsid = clsid;
        g_file_source.options = std::move(options);
        g_file_source.loaded.clear();
    }
    platform::com::RegisterBuiltinClass(clsid, &CreateFileSource);
}

// Only the class is unregistered; the options and the loaded list stay until the next
// FileSourceClass replaces them.
FileSourceClass::~FileSourceClass() {
    platform::com::UnregisterBuiltinClass(clsid_);
}

std::vector<std::u16string> FileSourceClass::Loaded() {
    std::lock_guard lock(g_file_source.mutex);
    return g_file_source.loaded;
}

}  // namespace testing_support::dshow
