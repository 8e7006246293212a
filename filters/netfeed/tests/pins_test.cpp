// The receiver's pins and COM face: connection only with the stream's own type, the one sample
// buffer agreed with the downstream pin, seeking that changes nothing, the live source's state,
// the rates, the interfaces, the property page and the interface's slot order.
#include <gtest/gtest.h>

#include <memory>

#include "com/taskmem.h"
#include "netfeed_fixture.h"
#include "win32/clock.h"

namespace {

using netfeed_test::CifHead;
using netfeed_test::Feed;
using netfeed_test::Packet;
using netfeed_test::Receiver;
using testing_support::dshow::ScriptableAllocator;
using testing_support::dshow::TestSink;

// Returns a copy of the first media type the pin enumerates, or an empty CMediaType when
// enumeration fails or yields nothing. The fetched AM_MEDIA_TYPE is copied into the CMediaType and
// then freed with DeleteMediaType, and the enumerator is released.
CMediaType StreamTypeOf(IPin* pin) {
    IEnumMediaTypes* types = nullptr;
    CMediaType type;
    if (FAILED(pin->EnumMediaTypes(&types))) return type;
    AM_MEDIA_TYPE* first = nullptr;
    // Only S_OK means a type was fetched. S_FALSE means the list was empty, and then there is
    // nothing to copy or free.
    if (types->Next(1, &first, nullptr) == S_OK) {
        type.Set(*first);
        DeleteMediaType(first);
    }
    types->Release();
    return type;
}

// A pin with no head refuses to connect. After Open, the pin accepts its own type and refuses a
// copy that differs only in width. A connection the receiver proposes ends on exactly its own
// type, and the pin lists that one type and no other.
TEST(NetPins, ConnectOnlyWithTheStreamsOwnType) {
    Receiver receiver;
    TestSink early;
    // Before a head the pins have nothing to offer or accept.
    EXPECT_TRUE(FAILED(receiver.video()->Connect(early.pin(), nullptr)));

    ASSERT_EQ(receiver.Open(CifHead()), TRUE);
    const CMediaType own = StreamTypeOf(receiver.video());
    CMediaType other = own;
    // Only the width changes, so the format block is the sole difference between `other` and
    // `own`.
    reinterpret_cast<VIDEOINFOHEADER*>(other.Format())->bmiHeader.biWidth = 704;
    // This sink offers only the altered type, so a connection could form only on a type the pin
    // must refuse.
    TestSink refusing({other});
    // A fully specified type goes straight to the pin's check.
    EXPECT_EQ(receiver.video()->Connect(refusing.pin(), &other), E_FAIL);
    EXPECT_EQ(receiver.video()->QueryAccept(&other), S_FALSE);
    EXPECT_EQ(receiver.video()->QueryAccept(&own), S_OK);

    TestSink proposing({own});
    ASSERT_EQ(receiver.video()->Connect(proposing.pin(), nullptr), S_OK);
    // ConnectionMediaType fills a caller-owned struct. Its format block is freed by FreeMediaType
    // below.
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(receiver.video()->ConnectionMediaType(&connected), S_OK);
    EXPECT_TRUE(CMediaType(connected) == own);
    FreeMediaType(connected);

    // One type only: the enumeration ends at position 1 with E_INVALIDARG.
    auto* pin = static_cast<CBasePin*>(receiver.filter()->GetPin(0));
    CMediaType second;
    EXPECT_EQ(pin->GetMediaType(1, &second), E_INVALIDARG);
    EXPECT_EQ(pin->GetMediaType(-1, &second), E_INVALIDARG);
}

// The video pin asks the downstream allocator for one buffer of 152064 bytes with alignment 1 and
// keeps that size. The audio pin keeps 3000 bytes.
TEST(NetPins, AgreeOnOneBufferOfAPictureOrOfASecondOfAudio) {
    Receiver receiver;
    ASSERT_EQ(receiver.Open(CifHead()), TRUE);
    // The allocator is reference counted, so the deleter calls Release instead of delete.
    auto allocator = std::unique_ptr<ScriptableAllocator, void (*)(ScriptableAllocator*)>(
        ScriptableAllocator::Create(), [](ScriptableAllocator* a) { a->Release(); });
    TestSink video, audio;
    // The sink hands out this allocator, so LastRequest records exactly what the receiver asked
    // for.
    video.OfferAllocator(allocator.get(), true);
    ASSERT_EQ(receiver.video()->Connect(video.pin(), nullptr), S_OK);
    const auto request = allocator->LastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->cBuffers, 1);
    EXPECT_EQ(request->cbBuffer, 152064);
    EXPECT_EQ(request->cbAlign, 1);
    EXPECT_EQ(static_cast<netfeed::CNetOutPin*>(receiver.filter()->GetPin(0))->BufferSize(),
              152064);
    ASSERT_EQ(receiver.audio()->Connect(audio.pin(), nullptr), S_OK);
    EXPECT_EQ(static_cast<netfeed::CNetOutPin*>(receiver.filter()->GetPin(1))->BufferSize(), 3000);

