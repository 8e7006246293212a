// What the board's stored DSP settings mean for its encoder: the key-frame word, the bit-rate
// modes, the enabled masks, the picture settings, the OSD text with its digits swapped back.
#include <gtest/gtest.h>

#include "stream_settings.h"

namespace {

using cardsim::ChannelSettings;
using cardsim::detail::MediaSettingsOf;
using cardsim::media::BitrateMode;
using cardsim::media::MaskRect;
using cardsim::media::StreamKind;

TEST(StreamSettings, KeyFrameWordGivesTheGroupLength) {
    struct Row {
        std::uint16_t anchors, b_frames;
        int interval, b;
    };
    // The kit's words for intervals 30 with 2 B pictures, 25 and 10 without, and 1.
    for (const Row& row :
         {Row{9, 2, 30, 2}, Row{24, 0, 25, 0}, Row{9, 0, 10, 0}, Row{0, 0, 1, 0}}) {
        ChannelSettings c;
        c.video_on = true;
        c.anchor_count = row.anchors;
        c.b_frames = row.b_frames;
        c.key_frame_structure_set = true;
        const auto m = MediaSettingsOf(c, 0);
        EXPECT_EQ(m.key_frame_interval, row.interval);
        EXPECT_EQ(m.b_frames, row.b);
    }
    ChannelSettings unset;
    EXPECT_EQ(MediaSettingsOf(unset, 0).key_frame_interval, 0);  // one a second
}

TEST(StreamSettings, StreamBitRatePictureAndMasks) {
    ChannelSettings c;
    c.standard = 1;
    c.encode_resolution = 3;
    c.video_on = true;
    c.bitrate_mode = 2;
    c.quant[0] = 20;
    c.quant[1] = 60;
    c.picture[0] = 10;  // hue, contrast, saturation, brightness
    c.picture[1] = 20;
    c.picture[2] = 30;
    c.picture[3] = 40;
    c.picture_set = true;
    c.mask_rects = {0x00290030, 0x00650070, 0x008D0090, 0x00B50100};
    c.mask_enables = {0, 1};
    c.motion_on = true;
    const auto m = MediaSettingsOf(c, 2);
    EXPECT_EQ(m.pattern_id, 2);
    EXPECT_TRUE(m.pal);
    EXPECT_EQ(m.width, 704);
    EXPECT_EQ(m.height, 576);
    EXPECT_EQ(m.stream, StreamKind::kVideo);
    EXPECT_EQ(m.bitrate_mode, BitrateMode::kByQuant);
    EXPECT_EQ(m.quant_i, 20);
    EXPECT_EQ(m.quant_p, 51);
    EXPECT_EQ(m.quant_b, 30);  // not set: the encoder's own
    EXPECT_EQ(m.picture.hue, 10);
    EXPECT_EQ(m.picture.contrast, 20);
    EXPECT_EQ(m.picture.saturation, 30);
    EXPECT_EQ(m.picture.brightness, 40);
    EXPECT_EQ(m.masks, (std::vector<MaskRect>{{144, 141, 256, 181}}));
    EXPECT_TRUE(m.motion_detection);

    ChannelSettings rate;
    rate.audio_on = true;
    rate.bitrate_mode = 0;
    rate.peak_rate = 5000;
    rate.bit_rate = 2000;
    const auto r = MediaSettingsOf(rate, 0);
    EXPECT_FALSE(r.pal);
    EXPECT_EQ(r.height, 240);
    EXPECT_EQ(r.stream, StreamKind::kAudio);
    EXPECT_EQ(r.bitrate_mode, BitrateMode::kByRate);
    EXPECT_EQ(r.bitrate_kbps, 2000u);
    EXPECT_EQ(r.peak_kbps, 5000u);
    EXPECT_EQ(r.picture, cardsim::media::PictureAdjust{});  // never set: neutral
}

TEST(StreamSettings, OsdTextWithItsDigitsSwappedBack) {
    // "ch 1/2" as the kit sends it: digits at 0 to 9, the 0x30 terminator, 0xFF fill.
    std::vector<BYTE> payload = {
        0x2B, 0x01, 0,    0,    34,   0,    20,   0,  // attribute, x 34, y 20
        0x63, 0x68, 0x20, 0x01, 0x2F, 0x02, 0x30, 0xFF};
    payload.resize(payload.size() + 24, 0x8F);  // clock origin and template
    ChannelSettings c;
    c.video_on = true;
    c.osd_lines = payload;
    c.osd_text_on = true;
    auto m = MediaSettingsOf(c, 0);
    EXPECT_TRUE(m.osd_text_on);
    EXPECT_EQ(m.osd_text, "ch 1/2");
    EXPECT_EQ(m.osd_x, 34);
    EXPECT_EQ(m.osd_y, 20);
    c.osd_text_on = false;
    EXPECT_FALSE(MediaSettingsOf(c, 0).osd_text_on);
    c.osd_text_on = true;
    c.osd_lines.resize(30);  // not a whole command
    EXPECT_FALSE(MediaSettingsOf(c, 0).osd_text_on);
}

}  // namespace
