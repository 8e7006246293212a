// Filter and pin bases between the harness's pins: identity and enumeration, connection
// answers, state changes and their allocators, the Run-from-stopped quirk, the streaming
// checks, and a rendered input pin's EC_COMPLETE sent from a streaming thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dshow/base_classes.h"
#include "testing/dshow/filter_harness.h"

namespace {

using testing_support::dshow::PinOf;
using testing_support::dshow::TestGraph;
using testing_support::dshow::TestSink;
using testing_support::dshow::TestSource;
using testing_support::dshow::VideoType;

// The source offers UYVY then YUY2 and the sink accepts only YUY2, so connecting settles on YUY2.
TEST(BasePins, IdentityEnumerationAndConnectionQueries) {
    const CMediaType uyvy = VideoType(MEDIASUBTYPE_UYVY, 352, 288, 16);
    const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, 352, 288, 16);
    TestSource source({uyvy, yuy2});
    TestSink sink({yuy2});

    // peer starts out non-null to show that a failed ConnectedTo clears it.
    IPin* peer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(source.pin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);
    AM_MEDIA_TYPE type{};
    EXPECT_EQ(source.pin()->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);

    // The sink's proposal comes first and is accepted.
    ASSERT_EQ(source.pin()->Connect(sink.pin(), nullptr), S_OK);
    EXPECT_EQ(source.pin()->Connect(sink.pin(), nullptr), VFW_E_ALREADY_CONNECTED);
    ASSERT_EQ(source.pin()->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, sink.pin());
    // ConnectedTo returns a reference, which the test releases.
    peer->Release();
    ASSERT_EQ(sink.pin()->ConnectionMediaType(&type), S_OK);
    EXPECT_TRUE(CMediaType(type) == yuy2);
    FreeMediaType(type);
    // A refused type gives S_FALSE rather than an error code.
    EXPECT_EQ(sink.pin()->QueryAccept(&uyvy), S_FALSE);
    EXPECT_EQ(sink.pin()->QueryAccept(&yuy2), S_OK);

