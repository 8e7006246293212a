// The graph manager as graph building uses it: its class and interfaces, the filter list and
// its names, direct connections, intelligent connect through the filter mapper, source filters
// by file extension, and its entry in the Running Object Table.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "graph_test_support.h"
#include "testing/temp_dir.h"
#include "win32/kernel.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace {

using graph_test::Connected;
using graph_test::GraphTest;
using graph_test::NameOf;
using graph_test::Query;
using graph_test::Ref;
using graph_test::Uyvy;
using graph_test::Yuy2;
using testing_support::dshow::ConverterClass;
using testing_support::dshow::FileSourceClass;
using testing_support::dshow::TestRenderer;
using testing_support::dshow::TestSource;
using testing_support::dshow::TestStreamSource;
using testing_support::dshow::VideoType;

// Four distinct class ids for the converter and file source classes these tests register; they
// differ only in their last byte.
const CLSID kConverterA = {0x4B1D0C01, 0x1111, 0x4A4A, {0x80, 0, 0, 0, 0, 0, 0, 1}};
const CLSID kConverterB = {0x4B1D0C01, 0x1111, 0x4A4A, {0x80, 0, 0, 0, 0, 0, 0, 2}};
const CLSID kConverterC = {0x4B1D0C01, 0x1111, 0x4A4A, {0x80, 0, 0, 0, 0, 0, 0, 3}};
const CLSID kFileSource = {0x4B1D0C01, 0x1111, 0x4A4A, {0x80, 0, 0, 0, 0, 0, 0, 9}};

// Two more video types at 352 by 288, so converters and renderers can be set up to take or give
// formats other than UYVY and YUY2.
CMediaType Yv12() {
    return VideoType(MEDIASUBTYPE_YV12, 352, 288, 12, MAKEFOURCC('Y', 'V', '1', '2'));
}
CMediaType H264() {
    return VideoType(MEDIASUBTYPE_h264, 352, 288, 12, MAKEFOURCC('h', '2', '6', '4'));
}

// Options for a renderer whose accepted list holds just the given type, so a source of another
// type cannot connect to it directly and intelligent connect has to look for a converter.
TestRenderer::Options Accepting(CMediaType type) {
    TestRenderer::Options options;
    options.accepted.push_back(std::move(type));
    return options;
}

// The class of the filter `pin` is connected to, or GUID_NULL.
CLSID PeerClass(IPin* pin) {
    // ConnectedTo fails on an unconnected pin, so an open pin gives GUID_NULL without peer ever
    // being used.
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer))) return GUID_NULL;
    PIN_INFO info{};
    peer->QueryPinInfo(&info);
    // Both references handed out here, the peer pin and the filter in PIN_INFO, are released
    // before returning, so the helper leaves reference counts as it found them.
    peer->Release();
    CLSID clsid = GUID_NULL;
    // A pin whose info names no filter also leaves the answer at GUID_NULL.
    if (info.pFilter) {
        info.pFilter->GetClassID(&clsid);
        info.pFilter->Release();
    }
    return clsid;
}

// ---------------------------------------------------------------------------------------------

TEST_F(GraphTest, AnswersEveryInterfaceOfOneObject) {
    // The control, event, seeking, audio, video and frame-step interfaces the graph manager must
    // answer on the one object.
    const IID iids[] = {IID_IFilterGraph,    IID_IGraphBuilder, IID_IMediaControl,
                        IID_IMediaFilter,    IID_IMediaEvent,   IID_IMediaEventEx,
                        IID_IMediaEventSink, IID_IMediaSeeking, IID_IMediaPosition,
                        IID_IBasicAudio,     IID_IBasicVideo,   IID_IVideoWindow,
                        IID_IVideoFrameStep};
    Ref<IUnknown> identity = Query<IUnknown>(graph_.get(), IID_IUnknown);
    for (const IID& iid : iids) {
        Ref<IUnknown> part = Query<IUnknown>(graph_.get(), iid);
        ASSERT_TRUE(part) << platform::Utf16ToUtf8(platform::com::GuidToString(iid));
        // Each interface must lead back to the same IUnknown, the COM identity rule, so all of
        // them belong to one object.
        EXPECT_EQ(Query<IUnknown>(part.get(), IID_IUnknown).get(), identity.get());
    }
    // An interface the graph does not implement must be refused, so the loop above cannot pass
    // merely because every query succeeds.
    EXPECT_FALSE(Query<IUnknown>(graph_.get(), IID_IPin));

    IUnknown* aggregated = nullptr;
    // Passing an outer unknown asks to aggregate the graph, which the class refuses with
    // CLASS_E_NOAGGREGATION.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, identity.get(), CLSCTX_INPROC_SERVER,
                               IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
    IReferenceClock* clock = nullptr;
    // The system clock class must also be creatable in-process and answer IReferenceClock.
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IReferenceClock, reinterpret_cast<void**>(&clock)),
              S_OK);
    clock->Release();
}

