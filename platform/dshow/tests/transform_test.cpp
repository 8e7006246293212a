// A transform filter built on the base classes, between the harness's source and sink:
// negotiation, the buffer decision, times and flags, dropped samples, flushes, end of stream,
// new segments, streaming start and stop, failed connections undone, and the pins made once
// when two threads ask a fresh filter for them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "dshow/base_classes.h"
#include "testing/dshow/filter_harness.h"

namespace {

using testing_support::dshow::ScriptableAllocator;
using testing_support::dshow::TestSink;
using testing_support::dshow::TestSource;
using testing_support::dshow::VideoType;

// A transform filter, ProbeTransform, takes every decision from public fields that a test sets,
// and records what the base asked of it: input acceptance, the output types offered in order, the
// buffer size, the transform itself, the streaming start result, the output's CompleteConnect
// result, and output held back for the end of stream. Chain wires the harness's TestSource to the
// probe and the probe to the TestSink. Its ConnectAll connects the input before the output,
// because the output pin offers nothing until its input is connected. The tests push samples from
// the test thread, where transform and delivery run, and they block the sink's Receive or the
// allocator's GetBuffer to exercise flush and stop. OwnPinTransform replaces output pin creation
// to test that pins are made once.
const CLSID kProbeClass = {
    0x6A1B2C3D, 0x4E5F, 0x4071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 1}};

// A transform whose answers a test sets: it accepts video, offers `outputs` in order and
// copies its input with `transform` (by default byte for byte).
class ProbeTransform : public CTransformFilter {
  public:
    ProbeTransform() : CTransformFilter("probe transform", nullptr, kProbeClass) {}

    // Any answer other than S_OK is returned as it stands, which lets a test check that only an
    // exact S_OK accepts the type.
    HRESULT CheckInputType(const CMediaType* type) override {
        ++check_input_calls;
        if (input_answer != S_OK) return input_answer;
        return *type->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The input type is ignored; an output type is accepted only when it equals one of `outputs`.
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
        for (const auto& offered : outputs)
            if (offered == *out) return S_OK;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Every position asked is recorded. With `outputs` set to {yuy2, input}: position 0 gives
    // YUY2, 1 gives UYVY, and 2 gives VFW_S_NO_MORE_ITEMS.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        positions_asked.push_back(position);
        if (position < 0) return E_INVALIDARG;
        if (position >= static_cast<int>(outputs.size())) return VFW_S_NO_MORE_ITEMS;
        return type->Set(outputs[position]);
    }
    // `proposed` keeps downstream's request, including alignment and prefix, before it is
    // overwritten. An allocator that grants less than buffer_size fails with E_FAIL; with
    // GrantAtMost(1, 1000), 1000 < 4096 fails, and the output pin then tries its own allocator or
    // gives up.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        proposed = *request;
        request->cBuffers = 2;
        request->cbBuffer = buffer_size;
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(request, &actual);
        if (FAILED(hr)) return hr;
        if (actual.cbBuffer < buffer_size) return E_FAIL;
        granted = actual;
        return S_OK;
    }
    // A test's `transform` replaces the default, which copies the input's actual length and fails
    // if the output buffer is smaller.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        transform_thread = std::this_thread::get_id();
        if (transform) return transform(in, out);
        BYTE* source = nullptr;
        BYTE* target = nullptr;
        in->GetPointer(&source);
        out->GetPointer(&target);
        const LONG length = in->GetActualDataLength();
        if (length > out->GetSize()) return E_FAIL;
        std::memcpy(target, source, static_cast<std::size_t>(length));
        return out->SetActualDataLength(length);
    }
    // The drain: `held` (bytes with their start times) goes out at the end of the stream.
    bool HoldsOutput() override { return !held.empty(); }
    // Sends the front of `held` as one byte lasting from its start to start + 10. The item is
    // removed before drain_answer is returned, so a failing drain still uses up one item.
    HRESULT DrainOutput(IMediaSample* out) override {
        drain_thread = std::this_thread::get_id();
        BYTE* target = nullptr;
        out->GetPointer(&target);
        target[0] = held.front().first;
        REFERENCE_TIME start = held.front().second, stop = start + 10;
        out->SetTime(&start, &stop);
        out->SetActualDataLength(1);
        held.erase(held.begin());
        return drain_answer;
    }
    // A failure here is what makes Pause, and Run from stopped, fail in
    // StreamingStartsOnPauseAndStopsOnStop.
    HRESULT StartStreaming() override {
        ++starts;
        return start_answer;
    }
    HRESULT StopStreaming() override {
        ++stops;
        return S_OK;
    }
    // Index 0 is the input pin and 1 the output pin. The flag records whether the base had already
    // joined the pins when it called this; only the output direction can be made to fail.
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pin) override {
        CBasePin* own = GetPin(direction == PINDIR_INPUT ? 0 : 1);
        connected_during_complete = own->IsConnected() && own->GetConnected() == pin;
        return direction == PINDIR_OUTPUT ? output_complete_answer : S_OK;
    }

    std::vector<CMediaType> outputs;
    HRESULT input_answer = S_OK;
    HRESULT start_answer = S_OK;
    HRESULT output_complete_answer = S_OK;
    // The buffer size asked for in DecideBufferSize, and also the minimum that must be granted.
    LONG buffer_size = 4096;
    std::function<HRESULT(IMediaSample*, IMediaSample*)> transform;
    std::vector<int> positions_asked;
    // `proposed` is what downstream asked for, and `granted` is the last allocator answer that was
    // accepted.
    ALLOCATOR_PROPERTIES proposed{}, granted{};
    // Atomic because the counts are read from other threads than those that change state.
    std::atomic<int> check_input_calls{0}, starts{0}, stops{0};
    bool connected_during_complete = false;
    std::thread::id transform_thread;
    // A first-in, first-out queue of byte and start time that DrainOutput consumes.
    std::vector<std::pair<BYTE, REFERENCE_TIME>> held;
    HRESULT drain_answer = S_OK;
    std::thread::id drain_thread;
};

