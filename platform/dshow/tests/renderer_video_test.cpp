// The video mixing renderer in a graph fed by the harness's source: the types it takes, known
// pictures of every format drawn at a destination rectangle of a window's surface (PNGs among
// the build's artefacts), GetCurrentImage, the windowless control's rectangles and repaint,
// timed samples on the virtual clock, cueing, frame steps, short samples, the stride proposal and
// end of stream.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "com/taskmem.h"
#include "dshow/renderer_test_hooks.h"
#include "graph_test_support.h"
#include "renderer_test_support.h"
#include "testing/virtual_clock.h"
#include "win32/window.h"

namespace {

using graph_test::Query;
using graph_test::Ref;
using renderer_test::Format;
using renderer_test::kQuadrants;
using renderer_test::Near;
using renderer_test::QuadrantAt;
using renderer_test::QuadrantPicture;
using renderer_test::Rgb;
using renderer_test::TypeOf;
using testing_support::WaitUntil;
using testing_support::dshow::TestSource;

// Every test fills the whole window with this value before drawing, so a pixel that still holds it
// was never written by the renderer. Its top byte is zero, which `Near` also requires of a drawn
// pixel.
constexpr std::uint32_t kMarker = 0x00123456;
// Both sizes are even, so the quadrant borders fall at column 32 and row 24, and the 4:2:0 chroma
// planes are exactly 32 x 24.
constexpr int kWidth = 64, kHeight = 48;

// Puts a video mixing renderer in windowless mode, clipped to a 200 x 150 surface window filled
// with `kMarker`. Tests drive it through the windowless control and read back pixels of that
// window.
class VideoRendererTest : public renderer_test::RendererGraphTest {
  protected:
    void SetUp() override {
        RendererGraphTest::SetUp();
        AddRenderer(CLSID_VideoMixingRenderer, u"Video Render");
        config_ = Query<IVMRFilterConfig>(renderer_.get(), IID_IVMRFilterConfig);
        ASSERT_TRUE(config_);
        EXPECT_EQ(config_->SetNumberOfStreams(1), S_OK);
        // The mode is set before `IVMRWindowlessControl` is queried. `ConfigurationAnswers` shows
        // that a renderer still in its default mode does not expose that control.
        ASSERT_EQ(config_->SetRenderingMode(VMRMode_Windowless), S_OK);
        windowless_ = Query<IVMRWindowlessControl>(renderer_.get(), IID_IVMRWindowlessControl);
        quality_ = Query<IQualProp>(renderer_.get(), IID_IQualProp);
        ASSERT_TRUE(windowless_ && quality_);
        window_ = platform::CreateSurfaceWindow(200, 150);
        ASSERT_TRUE(window_);
        // The window is filled before it becomes the clipping window. Until a picture arrives,
        // every pixel then reads as the marker.
        FillWindow(kMarker);
        ASSERT_EQ(windowless_->SetVideoClippingWindow(window_), S_OK);
    }
    // Stops the graph before dropping the renderer's interfaces, so no sample is still being
    // drawn. The window is destroyed only after the base teardown has removed the renderer that
    // draws into it. The renderer hooks are reset after every test, whether or not the test set
    // one.
    void TearDown() override {
        if (control_) control_->Stop();
        windowless_.reset();
        quality_.reset();
        config_.reset();
        RendererGraphTest::TearDown();
        if (window_) DestroyWindow(window_);
        dshow_test::ResetRendererHooks();
    }

    // Holds one surface lock for the whole fill rather than locking once per pixel.
    void FillWindow(std::uint32_t pixel) {
        const platform::SurfaceLock surface = platform::LockWindowSurface(window_);
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x) surface.at(x, y) = pixel;
    }
    // Takes a fresh lock for each read. Tests that scan the whole surface lock it once themselves
    // instead.
    std::uint32_t PixelAt(int x, int y) {
        const platform::SurfaceLock surface = platform::LockWindowSurface(window_);
        return surface.at(x, y);
    }
    // Starts at -1, so a call that writes nothing fails any count check instead of passing as
    // zero.
    int FramesDrawn() {
        int frames = -1;
        quality_->get_FramesDrawn(&frames);
        return frames;
    }
    // Counts pictures the renderer refused, such as short samples, apart from those it drew.
    int FramesDropped() {
        int frames = -1;
        quality_->get_FramesDroppedInRenderer(&frames);
        return frames;
    }
    // Quadrant colours of the picture shown scaled onto `dst`.
    void ExpectQuadrantsAt(const RECT& dst, int tolerance = 8) {
        // Samples the centre of each quadrant of `dst`, away from the borders where scaling blends
        // colours: `q % 2` picks the column and `q / 2` the row. For `dst {20, 10, 148, 106}`, w =
        // 128 and h = 96, so quadrant 3 is read at (20 + 32 + 64, 10 + 24 + 48) = (116, 82).
        const int w = dst.right - dst.left, h = dst.bottom - dst.top;
        for (int q = 0; q < 4; ++q) {
            const int x = dst.left + w / 4 + (q % 2) * w / 2;
            const int y = dst.top + h / 4 + (q / 2) * h / 2;
            EXPECT_TRUE(Near(PixelAt(x, y), kQuadrants[q], tolerance))
                << "quadrant " << q << " at " << x << ", " << y;
        }
    }