TEST_F(GraphTest, DuplicateNamesAreMadeUnique) {
    TestRenderer first, second, third, unnamed;
    EXPECT_EQ(graph_->AddFilter(first.filter(), u"Audio Render"), S_OK);
    // A taken name still adds the filter, but the call returns the success code
    // VFW_S_DUPLICATE_NAME and the filter gets a numbered name.
    EXPECT_EQ(graph_->AddFilter(second.filter(), u"Audio Render"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph_->AddFilter(third.filter(), u"Audio Render"), VFW_S_DUPLICATE_NAME);
    // A null name is accepted and does not count as a duplicate.
    EXPECT_EQ(graph_->AddFilter(unnamed.filter(), nullptr), S_OK);
    // A filter already in the graph cannot be added a second time, whatever name is given.
    EXPECT_EQ(graph_->AddFilter(first.filter(), u"Again"), E_INVALIDARG);

    // Duplicates get a space and a four-digit counter: the second "Audio Render" becomes "Audio
    // Render 0001", the third "Audio Render 0002", while the first keeps its name.
    EXPECT_EQ(NameOf(second.filter()), u"Audio Render 0001");
    EXPECT_EQ(NameOf(third.filter()), u"Audio Render 0002");
    IBaseFilter* found = nullptr;
    // Lookup by name finds the filter holding the exact name, not the numbered copies, and hands
    // back a reference that must be released.
    ASSERT_EQ(graph_->FindFilterByName(u"Audio Render", &found), S_OK);
    EXPECT_EQ(found, first.filter());
    found->Release();
    // On a miss the out pointer is set to null as well as the error being returned.
    EXPECT_EQ(graph_->FindFilterByName(u"Video Render", &found), VFW_E_NOT_FOUND);
    EXPECT_EQ(found, nullptr);

    FILTER_INFO info{};
    ASSERT_EQ(first.filter()->QueryFilterInfo(&info), S_OK);
    // The graph pointer a filter receives may be a different interface of the graph, so it is
    // compared by IUnknown identity.
    EXPECT_EQ(Query<IUnknown>(info.pGraph, IID_IUnknown).get(),
              Query<IUnknown>(graph_.get(), IID_IUnknown).get());
    info.pGraph->Release();

    // A long name is cut to the longest a filter name can be, and still made unique.
    const std::u16string long_name(200, u'x');
    TestRenderer long_one, long_two;
    EXPECT_EQ(graph_->AddFilter(long_one.filter(), long_name.c_str()), S_OK);
    EXPECT_EQ(graph_->AddFilter(long_two.filter(), long_name.c_str()), VFW_S_DUPLICATE_NAME);
    // The 200-character name is cut to MAX_FILTER_NAME - 1 characters, leaving room for the
    // terminator, and the second copy still gets a distinct name within that length.
    EXPECT_EQ(NameOf(long_one.filter()).size(), MAX_FILTER_NAME - 1u);
    EXPECT_NE(NameOf(long_one.filter()), NameOf(long_two.filter()));
}

TEST_F(GraphTest, RemoveFilterDisconnectsAndLeavesTheGraph) {
    TestSource source({Uyvy()});
    TestRenderer renderer;
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(source.pin(), renderer.pin(), nullptr), S_OK);

    // Removing a connected filter breaks the connection at both ends, clears the filter's graph
    // pointer and takes its name out of the list.
    EXPECT_EQ(graph_->RemoveFilter(renderer.filter()), S_OK);
    EXPECT_FALSE(Connected(source.pin()));
    EXPECT_FALSE(Connected(renderer.pin()));
    FILTER_INFO info{};
    ASSERT_EQ(renderer.filter()->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
    // A second removal of the same filter reports that it is not in the graph.
    EXPECT_EQ(graph_->RemoveFilter(renderer.filter()), VFW_E_NOT_FOUND);
    EXPECT_EQ(FilterNames(), std::vector<std::u16string>{u"Source"});
    // The name is free again.
    EXPECT_EQ(graph_->AddFilter(renderer.filter(), u"Source"), VFW_S_DUPLICATE_NAME);
}

TEST_F(GraphTest, FilterEnumerationFallsOutOfSyncWhenTheListChanges) {
    TestRenderer a, b;
    ASSERT_EQ(graph_->AddFilter(a.filter(), u"A"), S_OK);
    IEnumFilters* list = nullptr;
    ASSERT_EQ(graph_->EnumFilters(&list), S_OK);
    // The list changes after the enumerator was made, which the enumerator detects on its next
    // call.
    ASSERT_EQ(graph_->AddFilter(b.filter(), u"B"), S_OK);
    IBaseFilter* filters[2] = {};
    // Seeded with a nonzero value so the test sees Next write zero on the out-of-sync failure.
    ULONG fetched = 7;
    EXPECT_EQ(list->Next(2, filters, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(fetched, 0u);
    // Reset brings the enumerator back in step; it then returns both filters in the order they
    // were added.
    ASSERT_EQ(list->Reset(), S_OK);
    ASSERT_EQ(list->Next(2, filters, &fetched), S_OK);
    EXPECT_EQ(filters[0], a.filter());
    EXPECT_EQ(filters[1], b.filter());
    filters[0]->Release();
    filters[1]->Release();
    // With the list exhausted, Next returns S_FALSE.
    EXPECT_EQ(list->Next(1, filters, &fetched), S_FALSE);
    list->Release();
}

TEST_F(GraphTest, ConnectDirectChecksPinsAndState) {
    TestSource source({Uyvy()});
    TestRenderer renderer(Accepting(Uyvy()));
    TestRenderer other(Accepting(Uyvy()));
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);
    ASSERT_EQ(graph_->AddFilter(other.filter(), u"Other"), S_OK);

    // The output pin must come first; an input pin in the first place is refused.
    EXPECT_EQ(graph_->ConnectDirect(renderer.pin(), source.pin(), nullptr),
              VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(graph_->ConnectDirect(source.pin(), nullptr, nullptr), E_POINTER);
    ASSERT_EQ(graph_->ConnectDirect(source.pin(), renderer.pin(), nullptr), S_OK);
    // An output pin that is already connected refuses a second connection, through ConnectDirect
    // and through intelligent Connect alike.
    EXPECT_EQ(graph_->ConnectDirect(source.pin(), other.pin(), nullptr), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(graph_->Connect(source.pin(), other.pin()), VFW_E_ALREADY_CONNECTED);

    // Disconnect breaks one end only, as the interface says.
    EXPECT_EQ(graph_->Disconnect(renderer.pin()), S_OK);
    EXPECT_FALSE(Connected(renderer.pin()));
    EXPECT_TRUE(Connected(source.pin()));
    EXPECT_EQ(graph_->Disconnect(source.pin()), S_OK);

    // Once the graph is paused, both kinds of connection are refused with VFW_E_NOT_STOPPED.
    ASSERT_EQ(control_->Pause(), S_OK);
    EXPECT_EQ(graph_->ConnectDirect(source.pin(), renderer.pin(), nullptr), VFW_E_NOT_STOPPED);
    EXPECT_EQ(graph_->Connect(source.pin(), renderer.pin()), VFW_E_NOT_STOPPED);
}

// ---------------------------------------------------------------------------------------------
// Intelligent connect.

TEST_F(GraphTest, ConnectsDirectlyWithoutAConverterWhenThePinsAgree) {
    // A converter registered at high merit that takes the source's type, present only to show it
    // is not created when the pins can connect directly.
    ConverterClass converter(kConverterA, u"Converter", MERIT_PREFERRED, Uyvy(), Yuy2());
    TestSource source({Uyvy()});
    TestRenderer renderer(Accepting(Uyvy()));
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);

    EXPECT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);
    IPin* peer = nullptr;
    ASSERT_EQ(source.pin()->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, renderer.pin());
    peer->Release();
    // No converter instance was made and the graph still holds only its two filters, so the direct
    // attempt comes before any search for a converter.
    EXPECT_EQ(converter.Created(), 0);
    EXPECT_EQ(Filters().size(), 2u);
}

TEST_F(GraphTest, InsertsARegisteredConverterWhenTheDirectConnectionFails) {
    // UYVY to YUY2 is the only route from this source to this renderer, so the direct attempt
    // fails and the registered converter has to be inserted.
    ConverterClass converter(kConverterA, u"UYVY to YUY2", MERIT_PREFERRED, Uyvy(), Yuy2());
    TestSource source({Uyvy()});
    TestRenderer renderer(Accepting(Yuy2()));
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);

    ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);
    EXPECT_EQ(PeerClass(source.pin()), kConverterA);
    EXPECT_EQ(PeerClass(renderer.pin()), kConverterA);
    EXPECT_EQ(converter.Created(), 1);
    // The inserted converter is added under its registered name, after the filters already there.
    EXPECT_EQ(FilterNames(),
              (std::vector<std::u16string>{u"Source", u"Renderer", u"UYVY to YUY2"}));

    // Data flows through the chain.
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_EQ(source.Push({1, 2, 3, 4}, 0, 1), S_OK);
    ASSERT_TRUE(renderer.WaitForShown(1));
    // The bytes 1, 2, 3, 4 read as a little-endian 32-bit value give 0x04030201, the number the
    // renderer reports for the sample that came through the converter.
    EXPECT_EQ(renderer.ShownSamples()[0].number, 0x04030201u);
}

