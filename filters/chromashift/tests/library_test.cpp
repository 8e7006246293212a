// The chromashift library: its registration, and intelligent connect placing the adapter only
// where a YUV output and a renderer do not connect directly and the adapter can join them.
#include <gtest/gtest.h>

#include <algorithm>

#include "testing/dshow/filter_harness.h"
#include "testing/dshow/filter_library.h"
#include "testing/temp_registry.h"
#include "yuv_reference.h"
#include "zkv/chromashift.h"

namespace {

using testing_support::TempRegistry;
using testing_support::dshow::GraphManager;
using testing_support::dshow::RegisteredLibrary;
using testing_support::dshow::TestSink;
using testing_support::dshow::TestSource;
using testing_support::dshow::VideoType;

// Every case uses the same 352x288 size, so only the subtype and the bit count differ between
// them.
CMediaType Type(REFGUID subtype, WORD bits) {
    return VideoType(subtype, 352, 288, bits, subtype.Data1);
}

// Registers the library into a temporary registry, reads back the filter's stored record, then
// creates the filter by its class identifier to confirm the registered class can be instantiated.
TEST(ChromashiftLibrary, RegistersOneInputPinWithPreferredMerit) {
    TempRegistry registry;
    RegisteredLibrary library(ZKV_CHROMASHIFT_LIBRARY);
    ASSERT_EQ(library.result(), S_OK);
    const auto entry = platform::dshow::ReadRegisteredFilter(CLSID_VexaYUVTransform);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, u"VexaYUV Transform");
    EXPECT_EQ(entry->merit, static_cast<DWORD>(MERIT_PREFERRED));
    ASSERT_EQ(entry->pins.size(), 1u);
    const auto& pin = entry->pins[0];
    EXPECT_EQ(pin.name, u"Input");
    // The single pin must be a plain input: not an output, not rendered, and neither optional nor
    // allowed to have several instances.
    EXPECT_FALSE(pin.output || pin.rendered || pin.zero || pin.many);
    EXPECT_EQ(pin.connects_to_pin, u"Output");
    // The stored types are compared index by index, so their order matters, with MEDIASUBTYPE_NULL
    // first.
    const GUID minors[] = {MEDIASUBTYPE_NULL, MEDIASUBTYPE_UYVY, MEDIASUBTYPE_YUY2,
                           MEDIASUBTYPE_IYUV, MEDIASUBTYPE_YV12};
    ASSERT_EQ(pin.types.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(pin.types[i].major == MEDIATYPE_Video);
        EXPECT_TRUE(pin.types[i].minor == minors[i]);
    }
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_VexaYUVTransform, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    // Starts zeroed so that a GetClassID that writes nothing fails the comparison instead of
    // passing on leftover memory.
    CLSID clsid{};
    filter->GetClassID(&clsid);
    EXPECT_TRUE(clsid == CLSID_VexaYUVTransform);
    filter->Release();
}

// `connects` is the expected outcome of an intelligent Connect, and `through_adapter` says whether
// the adapter filter should end up in the graph.
struct ConnectCase {
    const char* name;
    CMediaType source, renderer;
    bool connects, through_adapter;
};

TEST(ChromashiftLibrary, IntelligentConnectPlacesItOnlyBetweenIyuvAndYv12) {
    TempRegistry registry;
    RegisteredLibrary library(ZKV_CHROMASHIFT_LIBRARY);
    ASSERT_EQ(library.result(), S_OK);
    const CMediaType iyuv = Type(MEDIASUBTYPE_IYUV, 12), yv12 = Type(MEDIASUBTYPE_YV12, 12),
                     uyvy = Type(MEDIASUBTYPE_UYVY, 16), yuy2 = Type(MEDIASUBTYPE_YUY2, 16),
                     h264 = Type(MEDIASUBTYPE_h264, 12);
    // IYUV to a YV12-only renderer needs the adapter. IYUV to IYUV connects directly, so the
    // adapter must stay out. YV12 to IYUV and UYVY to YUY2 fail because the adapter converts only
    // IYUV to YV12 and otherwise copies each format to itself. H.264 is not YUV at all.
    const ConnectCase cases[] = {
        {"IYUV to a YV12 renderer", iyuv, yv12, true, true},
        {"IYUV to an IYUV renderer", iyuv, iyuv, true, false},
        {"YV12 to an IYUV renderer", yv12, iyuv, false, false},
        {"UYVY to a YUY2 renderer", uyvy, yuy2, false, false},
        {"H.264 to a YV12 renderer", h264, yv12, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSource source({c.source}, {1, 1 << 20, 1, 0});
        TestSink renderer({c.renderer});
        GraphManager graph;
        ASSERT_NE(graph.graph(), nullptr);
        ASSERT_EQ(graph.graph()->AddFilter(source.filter(), u"Source"), S_OK);
        ASSERT_EQ(graph.graph()->AddFilter(renderer.filter(), u"Video Render"), S_OK);
        // Connect, unlike ConnectDirect, lets the graph manager try registered filters in between,
        // which is how the adapter can be inserted.
        const HRESULT hr = graph.graph()->Connect(source.pin(), renderer.pin());
        EXPECT_EQ(SUCCEEDED(hr), c.connects);
        const auto names = graph.FilterNames();
        const bool adapter_in_graph =
            std::find(names.begin(), names.end(), u"VexaYUV Transform") != names.end();
        EXPECT_EQ(adapter_in_graph, c.through_adapter);
        // Only the cases that go through the adapter go on to check the pin topology and the pixel
        // data.
        if (!c.through_adapter) continue;
        EXPECT_EQ(testing_support::dshow::PeerFilterName(source.pin()), u"VexaYUV Transform");
        EXPECT_EQ(testing_support::dshow::PeerFilterName(renderer.pin()), u"VexaYUV Transform");
        // A frame goes through with its chroma planes exchanged.
        ASSERT_EQ(graph.Run(), S_OK);
        // 152064 bytes is one whole IYUV frame: 352*288 luma plus two 176*144 chroma planes,
        // 101376*3/2.
        const auto frame = chromashift_test::TestPicture(152064, 9);
        ASSERT_EQ(source.Push(frame, 0, 400000), S_OK);
        ASSERT_EQ(renderer.Samples().size(), 1u);
        // At stride 352 the output has no padding, so every byte must come from the input, with
        // the two chroma planes trading places.
        EXPECT_EQ(renderer.Samples()[0].data,
                  chromashift_test::ReferenceFrame(chromashift_test::Layout::kPlanarSwapped, frame,
                                                   352, 288, 352));
        // Each case stops its own graph before the next iteration builds a new one.
        ASSERT_EQ(graph.Stop(), S_OK);
    }
}

}  // namespace