    Ref<IVMRFilterConfig> config_;
    Ref<IVMRWindowlessControl> windowless_;
    Ref<IQualProp> quality_;
    // Stays null until `SetUp` creates the window, so `TearDown` destroys only a window that
    // exists.
    HWND window_ = nullptr;
};

// --- types -----------------------------------------------------------------------------------

TEST_F(VideoRendererTest, AcceptsTheFiveVideoFormatsAndNothingElse) {
    struct Case {
        const char* what;
        CMediaType type;
        bool accepted;
    };
    CMediaType short_block = TypeOf(renderer_test::kIyuv, 352, 288);
    short_block.cbFormat = 40;  // a BITMAPINFOHEADER's worth: not a VIDEOINFOHEADER
    // 351 is odd: a 4:2:0 picture's chroma planes cannot halve it, and the type is expected to be
    // refused.
    CMediaType odd_yv12 = TypeOf(renderer_test::kYv12, 351, 288);
    // UYVY declared at 12 bits instead of the 16 that `kUyvy` uses: the bit count has to agree
    // with the subtype.
    CMediaType wrong_bits = testing_support::dshow::VideoType(MEDIASUBTYPE_UYVY, 352, 288, 12,
                                                              MAKEFOURCC('U', 'Y', 'V', 'Y'));
    // A compressed subtype, which is none of the five picture formats.
    CMediaType h264 = testing_support::dshow::VideoType(MEDIASUBTYPE_h264, 352, 288, 12,
                                                        MAKEFOURCC('h', '2', '6', '4'));
    // A width far beyond any picture the other cases use, and it is expected to be refused.
    CMediaType huge = TypeOf(renderer_test::kRgb32, 100000, 288);
    CMediaType pcm = testing_support::dshow::AudioType(MEDIASUBTYPE_PCM, 1, 8000, 16000, 16, 1);
    const Case cases[] = {
        {"IYUV", TypeOf(renderer_test::kIyuv, 352, 288), true},
        {"YV12", TypeOf(renderer_test::kYv12, 352, 288), true},
        {"UYVY", TypeOf(renderer_test::kUyvy, 352, 288), true},
        {"YUY2", TypeOf(renderer_test::kYuy2, 352, 288), true},
        {"RGB32", TypeOf(renderer_test::kRgb32, 352, 288), true},
        {"RGB32 top-down", TypeOf(renderer_test::kRgb32TopDown, 352, 288), true},
        {"short format block", short_block, false},
        {"odd YV12 width", odd_yv12, false},
        {"UYVY at 12 bits", wrong_bits, false},
        {"H.264", h264, false},
        {"too wide", huge, false},
        {"PCM audio", pcm, false},
    };
    // A refused type comes back as `S_FALSE` rather than as an error code.
    for (const Case& c : cases)
        EXPECT_EQ(RendererPin()->QueryAccept(&c.type), c.accepted ? S_OK : S_FALSE) << c.what;
}

TEST_F(VideoRendererTest, ConfigurationAnswers) {
    DWORD mode = 0;
    EXPECT_EQ(config_->GetRenderingMode(&mode), S_OK);
    EXPECT_EQ(mode, static_cast<DWORD>(VMRMode_Windowless));
    // Setting the mode the renderer already has still succeeds.
    EXPECT_EQ(config_->SetRenderingMode(VMRMode_Windowless), S_OK);
    EXPECT_EQ(config_->SetRenderingMode(VMRMode_Renderless), E_NOTIMPL);
    // A value that is no rendering mode.
    EXPECT_EQ(config_->SetRenderingMode(0x40), E_INVALIDARG);
    // Zero streams is invalid, four are not implemented, and the count stays at the one `SetUp`
    // asked for.
    EXPECT_EQ(config_->SetNumberOfStreams(0), E_INVALIDARG);
    EXPECT_EQ(config_->SetNumberOfStreams(4), E_NOTIMPL);
    DWORD streams = 0;
    EXPECT_EQ(config_->GetNumberOfStreams(&streams), S_OK);
    EXPECT_EQ(streams, 1u);

    // A renderer still in the default mode has no windowless control.
    IBaseFilter* other = nullptr;
    // A second renderer, never configured, to show what the default mode exposes.
    ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IBaseFilter, reinterpret_cast<void**>(&other)),
              S_OK);
    Ref<IBaseFilter> fresh(other);
    EXPECT_FALSE(Query<IVMRWindowlessControl>(fresh.get(), IID_IVMRWindowlessControl));
    // Without windowless mode the filter still answers for seeking, and it is never an audio
    // renderer.
    EXPECT_TRUE(Query<IMediaSeeking>(fresh.get(), IID_IMediaSeeking));
    EXPECT_FALSE(Query<IBasicAudio>(fresh.get(), IID_IBasicAudio));

    // Once connected, the mode no longer changes.
    ASSERT_EQ(ConnectSource({TypeOf(renderer_test::kIyuv, kWidth, kHeight)}, 8192), S_OK);
    // `SetRenderingMode` is refused once the pin is connected, even though it succeeded before
    // `ConnectSource`.
    EXPECT_EQ(config_->SetRenderingMode(VMRMode_Windowed), VFW_E_WRONG_STATE);
}

// --- drawing ---------------------------------------------------------------------------------

class VideoRendererFormatTest : public VideoRendererTest,
                                public ::testing::WithParamInterface<Format> {};

