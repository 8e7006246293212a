// Raw preview: UYVY pictures drawn into the window at the destination rectangle, with the masks,
// virtual-area outlines and OSD lines over them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "d3d9/d3dx9.h"
#include "pixel_convert.h"
#include "preview_fixture.h"
#include "preview_renderer.h"
#include "win32/kernel.h"

namespace boardkit_test {
namespace {

namespace hooks = platform::d3d9test;
using boardkit::CChannel;
using boardkit::PREVIEW_VERTEX;

class PreviewRawTest : public PreviewFixture {};

struct TextureCase {
    const char* name;
    bool uyvy_supported;
    RECT dest;
};

TEST_F(PreviewRawTest, PictureLandsAtTheDestinationWithTheConvertedPixels) {
    const int w = Width(), h = Height();
    const std::vector<BYTE> picture = UyvyPattern(w, h);
    std::vector<BYTE> rgb(static_cast<std::size_t>(w) * h * 3);
    ASSERT_TRUE(boardkit::ConvertUYVYToRGB24(w, h, rgb.data(), picture.data()));
    const std::vector<std::uint32_t> kit_texels = RgbTexels(w, h, rgb);
    const std::vector<std::uint32_t> device_texels = UyvyTexels(w, h, picture);

    const TextureCase cases[] = {
        {"UYVY texture, one to one", true, OneToOne(17, 9)},
        {"UYVY texture, enlarged", true, RECT{30, 40, 30 + 2 * w, 40 + 2 * h}},
        {"RGB texture, one to one", false, OneToOne(5, 60)},
        {"RGB texture, reduced", false, RECT{100, 100, 100 + w / 2, 100 + h / 2}},
    };
    for (const TextureCase& c : cases) {
        SCOPED_TRACE(c.name);
        hooks::ResetHooks();
        // The rows are narrower than the pitch, so a picture copied without honouring the pitch
        // would show sheared rows and fail the pixel comparison below.
        hooks::SetTexturePitchAlignment(256);  // 704-byte rows in 768-byte pitches
        hooks::SetTextureFormatSupported(D3DFMT_UYVY, c.uyvy_supported);
        // The window is painted with a known sentinel before the start, so TouchedOutside can find
        // any pixel written outside the destination rectangle.
        FillSentinel();
        StartAndWait(c.dest);
        // The surface reports which path it chose: 1 when the device accepts UYVY textures, 0 for
        // the RGB texture filled from the kit's own conversion.
        EXPECT_EQ(Probe(channel()).surface().uyvy(), c.uyvy_supported ? 1 : 0);
        EXPECT_EQ(channel().RenderPreviewFrame(picture.data()), S_OK);
        // The reference texels follow the path: the device's UYVY conversion for UYVY textures,
        // and ConvertUYVYToRGB24's output for RGB textures.
        EXPECT_EQ(
            MismatchedPixels(window_, c.dest, w, h, c.uyvy_supported ? device_texels : kit_texels),
            0);
        EXPECT_EQ(TouchedOutside(window_, c.dest), 0);
        EXPECT_EQ(channel().StopPreview(), 0);
        // Each case stops the preview and checks that no Direct3D object outlives it, so the next
        // case starts from a fresh device.
        EXPECT_EQ(hooks::LiveObjects(), 0);
    }
}

TEST_F(PreviewRawTest, DeviceIsCreatedAsTheRendererAsksForIt) {
    StartAndWait(OneToOne(0, 0));
    const auto record = hooks::LastCreateDevice();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->adapter, D3DADAPTER_DEFAULT);
    EXPECT_EQ(record->type, D3DDEVTYPE_HAL);
    EXPECT_EQ(record->focus_window, window_);
    EXPECT_EQ(record->behavior_flags,
              D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED);
    // The back buffer is one pixel smaller than the picture on each axis; for a 352x288 picture it
    // is 351x287, the same extent BuildPictureQuad gives its far corners.
    EXPECT_EQ(record->params.BackBufferWidth, static_cast<UINT>(Width() - 1));
    EXPECT_EQ(record->params.BackBufferHeight, static_cast<UINT>(Height() - 1));
    EXPECT_EQ(record->params.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_TRUE(record->params.Windowed);
    EXPECT_TRUE(record->params.EnableAutoDepthStencil);
    EXPECT_EQ(record->params.AutoDepthStencilFormat, D3DFMT_D16);
}

// Sets a mask quad as the mask command leaves it: half of the aligned rectangle.
void SetMaskQuad(CChannel& c, int k, const RECT& half) {
    // The four vertices go in strip order: top-left, top-right, bottom-left, bottom-right. Only x
    // and y are written; every other vertex field keeps what the channel holds.
    const float l = static_cast<float>(half.left), t = static_cast<float>(half.top);
    const float r = static_cast<float>(half.right), b = static_cast<float>(half.bottom);
    const float xs[4] = {l, r, l, r}, ys[4] = {t, t, b, b};
    for (int i = 0; i < 4; ++i) {
        Probe(c).overlays().m_MaskQuads[k][i].x = xs[i];
        Probe(c).overlays().m_MaskQuads[k][i].y = ys[i];
    }
}

void SetOsdText(WCHAR* target, std::size_t capacity, const std::string& text) {
    // The whole buffer is zeroed first, and the copy stops at capacity - 1, so the last WCHAR
    // always stays a terminator. With a capacity of 50, a 60-character text keeps 49 characters.
    // Each char is widened by a plain cast.
    std::memset(target, 0, capacity * sizeof(WCHAR));
    for (std::size_t i = 0; i < text.size() && i + 1 < capacity; ++i)
        target[i] = static_cast<WCHAR>(text[i]);
}

// Pixels of a rectangle (in back-buffer coordinates, shown one to one at `origin`).
struct Region {
    // Tallies the pixels of one OSD box: grey means equal channels of at least 0x80, dark means
    // equal channels below 0x80, and other means any pixel whose channels differ.
    int grey = 0, dark = 0, other = 0;
};

TEST_F(PreviewRawTest, MasksAreasAndOsdAreDrawnWhereTheirSettingsPutThem) {
    const RECT dest = OneToOne(20, 30);
    // Coordinates are in back-buffer space, offset by the destination origin, because the picture
    // is shown one to one.
    const auto at = [&](int x, int y) { return Pixel(dest.left + x, dest.top + y); };
    const std::vector<BYTE> picture = UyvyFlat(Width(), Height(), 120, 200, 80);
    // Only the low 24 bits are compared, so alpha never affects a match.
    const std::uint32_t background = hooks::UyvyToXrgb(120, 200, 80) & 0xFFFFFFu;

    // Masks {50, 50, 100, 100} and {150, 150, 250, 180}, aligned and halved, set before start.
    CChannel& c = channel();
    SetMaskQuad(c, 0, RECT{24, 20, 56, 50});
    SetMaskQuad(c, 1, RECT{72, 70, 128, 90});
    Probe(c).overlays().m_nMaskCount = 2;
    // OSD: a static line and the board's clock line, colour 1, with boxes.
    boardkit::OsdState& osd = Probe(c).osd();
    osd.m_bOsdEnabled = osd.m_bOsdConfigured = osd.m_bOsdTextShown = osd.m_bOsdClockShown = 1;
    osd.m_nOsdColour = 1;
    osd.m_nOsdBoxMode = 0;
    SetOsdText(osd.m_szOsdText, 50, "CAM 1 ENTRANCE");
    osd.m_ptOsdText[0] = 16, osd.m_ptOsdText[1] = 180;
    // The clock line's text lives on the board, not on the channel's OSD state.
    SetOsdText(board_.m_OsdClockText, 125, "2024/05/06 12:34:56");
    osd.m_ptOsdClock[0] = 150, osd.m_ptOsdClock[1] = 212;

    StartAndWait(dest);
    // Areas set while the preview runs: area 0 selected of two.
    const RECT areas[2] = {{400, 20, 600, 120}, {400, 260, 600, 400}};
    // The areas are set after the start, to show that SetVirtualArea takes effect on a running
    // preview.
    EXPECT_EQ(c.SetVirtualArea(areas, 2, 0), 0);
    ASSERT_EQ(c.RenderPreviewFrame(picture.data()), S_OK);

    const std::uint32_t mask = boardkit::kOverlayColour & 0xFFFFFFu;
    // Each mask covers exactly its quad (top-left fill rule).
    for (const RECT& m : {RECT{24, 20, 56, 50}, RECT{72, 70, 128, 90}}) {
        // Under the top-left fill rule the left and top edges are drawn and the right and bottom
        // edges are not. So right - 1 and bottom - 1 are inside the mask, while right and bottom
        // are background.
        EXPECT_EQ(at(m.left, m.top), mask);
        EXPECT_EQ(at(m.right - 1, m.bottom - 1), mask);
        EXPECT_EQ(at((m.left + m.right) / 2, (m.top + m.bottom) / 2), mask);
        EXPECT_EQ(at(m.left - 1, m.top + 5), background);
        EXPECT_EQ(at(m.right, m.top + 5), background);
        EXPECT_EQ(at(m.left + 5, m.top - 1), background);
        EXPECT_EQ(at(m.left + 5, m.bottom), background);
    }
    // Outlines at half the area coordinates, the selected one in its own colour.
    const std::uint32_t selected = boardkit::kSelectedAreaColour & 0xFFFFFFu;
    const std::uint32_t plain = boardkit::kAreaColour & 0xFFFFFFu;
    // Area 0, {400, 20, 600, 120}, halves to {200, 10, 300, 60}. The samples hit the middle of
    // each edge, plus (250, 35) in the interior.
    EXPECT_EQ(at(250, 10), selected);    // top edge
    EXPECT_EQ(at(200, 35), selected);    // left edge
    EXPECT_EQ(at(300, 35), selected);    // right edge
    EXPECT_EQ(at(250, 60), selected);    // bottom edge
    EXPECT_EQ(at(250, 35), background);  // inside
    // Area 1, {400, 260, 600, 400}, halves to {200, 130, 300, 200}. It is unselected, so it takes
    // the plain colour.
    EXPECT_EQ(at(250, 130), plain);
    EXPECT_EQ(at(200, 160), plain);
    EXPECT_EQ(at(300, 160), plain);
    EXPECT_EQ(at(250, 200), plain);
    EXPECT_EQ(at(250, 160), background);

    // Each OSD line: a white box exactly as large as the text's extent, dark text inside it.
    HDC dc = Probe(c).surface().font()->GetDC();
    struct Line {
        const WCHAR* text;
        const int* origin;
    };
    for (const Line& line :
         {Line{osd.m_szOsdText, osd.m_ptOsdText}, Line{board_.m_OsdClockText, osd.m_ptOsdClock}}) {
        int length = 0;
        while (line.text[length]) ++length;
        SIZE extent{};
        ASSERT_TRUE(GetTextExtentPoint32W(dc, line.text, length, &extent));
        ASSERT_GT(extent.cx, 20);
        ASSERT_GT(extent.cy, 5);
        const int x0 = line.origin[0], y0 = line.origin[1];
        Region inside;
        // Every pixel in the extent must be pure grey: the box is light and the glyphs are dark.
        // There must be more light pixels than dark, and more than 10 dark ones.
        for (int y = y0; y < y0 + extent.cy; ++y)
            for (int x = x0; x < x0 + extent.cx; ++x) {
                const std::uint32_t p = at(x, y);
                const int r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
                if (r != g || g != b)
                    ++inside.other;
                else if (r < 0x80)
                    ++inside.dark;
                else
                    ++inside.grey;
            }
        EXPECT_EQ(inside.other, 0);
        EXPECT_GT(inside.dark, 10);
        EXPECT_GT(inside.grey, inside.dark);
        // A one-pixel border outside the extent, on all four sides, must be background. This pins
        // the box to exactly the text's extent.
        for (int x = x0; x < x0 + extent.cx; ++x) {
            EXPECT_EQ(at(x, y0 - 1), background);
            EXPECT_EQ(at(x, y0 + extent.cy), background);
        }
        for (int y = y0; y < y0 + extent.cy; ++y) {
            EXPECT_EQ(at(x0 - 1, y), background);
            EXPECT_EQ(at(x0 + extent.cx, y), background);
        }
    }

    // A picture for a person to look at: the pattern under the same overlays.
    const std::vector<BYTE> pattern = UyvyPattern(Width(), Height());
    ASSERT_EQ(c.RenderPreviewFrame(pattern.data()), S_OK);
    // The PNG is for a person to inspect; only the success of the save is asserted.
    EXPECT_TRUE(platform::SaveWindowPng(window_, ZKV_PREVIEW_PNG));

    // Count 0 removes every outline.
    EXPECT_EQ(c.SetVirtualArea(areas, 0, 0), 0);
    // The same areas with a count of 0 must leave both outlines' former edge pixels as background.
    ASSERT_EQ(c.RenderPreviewFrame(picture.data()), S_OK);
    EXPECT_EQ(at(250, 10), background);
    EXPECT_EQ(at(250, 130), background);
}

TEST_F(PreviewRawTest, WithoutBoxTheTextIsDrawnInItsPaletteColourOnThePicture) {
    const RECT dest = OneToOne(0, 0);
    const std::vector<BYTE> picture = UyvyFlat(Width(), Height(), 60, 128, 128);
    const std::uint32_t background = hooks::UyvyToXrgb(60, 128, 128) & 0xFFFFFFu;
    CChannel& c = channel();
    boardkit::OsdState& osd = Probe(c).osd();
    osd.m_bOsdEnabled = osd.m_bOsdConfigured = osd.m_bOsdTextShown = 1;
    // Colour 40 is white in the palette (see TextColoursComeFromThePalette), and box mode 1 draws
    // the text without a box.
    osd.m_nOsdColour = 40;
    osd.m_nOsdBoxMode = 1;
    SetOsdText(osd.m_szOsdText, 50, "WHITE");
    osd.m_ptOsdText[0] = 40, osd.m_ptOsdText[1] = 40;
    StartAndWait(dest);
    ASSERT_EQ(c.RenderPreviewFrame(picture.data()), S_OK);
    int white = 0, changed = 0;
    for (int y = 30; y < 70; ++y)
        for (int x = 30; x < 120; ++x) {
            const std::uint32_t p = Pixel(x, y);
            if (p != background) ++changed;
            if (p == 0xFFFFFFu) ++white;
        }
    EXPECT_GT(white, 5);
    // The scan covers 40 rows by 90 columns, 3600 pixels. A filled box would change most of them,
    // while glyphs alone stay under half, 1800.
    EXPECT_LT(changed, 40 * 90 / 2);  // glyphs, not a box

    // Switched off, the OSD draws nothing.
    osd.m_bOsdEnabled = 0;
    // Only m_bOsdEnabled is cleared; the text flags stay set, yet nothing may be drawn.
    ASSERT_EQ(c.RenderPreviewFrame(picture.data()), S_OK);
    for (int y = 30; y < 70; ++y)
        for (int x = 30; x < 120; ++x) ASSERT_EQ(Pixel(x, y), background);
}

TEST(PreviewPalette, TextColoursComeFromThePalette) {
    EXPECT_EQ(boardkit::OsdTextColour(1), 0xFF040404u);
    EXPECT_EQ(boardkit::OsdTextColour(17), 0xFFFA0300u);
    EXPECT_EQ(boardkit::OsdTextColour(32), 0xFFC0C0C0u);
    EXPECT_EQ(boardkit::OsdTextColour(40), 0xFFFFFFFFu);
    // Index 0 gives entry 1's colour and index 99 gives entry 40's, so the lookup is clamped to
    // 1..40.
    EXPECT_EQ(boardkit::OsdTextColour(0), 0xFF040404u);  // out of range: the nearest entry
    EXPECT_EQ(boardkit::OsdTextColour(99), 0xFFFFFFFFu);
}

TEST(PreviewQuad, PictureQuadSpansTheBackBuffer) {
    boardkit::TEXTURED_VERTEX quad[4];
    boardkit::BuildPictureQuad(352, 288, quad);
    // The corners run (0,0), (w-1,0), (0,h-1), (w-1,h-1), with texture coordinates at 0 or 1. For
    // 352x288 that gives 351 and 287.
    const float expected[4][4] = {{0, 0, 0, 0}, {351, 0, 1, 0}, {0, 287, 0, 1}, {351, 287, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(quad[i].x, expected[i][0]);
        EXPECT_EQ(quad[i].y, expected[i][1]);
        EXPECT_EQ(quad[i].u, expected[i][2]);
        EXPECT_EQ(quad[i].v, expected[i][3]);
        EXPECT_EQ(quad[i].z, 0.0f);
        EXPECT_EQ(quad[i].rhw, 1.0f);
        EXPECT_EQ(quad[i].colour, 0xFFFFFFFFu);
    }
    // A zero or negative size clamps the far corner to 0 rather than going negative: 0 - 1 and -4
    // - 1 both end at 0.
    boardkit::BuildPictureQuad(0, -4, quad);
    EXPECT_EQ(quad[3].x, 0.0f);
    EXPECT_EQ(quad[3].y, 0.0f);
}

TEST(PreviewAreas, OutlinesAreHalfTheRectanglesAndCountIsCapped) {
    CChannel c;
    // Seven rectangles are passed but only five are kept. The first one checks the halving: -5/2
    // truncates to -2, 7/2 to 3, 101/2 to 50 and 203/2 to 101.
    const RECT rects[7] = {{-5, 7, 101, 203}, {0, 0, 2, 2}, {0, 0, 2, 2}, {0, 0, 2, 2},
                           {0, 0, 2, 2},      {0, 0, 2, 2}, {0, 0, 2, 2}};
    EXPECT_EQ(c.SetVirtualArea(rects, 7, 1), 0);
    EXPECT_EQ(Probe(c).overlays().m_nAreaCount, 5);
    const PREVIEW_VERTEX* o = Probe(c).overlays().m_AreaOutlines[0];
    // An outline is five points, a closed line strip whose last point repeats the first.
    const float xs[5] = {-2, 50, 50, -2, -2}, ys[5] = {3, 3, 101, 101, 3};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(o[i].x, xs[i]);
        EXPECT_EQ(o[i].y, ys[i]);
        EXPECT_EQ(o[i].colour, boardkit::kAreaColour);
    }
    // The selected index is 1, so only the second outline takes the selected colour.
    EXPECT_EQ(Probe(c).overlays().m_AreaOutlines[1][0].colour, boardkit::kSelectedAreaColour);
    // A negative count is stored as it stands, while null rectangles set the count to 0.
    EXPECT_EQ(c.SetVirtualArea(rects, -3, 0), 0);
    EXPECT_EQ(Probe(c).overlays().m_nAreaCount, -3);
    EXPECT_EQ(c.SetVirtualArea(nullptr, 2, 0), 0);
    EXPECT_EQ(Probe(c).overlays().m_nAreaCount, 0);
}

TEST_F(PreviewRawTest, OriginalImageRequestTakesTheDrawnFrame) {
    StartAndWait(OneToOne(0, 0));
    const std::vector<BYTE> picture = UyvyPattern(Width(), Height());
    std::vector<BYTE> copy(picture.size());
    int size = 0;
    // The requester blocks in GetOriginalImage until a drawn frame serves the request. The main
    // thread keeps rendering until the request is back to idle and the size has been written.
    std::thread requester([&] { channel().GetOriginalImage(copy.data(), &size); });
    ASSERT_TRUE(WaitFor([&] {
        channel().RenderPreviewFrame(picture.data());
        return Probe(channel()).original_image().state() == boardkit::kOriginalIdle && size != 0;
    }));
    requester.join();
    // The copy is the raw UYVY picture, two bytes per pixel, unchanged by the drawing.
    EXPECT_EQ(size, Width() * Height() * 2);
    EXPECT_EQ(copy, picture);
}

TEST_F(PreviewRawTest, FramesAreDrawnOnlyWhileThePreviewRuns) {
    const std::vector<BYTE> picture = UyvyPattern(Width(), Height());
    // Outside a running preview the call returns 0, which equals S_OK numerically. The Present
    // count is what shows that no frame was drawn.
    EXPECT_EQ(channel().RenderPreviewFrame(picture.data()), 0);
    StartAndWait(OneToOne(0, 0));
    EXPECT_EQ(channel().RenderPreviewFrame(picture.data()), S_OK);
    EXPECT_EQ(hooks::CallCount(hooks::Call::kPresent), 1);
    EXPECT_EQ(channel().StopPreview(), 0);
    EXPECT_EQ(channel().RenderPreviewFrame(picture.data()), 0);
    EXPECT_EQ(hooks::CallCount(hooks::Call::kPresent), 1);
}

TEST_F(PreviewRawTest, FailedStepsSkipTheFrameAndTheNextOneTriesAgain) {
    const std::vector<BYTE> picture = UyvyPattern(Width(), Height());
    StartAndWait(OneToOne(0, 0));
    const struct {
        hooks::Call call;
        HRESULT result;
    } steps[] = {{hooks::Call::kTextureLockRect, D3DERR_INVALIDCALL},
                 {hooks::Call::kClear, D3DERR_INVALIDCALL},
                 {hooks::Call::kBeginScene, D3DERR_INVALIDCALL}};
    for (const auto& step : steps) {
        const int presented = hooks::CallCount(hooks::Call::kPresent);
        hooks::FailCall(step.call, step.result);
        // Each failure is returned as it stands, and the frame is not presented. The following
        // frame succeeds, which shows that a failed step leaves the preview usable.
        EXPECT_EQ(channel().RenderPreviewFrame(picture.data()), step.result);
        EXPECT_EQ(hooks::CallCount(hooks::Call::kPresent), presented);
        EXPECT_EQ(channel().RenderPreviewFrame(picture.data()), S_OK);
    }
    // A lost device stays lost: every frame reports it.
    hooks::LoseDevice(Probe(channel()).surface().device());
    // Unlike the one-off failures above, the lost device is reported on both frames.
    EXPECT_EQ(channel().RenderPreviewFrame(picture.data()), D3DERR_DEVICELOST);
    EXPECT_EQ(channel().RenderPreviewFrame(picture.data()), D3DERR_DEVICELOST);
}

// The standard can change between the channel's construction and a later reset; the buffers
// made at construction still hold the larger picture.
TEST_F(PreviewRawTest, BuffersFitThePictureOfALaterReset) {
    // The process-wide standard is saved and restored at the end, because the channel reads it at
    // construction and again at Reset.
    const int saved = boardkit::ProcessSdk().PalStandard();
    boardkit::ProcessSdk().SetPalStandard(0);
    {
        CChannel c;
        // Standard 0 gives a 240-line picture; after switching to 1 and calling Reset, the same
        // channel reports 288.
        EXPECT_EQ(c.PreviewHeight(), 240);
        boardkit::ProcessSdk().SetPalStandard(1);
        c.Reset();
        ASSERT_EQ(c.PreviewHeight(), 288);
        // Turning UYVY off forces the RGB path, which converts into scratch buffers made at
        // construction, while the channel was still sized for 240 lines.
        hooks::SetTextureFormatSupported(D3DFMT_UYVY, false);  // the RGB path fills the scratch
        // The destination is one pixel short of the picture on each axis, the same 351x287 extent
        // as the back buffer.
        const RECT dest{0, 0, 351, 287};
        ASSERT_EQ(c.StartPreview(window_, &dest, 0, 0, 0), 0);
        ASSERT_TRUE(WaitFor([&] { return c.PreviewRunning() == 1; }));
        const std::vector<BYTE> picture = UyvyPattern(352, 288);
        std::vector<BYTE> rgb(352 * 288 * 3);
        boardkit::ConvertUYVYToRGB24(352, 288, rgb.data(), picture.data());
        EXPECT_EQ(c.RenderPreviewFrame(picture.data()), S_OK);
        EXPECT_EQ(MismatchedPixels(window_, dest, 352, 288, RgbTexels(352, 288, rgb)), 0);
        EXPECT_EQ(c.StopPreview(), 0);
    }
    boardkit::ProcessSdk().SetPalStandard(saved);
}

}  // namespace
}  // namespace boardkit_test