// Which of several registered converters intelligent connect picks: by merit (highest first,
// nothing at MERIT_DO_NOT_USE or below) and by the input types they registered.
struct PickCase {
    // Printed by PrintTo and used as the name of the instantiated case.
    const char* name;
    DWORD merit_a;
    // The input types each converter class registers, as pairs of major type and subtype.
    std::vector<std::pair<GUID, GUID>> types_a;
    DWORD merit_b;
    std::vector<std::pair<GUID, GUID>> types_b;
    CLSID picked;  // GUID_NULL: the connection fails
    // Whether at least one instance of each class is expected to be created while connecting; a
    // class that is skipped is never instantiated.
    bool a_created, b_created;
};

void PrintTo(const PickCase& c, std::ostream* os) {
    *os << c.name;
}

class IntelligentConnectPick : public GraphTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(IntelligentConnectPick, PicksByMeritAndRegisteredType) {
    const PickCase& c = GetParam();
    ConverterClass a(kConverterA, u"A", c.merit_a, Uyvy(), Yuy2(), c.types_a);
    ConverterClass b(kConverterB, u"B", c.merit_b, Uyvy(), Yuy2(), c.types_b);
    TestSource source({Uyvy()});
    TestRenderer renderer(Accepting(Yuy2()));
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);

    const HRESULT hr = graph_->Connect(source.pin(), renderer.pin());
    // A failed intelligent connect must leave the source unconnected and no converter behind in
    // the graph.
    if (c.picked == GUID_NULL) {
        EXPECT_TRUE(FAILED(hr));
        EXPECT_FALSE(Connected(source.pin()));
        EXPECT_EQ(Filters().size(), 2u);
    } else {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(PeerClass(source.pin()), c.picked);
    }
    EXPECT_EQ(a.Created() > 0, c.a_created);
    EXPECT_EQ(b.Created() > 0, c.b_created);
}