    PIN_DIRECTION direction;
    sink.pin()->QueryDirection(&direction);
    EXPECT_EQ(direction, PINDIR_INPUT);
    LPWSTR id = nullptr;
    ASSERT_EQ(sink.pin()->QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), u"In");
    CoTaskMemFree(id);
    IPin* found = nullptr;
    ASSERT_EQ(sink.filter()->FindPin(u"In", &found), S_OK);
    EXPECT_EQ(found, sink.pin());
    found->Release();
    EXPECT_EQ(sink.filter()->FindPin(u"Out", &found), VFW_E_NOT_FOUND);
    EXPECT_EQ(found, nullptr);

    IEnumPins* pins = nullptr;
    ASSERT_EQ(source.filter()->EnumPins(&pins), S_OK);
    IPin* listed[2] = {};
    ULONG fetched = 0;
    // The source has one pin, so asking for two gives S_FALSE with one fetched.
    EXPECT_EQ(pins->Next(2, listed, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], source.pin());
    listed[0]->Release();
    // A count above one with a null fetched pointer is refused as E_INVALIDARG.
    EXPECT_EQ(pins->Next(2, listed, nullptr), E_INVALIDARG);
    pins->Release();

    // Enumerations of media types copy every type and end where GetMediaType stops.
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(source.pin()->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* got[3] = {};
    ASSERT_EQ(types->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_TRUE(CMediaType(*got[1]) == yuy2);
    for (ULONG i = 0; i < fetched; ++i) DeleteMediaType(got[i]);
    EXPECT_EQ(types->Reset(), S_OK);
    // Skipping both types succeeds; skipping past the end gives S_FALSE.
    EXPECT_EQ(types->Skip(2), S_OK);
    EXPECT_EQ(types->Skip(1), S_FALSE);
    // A changed type version puts the enumerator out of sync until Reset.
    static_cast<CBasePin*>(source.pin())->IncrementTypeVersion();
    EXPECT_EQ(types->Next(1, got, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    types->Reset();
    {
        platform::com::ScopedTaskMemFailure failure(1);  // the record succeeds, its format fails
        // A partly built type is not handed out: nothing is reported fetched.
        EXPECT_EQ(types->Next(1, got, &fetched), E_OUTOFMEMORY);
        EXPECT_EQ(fetched, 0u);
    }
    types->Release();
}

// A paused filter refuses Disconnect. Each side disconnects on its own, and a second Disconnect on
// the same side gives S_FALSE.
TEST(BasePins, DisconnectNeedsAStoppedFilter) {
    TestSource source({VideoType(MEDIASUBTYPE_UYVY, 8, 8, 16)});
    TestSink sink;
    ASSERT_EQ(source.pin()->Connect(sink.pin(), nullptr), S_OK);
    ASSERT_EQ(source.filter()->Pause(), S_OK);
    EXPECT_EQ(source.pin()->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(source.filter()->Stop(), S_OK);
    EXPECT_EQ(source.pin()->Disconnect(), S_OK);
    EXPECT_EQ(source.pin()->Disconnect(), S_FALSE);
    EXPECT_EQ(sink.pin()->Disconnect(), S_OK);
    // Two pins of one direction never connect.
    TestSink other;
    // Two input pins are refused for their direction before the type is considered.
    EXPECT_EQ(sink.pin()->ReceiveConnection(
                  other.pin(), &static_cast<CBasePin*>(source.pin())->CurrentMediaType()),
              VFW_E_INVALID_DIRECTION);
}

// The requested properties are 2 buffers of 256 bytes with alignment 1 and no prefix, and all 2
// buffers are granted. The allocator gives buffers only between Pause and Stop.
TEST(BaseFilter, StateChangesCommitAndDecommitTheAllocators) {
    TestSource source({VideoType(MEDIASUBTYPE_UYVY, 8, 8, 16)}, {2, 256, 1, 0});
    TestSink sink;
    ASSERT_EQ(source.pin()->Connect(sink.pin(), nullptr), S_OK);
    EXPECT_EQ(source.Granted().cBuffers, 2);
    IMemAllocator* allocator = source.Allocator();
    ASSERT_NE(allocator, nullptr);
    IMediaSample* sample = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

    ASSERT_EQ(source.filter()->Pause(), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    sample->Release();
    // The sink is still stopped: it refuses samples.
    EXPECT_EQ(source.Push({1}, 0, 1), VFW_E_WRONG_STATE);
    ASSERT_EQ(sink.filter()->Pause(), S_OK);
    EXPECT_EQ(source.Push({1}, 0, 1), S_OK);
    // The sink is listed first, so it changes state before the source.
    ASSERT_EQ(testing_support::dshow::SetState({sink.filter(), source.filter()}, State_Stopped),
              S_OK);
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(source.filter()->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(source.filter()->GetState(0, nullptr), E_POINTER);
}

// A filter whose own Pause counts its calls.
class PauseCounter : public CBaseFilter {
  public:
    PauseCounter() : CBaseFilter("pause counter", nullptr, &lock_, GUID_NULL) {}
    // With no pins, Run and Pause change only the filter's state.
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }
    HRESULT STDMETHODCALLTYPE Pause() override {
        ++pauses;
        return CBaseFilter::Pause();
    }
    CCritSec lock_;
    int pauses = 0;
};

// The filter holds one reference, so the final NonDelegatingRelease deletes it. Run from Stopped
// goes through the overridden Pause exactly once; a second Run does not call it.
TEST(BaseFilter, RunFromStoppedGoesThroughTheFiltersOwnPause) {
    auto* filter = new PauseCounter;
    filter->NonDelegatingAddRef();
    ASSERT_EQ(filter->Run(5000), S_OK);
    EXPECT_EQ(filter->pauses, 1);
    FILTER_STATE state;
    filter->GetState(0, &state);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(filter->Run(6000), S_OK);  // already running: no Pause
    EXPECT_EQ(filter->pauses, 1);
    filter->Stop();
    filter->NonDelegatingRelease();
}

TEST(BaseFilter, JoinsAGraphWithoutHoldingItAndNamesItself) {
    TestSource source({VideoType(MEDIASUBTYPE_UYVY, 8, 8, 16)});
    TestGraph* graph = TestGraph::Create();
    const std::u16string long_name(200, u'x');
    ASSERT_EQ(graph->AddFilter(source.filter(), long_name.c_str()), S_OK);
    FILTER_INFO info{};
    ASSERT_EQ(source.filter()->QueryFilterInfo(&info), S_OK);
    // 200 characters are stored as the first 127.
    EXPECT_EQ(std::u16string(info.achName), long_name.substr(0, 127));
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph));
    // QueryFilterInfo returns a reference to the graph, which the test releases.
    info.pGraph->Release();
    ASSERT_EQ(graph->RemoveFilter(source.filter()), S_OK);
    ASSERT_EQ(source.filter()->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(info.achName[0], 0);
    CLSID clsid;
    EXPECT_EQ(source.filter()->GetClassID(&clsid), S_OK);
    graph->Release();
}

// A renderer-like filter with a CRenderedInputPin.
class Renderer : public CBaseFilter {
  public:
    // Accepts any media type, so any source type connects.
    class Pin : public CRenderedInputPin {
      public:
        Pin(CBaseFilter* filter, CCritSec* lock)
            : CRenderedInputPin("rendered pin", filter, lock, nullptr, u"In") {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    };
    // lock_ is declared before pin_, so it is built first and is ready when the pin takes its
    // address.
    Renderer() : CBaseFilter("renderer", nullptr, &lock_, GUID_NULL), pin_(this, &lock_) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
    CCritSec lock_;
    Pin pin_;
};

// EC_COMPLETE goes out only while running. An end of stream during Pause is held until Run. A
// second end of stream in the same run adds nothing, and a flush makes the next one count again.
TEST(RenderedInputPin, EndOfStreamCompletesOncePerRunFromAStreamingThread) {
    TestSource source({VideoType(MEDIASUBTYPE_UYVY, 8, 8, 16)});
    auto* renderer = new Renderer;
    renderer->NonDelegatingAddRef();
    TestGraph* graph = TestGraph::Create();
    ASSERT_EQ(graph->AddFilter(renderer, u"renderer"), S_OK);
    ASSERT_EQ(source.pin()->Connect(&renderer->pin_, nullptr), S_OK);

    // Outside a graph, events have nowhere to go.
    EXPECT_EQ(static_cast<CBaseFilter*>(static_cast<CBasePin*>(source.pin())->Filter())
                  ->NotifyEvent(EC_COMPLETE, S_OK, 0),
              E_NOTIMPL);

    ASSERT_EQ(testing_support::dshow::SetState({renderer, source.filter()}, State_Paused), S_OK);
    std::thread([&] { EXPECT_EQ(source.EndOfStream(), S_OK); }).join();
    EXPECT_EQ(graph->CountEvents(EC_COMPLETE), 0);  // paused: held until Run
    ASSERT_EQ(testing_support::dshow::SetState({renderer, source.filter()}, State_Running), S_OK);
    ASSERT_TRUE(graph->WaitForEvent(EC_COMPLETE));
    std::thread streaming([&] { EXPECT_EQ(source.EndOfStream(), S_OK); });
    streaming.join();
    const auto events = graph->Events();
    ASSERT_EQ(graph->CountEvents(EC_COMPLETE), 1);
    EXPECT_EQ(events[0].param1, S_OK);
    // param2 carries the renderer's IBaseFilter pointer.
    EXPECT_EQ(events[0].param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(renderer)));

    // A flush starts the stream again: the next end of stream completes again.
    source.BeginFlush();
    source.EndFlush();
    std::thread([&] { EXPECT_EQ(source.EndOfStream(), S_OK); }).join();
    EXPECT_EQ(graph->CountEvents(EC_COMPLETE), 2);
    // The event is recorded on the streaming thread, not the test thread.
    EXPECT_NE(graph->Events()[1].thread, std::this_thread::get_id());

    testing_support::dshow::SetState({renderer, source.filter()}, State_Stopped);
    // A stopped input pin refuses end of stream.
    EXPECT_EQ(renderer->pin_.EndOfStream(), VFW_E_WRONG_STATE);
    source.pin()->Disconnect();
    renderer->pin_.Disconnect();
    graph->Release();
    renderer->NonDelegatingRelease();
}

// A sample carrying a refused type raises EC_ERRORABORT. Later samples fail until a flush; while
// flushing they give S_FALSE, and after EndFlush they are accepted again.
TEST(BaseInputPin, ReceiveChecksTheStreamAndTheSamplesType) {
    TestSource source({VideoType(MEDIASUBTYPE_UYVY, 8, 8, 16)});
    const CMediaType accepted = VideoType(MEDIASUBTYPE_UYVY, 8, 8, 16);
    TestSink sink({accepted});
    TestGraph* graph = TestGraph::Create();
    graph->AddFilter(sink.filter(), u"sink");
    ASSERT_EQ(source.pin()->Connect(sink.pin(), nullptr), S_OK);
    ASSERT_EQ(testing_support::dshow::SetState({sink.filter(), source.filter()}, State_Running),
              S_OK);

    IMemAllocator* allocator = source.Allocator();
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    CMediaType refused = VideoType(MEDIASUBTYPE_YUY2, 8, 8, 16);
    sample->SetMediaType(&refused);
    IMemInputPin* input = nullptr;
    ASSERT_EQ(sink.pin()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
    EXPECT_EQ(input->Receive(sample), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(graph->CountEvents(EC_ERRORABORT), 1);
    sample->SetMediaType(nullptr);
    EXPECT_EQ(input->Receive(sample), VFW_E_RUNTIME_ERROR);  // until a flush or a stop
    sink.pin()->BeginFlush();
    EXPECT_EQ(input->Receive(sample), S_FALSE);
    sink.pin()->EndFlush();
    EXPECT_EQ(input->Receive(sample), S_OK);
    // A pin with no outputs reports that Receive may block.
    EXPECT_EQ(input->ReceiveCanBlock(), S_OK);  // a sink with no outputs may block
    EXPECT_EQ(input->Receive(nullptr), E_POINTER);
    input->Release();
    sample->Release();
    testing_support::dshow::SetState({sink.filter(), source.filter()}, State_Stopped);
    graph->Release();
    EXPECT_EQ(PinOf(sink.filter(), 0), sink.pin());
    // The sink has one pin, so index 1 gives null.
    EXPECT_EQ(PinOf(sink.filter(), 1), nullptr);
}

}  // namespace