    // An allocator that grants less fails the connection when the downstream pin insists on it.
    Receiver second;
    ASSERT_EQ(second.Open(CifHead()), TRUE);
    auto small = std::unique_ptr<ScriptableAllocator, void (*)(ScriptableAllocator*)>(
        ScriptableAllocator::Create(), [](ScriptableAllocator* a) { a->Release(); });
    // The allocator grants at most one buffer of 100000 bytes, which is less than the 152064 the
    // video pin asks for.
    small->GrantAtMost(1, 100000);
    TestSink insisting;
    insisting.OfferAllocator(small.get(), true);
    EXPECT_EQ(second.video()->Connect(insisting.pin(), nullptr), E_FAIL);
    IPin* peer = nullptr;
    // A failed connection leaves the pin unconnected, and no peer is handed back.
    EXPECT_EQ(second.video()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

// Seeking calls are answered, but they change nothing that is delivered. A zero or negative rate
// fails, and the rate stays 1.0. A rate of 2.0 and absolute positions are accepted.
TEST(NetPins, SeekingTakesTheRequestsAndRefusesARateOfZero) {
    Feed feed;
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(feed.receiver.audio()->QueryInterface(IID_IMediaSeeking,
                                                    reinterpret_cast<void**>(&seeking)),
              S_OK);
    double rate = 0;
    EXPECT_EQ(seeking->SetRate(0), E_FAIL);
    EXPECT_EQ(seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    EXPECT_EQ(seeking->SetRate(-2.0), E_FAIL);
    EXPECT_EQ(seeking->SetRate(2.0), S_OK);
    // UNITS is one second in 100 ns reference time, so these are positions of 5 s and 9 s.
    LONGLONG start = 5 * UNITS, stop = 9 * UNITS;
    EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                    AM_SEEKING_AbsolutePositioning),
              S_OK);
    seeking->Release();

    // The samples are as they were: untimed, whole.
    ASSERT_EQ(feed.Run(), S_OK);
    const auto packet = Packet(ZKV_FRAME_TYPE_AUDIO, 300);
    ASSERT_EQ(feed.PushAudio(packet), TRUE);
    const auto audio = feed.audio_sink.Samples();
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].data, netfeed_test::PayloadOf(packet));
    // Even after the rate of 2.0 and the positions, the sample carries no time stamps.
    EXPECT_EQ(audio[0].time_result, VFW_E_SAMPLE_TIME_NOT_SET);
    // Quality messages are ignored.
    IQualityControl* quality = nullptr;
    ASSERT_EQ(feed.receiver.video()->QueryInterface(IID_IQualityControl,
                                                    reinterpret_cast<void**>(&quality)),
              S_OK);
    // This is a flood message with proportion 500 of the normal 1000. It is answered S_OK and has
    // no effect on delivery.
    EXPECT_EQ(quality->Notify(feed.receiver.base(), Quality{Flood, 500, 0, 0}), S_OK);
    quality->Release();
}