const GUID kVideo = MEDIATYPE_Video;
const GUID kAudio = MEDIATYPE_Audio;
const GUID kUyvy = MEDIASUBTYPE_UYVY;
const GUID kYuy2 = MEDIASUBTYPE_YUY2;
// GUID_NULL in a registered pair is the wildcard that the null_subtype and null_major_type cases
// rely on.
const GUID kAny = GUID_NULL;

// Worked merits: higher_merit_first puts A at MERIT_NORMAL (0x600000) and B at MERIT_PREFERRED
// (0x800000), so B is tried first and A never made; just_above_do_not_use gives A 0x200001 and B
// exactly 0x200000, so only A is tried; below_do_not_use leaves both at or under 0x200000, so
// nothing is created and the connect fails. In registered_type_must_match, A's higher merit does
// not help because it registered YUY2 input while the source offers UYVY.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntelligentConnectPick,
    ::testing::Values(
        PickCase{
            "higher_merit_first", MERIT_NORMAL, {}, MERIT_PREFERRED, {}, kConverterB, false, true},
        PickCase{"do_not_use_is_skipped",
                 MERIT_DO_NOT_USE,
                 {},
                 MERIT_UNLIKELY,
                 {},
                 kConverterB,
                 false,
                 true},
        PickCase{"below_do_not_use_is_skipped",
                 MERIT_SW_COMPRESSOR,
                 {},
                 MERIT_DO_NOT_USE,
                 {},
                 GUID_NULL,
                 false,
                 false},
        PickCase{"just_above_do_not_use_is_tried",
                 MERIT_DO_NOT_USE + 1,
                 {},
                 MERIT_DO_NOT_USE,
                 {},
                 kConverterA,
                 true,
                 false},
        PickCase{"registered_type_must_match",
                 MERIT_PREFERRED,
                 {{kVideo, kYuy2}},
                 MERIT_NORMAL,
                 {{kVideo, kUyvy}},
                 kConverterB,
                 false,
                 true},
        PickCase{"major_type_must_match",
                 MERIT_PREFERRED,
                 {{kAudio, kAny}},
                 MERIT_NORMAL,
                 {{kVideo, kAny}},
                 kConverterB,
                 false,
                 true},
        PickCase{"null_subtype_is_a_wildcard",
                 MERIT_PREFERRED,
                 {{kVideo, kAny}},
                 MERIT_NORMAL,
                 {},
                 kConverterA,
                 true,
                 false},
        PickCase{"null_major_type_is_a_wildcard",
                 MERIT_PREFERRED,
                 {{kAny, kAny}},
                 MERIT_NORMAL,
                 {},
                 kConverterA,
                 true,
                 false}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return std::string(info.param.name); });

