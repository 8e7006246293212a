// The "H264 Decoder" as a playback graph uses it: its library registered with the registry tool,
// created through COM by class identifier and added to a graph, then placed by intelligent
// connect between a source of H.264 (made by libavcodec at test time) and the video mixing
// renderer, whose window shows every picture (a PNG among the build's artefacts).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <sys/wait.h>

#include "decoder_test_support.h"
#include "dshow/renderer_test_hooks.h"
#include "h264filter/h264filter.h"
#include "testing/dshow/com_ref.h"
#include "testing/temp_registry.h"
#include "testing/virtual_clock.h"
#include "testing/wait_until.h"
#include "win32/window.h"

namespace {

using decoder_test::H264Type;
using decoder_test::Stream;
using testing_support::TempRegistry;
using testing_support::WaitUntil;
using testing_support::dshow::PinOf;
using testing_support::dshow::Query;
using testing_support::dshow::Ref;
using testing_support::dshow::TestSource;
using zkv::h264::testing::ReferenceDecoder;

// Runs the registry tool in a child shell with ZKV_REGISTRY_PATH set to this test's temporary
// registry, so registration lands there; the tool and plugin paths are single-quoted because they
// contain spaces.
int RunTool(const TempRegistry& registry, const std::string& options) {
    const std::string command = "ZKV_REGISTRY_PATH='" + registry.path().string() + "' '" +
                                REGSVR_TOOL + "' " + options + " '" + H264FILTER_PLUGIN + "'";
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit code. This returns the tool's exit code, or -1
    // when the tool did not exit normally, for example when a signal killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// BT.601 studio range, chroma of the 2 x 2 block a pixel lies in.
std::uint32_t RgbOf(const std::vector<std::uint8_t>& i420, int width, int height, int x, int y) {
    const std::uint8_t* luma = i420.data();
    const std::uint8_t* u = luma + width * height;
    const std::uint8_t* v = u + (width / 2) * (height / 2);
    const double Y = 1.164 * (luma[y * width + x] - 16);
    const double U = u[(y / 2) * (width / 2) + x / 2] - 128;
    const double V = v[(y / 2) * (width / 2) + x / 2] - 128;
    const auto clamp = [](double c) {
        // Rounds to the nearest level and holds each channel to 0..255. Y = 235 with neutral
        // chroma gives 254.9, which rounds to 255.
        return c < 0 ? 0u : c > 255 ? 255u : static_cast<unsigned>(c + 0.5);
    };
    // Packs red in bits 16-23, green in 8-15 and blue in 0-7. That is how a 32-bit DIB pixel
    // (bytes B, G, R, unused) reads as a little-endian uint32.
    return (clamp(Y + 1.596 * V) << 16) | (clamp(Y - 0.392 * U - 0.813 * V) << 8) |
           clamp(Y + 2.017 * U);
}

// Each test starts with the decoder registered in a temporary registry and a running-ready graph
// of source, decoder and windowless renderer, already connected.
class DecoderGraph : public ::testing::Test {
  protected:
    void SetUp() override {
        // Encode returns fewer units when encoding fails, so this stops every test early on a
        // broken encoder.
        ASSERT_EQ(stream_->units.size(), 25u);
        // The decoder must be registered before CoCreateInstance can find CLSID_H264Decoder.
        ASSERT_EQ(RunTool(registry_, "-s"), 0);
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
                  S_OK);
        graph_.reset(graph);
        control_ = Query<IMediaControl>(graph, IID_IMediaControl);
        IBaseFilter* decoder = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_H264Decoder, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, reinterpret_cast<void**>(&decoder)),
                  S_OK);
        decoder_.reset(decoder);
        ASSERT_EQ(graph_->AddFilter(decoder, kH264DecoderName), S_OK);

