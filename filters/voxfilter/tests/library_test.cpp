// The voxfilter library: its registration, and intelligent connect placing the decoder between
// an ADPCM audio output (wave format tag 0x0014) and a PCM renderer.
#include <gtest/gtest.h>

#include <algorithm>

#include "g726/g72x_decoder.h"
#include "testing/dshow/filter_harness.h"
#include "testing/dshow/filter_library.h"
#include "testing/temp_registry.h"
#include "zkv/voxfilter.h"

namespace {

using testing_support::TempRegistry;
using testing_support::dshow::AudioType;
using testing_support::dshow::GraphManager;
using testing_support::dshow::RegisteredLibrary;
using testing_support::dshow::TestSink;
using testing_support::dshow::TestSource;

// Checks what registration wrote, entry by entry, then creates the filter through COM to see the
// name its input pin gives at run time.
TEST(VoxfilterLibrary, RegistersAnAudioDecoderWithPreferredMerit) {
    TempRegistry registry;
    RegisteredLibrary library(ZKV_VOXFILTER_LIBRARY);
    ASSERT_EQ(library.result(), S_OK);
    // Reads back the filter's registration; without an entry the checks below cannot run.
    const auto entry = platform::dshow::ReadRegisteredFilter(CLSID_G723DecodeFilter);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, u"G723 Decode Filter");
    EXPECT_EQ(entry->merit, static_cast<DWORD>(MERIT_PREFERRED));
    ASSERT_EQ(entry->pins.size(), 2u);
    EXPECT_EQ(entry->pins[0].name, u"In");
    EXPECT_FALSE(entry->pins[0].output);
    EXPECT_EQ(entry->pins[1].name, u"Out");
    EXPECT_TRUE(entry->pins[1].output);
    for (const auto& pin : entry->pins) {
        // Each pin is neither rendered, optional nor multiple, names no filter or pin it must
        // connect to, and lists exactly one media type, of major type audio.
        EXPECT_FALSE(pin.rendered || pin.zero || pin.many);
        EXPECT_TRUE(pin.connects_to_filter == CLSID_NULL);
        EXPECT_TRUE(pin.connects_to_pin.empty());
        ASSERT_EQ(pin.types.size(), 1u);
        EXPECT_TRUE(pin.types[0].major == MEDIATYPE_Audio);
    }
    // The input registers a null subtype while the output registers PCM, the type a PCM renderer
    // takes.
    EXPECT_TRUE(entry->pins[0].types[0].minor == MEDIASUBTYPE_NULL);
    EXPECT_TRUE(entry->pins[1].types[0].minor == MEDIASUBTYPE_PCM);

    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_G723DecodeFilter, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    PIN_INFO info{};
    ASSERT_EQ(testing_support::dshow::PinOf(filter, 0)->QueryPinInfo(&info), S_OK);
    // The live input pin's name, "XForm In", differs from the "In" written in the registration,
    // and both are checked.
    EXPECT_EQ(std::u16string(info.achName), u"XForm In");
    // QueryPinInfo returns the owning filter with a reference held, so it is released here before
    // the filter itself.
    info.pFilter->Release();
    filter->Release();
}

CMediaType Pcm8000() {
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    // Mono 16-bit PCM at 8000 samples per second, with 2 bytes per block, so 8000 x 2 = 16000
    // bytes per second.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    type.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
    return type;
}

TEST(VoxfilterLibrary, IntelligentConnectDecodesTheCardsAudioForAPcmRenderer) {
    TempRegistry registry;
    RegisteredLibrary library(ZKV_VOXFILTER_LIBRARY);
    ASSERT_EQ(library.result(), S_OK);
    TestSource source({AudioType(MEDIASUBTYPE_G723_ADPCM, 1, 1500, 3000, 16)}, {1, 3000, 1, 0});
    TestSink renderer({Pcm8000()});
    GraphManager graph;
    ASSERT_NE(graph.graph(), nullptr);
    ASSERT_EQ(graph.graph()->AddFilter(source.filter(), u"Source Filter"), S_OK);
    ASSERT_EQ(graph.graph()->AddFilter(renderer.filter(), u"Audio Render"), S_OK);
    // The renderer takes only the 8 kHz PCM type, so the ADPCM output cannot join it directly; the
    // peer checks below show Connect put the decoder between the two.
    ASSERT_EQ(graph.graph()->Connect(source.pin(), renderer.pin()), S_OK);
    EXPECT_EQ(testing_support::dshow::PeerFilterName(source.pin()), u"G723 Decode Filter");
    EXPECT_EQ(testing_support::dshow::PeerFilterName(renderer.pin()), u"G723 Decode Filter");

    ASSERT_EQ(graph.Run(), S_OK);
    std::vector<BYTE> adpcm(3000);
    // Varied bytes: each is i x 37 + 5 kept to its low byte, so i = 7 gives 264, stored as 8.
    for (std::size_t i = 0; i < adpcm.size(); ++i) adpcm[i] = static_cast<BYTE>(i * 37 + 5);
    ASSERT_EQ(source.Push(adpcm, 0, UNITS), S_OK);
    CG72xDecoder decoder;
    // 16000 bytes is one second of Pcm8000 output, matching the pushed sample's span from 0 to
    // UNITS.
    std::vector<BYTE> expected(16000);
    std::uint32_t written = 0;
    // A fresh decoder decodes the same 3000 bytes and returns 1 on success; the renderer's single
    // sample must equal the whole 16000-byte buffer.
    ASSERT_EQ(DecodeAudio(&decoder, adpcm.data(), 3000, expected.data(), 16000, &written), 1);
    const auto samples = renderer.Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].data, expected);
    // The times pass through.
    EXPECT_EQ(samples[0].start, 0);
    EXPECT_EQ(samples[0].stop, UNITS);
    ASSERT_EQ(graph.Stop(), S_OK);

    // A PCM source needs no decoder: the graph connects it directly.
    TestSource pcm_source({Pcm8000()});
    TestSink pcm_renderer({Pcm8000()});
    GraphManager direct;
    ASSERT_EQ(direct.graph()->AddFilter(pcm_source.filter(), u"Source Filter"), S_OK);
    ASSERT_EQ(direct.graph()->AddFilter(pcm_renderer.filter(), u"Audio Render"), S_OK);
    ASSERT_EQ(direct.graph()->Connect(pcm_source.pin(), pcm_renderer.pin()), S_OK);
    // Only the two added filters are in the graph, so no decoder was inserted for a source that
    // already offers the renderer's type.
    EXPECT_EQ(direct.FilterNames().size(), 2u);
}

}  // namespace