TEST_F(GraphTest, FailedChainIsUndoneAndTheGraphLeftAsItWas) {
    // The converter takes the source's type, but nothing downstream takes what it gives.
    ConverterClass converter(kConverterA, u"Dead end", MERIT_PREFERRED, Uyvy(), Yv12());
    TestSource source({Uyvy()});
    TestRenderer renderer(Accepting(Yuy2()));
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);

    // VFW_E_CANNOT_CONNECT comes back when a converter was found and tried but the chain could not
    // be completed.
    EXPECT_EQ(graph_->Connect(source.pin(), renderer.pin()), VFW_E_CANNOT_CONNECT);
    EXPECT_GE(converter.Created(), 1);
    // Every instance tried has been released again, both pins are unconnected and only the
    // original two filters are listed.
    EXPECT_EQ(converter.Alive(), 0);
    EXPECT_FALSE(Connected(source.pin()));
    EXPECT_FALSE(Connected(renderer.pin()));
    EXPECT_EQ(FilterNames(), (std::vector<std::u16string>{u"Source", u"Renderer"}));
}

TEST_F(GraphTest, NothingTakesTheOutputAnswersTheDirectFailure) {
    TestSource source({Uyvy()});
    TestRenderer renderer(Accepting(Yuy2()));
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);
    const HRESULT hr = graph_->Connect(source.pin(), renderer.pin());
    EXPECT_TRUE(FAILED(hr));
    // With no converter registered at all, the error from the direct attempt is returned rather
    // than VFW_E_CANNOT_CONNECT.
    EXPECT_NE(hr, VFW_E_CANNOT_CONNECT);
}

TEST_F(GraphTest, ChainsConvertersAndBoundsAChainThatLeadsNowhere) {
    {
        // Two hops at normal merit, UYVY to YUY2 then YUY2 to YV12: the source ends up on the
        // first converter and the renderer on the second.
        ConverterClass first(kConverterA, u"UYVY to YUY2", MERIT_NORMAL, Uyvy(), Yuy2());
        ConverterClass second(kConverterB, u"YUY2 to YV12", MERIT_NORMAL, Yuy2(), Yv12());
        TestSource source({Uyvy()});
        TestRenderer renderer(Accepting(Yv12()));
        ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
        ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);
        ASSERT_EQ(graph_->Connect(source.pin(), renderer.pin()), S_OK);
        EXPECT_EQ(PeerClass(source.pin()), kConverterA);
        EXPECT_EQ(PeerClass(renderer.pin()), kConverterB);
        // Removing every filter and leaving the block ends the two converter classes' lifetimes,
        // so the second half starts from an empty graph.
        for (const auto& filter : Filters()) graph_->RemoveFilter(filter.get());
    }
    // A converter that gives what it takes could be chained for ever: the chain is bounded,
    // and every filter tried leaves again.
    ConverterClass loop(kConverterC, u"Loop", MERIT_PREFERRED, Uyvy(), Uyvy());
    TestSource source({Uyvy()});
    TestRenderer renderer(Accepting(Yuy2()));
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer.filter(), u"Renderer"), S_OK);
    EXPECT_EQ(graph_->Connect(source.pin(), renderer.pin()), VFW_E_CANNOT_CONNECT);
    // More than one instance was made, so the loop converter was chained onto itself before the
    // search stopped; none survive and no filter is added.
    EXPECT_GT(loop.Created(), 1);
    EXPECT_EQ(loop.Alive(), 0);
    EXPECT_EQ(Filters().size(), 2u);
}