        IBaseFilter* renderer = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&renderer)),
                  S_OK);
        renderer_.reset(renderer);
        ASSERT_EQ(graph_->AddFilter(renderer, u"Video Render"), S_OK);
        // The rendering mode must be chosen before the renderer's pin connects at the end of
        // SetUp. The windowless control queried next is only usable in that mode.
        Ref<IVMRFilterConfig> config = Query<IVMRFilterConfig>(renderer, IID_IVMRFilterConfig);
        ASSERT_EQ(config->SetRenderingMode(VMRMode_Windowless), S_OK);
        windowless_ = Query<IVMRWindowlessControl>(renderer, IID_IVMRWindowlessControl);
        quality_ = Query<IQualProp>(renderer, IID_IQualProp);
        // The window is CIF sized. A null source rectangle with this destination stretches the
        // whole video over the whole window.
        window_ = platform::CreateSurfaceWindow(352, 288);
        ASSERT_EQ(windowless_->SetVideoClippingWindow(window_), S_OK);
        const RECT all{0, 0, 352, 288};
        ASSERT_EQ(windowless_->SetVideoPosition(nullptr, &all), S_OK);

        // One announced type, CIF H.264. The allocator has 2 buffers of 1 << 20 = 1048576 bytes,
        // alignment 1 and no prefix.
        source_ = std::make_unique<TestSource>(std::vector<CMediaType>{H264Type(352, 288)},
                                               ALLOCATOR_PROPERTIES{2, 1 << 20, 1, 0});
        ASSERT_EQ(graph_->AddFilter(source_->filter(), u"Source"), S_OK);
        // Intelligent connect places the decoder already in the graph.
        ASSERT_EQ(graph_->Connect(source_->pin(), PinOf(renderer, 0)), S_OK);
    }
    // Stopping first ends streaming before the filters are removed. The source is removed while
    // source_ still exists, and destroyed only after that.
    void TearDown() override {
        if (control_) control_->Stop();
        windowless_.reset();
        quality_.reset();
        if (graph_) {
            graph_->RemoveFilter(source_->filter());
            graph_->RemoveFilter(decoder_.get());
            graph_->RemoveFilter(renderer_.get());
        }
        source_.reset();
        if (window_) DestroyWindow(window_);
    }
    // Stays -1 when get_FramesDrawn does not fill the count, which no expected count can match.
    int FramesDrawn() {
        int frames = -1;
        quality_->get_FramesDrawn(&frames);
        return frames;
    }
    // The mean and largest difference per channel between the renderer's current image and
    // libavcodec's picture converted here.
    void CompareCurrentImage(const std::vector<std::uint8_t>& reference, double* mean, int* worst,
                             int width = 352, int height = 288) {
        BYTE* dib = nullptr;
        ASSERT_EQ(windowless_->GetCurrentImage(&dib), S_OK);
        BITMAPINFOHEADER header{};
        std::memcpy(&header, dib, sizeof header);
        ASSERT_EQ(header.biWidth, width);
        ASSERT_EQ(std::abs(header.biHeight), height);
        double sum = 0;
        *worst = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint32_t shown;
                // Skips the 40-byte header. Picture row y sits at DIB row height - 1 - y, so row 0
                // is the last row in memory.
                std::memcpy(&shown, dib + 40 + ((height - 1 - y) * width + x) * 4, 4);
                const std::uint32_t want = RgbOf(reference, width, height, x, y);
                // The shifts pick blue, green and red; the fourth byte is never compared. The mean
                // divides by width * height * 3, which is 304128 values at CIF.
                for (int shift : {0, 8, 16}) {
                    const int d = std::abs(static_cast<int>((shown >> shift) & 0xFF) -
                                           static_cast<int>((want >> shift) & 0xFF));
                    sum += d;
                    *worst = std::max(*worst, d);
                }
            }
        // The renderer allocates the DIB, and the caller frees it with CoTaskMemFree.
        CoTaskMemFree(dib);
        *mean = sum / (static_cast<double>(width) * height * 3);
    }

    // Points at the process-wide stream, encoded once on first use and shared by every test.
    const Stream* const stream_ = &decoder_test::CifStream();
    // Declared before the COM references and the source, so it is destroyed after all of them.
    TempRegistry registry_;
    Ref<IGraphBuilder> graph_;
    Ref<IMediaControl> control_;
    Ref<IBaseFilter> decoder_;
    Ref<IBaseFilter> renderer_;
    Ref<IVMRWindowlessControl> windowless_;
    Ref<IQualProp> quality_;
    std::unique_ptr<TestSource> source_;
    HWND window_ = nullptr;
};

// ConnectedTo and QueryPinInfo each hand back a reference that is released here.
TEST_F(DecoderGraph, IntelligentConnectPlacesTheDecoderAndEveryPictureIsShown) {
    // source -> H264 Decoder -> Video Render, with IYUV between the last two.
    IPin* peer = nullptr;
    ASSERT_EQ(PinOf(renderer_.get(), 0)->ConnectedTo(&peer), S_OK);
    PIN_INFO info{};
    peer->QueryPinInfo(&info);
    EXPECT_EQ(info.pFilter, decoder_.get());
    if (info.pFilter) info.pFilter->Release();
    peer->Release();

    ASSERT_EQ(control_->Run(), S_OK);
    const auto reference = ReferenceDecoder::Open();
    ASSERT_NE(reference, nullptr);
    for (std::size_t i = 0; i < stream_->units.size(); ++i) {
        TestSource::Sample sample;  // untimed and a sync point, as the net receiver delivers
        sample.data = stream_->units[i];
        sample.sync_point = true;
        ASSERT_EQ(source_->Push(sample), S_OK);
        // The count is expected to reach i + 1 as soon as Push returns, with no wait. An untimed
        // sample is drawn without waiting on the clock.
        EXPECT_EQ(FramesDrawn(), static_cast<int>(i + 1));
        // The reference decoder gets the same units in the same order, so its picture matches the
        // one just drawn.
        ASSERT_TRUE(reference->Decode(stream_->units[i]));
        const std::vector<std::uint8_t>& picture = reference->picture();
        // With 25 units this compares pictures 0, 8, 16 and 24. The last unit is already a
        // multiple of 8.
        if (i % 8 == 0 || i + 1 == stream_->units.size()) {
            double mean = 0;
            int worst = 0;
            CompareCurrentImage(picture, &mean, &worst);
            EXPECT_LT(mean, 2.0) << "picture " << i;
            EXPECT_LT(worst, 48) << "picture " << i;
        }
    }
    EXPECT_TRUE(platform::SaveWindowPng(window_, "decoder_graph_last_picture.png"));
}

