/*
 * Sets up and tears down the preview fixture and supplies the pixel checks its tests use. SetUp
 * resets the preview mode, creates a surface window and paints it with the sentinel. Tests start a
 * preview through StartAndWait and keep pace with the preview thread through WaitUntilDrawn, which
 * compares the drawn and skipped counts with the mailbox's offered count. TearDown stops every
 * channel and expects no Direct3D object left. The picture builders make UYVY input, the texel
 * helpers turn pictures into expected 0x00RRGGBB texels, and the two counters read the window's
 * surface.
 */
#include "preview_fixture.h"

#include <algorithm>

#include "win32/kernel.h"

namespace boardkit_test {

void PreviewFixture::SetUp() {
    // Derived fixtures set their own mode after this call, so each test starts from mode 0
    // whatever the previous test left.
    boardkit::ProcessSdk().SetPreviewMode(0);
    window_ = platform::CreateSurfaceWindow(kWindowWidth, kWindowHeight);
    ASSERT_NE(window_, nullptr);
    FillSentinel();
}

void PreviewFixture::FillSentinel() {
    platform::SurfaceLock surface = platform::LockWindowSurface(window_);
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x) surface.at(x, y) = kSentinel;
}

void PreviewFixture::TearDown() {
    // Every channel is stopped, not only the first, because a preview still running would hold
    // Direct3D objects when LiveObjects is checked.
    for (boardkit::CChannel& c : board_.m_Channels) c.StopPreview();
    boardkit::ProcessSdk().SetPreviewMode(0);
    EXPECT_EQ(platform::d3d9test::LiveObjects(), 0);
    if (window_) DestroyWindow(window_);
}

void PreviewFixture::StartAndWait(const RECT& dest) {
    ASSERT_EQ(channel().StartPreview(window_, &dest, 0, 0, 0), 0);
    // StartPreview returns before the thread has created its objects; PreviewRunning turning 1 is
    // the sign that it has.
    ASSERT_TRUE(WaitFor([&] { return channel().PreviewRunning() == 1; }));
}

bool PreviewFixture::WaitUntilDrawn() {
    boardkit::CChannel& c = channel();
    return WaitFor([&] {
        // This holds at once when nothing was offered, so a packet that draws nothing does not
        // make the wait time out.
        return c.PreviewPicturesDrawn() + c.PreviewPicturesSkipped() >=
               Probe(c).mailbox().offered();
    });
}

DWORD PreviewFixture::WaitThreadEnd() {
    HANDLE thread = Probe(channel()).preview_thread();
    // STILL_ACTIVE is returned both when there is no thread and when it has not ended within 10 s,
    // so a test comparing against a real exit code fails in either case.
    if (!thread || WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(thread, &code);
    return code;
}

std::uint32_t PreviewFixture::Pixel(int x, int y) {
    platform::SurfaceLock surface = platform::LockWindowSurface(window_);
    // The top byte of a surface pixel is masked off, so only the colour is compared.
    return surface.at(x, y) & 0xFFFFFFu;
}

std::vector<BYTE> UyvyPattern(int width, int height) {
    std::vector<BYTE> picture(static_cast<std::size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            BYTE* p = picture.data() + (static_cast<std::size_t>(y) * width + x) * 2;
            // U rises with x from 40 and V falls with y from 220; for example, at width 352, x 176
            // gives U 40 + 90 = 130.
            p[0] = static_cast<BYTE>(40 + x * 180 / width);              // U
            // Luma changes by 3 per column and 5 per line, modulo 200, so it stays within 30 to
            // 229 and shows detail where scaling blends.
            p[1] = static_cast<BYTE>(30 + (x * 3 + y * 5) % 200);        // Y0
            p[2] = static_cast<BYTE>(220 - y * 180 / height);            // V
            p[3] = static_cast<BYTE>(30 + ((x + 1) * 3 + y * 5) % 200);  // Y1
        }
    }
    return picture;
}

std::vector<BYTE> UyvyFlat(int width, int height, int y, int u, int v) {
    std::vector<BYTE> picture(static_cast<std::size_t>(width) * height * 2);
    // The loop steps a whole U Y V Y group at a time, so the picture size must be a multiple of 4,
    // which an even width gives.
    for (std::size_t i = 0; i < picture.size(); i += 4) {
        picture[i] = static_cast<BYTE>(u);
        picture[i + 1] = static_cast<BYTE>(y);
        picture[i + 2] = static_cast<BYTE>(v);
        picture[i + 3] = static_cast<BYTE>(y);
    }
    return picture;
}

