// The moving test pattern of one channel: colour bars in an order of the pattern's own, a grey
// ramp, the channel badge "CH n" at the top right (ChannelBadgeRect), and a white box that
// travels a zigzag path and returns to its start after loop_frames pictures. Picture settings are
// applied to the pattern; the OSD text and the privacy masks are drawn over it. Renders I420
// pictures for the encoder, UYVY preview pictures and the motion bitmap of the box. Immutable after
// construction: any thread.
#ifndef CARDSIM_MEDIA_TEST_PATTERN_H
#define CARDSIM_MEDIA_TEST_PATTERN_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cardsim/media_source.h"

namespace cardsim::media {

struct PatternParams {
    int pattern_id = 0;
    int width = 352;
    int height = 288;
    bool pal = true;
    int loop_frames = 50;
    PictureAdjust picture;
    std::vector<MaskRect> masks;
    bool osd_text_on = false;
    std::string osd_text;
    int osd_x = 0;
    int osd_y = 0;
};

// Right and bottom exclusive; every coordinate even.
struct PixelRect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
};

class TestPattern {
  public:
    // width and height must be even and positive (callers pass the board's sizes).
    explicit TestPattern(const PatternParams& params);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int LoopFrames() const { return loop_frames_; }

    // The box in picture index (taken modulo the loop).
    PixelRect BoxAt(int64_t index) const;
    std::array<uint32_t, kMotionRows> MotionAt(int64_t index) const;

    // A full I420 picture: Y plane width x height, U and V planes of half size each.
    void RenderI420(int64_t index, uint8_t* y, int y_stride, uint8_t* u, uint8_t* v,
                    int uv_stride) const;
    // A UYVY picture, width x 2 bytes a row; with two_fields the even rows come first, then
    // the odd ones. No OSD and no masks: the preview draws those itself.
    void RenderUyvy(int64_t index, uint8_t* dst, bool two_fields) const;

  private:
    int width_;
    int height_;
    int loop_frames_;
    int box_width_;
    int box_height_;
    uint8_t box_y_;
    uint8_t box_u_;
    uint8_t box_v_;
    std::vector<uint8_t> bg_y_;
    std::vector<uint8_t> bg_u_;
    std::vector<uint8_t> bg_v_;
    std::vector<uint8_t> bg_uyvy_;
    std::vector<PixelRect> masks_;
    // OSD pixels (luma coordinates, 2 x 2 blocks so chroma follows).
    std::vector<PixelRect> osd_dots_;
};

}  // namespace cardsim::media

#endif  // CARDSIM_MEDIA_TEST_PATTERN_H