TEST_F(GraphTest, PrefersAFilterAlreadyInTheGraph) {
    ConverterClass converter(kConverterA, u"H264 Decoder", MERIT_PREFERRED, H264(), Yv12());
    // The decoder is created and added by hand before the connect, which is why Created reaches 1
    // without intelligent connect creating anything.
    IBaseFilter* decoder = nullptr;
    ASSERT_EQ(CoCreateInstance(kConverterA, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&decoder)),
              S_OK);
    ASSERT_EQ(graph_->AddFilter(decoder, u"H264 Decoder"), S_OK);
    TestSource source({H264()});
    TestRenderer audio(Accepting(Yuy2()));  // a free input that refuses video
    TestRenderer video(Accepting(Yv12()));
    ASSERT_EQ(graph_->AddFilter(audio.filter(), u"Audio Render"), S_OK);
    ASSERT_EQ(graph_->AddFilter(video.filter(), u"Video Render"), S_OK);
    ASSERT_EQ(graph_->AddFilter(source.filter(), u"Source Filter"), S_OK);

    // The decoder already in the graph is used, so the chain runs source, existing decoder, video
    // renderer.
    ASSERT_EQ(graph_->Connect(source.pin(), video.pin()), S_OK);
    EXPECT_EQ(converter.Created(), 1);  // only the one made here
    EXPECT_EQ(PeerClass(video.pin()), kConverterA);
    EXPECT_FALSE(Connected(audio.pin()));
    // Four filters: the decoder, both renderers and the source; nothing new was added.
    EXPECT_EQ(Filters().size(), 4u);
    decoder->Release();
}

// ---------------------------------------------------------------------------------------------
// Source filters by file extension.