std::vector<std::uint32_t> RgbTexels(int width, int height, const std::vector<BYTE>& rgb24) {
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < texels.size(); ++i)
        texels[i] = (std::uint32_t{rgb24[3 * i + 2]} << 16) |
                    (std::uint32_t{rgb24[3 * i + 1]} << 8) | rgb24[3 * i];
    return texels;
}

std::vector<std::uint32_t> UyvyTexels(int width, int height, const std::vector<BYTE>& uyvy) {
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        // Texel i shares the group at byte i / 2 * 4 with its neighbour; its Y is byte 1 when i is
        // even and byte 3 when odd, so texel 5 takes byte 11.
        const std::size_t pair = i / 2 * 4;
        const int y = uyvy[pair + 1 + (i % 2) * 2];
        texels[i] = platform::d3d9test::UyvyToXrgb(y, uyvy[pair], uyvy[pair + 2]) & 0xFFFFFFu;
    }
    return texels;
}

int MismatchedPixels(HWND window, const RECT& dest, int width, int height,
                     const std::vector<std::uint32_t>& texels) {
    platform::SurfaceLock surface = platform::LockWindowSurface(window);
    const int dest_w = dest.right - dest.left, dest_h = dest.bottom - dest.top;
    // The back buffer is one pixel narrower and lower than the picture.
    const int back_w = width - 1, back_h = height - 1;
    int bad = 0;
    for (int y = dest.top; y < dest.bottom; ++y) {
        for (int x = dest.left; x < dest.right; ++x) {
            // The pixel centre is mapped with integer arithmetic as floor((2·dx + 1)·back_w /
            // (2·dest_w)); one to one (dest_w = back_w) gives bx = dx.
            const int bx = static_cast<int>((2LL * (x - dest.left) + 1) * back_w / (2LL * dest_w));
            const int by = static_cast<int>((2LL * (y - dest.top) + 1) * back_h / (2LL * dest_h));
            // Back-buffer column bx becomes texel bx·width/back_w; with width 352, bx 350 gives
            // texel 351.
            const int tx = static_cast<int>(static_cast<long long>(bx) * width / back_w);
            const int ty = static_cast<int>(static_cast<long long>(by) * height / back_h);
            const std::uint32_t got = surface.at(x, y) & 0xFFFFFFu;
            // Scaling averages the texels a pixel covers: each colour channel lies between the
            // least and the most of the texels around where the pixel maps.
            bool found = true;
            for (int shift : {0, 8, 16}) {
                int low = 255, high = 0;
                // The neighbourhood is the 3 × 3 texels around (tx, ty), cut off at the picture's
                // edges.
                for (int sy = std::max(ty - 1, 0); sy <= std::min(ty + 1, height - 1); ++sy)
                    for (int sx = std::max(tx - 1, 0); sx <= std::min(tx + 1, width - 1); ++sx) {
                        const int v = static_cast<int>(
                            (texels[static_cast<std::size_t>(sy) * width + sx] >> shift) & 0xFF);
                        low = std::min(low, v);
                        high = std::max(high, v);
                    }
                const int v = static_cast<int>((got >> shift) & 0xFF);
                // One level of slack on each side allows for rounding in the blend.
                found = found && v >= low - 1 && v <= high + 1;
            }
            // Every mismatch is counted, but only the first five are reported, to keep the output
            // short.
            if (!found && ++bad <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << got
                              << ", texel (" << std::dec << tx << ", " << ty << ") is " << std::hex
                              << texels[static_cast<std::size_t>(ty) * width + tx];
        }
    }
    return bad;
}

int TouchedOutside(HWND window, const RECT& dest) {
    platform::SurfaceLock surface = platform::LockWindowSurface(window);
    int touched = 0;
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x) {
            const bool inside =
                x >= dest.left && x < dest.right && y >= dest.top && y < dest.bottom;
            // Dest is treated as half-open: right and bottom are outside, as in the mismatch loop.
            if (!inside && (surface.at(x, y) & 0xFFFFFFu) != kSentinel) ++touched;
        }
    return touched;
}

}  // namespace boardkit_test