TEST(NetReceiver, IsALiveSourceThatCannotCue) {
    Feed feed;
    // The state starts as State_Running, so the check below proves that GetState wrote
    // State_Stopped.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(feed.receiver.base()->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    ASSERT_EQ(feed.Pause(), S_OK);
    // A live source reports VFW_S_CANT_CUE while paused, because it has nothing queued to show.
    EXPECT_EQ(feed.receiver.base()->GetState(0, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(feed.Run(), S_OK);
    EXPECT_EQ(feed.receiver.base()->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(feed.receiver.base()->GetState(0, nullptr), E_POINTER);
}

// Worked example: 25 video frames of 1000 payload bytes plus one audio packet of 3000 are
// delivered, so 28000 bytes. The audio packet pushed through PushVideo counts toward neither
// figure. After 500 ms the frame rate is 25 / 0.5 s = 50 and the byte rate is 28000 / 500. After
// 1000 ms the frame rate is 25.
TEST(NetReceiver, RatesCountDeliveredFramesAndBytesSinceTheFirstPause) {
    auto clock =
        std::make_shared<platform::VirtualClock>(platform::VirtualClock::Mode::kManual, 1000);
    // The manual clock replaces the process clock and starts at 1000. The inner scope destroys the
    // Feed before the clock is removed at the end.
    platform::SetClock(clock);
    {
        Feed feed;
        EXPECT_EQ(feed.receiver.net()->GetFrameRate(), 0.0f);
        EXPECT_EQ(feed.receiver.net()->GetByteRate(), 0.0f);
        ASSERT_EQ(feed.Run(), S_OK);
        // No time has passed: the last value (0) stands.
        EXPECT_EQ(feed.receiver.net()->GetFrameRate(), 0.0f);
        for (int i = 0; i < 25; ++i)
            ASSERT_EQ(feed.PushVideo(Packet(ZKV_FRAME_TYPE_I, 1000)), TRUE);
        ASSERT_EQ(feed.PushAudio(Packet(ZKV_FRAME_TYPE_AUDIO, 3000)), TRUE);
        ASSERT_EQ(feed.PushVideo(Packet(ZKV_FRAME_TYPE_AUDIO, 3000)), TRUE);  // not video: passed
        clock->Advance(500);
        EXPECT_FLOAT_EQ(feed.receiver.net()->GetFrameRate(), 50.0f);
        EXPECT_FLOAT_EQ(feed.receiver.net()->GetByteRate(), 28000.0f / 500);
        clock->Advance(500);
        EXPECT_FLOAT_EQ(feed.receiver.net()->GetFrameRate(), 25.0f);
        // Stop clears the counts; the next pause starts the time again.
        ASSERT_EQ(feed.Stop(), S_OK);
        ASSERT_EQ(feed.Run(), S_OK);
        // After the restart no packets arrive, so 100 ms later both rates read 0 again.
        clock->Advance(100);
        EXPECT_EQ(feed.receiver.net()->GetFrameRate(), 0.0f);
        EXPECT_EQ(feed.receiver.net()->GetByteRate(), 0.0f);
    }
    platform::SetClock(nullptr);
}

// Every interface leads back to one IUnknown. The filter has exactly two output pins, with fixed
// names, and reports its own class ID. Its single property page carries that same CLSID.
TEST(NetReceiver, AnswersItsInterfacesPinsAndPropertyPage) {
    Receiver receiver;
    IUnknown* identity = nullptr;
    ASSERT_EQ(receiver.base()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)),
              S_OK);
    for (const IID& iid : {IID_INetReceiveFilter, IID_ISpecifyPropertyPages, IID_IBaseFilter,
                           IID_IMediaFilter, IID_IPersist, IID_IAMovieSetup}) {
        IUnknown* part = nullptr;
        ASSERT_EQ(receiver.base()->QueryInterface(iid, reinterpret_cast<void**>(&part)), S_OK);
        IUnknown* back = nullptr;
        // COM identity: each interface must answer IUnknown with the same pointer as the object
        // itself.
        ASSERT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back, identity);
        back->Release();
        part->Release();
    }
    identity->Release();
    EXPECT_EQ(receiver.base()->QueryInterface(IID_INetReceiveFilter, nullptr), E_POINTER);
    IPin* none = nullptr;
    EXPECT_EQ(receiver.base()->QueryInterface(IID_IPin, reinterpret_cast<void**>(&none)),
              E_NOINTERFACE);

    EXPECT_EQ(receiver.filter()->GetPinCount(), 2);
    // An index outside 0..1 gives a null pin instead of an error code.
    EXPECT_EQ(receiver.filter()->GetPin(2), nullptr);
    EXPECT_EQ(receiver.filter()->GetPin(-1), nullptr);
    for (int i = 0; i < 2; ++i) {
        PIN_INFO info{};
        ASSERT_EQ(receiver.filter()->GetPin(i)->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(std::u16string(info.achName), i == 0 ? u"Video Output" : u"Audio Output");
        EXPECT_EQ(info.dir, PINDIR_OUTPUT);
        // QueryPinInfo adds a reference to pFilter, and the caller must release it.
        info.pFilter->Release();
    }
    IPin* found = nullptr;
    ASSERT_EQ(receiver.base()->FindPin(u"Audio Output", &found), S_OK);
    EXPECT_EQ(found, receiver.audio());
    found->Release();

    CLSID clsid{};
    ASSERT_EQ(receiver.base()->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_ZKVNetReceiver);
    CAUUID pages{};
    ASSERT_EQ(receiver.filter()->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(pages.pElems[0] == CLSID_ZKVNetReceiver);
    // GetPages allocates pElems with task memory, and the caller frees it.
    CoTaskMemFree(pages.pElems);
    {
        // While this object is in scope, the task-memory allocation inside GetPages fails, and
        // that failure surfaces as E_OUTOFMEMORY.
        platform::com::ScopedTaskMemFailure no_memory(0);
        EXPECT_EQ(receiver.filter()->GetPages(&pages), E_OUTOFMEMORY);
    }
    EXPECT_EQ(receiver.filter()->GetPages(nullptr), E_POINTER);
    EXPECT_EQ(receiver.net()->Reserved(1, 2), S_OK);
}

// A peer built against the interface calls it through its slots: each slot must be the method
// the header names, in order behind IUnknown's three.
TEST(NetReceiveFilterInterface, SlotsStandInTheirOrder) {
    // The test opens with one head and then with another through slot 5. Slots 10 and 11 then
    // report the second head (video yes, audio no), which shows that a later Open replaces the
    // earlier one.
    Receiver receiver;
    ASSERT_EQ(receiver.Open(CifHead(false, true)), TRUE);
    INetReceiveFilter* net = receiver.net();
    // The first word of a COM object points at its table of method pointers. Slots 0 to 2 are
    // QueryInterface, AddRef and Release.
    void** slots = *reinterpret_cast<void***>(net);
    using FloatSlot = float (*)(INetReceiveFilter*);
    using OpenSlot = BOOL (*)(INetReceiveFilter*, LONG, BYTE*, LONG, LONG);
    using PushSlot = BOOL (*)(INetReceiveFilter*, LONG, BYTE*, LONG);
    using ReservedSlot = HRESULT (*)(INetReceiveFilter*, LONG, LONG);
    using WordSlot = LONG (*)(INetReceiveFilter*);
    EXPECT_EQ(reinterpret_cast<FloatSlot>(slots[3])(net), 0.0f);
    EXPECT_EQ(reinterpret_cast<FloatSlot>(slots[4])(net), 0.0f);
    auto head = CifHead(true, false);
    EXPECT_EQ(reinterpret_cast<OpenSlot>(slots[5])(net, 0, head.data(), 78, 0), TRUE);
    // Stopped: every push answers 0.
    auto packet = Packet(ZKV_FRAME_TYPE_I);
    // Slots 6 to 8 are the three push methods. The filter was never run, so each one refuses.
    for (int slot : {6, 7, 8})
        EXPECT_EQ(reinterpret_cast<PushSlot>(slots[slot])(net, 0, packet.data(),
                                                          static_cast<LONG>(packet.size())),
                  FALSE);
    EXPECT_EQ(reinterpret_cast<ReservedSlot>(slots[9])(net, 0, 0), S_OK);
    EXPECT_EQ(reinterpret_cast<WordSlot>(slots[10])(net), 1);  // has_video of the head
    EXPECT_EQ(reinterpret_cast<WordSlot>(slots[11])(net), 0);  // has_audio
}

}  // namespace