class SourceFilterTest : public GraphTest {
  protected:
    // Writes the extension's "Source Filter" value under HKEY_CLASSES_ROOT\Media Type\Extensions,
    // where AddSourceFilter finds the class; the byte count includes the terminating null that
    // REG_SZ data carries.
    void Register(const char* extension, const char* value) {
        HKEY key = nullptr;
        const std::string path = std::string("Media Type\\Extensions\\") + extension;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueExA(key, "Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                           static_cast<DWORD>(std::strlen(value) + 1)),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
    std::u16string MakeFile(const char* name) {
        const auto path = dir_.path() / name;
        // The file gets a few bytes so that it exists for the lookup and for Load.
        std::ofstream(path) << "data";
        return platform::Utf8ToUtf16(path.string());
    }
    // A path in the temporary directory that is never created, for the case where Load fails.
    std::u16string Missing(const char* name) {
        return platform::Utf8ToUtf16((dir_.path() / name).string());
    }

    // Options that give the stream source an H264 output type.
    static TestStreamSource::Options Options() {
        TestStreamSource::Options options;
        options.type = H264();
        return options;
    }

    testing_support::TempDir dir_;
    TestStreamSource::Options options_ = Options();
};

TEST_F(SourceFilterTest, CreatesLoadsAndAddsTheFilterOfTheExtension) {
    // The registry value holds the class id in the text form GuidToString gives.
    FileSourceClass source_class(kFileSource, options_);
    const std::string clsid = platform::Utf16ToUtf8(platform::com::GuidToString(kFileSource));
    Register(".vexa", clsid.c_str());
    // The upper-case extension still finds the lower-case ".vexa" key, so the extension match
    // ignores case.
    const std::u16string file = MakeFile("clip.VEXA");

    IBaseFilter* source = nullptr;
    ASSERT_EQ(graph_->AddSourceFilter(file.c_str(), u"Source Filter", &source), S_OK);
    ASSERT_NE(source, nullptr);
    CLSID clsid_of = GUID_NULL;
    source->GetClassID(&clsid_of);
    EXPECT_EQ(clsid_of, kFileSource);
    EXPECT_EQ(NameOf(source), u"Source Filter");
    // Load was called once, with the full path as given.
    EXPECT_EQ(source_class.Loaded(), std::vector<std::u16string>{file});

    // A second one meets the name already taken, as a rebuilt graph does.
    IBaseFilter* again = nullptr;
    // The second filter is created and added under a numbered name, with the duplicate success
    // code.
    EXPECT_EQ(graph_->AddSourceFilter(file.c_str(), u"Source Filter", &again),
              VFW_S_DUPLICATE_NAME);
    ASSERT_NE(again, nullptr);
    again->Release();
    source->Release();

    // Without a name the filter is named after the file.
    IBaseFilter* unnamed = nullptr;
    ASSERT_EQ(graph_->AddSourceFilter(file.c_str(), nullptr, &unnamed), S_OK);
    // With no name given, the filter is named with the full path of the file.
    EXPECT_EQ(NameOf(unnamed), file);
    unnamed->Release();
}

TEST_F(SourceFilterTest, FailuresAddNothing) {
    FileSourceClass source_class(kFileSource, options_);
    const std::string clsid = platform::Utf16ToUtf8(platform::com::GuidToString(kFileSource));
    const std::string unregistered =
        platform::Utf16ToUtf8(platform::com::GuidToString(kConverterC));
    Register(".vexa", clsid.c_str());
    Register(".bad", "not a class");
    Register(".none", unregistered.c_str());

    const std::u16string cases[] = {
        Missing("clip.vexa"),      // Load fails
        MakeFile("clip.unknown"),  // no key for the extension
        MakeFile("noextension"),   // no extension at all
        MakeFile("clip.bad"),      // the key holds no class
        MakeFile("clip.none"),     // the class is not registered
    };
    for (const std::u16string& file : cases) {
        // Starts non-null so each case shows that a failure writes null to the out pointer.
        IBaseFilter* source = reinterpret_cast<IBaseFilter*>(1);
        EXPECT_TRUE(FAILED(graph_->AddSourceFilter(file.c_str(), u"Source Filter", &source)))
            << platform::Utf16ToUtf8(file);
        EXPECT_EQ(source, nullptr);
    }
    // No case added a filter, not even the one where the class was created and Load failed.
    EXPECT_TRUE(Filters().empty());
    // A null file name is refused with E_POINTER.
    EXPECT_EQ(graph_->AddSourceFilter(nullptr, u"Source Filter", nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------

TEST_F(GraphTest, RegistersInTheRunningObjectTable) {
    IRunningObjectTable* table = nullptr;
    ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
    char text[64];
    // The item name is built from the graph's pointer and the process id as eight hex digits.
    std::snprintf(text, sizeof text, "FilterGraph %p pid %08x", static_cast<void*>(graph_.get()),
                  static_cast<unsigned>(GetCurrentProcessId()));
    const std::u16string name = platform::Utf8ToUtf16(text);
    IMoniker* moniker = nullptr;
    // With "!" as the delimiter, the moniker's display name is "!" followed by the item name,
    // which the listing below checks.
    ASSERT_EQ(CreateItemMoniker(u"!", name.c_str(), &moniker), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(table->Register(0, graph_.get(), moniker, &cookie), S_OK);
    moniker->Release();

    bool listed = false;
    // The table is searched for one entry matching this cookie, name and object together.
    for (const auto& entry : platform::com::RunningObjects())
        listed = listed || (entry.cookie == cookie && entry.display_name == u"!" + name &&
                            entry.object == graph_.get());
    EXPECT_TRUE(listed);
    EXPECT_EQ(table->Revoke(cookie), S_OK);
    table->Release();
    // After Revoke no entry carries the cookie any more.
    for (const auto& entry : platform::com::RunningObjects()) EXPECT_NE(entry.cookie, cookie);
    // The graph lives on with its own references.
    EXPECT_EQ(control_->Run(), S_OK);
}

}  // namespace