TEST_P(VideoRendererFormatTest, DrawsTheKnownPictureScaledToTheDestination) {
    const Format& format = GetParam();
    // 65536 bytes holds the largest frame of any format at 64 x 48: RGB32 needs 64 x 48 x 4 =
    // 12288.
    ASSERT_EQ(ConnectSource({TypeOf(format, kWidth, kHeight)}, 65536), S_OK);
    const RECT dst{20, 10, 148, 106};  // twice the picture's size
    // A null source rectangle keeps the whole picture as the source.
    ASSERT_EQ(windowless_->SetVideoPosition(nullptr, &dst), S_OK);
    // Runs before pushing, so the untimed sample is drawn within the push itself and can be
    // counted as soon as `PushUntimed` returns.
    ASSERT_EQ(control_->Run(), S_OK);

    ASSERT_EQ(PushUntimed(QuadrantPicture(format, kWidth, kHeight)), S_OK);
    EXPECT_EQ(FramesDrawn(), 1);
    ExpectQuadrantsAt(dst);
    // Nothing outside the destination changes.
    for (const auto& [x, y] :
         {std::pair{19, 50}, {148, 50}, {60, 9}, {60, 106}, {0, 0}, {199, 149}})
        EXPECT_EQ(PixelAt(x, y), kMarker) << x << ", " << y;
    // Writes the window as a PNG named after the format, so each format's drawing can be
    // inspected.
    EXPECT_TRUE(platform::SaveWindowPng(
        window_, renderer_test::ArtefactPath(std::string("renderer_video_") + format.name)));

    LONG width = 0, height = 0;
    // The native size is the connection's picture size, not the destination's size.
    EXPECT_EQ(windowless_->GetNativeVideoSize(&width, &height, nullptr, nullptr), S_OK);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
}

TEST_P(VideoRendererFormatTest, GetCurrentImageIsABottomUpBitmapOfTheLastPicture) {
    const Format& format = GetParam();
    ASSERT_EQ(ConnectSource({TypeOf(format, kWidth, kHeight)}, 65536), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    // Preset to a non-null value, so the check below shows that the failing call writes null.
    BYTE* dib = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(windowless_->GetCurrentImage(&dib), E_FAIL);  // nothing shown yet
    EXPECT_EQ(dib, nullptr);

    ASSERT_EQ(PushUntimed(QuadrantPicture(format, kWidth, kHeight)), S_OK);
    // The number of task-memory blocks before the call. After `CoTaskMemFree` it must be the same
    // again, which shows the bitmap is one task-memory block that the caller owns.
    const long outstanding = platform::com::TaskMemOutstanding();
    ASSERT_EQ(windowless_->GetCurrentImage(&dib), S_OK);
    ASSERT_NE(dib, nullptr);
    BITMAPINFOHEADER header;
    // Copied out, because the returned buffer carries no promise of alignment for the header type.
    std::memcpy(&header, dib, sizeof header);
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, kWidth);
    EXPECT_EQ(header.biHeight, kHeight);  // positive: bottom-up
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 32);
    EXPECT_EQ(header.biCompression, BI_RGB);
    // 64 x 48 x 4 = 12288 bytes: 32-bit rows with no padding.
    EXPECT_EQ(header.biSizeImage, static_cast<DWORD>(kWidth * kHeight * 4));
    // Pixels follow the 40-byte header, with rows stored bottom-up, so picture row y is stored row
    // `kHeight - 1 - y`. For example, y = 0 starts at 40 + 47 x 64 x 4 bytes.
    const auto pixel = [&](int x, int y) {  // in picture coordinates, row 0 at the top
        std::uint32_t p;
        std::memcpy(&p, dib + 40 + (static_cast<std::size_t>(kHeight - 1 - y) * kWidth + x) * 4, 4);
        return p;
    };
    for (int q = 0; q < 4; ++q)
        EXPECT_TRUE(
            Near(pixel(kWidth / 4 + (q % 2) * kWidth / 2, kHeight / 4 + (q / 2) * kHeight / 2),
                 kQuadrants[q]))
            << "quadrant " << q;
    CoTaskMemFree(dib);
    EXPECT_EQ(platform::com::TaskMemOutstanding(), outstanding);
}