// A pushed stream that changes from CIF to D1 at a key frame: the renderer follows the new
// size, and shows the whole D1 picture, not a CIF corner of it.
TEST_F(DecoderGraph, AStreamThatGrowsToD1IsShownAtItsNewSize) {
    // The five CIF pictures set the native size the check below expects: 352 x 288.
    ASSERT_EQ(control_->Run(), S_OK);
    for (std::size_t i = 0; i < 5; ++i) {
        TestSource::Sample sample;
        sample.data = stream_->units[i];
        sample.sync_point = true;
        ASSERT_EQ(source_->Push(sample), S_OK);
    }
    LONG width = 0, height = 0;
    ASSERT_EQ(windowless_->GetNativeVideoSize(&width, &height, nullptr, nullptr), S_OK);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);
    // Four D1 pictures with a key frame every 4. The reference uses a fresh decoder over units [0,
    // 4), so it yields 4 pictures.
    const Stream d1 = decoder_test::Encode(704, 576, 4, 4);
    const auto reference = decoder_test::Reference(d1, 0, 4);
    ASSERT_EQ(reference.size(), 4u);
    for (std::size_t i = 0; i < d1.units.size(); ++i) {
        TestSource::Sample sample;
        sample.data = d1.units[i];
        sample.sync_point = true;
        ASSERT_EQ(source_->Push(sample), S_OK);
    }
    // 5 CIF pictures plus 4 D1 pictures gives 9 drawn.
    EXPECT_EQ(FramesDrawn(), 9);
    ASSERT_EQ(windowless_->GetNativeVideoSize(&width, &height, nullptr, nullptr), S_OK);
    EXPECT_EQ(width, 704);
    EXPECT_EQ(height, 576);
    double mean = 0;
    int worst = 0;
    CompareCurrentImage(reference.back(), &mean, &worst, 704, 576);
    EXPECT_LT(mean, 2.0);
    EXPECT_LT(worst, 48);
    EXPECT_TRUE(platform::SaveWindowPng(window_, "decoder_graph_grown_to_d1.png"));
}

// The clock only moves when the test advances it. Picture i starts at i * 40 ms.
TEST_F(DecoderGraph, TimedPicturesAreShownAtTheirTimes) {
    testing_support::VirtualClockScope clock(platform::VirtualClock::Mode::kManual);
    ASSERT_EQ(control_->Run(), S_OK);
    // Push blocks while the renderer holds a timed sample, so pushing runs on its own thread. The
    // thread returns once a push fails.
    std::thread pusher([&] {
        for (std::size_t i = 0; i < 10; ++i) {
            const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i) * 40 * MILLISECONDS;
            if (source_->Push(stream_->units[i], start, start + 40 * MILLISECONDS,
                              stream_->keys[i]) != S_OK)
                return;
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return FramesDrawn() == 1; }));  // due at once
    for (int i = 1; i < 10; ++i) {
        // Each pass waits until picture i is held waiting for the clock and checks it is not drawn
        // yet. Advancing then makes it due: picture 1 starts at 40 ms and is drawn after the first
        // Advance(40).
        ASSERT_TRUE(WaitUntil([] { return dshow_test::SamplesWaitingForClock() == 1; }));
        EXPECT_EQ(FramesDrawn(), i);
        clock.Advance(40);
        ASSERT_TRUE(WaitUntil([&] { return FramesDrawn() == i + 1; })) << "picture " << i;
    }
    pusher.join();
}

// Uses its own temporary registry, apart from the fixture's.
TEST(DecoderLibrary, RegistersAsTheH264DecoderAndUnregisters) {
    TempRegistry registry;
    ASSERT_EQ(RunTool(registry, "-s"), 0);
    const auto entry = platform::dshow::ReadRegisteredFilter(CLSID_H264Decoder);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, u"H264 Decoder");
    EXPECT_EQ(entry->merit, static_cast<DWORD>(MERIT_NORMAL));
    // The pins are registered for video/h264 with the flag false, and for video/IYUV with it true.
    EXPECT_TRUE(entry->HasPin(false, MEDIATYPE_Video, MEDIASUBTYPE_h264));
    EXPECT_TRUE(entry->HasPin(true, MEDIATYPE_Video, MEDIASUBTYPE_IYUV));
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_H264Decoder, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    filter->Release();

    // With -u the tool removes both the filter entry and the COM class. Creating the decoder then
    // fails with REGDB_E_CLASSNOTREG.
    ASSERT_EQ(RunTool(registry, "-s -u"), 0);
    EXPECT_FALSE(platform::dshow::ReadRegisteredFilter(CLSID_H264Decoder));
    EXPECT_EQ(CoCreateInstance(CLSID_H264Decoder, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              REGDB_E_CLASSNOTREG);
}

}  // namespace