// source -> probe -> sink, with the probe's references held here.
struct Chain {
    CMediaType input = VideoType(MEDIASUBTYPE_UYVY, 352, 288, 16);
    CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, 352, 288, 16);
    TestSource source{{input}, {1, 8192, 1, 0}};
    // The probe gets its reference in the constructor and loses it in the destructor.
    ProbeTransform* probe = new ProbeTransform;
    TestSink sink;

    explicit Chain(std::vector<CMediaType> sink_accepts = {}) : sink(std::move(sink_accepts)) {
        probe->NonDelegatingAddRef();
        // YUY2 is offered first and the input's own type second;
        // NegotiatesTheOutputByItsTypeEnumeration depends on this order.
        probe->outputs = {yuy2, input};
    }
    ~Chain() {
        // Stopping first ends streaming before the last reference goes.
        probe->Stop();
        // The harness's pins break their connections with the probe as they go.
        probe->NonDelegatingRelease();
    }
    IPin* in() { return probe->GetPin(0); }
    IPin* out() { return probe->GetPin(1); }
    // The input connects first; if it fails, the output is never attempted.
    HRESULT ConnectAll() {
        HRESULT hr = source.pin()->Connect(in(), nullptr);
        if (FAILED(hr)) return hr;
        return out()->Connect(sink.pin(), nullptr);
    }
    HRESULT Run() {
        return testing_support::dshow::SetState({sink.filter(), probe, source.filter()},
                                                State_Running);
    }
    HRESULT Stop() {
        return testing_support::dshow::SetState({sink.filter(), probe, source.filter()},
                                                State_Stopped);
    }
};