// libswscale converts rows in whole blocks of pixels. A destination of any width gets exactly
// its own pixels: nothing beside or below it changes, and its edges show the picture's edges,
// not columns wrapped round from the next row's start.
TEST_P(VideoRendererFormatTest, DestinationsOfAnyWidthGetExactlyTheirPixels) {
    const Format& format = GetParam();
    ASSERT_EQ(ConnectSource({TypeOf(format, kWidth, kHeight)}, 65536), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    // Widths 157, 22, 199 and 66 exercise odd, shrunk, nearly-full and near-native sizes, none of
    // which is a whole number of conversion blocks.
    const RECT destinations[] = {
        {3, 5, 3 + 157, 5 + 117},  // scaled, odd width and height
        {1, 2, 1 + 22, 2 + 14},    // shrunk
        {0, 0, 199, 149},          // one short of the window's right and bottom edges
        {7, 3, 7 + 66, 3 + 48},    // nearly the picture's own width
    };
    for (const RECT& dst : destinations) {
        SCOPED_TRACE(::testing::Message() << "destination " << dst.left << ", " << dst.top << " to "
                                          << dst.right << ", " << dst.bottom);
        // Refilled for each destination, so pixels drawn for an earlier rectangle do not count as
        // outside changes.
        FillWindow(kMarker);
        ASSERT_EQ(windowless_->SetVideoPosition(nullptr, &dst), S_OK);
        ASSERT_EQ(PushUntimed(QuadrantPicture(format, kWidth, kHeight)), S_OK);
        // One lock for the whole scan and the edge checks that follow.
        const platform::SurfaceLock surface = platform::LockWindowSurface(window_);
        int outside_changed = 0;
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x) {
                const bool inside =
                    x >= dst.left && x < dst.right && y >= dst.top && y < dst.bottom;
                if (!inside && surface.at(x, y) != kMarker) ++outside_changed;
            }
        EXPECT_EQ(outside_changed, 0);
        // The edges, away from the quadrants' borders (where the scaler blends them).
        const int w = dst.right - dst.left, h = dst.bottom - dst.top;
        // True when pixel i lies far enough from the middle of n, in half-pixel units, to be clear
        // of blending. For n = 157 the limit is max(8, 19) = 19, so rows 69 to 87 are skipped.
        const auto away = [](int i, int n) { return std::abs(2 * i + 1 - n) > std::max(8, n / 8); };
        for (int y = 0; y < h; ++y) {
            if (!away(y, h)) continue;
            // Maps destination row y back to source row `y * kHeight / h` to find which quadrant
            // colour that edge pixel should show.
            const Rgb& left = QuadrantAt(0, y * kHeight / h, kWidth, kHeight);
            const Rgb& right = QuadrantAt(kWidth - 1, y * kHeight / h, kWidth, kHeight);
            // The first and last columns are where wrapped or missing block pixels would show.
            EXPECT_TRUE(Near(surface.at(dst.left, dst.top + y), left)) << "first column, row " << y;
            EXPECT_TRUE(Near(surface.at(dst.right - 1, dst.top + y), right))
                << "last column, row " << y;
        }
        for (int x = 0; x < w; ++x) {
            if (!away(x, w)) continue;
            const Rgb& top = QuadrantAt(x * kWidth / w, 0, kWidth, kHeight);
            const Rgb& bottom = QuadrantAt(x * kWidth / w, kHeight - 1, kWidth, kHeight);
            EXPECT_TRUE(Near(surface.at(dst.left + x, dst.top), top)) << "first row, column " << x;
            EXPECT_TRUE(Near(surface.at(dst.left + x, dst.bottom - 1), bottom))
                << "last row, column " << x;
        }
    }
}

