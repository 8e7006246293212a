// The test pattern's channel badge: it lies where ChannelBadgeRect says, in the encoded (I420)
// and in the preview (UYVY) pictures alike, one dot from the top right corner, clear of the top
// left where applications put the OSD lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cardsim/media_source.h"
#include "test_pattern.h"

namespace cardsim::media {
namespace {

struct BadgeCase {
    int pattern_id;
    int width;
    int height;
};

// Pattern ids from 0 to 63 at sizes from 176 x 144 to 704 x 576, with both PAL and NTSC heights.
const BadgeCase kBadgeCases[] = {
    {0, 352, 288}, {3, 352, 240}, {9, 704, 576}, {15, 176, 144}, {1, 704, 480}, {63, 352, 288},
};

// Half-open overlap on both axes: rectangles that only touch, such as a.x1 == b.left, do not
// overlap.
bool Overlap(const PixelRect& a, const PictureRect& b) {
    return a.x0 < b.right && b.left < a.x1 && a.y0 < b.bottom && b.top < a.y1;
}

TEST(TestPatternBadge, LiesWhereItsRectangleSaysInTheTopRightCorner) {
    for (const BadgeCase& c : kBadgeCases) {
        SCOPED_TRACE(::testing::Message()
                     << "pattern " << c.pattern_id << " at " << c.width << " x " << c.height);
        PatternParams params;
        params.pattern_id = c.pattern_id;
        params.width = c.width;
        params.height = c.height;
        const TestPattern pattern(params);
        const PictureRect r = ChannelBadgeRect(c.pattern_id, c.width, c.height);
        ASSERT_LT(r.left, r.right);
        ASSERT_LT(r.top, r.bottom);
        ASSERT_GT(r.left, 0);
        ASSERT_LT(r.bottom, c.height);
        // The badge must lie in the right half and the top quarter of the picture.
        EXPECT_GT(r.left, c.width / 2);
        EXPECT_LT(r.bottom, c.height / 4);
        EXPECT_EQ(c.width - r.right, r.top);  // as far from the right edge as from the top

        // A picture whose moving box is elsewhere.
        int64_t index = 0;
        while (index < pattern.LoopFrames() && Overlap(pattern.BoxAt(index), r)) ++index;
        // Fails only when the box covers the badge in every frame of the loop.
        ASSERT_LT(index, pattern.LoopFrames());

        const int w = c.width, h = c.height;
        std::vector<uint8_t> uyvy(static_cast<std::size_t>(w) * h * 2);
        pattern.RenderUyvy(index, uyvy.data(), false);
        // In UYVY each pixel pair shares its chroma. x & ~1 picks the pair's first pixel, offset 0
        // is U and offset 2 is V, so x 5 reads the pair at 4.
        const auto at = [&](int x, int y, int offset) {
            return uyvy[(static_cast<std::size_t>(y) * w + (x & ~1)) * 2 + offset];
        };
        // Luma is the odd byte of each pixel.
        const auto luma = [&](int x, int y) {
            return uyvy[(static_cast<std::size_t>(y) * w + x) * 2 + 1];
        };
        // The badge's field is mid-grey 128 with neutral chroma.
        const auto field = [&](int x, int y) {
            return luma(x, y) == 128 && at(x, y, 0) == 128 && at(x, y, 2) == 128;
        };
        int ink = 0, odd = 0, edge = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                // Ink is video black 16 with neutral chroma.
                const bool inked = luma(x, y) == 16 && at(x, y, 0) == 128 && at(x, y, 2) == 128;
                ink += inked;
                odd += !inked && !field(x, y);
                const bool border =
                    x == r.left || x == r.right - 1 || y == r.top || y == r.bottom - 1;
                edge += border && !field(x, y);
            }
        EXPECT_GT(ink, 0);
        EXPECT_EQ(odd, 0) << "pixels in the badge that are neither its grey nor its ink";
        EXPECT_EQ(edge, 0) << "the badge's edges are its grey field";
        int outside = 0;
        // The column just left of the badge and the row just below it must hold no field pixel.
        for (int y = r.top; y < r.bottom; ++y) outside += field(r.left - 1, y);
        for (int x = r.left; x < r.right; ++x) outside += field(x, r.bottom);
        EXPECT_EQ(outside, 0) << "the grey field reaches past the rectangle";

        // The encoded picture has the same badge, under the picture's noise.
        std::vector<uint8_t> y_plane(static_cast<std::size_t>(w) * h);
        // I420 chroma planes are a quarter of the luma plane, with stride w / 2.
        std::vector<uint8_t> u_plane(y_plane.size() / 4), v_plane(y_plane.size() / 4);
        pattern.RenderI420(index, y_plane.data(), w, u_plane.data(), v_plane.data(), w / 2);
        int differ = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const int noisy = y_plane[static_cast<std::size_t>(y) * w + x];
                const int clean = luma(x, y);
                // Each chroma sample covers 2 x 2 pixels, so both coordinates are halved.
                const std::size_t chroma = static_cast<std::size_t>(y / 2) * (w / 2) + x / 2;
                // The encoded badge's luma may differ from the preview's by at most 4, and its
                // chroma must be exactly neutral.
                differ +=
                    std::abs(noisy - clean) > 4 || u_plane[chroma] != 128 || v_plane[chroma] != 128;
            }
        EXPECT_EQ(differ, 0);
    }
}

}  // namespace
}  // namespace cardsim::media