TEST(TransformFilter, PinsAreNamedAndFoundByTheirIds) {
    Chain chain;
    PIN_INFO info{};
    ASSERT_EQ(chain.in()->QueryPinInfo(&info), S_OK);
    // The base names its pins "XForm In" and "XForm Out"; QueryPinInfo adds a reference to the
    // filter, which is then released.
    EXPECT_EQ(std::u16string(info.achName), u"XForm In");
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(chain.probe));
    info.pFilter->Release();
    ASSERT_EQ(chain.out()->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"XForm Out");
    info.pFilter->Release();

    IPin* found = nullptr;
    // FindPin matches the pin id "Out", not the pin name, and a failed lookup sets its output to
    // null.
    ASSERT_EQ(chain.probe->FindPin(u"Out", &found), S_OK);
    EXPECT_EQ(found, chain.out());
    found->Release();
    EXPECT_EQ(chain.probe->FindPin(u"XForm Out", &found), VFW_E_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
}

TEST(TransformFilter, NegotiatesTheOutputByItsTypeEnumeration) {
    Chain chain;
    // The sink takes only the second type the probe offers, and proposes none itself.
    Chain picky({chain.input});
    // The sink proposes no types, so the output pin's enumeration alone decides: YUY2 at 0 is
    // refused, UYVY at 1 is taken, and the positions asked are {0, 1}.
    picky.sink.SetProposesTypes(false);
    ASSERT_EQ(picky.ConnectAll(), S_OK);
    AM_MEDIA_TYPE agreed{};
    ASSERT_EQ(picky.sink.pin()->ConnectionMediaType(&agreed), S_OK);
    EXPECT_TRUE(CMediaType(agreed) == picky.input);
    FreeMediaType(agreed);
    EXPECT_EQ(picky.probe->positions_asked, (std::vector<int>{0, 1}));

    // The output pin offers nothing until its input is connected.
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(chain.out()->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* first = nullptr;
    EXPECT_EQ(types->Next(1, &first, nullptr), S_FALSE);
    types->Release();
    // Even an explicit type is refused while the input is unconnected.
    EXPECT_EQ(chain.out()->Connect(chain.sink.pin(), &chain.input), E_UNEXPECTED);
}

TEST(TransformFilter, OnlyAnExactOkAcceptsAnInputType) {
    struct Case {
        HRESULT answer;
        HRESULT connect;
    };
    // Success codes other than S_OK become VFW_E_TYPE_NOT_ACCEPTED, while failures pass through
    // unchanged.
    const Case cases[] = {{S_FALSE, VFW_E_TYPE_NOT_ACCEPTED},
                          {VFW_S_NO_MORE_ITEMS, VFW_E_TYPE_NOT_ACCEPTED},
                          {E_FAIL, E_FAIL},
                          {VFW_E_INVALIDMEDIATYPE, VFW_E_INVALIDMEDIATYPE}};
    for (const auto& c : cases) {
        Chain chain;
        chain.probe->input_answer = c.answer;
        EXPECT_EQ(chain.source.pin()->Connect(chain.in(), nullptr), c.connect) << c.answer;
        EXPECT_FALSE(chain.probe->GetPin(0)->IsConnected());
        // The peer starts non-null so the test can see that ConnectedTo clears it.
        IPin* peer = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(chain.source.pin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(peer, nullptr);
        // After the refusal the type is still not accepted.
        EXPECT_EQ(chain.in()->QueryAccept(&chain.input), S_FALSE);
    }
}

TEST(TransformFilter, DecidesBuffersOnTheDownstreamAllocatorFirst) {
    {
        Chain chain;
        ScriptableAllocator* offered = ScriptableAllocator::Create();
        chain.sink.OfferAllocator(offered, false);
        // The stated requirements of 16-byte alignment and an 8-byte prefix appear in the probe's
        // `proposed`, and the offered allocator is tried first with 4096-byte buffers.
        chain.sink.SetRequirements({0, 0, 16, 8});
        ASSERT_EQ(chain.ConnectAll(), S_OK);
        EXPECT_EQ(chain.probe->proposed.cbAlign, 16);
        EXPECT_EQ(chain.probe->proposed.cbPrefix, 8);
        ASSERT_TRUE(offered->LastRequest());
        EXPECT_EQ(offered->LastRequest()->cbBuffer, 4096);
        EXPECT_EQ(static_cast<CBaseOutputPin*>(chain.probe->GetPin(1))->Allocator(),
                  static_cast<IMemAllocator*>(offered));
        offered->Release();
    }
    {
        // No requirements stated: alignment 1.
        Chain chain;
        ASSERT_EQ(chain.ConnectAll(), S_OK);
        EXPECT_EQ(chain.probe->proposed.cbAlign, 1);
        EXPECT_EQ(chain.probe->granted.cbBuffer, 4096);
    }
    {
        // A downstream allocator that grants less: the output pin's own allocator serves.
        Chain chain;
        ScriptableAllocator* offered = ScriptableAllocator::Create();
        // This allocator grants at most 1000 bytes, below the 4096 asked, so DecideBufferSize
        // fails on it.
        offered->GrantAtMost(1, 1000);
        chain.sink.OfferAllocator(offered, false);
        ASSERT_EQ(chain.ConnectAll(), S_OK);
        EXPECT_NE(static_cast<CBaseOutputPin*>(chain.probe->GetPin(1))->Allocator(),
                  static_cast<IMemAllocator*>(offered));
        EXPECT_EQ(chain.probe->granted.cbBuffer, 4096);
        offered->Release();
    }
    {
        // ... unless downstream insists on its own: the buffer decision's failure is answered.
        Chain chain;
        ScriptableAllocator* offered = ScriptableAllocator::Create();
        offered->GrantAtMost(1, 1000);
        chain.sink.OfferAllocator(offered, true);
        ASSERT_EQ(chain.source.pin()->Connect(chain.in(), nullptr), S_OK);
        // With downstream insisting on the short allocator, there is nothing to fall back to: the
        // connection fails and neither side stays connected.
        EXPECT_EQ(chain.out()->Connect(chain.sink.pin(), nullptr), E_FAIL);
        EXPECT_FALSE(chain.probe->GetPin(1)->IsConnected());
        EXPECT_FALSE(static_cast<CBasePin*>(chain.sink.pin())->IsConnected());
        offered->Release();
    }
}

TEST(TransformFilter, AFailedCompleteConnectUndoesTheConnection) {
    Chain chain;
    ASSERT_EQ(chain.source.pin()->Connect(chain.in(), nullptr), S_OK);
    // The base joins the pins before CompleteConnect, so the hook already sees its peer.
    EXPECT_TRUE(chain.probe->connected_during_complete);
    chain.probe->output_complete_answer = E_ACCESSDENIED;
    EXPECT_EQ(chain.out()->Connect(chain.sink.pin(), nullptr), E_ACCESSDENIED);
    EXPECT_TRUE(chain.probe->connected_during_complete);  // recorded before CompleteConnect
    IPin* peer = nullptr;
    EXPECT_EQ(chain.out()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(chain.sink.pin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    // After a failed attempt the same pins can connect again.
    chain.probe->output_complete_answer = S_OK;
    EXPECT_EQ(chain.out()->Connect(chain.sink.pin(), nullptr), S_OK);
}

// The first sample carries all its flags and times. The second has only a start, giving
// VFW_S_NO_STOP_TIME. The third is untimed, giving VFW_E_SAMPLE_TIME_NOT_SET, and its 4096 bytes
// fit buffer_size exactly.
TEST(TransformFilter, OutputSamplesCarryTheInputsTimesAndFlags) {
    Chain chain;
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);

    TestSource::Sample timed;
    timed.data = {1, 2, 3, 4, 5};
    timed.start = 400000;
    timed.stop = 800000;
    timed.sync_point = true;
    timed.discontinuity = true;
    TestSource::Sample start_only;
    start_only.data = {9};
    start_only.start = 1200000;
    start_only.preroll = true;
    TestSource::Sample untimed;
    untimed.data = std::vector<BYTE>(4096, 7);

    EXPECT_EQ(chain.source.Push(timed), S_OK);
    EXPECT_EQ(chain.source.Push(start_only), S_OK);
    EXPECT_EQ(chain.source.Push(untimed), S_OK);

    const auto samples = chain.sink.Samples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].data, timed.data);
    EXPECT_EQ(samples[0].time_result, S_OK);
    EXPECT_EQ(samples[0].start, 400000);
    EXPECT_EQ(samples[0].stop, 800000);
    EXPECT_TRUE(samples[0].sync_point);
    EXPECT_TRUE(samples[0].discontinuity);
    EXPECT_FALSE(samples[0].preroll);
    EXPECT_EQ(samples[1].time_result, VFW_S_NO_STOP_TIME);
    EXPECT_EQ(samples[1].start, 1200000);
    EXPECT_TRUE(samples[1].preroll);
    EXPECT_FALSE(samples[1].sync_point);
    EXPECT_EQ(samples[2].time_result, VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(samples[2].data.size(), 4096u);
    // Transform and delivery run on the pushing thread.
    for (const auto& sample : samples) EXPECT_EQ(sample.thread, std::this_thread::get_id());
    EXPECT_EQ(chain.probe->transform_thread, std::this_thread::get_id());
}

TEST(TransformFilter, AnSFalseFromTransformDropsTheSample) {
    Chain chain;
    int calls = 0;
    // The second call drops its sample. This transform does not copy data; it only sets the output
    // length.
    chain.probe->transform = [&](IMediaSample* in, IMediaSample* out) -> HRESULT {
        if (++calls == 2) return S_FALSE;
        out->SetActualDataLength(in->GetActualDataLength());
        return S_OK;
    };
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    // The samples start at 0, 10 and 20; the one at 10 is dropped, and the one at 20 is marked as
    // a discontinuity.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(chain.source.Push({BYTE(i)}, i * 10, i * 10 + 10), S_OK);
    const auto samples = chain.sink.Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].start, 0);
    EXPECT_FALSE(samples[0].discontinuity);
    EXPECT_EQ(samples[1].start, 20);
    EXPECT_TRUE(samples[1].discontinuity);  // the one after a drop
    // A failure from Transform goes back to the pushing pin.
    chain.probe->transform = [](IMediaSample*, IMediaSample*) -> HRESULT { return E_ABORT; };
    EXPECT_EQ(chain.source.Push({1}, 0, 1), E_ABORT);
}