// A scaled picture keeps its geometry: an edge lands where the scale puts it, in brightness and
// in colour alike, at any destination width.
TEST_P(VideoRendererFormatTest, ScaledEdgesLandWhereTheScalePutsThem) {
    const Format& format = GetParam();
    constexpr int kEdge = 56;  // the picture's right eighth has another colour
    // The bottom-left and top-left quadrant colours, which differ in both brightness and colour.
    const Rgb left{50, 60, 210}, right{200, 40, 40};
    ASSERT_EQ(ConnectSource({TypeOf(format, kWidth, kHeight)}, 65536), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    // Two widths are enlarging and two are shrinking; none is a multiple of 64.
    for (const int w : {157, 198, 96, 41}) {
        SCOPED_TRACE(::testing::Message() << "width " << w);
        const RECT dst{1, 4, 1 + w, 4 + 100};
        FillWindow(kMarker);
        ASSERT_EQ(windowless_->SetVideoPosition(nullptr, &dst), S_OK);
        ASSERT_EQ(
            PushUntimed(renderer_test::PatternPicture(
                format, kWidth, kHeight, 0, [&](int x, int) { return x >= kEdge ? right : left; })),
            S_OK);
        // The scale blends the two colours over about one source pixel around the edge.
        const double edge = static_cast<double>(kEdge) * w / kWidth;
        const double blend = std::max(1.0, static_cast<double>(w) / kWidth) + 1;
        const int before = dst.left + static_cast<int>(std::floor(edge - blend));
        const int after = dst.left + static_cast<int>(std::ceil(edge + blend));
        // Every ninth row of the 100-row destination.
        for (int y = dst.top; y < dst.bottom; y += 9) {
            EXPECT_TRUE(Near(PixelAt(before, y), left)) << "before the edge, at " << before;
            EXPECT_TRUE(Near(PixelAt(after, y), right)) << "after the edge, at " << after;
        }
    }
}

// A picture whose width is no multiple of libswscale's blocks: the bitmap holds all of it.
TEST_P(VideoRendererFormatTest, GetCurrentImageOfAPictureOfAnyWidthHoldsItsLastColumns) {
    const Format& format = GetParam();
    // 70 x 46 halves to 35 x 23 chroma planes, so the widths are odd in the chroma planes as well.
    constexpr int kOddWidth = 70, kOddHeight = 46;
    ASSERT_EQ(ConnectSource({TypeOf(format, kOddWidth, kOddHeight)}, 65536), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_EQ(PushUntimed(QuadrantPicture(format, kOddWidth, kOddHeight)), S_OK);
    BYTE* dib = nullptr;
    ASSERT_EQ(windowless_->GetCurrentImage(&dib), S_OK);
    ASSERT_NE(dib, nullptr);
    const auto pixel = [&](int x, int y) {  // row 0 at the top
        std::uint32_t p;
        std::memcpy(
            &p, dib + 40 + (static_cast<std::size_t>(kOddHeight - 1 - y) * kOddWidth + x) * 4, 4);
        return p;
    };
    // Corners and points four or five pixels in from them. The last columns are the ones a
    // converter working in whole blocks could lose.
    for (int y : {0, 5, kOddHeight - 6, kOddHeight - 1})
        for (int x : {0, 4, kOddWidth - 5, kOddWidth - 1})
            EXPECT_TRUE(Near(pixel(x, y), QuadrantAt(x, y, kOddWidth, kOddHeight)))
                << x << ", " << y;
    CoTaskMemFree(dib);
}

// Each test name takes the format's name, which is why the top-down one is spelled with
// underscores: gtest allows only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Formats, VideoRendererFormatTest,
                         ::testing::Values(renderer_test::kIyuv, renderer_test::kYv12,
                                           renderer_test::kUyvy, renderer_test::kYuy2,
                                           renderer_test::kRgb32, renderer_test::kRgb32TopDown),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoRendererTest, CurrentImageOfACifPictureHasTheSizeOfTheConnection) {
    // The buffer is exactly one CIF IYUV frame: 352 x 288 x 3 / 2 = 152064 bytes.
    ASSERT_EQ(ConnectSource({TypeOf(renderer_test::kIyuv, 352, 288)}, 352 * 288 * 3 / 2), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_EQ(PushUntimed(QuadrantPicture(renderer_test::kIyuv, 352, 288)), S_OK);
    BYTE* dib = nullptr;
    ASSERT_EQ(windowless_->GetCurrentImage(&dib), S_OK);
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib, sizeof header);
    // 40 + 352 x 288 x 4: with a 14-byte file header, a 405,558-byte BMP.
    EXPECT_EQ(40u + header.biSizeImage, 405544u);
    CoTaskMemFree(dib);
}

TEST_F(VideoRendererTest, SourceRectangleAndLetterBox) {
    ASSERT_EQ(ConnectSource({TypeOf(renderer_test::kIyuv, kWidth, kHeight)}, 65536), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    // The right half of the picture over the whole window.
    const RECT right_half{kWidth / 2, 0, kWidth, kHeight};
    const RECT all{0, 0, 200, 150};
    // Stretched across all 200 columns, so both x = 50 and x = 150 show quadrant 1 at the top, and
    // y = 120 falls in the bottom half, which shows quadrant 3.
    ASSERT_EQ(windowless_->SetVideoPosition(&right_half, &all), S_OK);
    ASSERT_EQ(PushUntimed(QuadrantPicture(renderer_test::kIyuv, kWidth, kHeight)), S_OK);
    EXPECT_TRUE(Near(PixelAt(50, 30), kQuadrants[1]));
    EXPECT_TRUE(Near(PixelAt(150, 30), kQuadrants[1]));
    EXPECT_TRUE(Near(PixelAt(50, 120), kQuadrants[3]));
    RECT source{}, destination{};
    EXPECT_EQ(windowless_->GetVideoPosition(&source, &destination), S_OK);
    EXPECT_EQ(source.left, kWidth / 2);
    EXPECT_EQ(destination.right, 200);

    // The whole picture letter-boxed into a wide rectangle: bars in the border colour.
    const RECT whole{0, 0, kWidth, kHeight};
    const RECT wide{0, 0, 200, 75};  // 4:3 picture: 100 x 75 in the middle
    ASSERT_EQ(windowless_->SetBorderColor(0x0000FF00), S_OK);  // COLORREF green
    ASSERT_EQ(windowless_->SetAspectRatioMode(VMR_ARMODE_LETTER_BOX), S_OK);
    FillWindow(kMarker);
    ASSERT_EQ(windowless_->SetVideoPosition(&whole, &wide), S_OK);  // redraws the last picture
    // A COLORREF stores red in its low byte, while a surface pixel stores it in its third byte.
    // Green sits in the middle byte of both, so the value reads back unchanged.
    EXPECT_EQ(PixelAt(10, 40), 0x0000FF00u);
    EXPECT_EQ(PixelAt(190, 40), 0x0000FF00u);
    // 64 x 48 scaled to a height of 75 gives a width of 100, centred in 200, so columns 50 to 150.
    ExpectQuadrantsAt(RECT{50, 0, 150, 75});
    EXPECT_EQ(PixelAt(100, 100), kMarker);  // below the destination
    EXPECT_TRUE(
        platform::SaveWindowPng(window_, renderer_test::ArtefactPath("renderer_video_letterbox")));
}

TEST_F(VideoRendererTest, DestinationPartlyOutsideTheWindow) {
    ASSERT_EQ(ConnectSource({TypeOf(renderer_test::kUyvy, kWidth, kHeight)}, 65536), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    // Quadrant 0 of this destination spans x 100 to 228 and y 75 to 171, so both (150, 120) and
    // the window's last pixel (199, 149) fall inside it.
    const RECT dst{100, 75, 356, 267};  // 256 x 192, of which 100 x 75 in the window
    ASSERT_EQ(windowless_->SetVideoPosition(nullptr, &dst), S_OK);
    ASSERT_EQ(PushUntimed(QuadrantPicture(renderer_test::kUyvy, kWidth, kHeight)), S_OK);
    EXPECT_TRUE(Near(PixelAt(150, 120), kQuadrants[0]));
    EXPECT_TRUE(Near(PixelAt(199, 149), kQuadrants[0]));
    // The pixel just above and left of the destination.
    EXPECT_EQ(PixelAt(99, 74), kMarker);
    const RECT off{-300, -300, -100, -100};  // wholly outside: nothing drawn, nothing read past
    ASSERT_EQ(windowless_->SetVideoPosition(nullptr, &off), S_OK);
    ASSERT_EQ(PushUntimed(QuadrantPicture(renderer_test::kUyvy, kWidth, kHeight)), S_OK);
    // A picture clipped away entirely still counts as drawn.
    EXPECT_EQ(FramesDrawn(), 2);
}

TEST_F(VideoRendererTest, PositionArgumentsAreChecked) {
    // Connected but never run: the checks below need no sample.
    ASSERT_EQ(ConnectSource({TypeOf(renderer_test::kIyuv, kWidth, kHeight)}, 65536), S_OK);
    const RECT good{0, 0, 10, 10};
    // The source rectangle is one pixel wider than the picture.
    const RECT beyond{0, 0, kWidth + 1, kHeight};
    const RECT inverted{10, 0, 0, 10};
    const RECT negative{-2, 0, 10, 10};
    const RECT enormous{0, 0, 100000, 10};
    // With both rectangles null the call fails with `E_POINTER`, while a single null is accepted
    // elsewhere.
    EXPECT_EQ(windowless_->SetVideoPosition(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(windowless_->SetVideoPosition(&beyond, nullptr), E_INVALIDARG);
    EXPECT_EQ(windowless_->SetVideoPosition(&negative, nullptr), E_INVALIDARG);
    EXPECT_EQ(windowless_->SetVideoPosition(&inverted, nullptr), E_INVALIDARG);
    EXPECT_EQ(windowless_->SetVideoPosition(nullptr, &inverted), E_INVALIDARG);
    EXPECT_EQ(windowless_->SetVideoPosition(nullptr, &enormous), E_INVALIDARG);
    EXPECT_EQ(windowless_->SetVideoPosition(&good, &good), S_OK);
    // A handle value that names no window the test made: it is refused.
    EXPECT_EQ(windowless_->SetVideoClippingWindow(reinterpret_cast<HWND>(0x5150)), E_INVALIDARG);
    // A null window is accepted.
    EXPECT_EQ(windowless_->SetVideoClippingWindow(nullptr), S_OK);
    EXPECT_EQ(windowless_->RepaintVideo(nullptr, nullptr), E_POINTER);
    // 7 is not an aspect-ratio mode.
    EXPECT_EQ(windowless_->SetAspectRatioMode(7), E_INVALIDARG);
    EXPECT_EQ(windowless_->GetCurrentImage(nullptr), E_POINTER);
}

TEST_F(VideoRendererTest, RepaintDrawsTheLastPictureOrTheBorder) {
    ASSERT_EQ(ConnectSource({TypeOf(renderer_test::kYv12, kWidth, kHeight)}, 65536), S_OK);
    const RECT dst{0, 0, 128, 96};
    ASSERT_EQ(windowless_->SetVideoPosition(nullptr, &dst), S_OK);
    ASSERT_EQ(windowless_->SetBorderColor(0x000000FF), S_OK);  // COLORREF red
    // Repaints before `Run` and before any sample has arrived.
    ASSERT_EQ(windowless_->RepaintVideo(window_, nullptr), S_OK);
    // The red COLORREF 0x000000FF reads back as 0x00FF0000: red moves from the low byte to the
    // third byte of a surface pixel.
    EXPECT_EQ(PixelAt(60, 40), 0x00FF0000u);  // no picture yet: the border colour
    // Column 150 lies beyond the 128-wide destination, so it is left alone.
    EXPECT_EQ(PixelAt(150, 40), kMarker);

    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_EQ(PushUntimed(QuadrantPicture(renderer_test::kYv12, kWidth, kHeight)), S_OK);
    // Refilled, so any quadrant colours found afterwards can only come from the repaint.
    FillWindow(kMarker);
    ASSERT_EQ(windowless_->RepaintVideo(window_, nullptr), S_OK);
    ExpectQuadrantsAt(dst);
}

TEST_F(VideoRendererTest, ShortSamplesAreDroppedAndTheNextPictureShows) {
    ASSERT_EQ(ConnectSource({TypeOf(renderer_test::kIyuv, kWidth, kHeight)}, 65536), S_OK);
    const RECT dst{0, 0, kWidth, kHeight};
    ASSERT_EQ(windowless_->SetVideoPosition(nullptr, &dst), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    std::vector<BYTE> picture = QuadrantPicture(renderer_test::kIyuv, kWidth, kHeight);
    // One byte short of a full frame.
    std::vector<BYTE> short_picture(picture.begin(), picture.end() - 1);
    EXPECT_EQ(PushUntimed(short_picture), S_OK);
    EXPECT_EQ(PushUntimed({}), S_OK);
    EXPECT_EQ(FramesDrawn(), 0);
    // Both the short sample and the empty sample count as dropped, and neither reaches the window.
    EXPECT_EQ(FramesDropped(), 2);
    EXPECT_EQ(PixelAt(10, 10), kMarker);
    EXPECT_EQ(PushUntimed(picture), S_OK);
    EXPECT_EQ(FramesDrawn(), 1);
    ExpectQuadrantsAt(dst);
}

// --- timing ----------------------------------------------------------------------------------

TEST_F(VideoRendererTest, TimedSamplesWaitForTheirTimeOnTheClock) {
    // The clock moves only when `Advance` is called, so a timed sample waits until the test moves
    // it.
    testing_support::VirtualClockScope clock(platform::VirtualClock::Mode::kManual);
    ASSERT_EQ(ConnectSource({TypeOf(renderer_test::kIyuv, kWidth, kHeight)}, 65536), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    std::atomic<bool> returned{false};
    // `Push` blocks until the sample's time has come, so it runs on a thread. The thread is kept
    // in `pusher_` so that `TearDown` joins it if an assertion returns early.
    pusher_ = std::thread([&] {
        source_->Push(QuadrantPicture(renderer_test::kIyuv, kWidth, kHeight), 200 * MILLISECONDS,
                      240 * MILLISECONDS);
        returned = true;
    });
    // Waits until the renderer is holding the sample for its clock advise.
    ASSERT_TRUE(WaitUntil([] { return dshow_test::SamplesWaitingForClock() == 1; }));
    clock.Advance(199);
    // Still held: the advise for 200 ms has not fired.
    ASSERT_TRUE(WaitUntil([] { return dshow_test::SamplesWaitingForClock() == 1; }));
    EXPECT_EQ(FramesDrawn(), 0);
    EXPECT_FALSE(returned);
    // The final millisecond reaches the 200 ms start, so the held push returns.
    clock.Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
    EXPECT_EQ(FramesDrawn(), 1);
    // Joined before the main thread pushes again.
    pusher_.join();

    // A late sample is shown at once.
    ASSERT_EQ(source_->Push(QuadrantPicture(renderer_test::kIyuv, kWidth, kHeight), 0, 40), S_OK);
    // A start of 0 is already past on a clock at 200 ms, so the picture is drawn inside the push.
    EXPECT_EQ(FramesDrawn(), 2);
}

TEST_F(VideoRendererTest, FlushAndStopReleaseAWaitingSample) {
    testing_support::VirtualClockScope clock(platform::VirtualClock::Mode::kManual);
    ASSERT_EQ(ConnectSource({TypeOf(renderer_test::kIyuv, kWidth, kHeight)}, 65536), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    HRESULT pushed = E_FAIL;
    pusher_ = std::thread([&] {
        // Ten seconds ahead on a manual clock that never advances, so the sample waits until
        // something releases it.
        pushed = source_->Push(QuadrantPicture(renderer_test::kIyuv, kWidth, kHeight), 10 * UNITS,
                               11 * UNITS);
    });
    ASSERT_TRUE(WaitUntil([] { return dshow_test::SamplesWaitingForClock() == 1; }));
    // The flush releases the waiting sample without drawing it.
    ASSERT_EQ(source_->BeginFlush(), S_OK);
    pusher_.join();
    EXPECT_EQ(pushed, S_OK);  // dropped by the flush
    ASSERT_EQ(source_->EndFlush(), S_OK);
    EXPECT_EQ(FramesDrawn(), 0);

    pusher_ = std::thread([&] {
        pushed = source_->Push(QuadrantPicture(renderer_test::kIyuv, kWidth, kHeight), 10 * UNITS,
                               11 * UNITS);
    });
    ASSERT_TRUE(WaitUntil([] { return dshow_test::SamplesWaitingForClock() == 1; }));
    // Stopping also releases a waiting sample, but there the push reports `VFW_E_WRONG_STATE`.
    ASSERT_EQ(control_->Stop(), S_OK);
    pusher_.join();
    EXPECT_EQ(pushed, VFW_E_WRONG_STATE);
    EXPECT_EQ(FramesDrawn(), 0);
}

TEST_F(VideoRendererTest, PauseCuesTheFirstPictureAndStepsShowTheNext) {
    ASSERT_EQ(ConnectSource({TypeOf(renderer_test::kIyuv, kWidth, kHeight)}, 65536), S_OK);
    const RECT dst{0, 0, kWidth, kHeight};
    ASSERT_EQ(windowless_->SetVideoPosition(nullptr, &dst), S_OK);
    // With no sample yet, the pause cannot complete, so a zero-timeout `GetState` reports an
    // intermediate state.
    ASSERT_EQ(control_->Pause(), S_OK);
    OAFilterState state = -1;
    EXPECT_EQ(control_->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);

    std::atomic<int> pushed{0};
    pusher_ = std::thread([&] {
        for (int i = 0; i < 3; ++i) {
            TestSource::Sample sample;
            sample.data = QuadrantPicture(renderer_test::kIyuv, kWidth, kHeight);
            sample.start = i * 40 * MILLISECONDS;
            sample.stop = (i + 1) * 40 * MILLISECONDS;
            sample.sync_point = true;
            // A refused push ends the thread, so `pushed` counts only accepted samples.
            if (source_->Push(sample) != S_OK) return;
            ++pushed;
        }
    });
    // The first picture completes the pause and shows while the graph is paused.
    EXPECT_EQ(control_->GetState(30000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    EXPECT_EQ(FramesDrawn(), 1);
    ExpectQuadrantsAt(dst);
    // The first `Push` has not returned: the paused renderer keeps holding the cued sample.
    EXPECT_EQ(pushed, 0);

    Ref<IVideoFrameStep> step = Query<IVideoFrameStep>(graph_.get(), IID_IVideoFrameStep);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->CanStep(0, nullptr), S_OK);
    // Stepping one frame releases the cued sample and draws the second one.
    ASSERT_EQ(step->Step(1, nullptr), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return FramesDrawn() == 2; }));
    EXPECT_TRUE(WaitUntil([&] { return NextEvent() == EC_STEP_COMPLETE; }));
    // The step holds the stream again: the third picture waits for Run.
    ASSERT_TRUE(WaitUntil([&] { return pushed == 2; }));
    EXPECT_EQ(FramesDrawn(), 2);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return pushed == 3; }));
    EXPECT_EQ(FramesDrawn(), 3);
}

TEST_F(VideoRendererTest, EndOfStreamCompletesTheGraph) {
    ASSERT_EQ(ConnectSource({TypeOf(renderer_test::kIyuv, kWidth, kHeight)}, 65536), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_EQ(PushUntimed(QuadrantPicture(renderer_test::kIyuv, kWidth, kHeight)), S_OK);
    // Sent after one picture. Completion is then awaited through the graph's event interface.
    ASSERT_EQ(source_->EndOfStream(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events_->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // After the end of the stream a sample is refused.
    EXPECT_EQ(PushUntimed(QuadrantPicture(renderer_test::kIyuv, kWidth, kHeight)),
              VFW_E_SAMPLE_REJECTED_EOS);
}

// --- the stride proposal ---------------------------------------------------------------------

TEST_F(VideoRendererTest, ProposesAWiderStrideWhenATestAsksAndReadsRowsAtIt) {
    // With 64-byte alignment, 352 is rounded up to the next multiple of 64, which is 384: the
    // stride this test expects the renderer to propose.
    dshow_test::SetVideoSurfaceAlignment(64);
    const CMediaType narrow = TypeOf(renderer_test::kYv12, 352, 288);
    // Passing a stride that differs from the width makes `TypeOf` set `rcSource` and `rcTarget` to
    // the 352 x 288 picture.
    CMediaType wide = TypeOf(renderer_test::kYv12, 352, 288, 384);
    // 384 x 288 x 3 / 2 = 165888 bytes for the wider rows.
    reinterpret_cast<VIDEOINFOHEADER*>(wide.Format())->bmiHeader.biSizeImage = 384 * 288 * 3 / 2;
    // The source takes any of its types, the wider one included.
    ASSERT_EQ(ConnectSource({narrow, wide}, 384 * 288 * 3 / 2), S_OK);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(RendererPin()->ConnectionMediaType(&connected), S_OK);
    // The format block of the connection, read as a `VIDEOINFOHEADER`. It comes back empty if it
    // cannot be read.
    const std::optional<VIDEOINFOHEADER> info = ReadVideoInfo(&connected);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bmiHeader.biWidth, 384);
    EXPECT_EQ(info->rcSource.right, 352);
    EXPECT_EQ(info->rcSource.bottom, 288);
    EXPECT_EQ(info->bmiHeader.biSizeImage, 384u * 288 * 3 / 2);
    // Frees the format block that `ConnectionMediaType` filled in.
    FreeMediaType(connected);
    LONG width = 0, height = 0;
    // The native size comes from the source rectangle, not from the 384-pixel stride.
    EXPECT_EQ(windowless_->GetNativeVideoSize(&width, &height, nullptr, nullptr), S_OK);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);

    // Rows at the wider stride: the padding (noise) never shows.
    const RECT dst{0, 0, 176, 144};
    ASSERT_EQ(windowless_->SetVideoPosition(nullptr, &dst), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    // Each row carries 32 bytes of noise after its 352 pixels. Reading rows at the wrong stride
    // would mix that noise into the picture.
    ASSERT_EQ(PushUntimed(QuadrantPicture(renderer_test::kYv12, 352, 288, 384)), S_OK);
    EXPECT_EQ(FramesDrawn(), 1);
    ExpectQuadrantsAt(dst);
    // Column 175 is the destination's last column, in the right half, so quadrant 1.
    EXPECT_TRUE(Near(PixelAt(175, 10), kQuadrants[1]));
    // A picture at the old stride is too short now: dropped.
    EXPECT_EQ(PushUntimed(QuadrantPicture(renderer_test::kYv12, 352, 288)), S_OK);
    // 352 x 288 x 3 / 2 = 152064 bytes is shorter than the 165888 the wider type needs, so the
    // renderer drops it.
    EXPECT_EQ(FramesDropped(), 1);
}

TEST_F(VideoRendererTest, KeepsTheTypeWhenUpstreamRefusesTheStride) {
    dshow_test::SetVideoSurfaceAlignment(64);
    // The source offers only the packed type, so the renderer cannot get the wider stride it would
    // propose.
    ASSERT_EQ(ConnectSource({TypeOf(renderer_test::kYv12, 352, 288)}, 352 * 288 * 3 / 2), S_OK);
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(RendererPin()->ConnectionMediaType(&connected), S_OK);
    // The connection keeps the 352-pixel width, and pictures at that stride are still drawn.
    EXPECT_EQ(ReadVideoInfo(&connected)->bmiHeader.biWidth, 352);
    FreeMediaType(connected);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_EQ(PushUntimed(QuadrantPicture(renderer_test::kYv12, 352, 288)), S_OK);
    EXPECT_EQ(FramesDrawn(), 1);
}

}  // namespace
