// The netfeed library as the playback SDK meets it: registered through its own entry points,
// created by class identifier, and fed in a graph whose audio intelligent connect completes
// through the ADPCM decode filter.
#include <gtest/gtest.h>

#include <thread>

#include "g726/g72x_decoder.h"
#include "netfeed_fixture.h"
#include "testing/dshow/filter_library.h"
#include "testing/temp_registry.h"
#include "zkv/voxfilter.h"

namespace {

using netfeed_test::CifHead;
using netfeed_test::Packet;
using testing_support::TempRegistry;
using testing_support::dshow::GraphManager;
using testing_support::dshow::RegisteredLibrary;
using testing_support::dshow::TestSink;

// Returns the interface with the one reference CoCreateInstance gave, owned by the caller, or
// nullptr on any failure.
template <typename T>
T* Create(REFCLSID clsid, REFIID iid) {
    void* made = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, &made))) return nullptr;
    return static_cast<T*>(made);
}

// Registration lives in a temporary registry and in the inner scope. Leaving that scope
// unregisters the library, as the last two checks show: no registry entry and no creatable class.
TEST(NetfeedLibrary, RegistersTheReceiverWithDoNotUseMeritAndItsTwoPins) {
    TempRegistry registry;
    {
        RegisteredLibrary library(ZKV_NETFEED_LIBRARY);
        ASSERT_EQ(library.result(), S_OK);
        const auto entry = platform::dshow::ReadRegisteredFilter(CLSID_ZKVNetReceiver);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, u"ZKV Net Receiver");
        EXPECT_EQ(entry->merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
        ASSERT_EQ(entry->pins.size(), 2u);
        const char16_t* names[] = {u"Video Output", u"Audio Output"};
        const GUID subtypes[] = {MEDIASUBTYPE_h264, MEDIASUBTYPE_G723_ADPCM};
        // Pin 0 is video and pin 1 is audio, in that order. Each has exactly one registered type,
        // with a null major type and the stream's subtype.
        for (int i = 0; i < 2; ++i) {
            const auto& pin = entry->pins[i];
            EXPECT_EQ(pin.name, names[i]);
            EXPECT_TRUE(pin.output);
            EXPECT_FALSE(pin.rendered || pin.zero || pin.many);
            EXPECT_TRUE(pin.connects_to_filter == CLSID_NULL);
            EXPECT_EQ(pin.connects_to_pin, u"Input");
            ASSERT_EQ(pin.types.size(), 1u);
            EXPECT_TRUE(pin.types[0].major == MEDIATYPE_NULL);
            EXPECT_TRUE(pin.types[0].minor == subtypes[i]);
        }

        // Creating the filter by class identifier shows that the registered class object works,
        // and OpenStream through the interface accepts the CIF head.
        IBaseFilter* filter = Create<IBaseFilter>(CLSID_ZKVNetReceiver, IID_IBaseFilter);
        ASSERT_NE(filter, nullptr);
        INetReceiveFilter* net = nullptr;
        ASSERT_EQ(filter->QueryInterface(IID_INetReceiveFilter, reinterpret_cast<void**>(&net)),
                  S_OK);
        auto head = CifHead();
        EXPECT_EQ(net->OpenStream(0, head.data(), static_cast<LONG>(head.size()), 0), TRUE);
        net->Release();
        filter->Release();
    }
    EXPECT_FALSE(platform::dshow::ReadRegisteredFilter(CLSID_ZKVNetReceiver));
    EXPECT_EQ(Create<IBaseFilter>(CLSID_ZKVNetReceiver, IID_IBaseFilter), nullptr);
}

// The PCM type the decode filter gives.
CMediaType PcmType() {
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    // Mono 16-bit PCM at 8000 Hz: a block of 2 bytes, 8000 x 2 = 16000 bytes per second. The audio
    // sink accepts only this type, so the audio pin cannot connect to it directly.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    type.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
    return type;
}

IPin* PinOf(IBaseFilter* filter, int index) {
    return testing_support::dshow::PinOf(filter, index);
}