TEST(TransformFilter, NoticesPassThroughInOrder) {
    Chain chain;
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    // The new segment's rate, 2.0, is also kept by the input pin, as CurrentRate shows.
    EXPECT_EQ(chain.source.NewSegment(100, 900, 2.0), S_OK);
    EXPECT_EQ(chain.source.Push({1}, 0, 1), S_OK);
    EXPECT_EQ(chain.source.BeginFlush(), S_OK);
    EXPECT_EQ(chain.source.Push({2}, 0, 1), S_FALSE);  // flushing: refused, not an error
    EXPECT_EQ(chain.source.EndFlush(), S_OK);
    EXPECT_EQ(chain.source.Push({3}, 0, 1), S_OK);
    EXPECT_EQ(chain.source.EndOfStream(), S_OK);

    using Notice = TestSink::Notice;
    const auto events = chain.sink.Events();
    std::vector<Notice> order;
    for (const auto& e : events) order.push_back(e.notice);
    EXPECT_EQ(order,
              (std::vector<Notice>{Notice::kNewSegment, Notice::kSample, Notice::kBeginFlush,
                                   Notice::kEndFlush, Notice::kSample, Notice::kEndOfStream}));
    EXPECT_EQ(events[0].start, 100);
    EXPECT_EQ(events[0].stop, 900);
    EXPECT_EQ(events[0].rate, 2.0);
    EXPECT_EQ(static_cast<CBasePin*>(chain.in())->CurrentRate(), 2.0);

    // Stopped, the transform refuses samples and end of stream.
    ASSERT_EQ(chain.Stop(), S_OK);
    IMemInputPin* input = nullptr;
    ASSERT_EQ(chain.in()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
    EXPECT_EQ(chain.in()->EndOfStream(), VFW_E_WRONG_STATE);
    input->Release();
}

// A transform that holds samples back (as a decoder holds delayed pictures) delivers them at the
// end of the stream, in order, with its times, on the thread that sent the end, and before the
// end goes on; one that holds nothing takes no output sample for it.
TEST(TransformFilter, HeldOutputGoesOutBeforeTheEndOfStream) {
    Chain chain;
    // The sink insists on this allocator, so its GetBuffer count tells how many output samples the
    // filter took.
    ScriptableAllocator* offered = ScriptableAllocator::Create();
    chain.sink.OfferAllocator(offered, true);
    // Each input's first byte and start time are kept, and the input is dropped, so nothing
    // reaches the sink before the end.
    chain.probe->transform = [&](IMediaSample* in, IMediaSample*) -> HRESULT {
        BYTE* data = nullptr;
        in->GetPointer(&data);
        REFERENCE_TIME start = 0, stop = 0;
        in->GetTime(&start, &stop);
        chain.probe->held.emplace_back(data[0], start);
        return S_FALSE;
    };
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(chain.source.Push({BYTE(7 + i)}, i * 10, i * 10 + 10), S_OK);
    EXPECT_TRUE(chain.sink.Samples().empty());
    std::thread::id ending;
    // The end is sent from a separate thread so the test can see that draining runs on the thread
    // that sends it.
    std::thread ender([&] {
        ending = std::this_thread::get_id();
        EXPECT_EQ(chain.source.EndOfStream(), S_OK);
    });
    ender.join();
    using Notice = TestSink::Notice;
    std::vector<Notice> order;
    for (const auto& e : chain.sink.Events()) order.push_back(e.notice);
    EXPECT_EQ(order, (std::vector<Notice>{Notice::kSample, Notice::kSample, Notice::kSample,
                                          Notice::kEndOfStream}));
    const auto samples = chain.sink.Samples();
    ASSERT_EQ(samples.size(), 3u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The bytes 7, 8 and 9 come out with starts 0, 10 and 20.
        EXPECT_EQ(samples[i].data, std::vector<BYTE>{BYTE(7 + i)});
        EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 10);
        EXPECT_EQ(samples[i].thread, ending);
    }
    EXPECT_EQ(chain.probe->drain_thread, ending);
    // Every drained output sample was returned to the allocator.
    EXPECT_EQ(offered->Outstanding(), 0);

    // Holding nothing: the end passes on with no output sample taken.
    const int calls = offered->GetBufferCalls();
    EXPECT_EQ(chain.source.EndOfStream(), S_OK);
    EXPECT_EQ(offered->GetBufferCalls(), calls);
    EXPECT_EQ(chain.sink.Count(Notice::kEndOfStream), 2);

    // A drain that fails ends there; the end still goes on.
    chain.probe->held = {{1, 0}, {2, 10}};
    chain.probe->drain_answer = E_FAIL;
    // DrainOutput removes {1, 0} before failing, so one item is left, no sample is added, and the
    // end still reaches the sink.
    EXPECT_EQ(chain.source.EndOfStream(), S_OK);
    EXPECT_EQ(chain.sink.Samples().size(), 3u);
    EXPECT_EQ(chain.probe->held.size(), 1u);
    EXPECT_EQ(chain.sink.Count(Notice::kEndOfStream), 3);
    ASSERT_EQ(chain.Stop(), S_OK);
    offered->Release();
}

// A flush that comes while the drain waits for an output sample ends the drain.
TEST(TransformFilter, AFlushEndsADrainThatWaitsForAnOutputSample) {
    Chain chain;
    ScriptableAllocator* offered = ScriptableAllocator::Create();
    chain.sink.OfferAllocator(offered, true);
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    chain.probe->held = {{1, 0}, {2, 10}};
    // GetBuffer blocks, so the drain waits for its first output sample.
    offered->BlockGetBuffer(true);
    auto ended = std::async(std::launch::async, [&] { return chain.source.EndOfStream(); });
    ASSERT_TRUE(offered->WaitForBlockedGetBuffer());
    EXPECT_EQ(chain.source.BeginFlush(), S_OK);
    offered->BlockGetBuffer(false);
    // The wait is bounded so that a drain the flush fails to end shows up as a failure instead of
    // a hang.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ended.get();
    EXPECT_EQ(chain.source.EndFlush(), S_OK);
    EXPECT_TRUE(chain.sink.Samples().empty());
    // The drain never ran DrainOutput, so both items are still held.
    EXPECT_EQ(chain.probe->held.size(), 2u);  // the filter's own to discard at the flush
    EXPECT_EQ(offered->Outstanding(), 0);
    ASSERT_EQ(chain.Stop(), S_OK);
    offered->Release();
}