TEST(NetfeedLibrary, FeedsAStreamGraphWhoseAudioIsDecodedOnTheFeederThread) {
    TempRegistry registry;
    RegisteredLibrary netfeed(ZKV_NETFEED_LIBRARY);
    RegisteredLibrary voxfilter(ZKV_VOXFILTER_LIBRARY);
    ASSERT_EQ(netfeed.result(), S_OK);
    ASSERT_EQ(voxfilter.result(), S_OK);
    // The video renderer takes any type, and the audio renderer takes only PcmType.
    TestSink video_renderer, audio_renderer({PcmType()});
    GraphManager graph;
    ASSERT_NE(graph.graph(), nullptr);

    // As the stream build does it: the receiver by class, its head, then the renderers.
    IBaseFilter* receiver = Create<IBaseFilter>(CLSID_ZKVNetReceiver, IID_IBaseFilter);
    ASSERT_NE(receiver, nullptr);
    INetReceiveFilter* net = nullptr;
    ASSERT_EQ(receiver->QueryInterface(IID_INetReceiveFilter, reinterpret_cast<void**>(&net)),
              S_OK);
    auto head = CifHead();
    // OpenStream comes before the connections, since the pins offer and accept nothing before a
    // head.
    ASSERT_EQ(net->OpenStream(0, head.data(), static_cast<LONG>(head.size()), 0), TRUE);
    ASSERT_EQ(graph.graph()->AddFilter(receiver, u"NetFilter"), S_OK);
    ASSERT_EQ(graph.graph()->AddFilter(video_renderer.filter(), u"Video Render"), S_OK);
    ASSERT_EQ(graph.graph()->AddFilter(audio_renderer.filter(), u"Audio Render"), S_OK);
    // Intelligent connect: video reaches its renderer directly, while audio connects only through
    // the decode filter of the second library, as the peer names show.
    ASSERT_EQ(graph.graph()->Connect(PinOf(receiver, 0), video_renderer.pin()), S_OK);
    ASSERT_EQ(graph.graph()->Connect(PinOf(receiver, 1), audio_renderer.pin()), S_OK);
    EXPECT_EQ(testing_support::dshow::PeerFilterName(PinOf(receiver, 1)), u"G723 Decode Filter");
    EXPECT_EQ(testing_support::dshow::PeerFilterName(PinOf(receiver, 0)), u"Video Render");
    ASSERT_EQ(graph.Run(), S_OK);

    const auto sound = Packet(ZKV_FRAME_TYPE_AUDIO, 480, 3);
    const auto key = Packet(ZKV_FRAME_TYPE_I, 4000, 4);
    std::thread::id feeder;
    std::thread thread([&] {
        feeder = std::this_thread::get_id();
        for (const auto& original : {key, sound, sound}) {
            // A copy for each push, since the Input methods take a non-const pointer.
            auto packet = original;
            // Byte 12 of a built packet is compared with the audio frame type to pick the push
            // method.
            const bool audio = original[12] == ZKV_FRAME_TYPE_AUDIO;
            EXPECT_EQ(audio
                          ? net->InputAudioData(0, packet.data(), static_cast<LONG>(packet.size()))
                          : net->InputVideoData(0, packet.data(), static_cast<LONG>(packet.size())),
                      TRUE);
        }
    });
    // Delivery happens on the pushing thread, so after join every sample has already reached the
    // renderers.
    thread.join();

    // A reference decode of the same payload twice through one decoder kept across both calls,
    // each into 2560 bytes, to compare with the two PCM samples.
    CG72xDecoder decoder;
    std::vector<std::uint8_t> expected(2 * 2560);
    std::uint32_t written = 0;
    const auto payload = netfeed_test::PayloadOf(sound);
    ASSERT_EQ(DecodeAudio(&decoder, payload.data(), 480, expected.data(), 2560, &written), 1);
    ASSERT_EQ(DecodeAudio(&decoder, payload.data(), 480, expected.data() + 2560, 2560, &written),
              1);
    const auto pcm = audio_renderer.Samples();
    ASSERT_EQ(pcm.size(), 2u);
    EXPECT_EQ(pcm[0].data, std::vector<BYTE>(expected.begin(), expected.begin() + 2560));
    EXPECT_EQ(pcm[1].data, std::vector<BYTE>(expected.begin() + 2560, expected.end()));
    // Both renderers saw their samples on the feeder thread, so neither the receiver nor the
    // decoder handed them to a thread of its own.
    EXPECT_EQ(pcm[0].thread, feeder);
    const auto video = video_renderer.Samples();
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].data, netfeed_test::PayloadOf(key));
    EXPECT_EQ(video[0].thread, feeder);

    // A push held in the renderer is let go by the graph's Stop, which stops the renderers first.
    video_renderer.BlockReceive(true);
    std::thread held([&] {
        auto packet = Packet(ZKV_FRAME_TYPE_P, 100, 5);
        net->InputVideoData(0, packet.data(), static_cast<LONG>(packet.size()));
    });
    ASSERT_TRUE(video_renderer.WaitForBlockedReceive());
    EXPECT_EQ(graph.Stop(), S_OK);
    held.join();
    auto packet = Packet(ZKV_FRAME_TYPE_I);
    // Once stopped, GetBuffer gives up at its first failure, so the push has no sample and answers
    // FALSE.
    EXPECT_EQ(net->InputVideoData(0, packet.data(), static_cast<LONG>(packet.size())), FALSE);

    net->Release();
    receiver->Release();
}

}  // namespace