TEST(TransformFilter, AFlushReleasesADeliveryBlockedDownstream) {
    Chain chain;
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    // Receive blocks, so the push below stays inside delivery until the flush.
    chain.sink.BlockReceive(true);
    auto pushed = std::async(std::launch::async, [&] { return chain.source.Push({1}, 0, 1); });
    ASSERT_TRUE(chain.sink.WaitForBlockedReceive());
    // The flush comes from another thread while the streaming thread holds the delivery.
    EXPECT_EQ(chain.source.BeginFlush(), S_OK);
    ASSERT_EQ(pushed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // A delivery cut short by a flush returns S_FALSE, not an error.
    EXPECT_EQ(pushed.get(), S_FALSE);
    EXPECT_EQ(chain.source.EndFlush(), S_OK);
    chain.sink.BlockReceive(false);
    // Once the flush ends and Receive is unblocked, delivery works again; only this second sample
    // arrives.
    EXPECT_EQ(chain.source.Push({2}, 0, 1), S_OK);
    EXPECT_EQ(chain.sink.Samples().size(), 1u);
}

TEST(TransformFilter, StopReturnsWhileAReceiveWaitsForAnOutputBuffer) {
    Chain chain;
    ScriptableAllocator* offered = ScriptableAllocator::Create();
    chain.sink.OfferAllocator(offered, true);
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    offered->BlockGetBuffer(true);
    // The push waits in GetBuffer for an output sample while the filter is stopped.
    auto pushed = std::async(std::launch::async, [&] { return chain.source.Push({1}, 0, 1); });
    ASSERT_TRUE(offered->WaitForBlockedGetBuffer());
    EXPECT_EQ(chain.probe->Stop(), S_OK);
    ASSERT_EQ(pushed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The waiting push ends with VFW_E_NOT_COMMITTED, the allocator's answer once it is no longer
    // committed, and no sample is left outstanding.
    EXPECT_EQ(pushed.get(), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(chain.probe->stops, 1);
    EXPECT_EQ(offered->Outstanding(), 0);
    offered->Release();
}

TEST(TransformFilter, StreamingStartsOnPauseAndStopsOnStop) {
    Chain chain;
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.probe->Pause(), S_OK);
    ASSERT_EQ(chain.probe->Run(0), S_OK);
    ASSERT_EQ(chain.probe->Pause(), S_OK);
    // Streaming starts only on the way out of Stopped, so Pause, Run and Pause again start it
    // once.
    EXPECT_EQ(chain.probe->starts, 1);
    ASSERT_EQ(chain.probe->Stop(), S_OK);
    EXPECT_EQ(chain.probe->stops, 1);

    chain.probe->start_answer = E_OUTOFMEMORY;
    EXPECT_EQ(chain.probe->Pause(), E_OUTOFMEMORY);
    FILTER_STATE state;
    chain.probe->GetState(0, &state);
    // A failed StreamingStart leaves the filter Stopped.
    EXPECT_EQ(state, State_Stopped);
    // Run from stopped goes through Pause, and fails with it.
    EXPECT_EQ(chain.probe->Run(0), E_OUTOFMEMORY);
    // Each failed attempt counts as a start: 1 from before, plus 1 for Pause, plus 1 for Run,
    // gives 3.
    EXPECT_EQ(chain.probe->starts, 3);
}

TEST(TransformFilter, SeekingOnTheOutputPinReachesTheUpstreamPin) {
    Chain chain;
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(chain.out()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)),
              S_OK);
    LONGLONG duration = 0;
    // Before the output pin is connected upstream, there is no pin to forward to.
    EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    // The harness's source pin has no seeking of its own.
    EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL);
    IMediaSeeking* again = nullptr;
    ASSERT_EQ(chain.out()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&again)),
              S_OK);
    // Asking again returns the same seeking object.
    EXPECT_EQ(again, seeking);
    again->Release();
    seeking->Release();
}

// A transform with an output pin of its own, made through the base's creation hook; the hook
// can be made to fail.
class OwnPinTransform : public ProbeTransform {
  public:
    class OwnOutputPin : public CTransformOutputPin {
      public:
        // Uses the same name as the base's pin, so only its type tells them apart.
        OwnOutputPin(CTransformFilter* filter, HRESULT* result)
            : CTransformOutputPin("own output", filter, result, u"XForm Out") {}
    };
    bool fail = false;

  protected:
    // On failure a pin is still made, but `result` reports E_OUTOFMEMORY; the test expects the
    // base to keep neither pin then.
    CTransformOutputPin* CreateOutputPin(HRESULT* result) override {
        if (fail) *result = E_OUTOFMEMORY;
        return new OwnOutputPin(this, result);
    }
};

TEST(TransformFilter, ThePinsAreMadeOnceWhateverThreadsAskFirst) {
    // Many rounds on fresh filters give the two threads many chances to race on the first pin
    // creation.
    for (int round = 0; round < 2000; ++round) {
        auto* filter = new OwnPinTransform;
        filter->NonDelegatingAddRef();
        const auto seen = testing_support::dshow::EnumeratePinsFromTwoThreads(filter);
        const std::vector<IPin*> pins = {filter->GetPin(0), filter->GetPin(1)};
        // The output pin is checked to be the one made through CreateOutputPin.
        const bool own = dynamic_cast<OwnPinTransform::OwnOutputPin*>(filter->GetPin(1)) != nullptr;
        filter->NonDelegatingRelease();
        ASSERT_EQ(seen.first, pins) << "round " << round;
        ASSERT_EQ(seen.second, pins) << "round " << round;
        ASSERT_TRUE(own);
    }
    // A pin that cannot be made: no pin at all, and no pair kept half made.
    auto* failing = new OwnPinTransform;
    failing->NonDelegatingAddRef();
    failing->fail = true;
    // With creation failing, neither index yields a pin.
    EXPECT_EQ(failing->GetPin(0), nullptr);
    EXPECT_EQ(failing->GetPin(1), nullptr);
    failing->fail = false;
    // Once creation succeeds the pins are made, so the failure left nothing cached.
    EXPECT_NE(failing->GetPin(0), nullptr);
    EXPECT_NE(dynamic_cast<OwnPinTransform::OwnOutputPin*>(failing->GetPin(1)), nullptr);
    failing->NonDelegatingRelease();
}

}  // namespace
