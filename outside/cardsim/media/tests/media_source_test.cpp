// The channel media source: its H.264 decodes to the configured pictures, key frames come at the
// configured interval, settings change the stream from the next key frame, audio is a tone in
// 24 kbit/s G.726, masks, OSD and picture settings show in the pictures, motion follows the box.
#include "cardsim/media_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>

#include <spandsp.h>

#include "encode_cache.h"
#include "g726_tone.h"
#include "h264_test_decoder.h"

namespace cardsim::media {
namespace {

using testing::DecodedPicture;
using testing::H264TestDecoder;

// QCIF 176 x 144, with the average and peak rate both 256 kbit/s, keeps the encodes small; gop
// sets the key frame interval.
MediaSettings Small(int gop = 10) {
    MediaSettings s;
    s.width = 176;
    s.height = 144;
    s.key_frame_interval = gop;
    s.bitrate_kbps = 256;
    s.peak_kbps = 256;
    return s;
}

// What Take collected: one entry per frame that had video, in order, with bytes summing the unit
// sizes.
struct Delivered {
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> kinds;
    std::vector<bool> keys;
    size_t bytes = 0;
};

// Frames without video are skipped, so there can be fewer units than frames; each unit is copied
// out of the returned frame before the next NextFrame call.
Delivered Take(ChannelMediaSource& source, int frames) {
    Delivered d;
    for (int i = 0; i < frames; ++i) {
        const MediaFrame& f = source.NextFrame();
        if (!f.has_video) continue;
        d.units.emplace_back(f.video.begin(), f.video.end());
        d.kinds.push_back(f.video_kind);
        d.keys.push_back(f.key_frame);
        d.bytes += f.video.size();
    }
    return d;
}

// A fresh decoder per call is fed every unit in order and then flushed, so reordered B pictures
// also come out; every unit must be accepted.
std::vector<DecodedPicture> DecodeAll(const Delivered& d) {
    H264TestDecoder decoder;
    for (const auto& u : d.units) EXPECT_TRUE(decoder.Decode(u));
    decoder.Flush();
    return decoder.Pictures();
}

// Mean over the half-open box [x0, x1) x [y0, y1); for example (0, 0, 80, 60) averages 4800
// pixels.
double MeanLuma(const DecodedPicture& p, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) sum += p.Y(x, y);
    }
    return sum / ((x1 - x0) * (y1 - y0));
}

TEST(MediaSourceVideo, DecodesIntoConfiguredPicturesAcrossTheLoopEnd) {
    struct Case {
        int stored_code;
        bool pal;
        int frames;
    };
    // CIF PAL over the loop's end (its loop is 50 frames); D1 NTSC briefly.
    for (const Case c : {Case{0, true, 120}, Case{1, false, 8}}) {
        SCOPED_TRACE(c.stored_code);
        MediaSettings s;
        // The decoded pictures must have whatever size SizeOfStoredResolution gives for the code
        // and standard.
        const PictureSize size = SizeOfStoredResolution(c.stored_code, c.pal);
        s.width = size.width;
        s.height = size.height;
        s.pal = c.pal;
        ChannelMediaSource source;
        ASSERT_TRUE(source.Configure(s)) << source.LastError();
        const Delivered d = Take(source, c.frames);
        ASSERT_EQ(d.units.size(), static_cast<size_t>(c.frames));
        EXPECT_TRUE(d.keys[0]);
        EXPECT_EQ(d.kinds[0], kVideoKindI);
        const auto pictures = DecodeAll(d);
        // At 120 frames the 50-frame loop joins twice, at frames 50 and 100, and both joins must
        // decode cleanly.
        ASSERT_EQ(pictures.size(), static_cast<size_t>(c.frames));
        for (const auto& p : pictures) {
            EXPECT_EQ(p.width, size.width);
            EXPECT_EQ(p.height, size.height);
            EXPECT_FALSE(p.error);
        }
    }
}

// Spot checks of the two code tables, each code read with PAL on or off.
TEST(MediaSourceVideo, ResolutionCodes) {
    EXPECT_EQ(SizeOfStoredResolution(0, true).height, 288);
    EXPECT_EQ(SizeOfStoredResolution(2, true).width, 704);
    EXPECT_EQ(SizeOfStoredResolution(3, false).height, 480);
    EXPECT_EQ(SizeOfStoredResolution(9, false).width, 352);
    EXPECT_EQ(SizeOfDspResolution(1, true).width, 352);
    EXPECT_EQ(SizeOfDspResolution(0, true).height, 576);
    EXPECT_EQ(SizeOfDspResolution(7, false).height, 240);
}

TEST(MediaSourceVideo, KeyFramesAtTheConfiguredInterval) {
    struct Case {
        int gop;
        int b_frames;
    };
    for (const Case c : {Case{10, 0}, Case{7, 2}, Case{1, 0}}) {
        SCOPED_TRACE(c.gop);
        MediaSettings s = Small(c.gop);
        s.b_frames = c.b_frames;
        ChannelMediaSource source;
        ASSERT_TRUE(source.Configure(s)) << source.LastError();
        const Delivered d = Take(source, 60);
        bool saw_b = false;
        for (size_t i = 0; i < d.kinds.size(); ++i) {
            // Frame i is a key frame exactly when i is a multiple of gop. With gop 7 that gives
            // frames 0, 7, 14 ... 56 of the 60 taken, and gop 1 makes every frame I. This indexing
            // needs every frame to carry video.
            const bool key = i % static_cast<size_t>(c.gop) == 0;
            EXPECT_EQ(d.keys[i], key) << i;
            if (key) {
                EXPECT_EQ(d.kinds[i], kVideoKindI) << i;
            } else {
                EXPECT_NE(d.kinds[i], kVideoKindI) << i;
            }
            saw_b = saw_b || d.kinds[i] == kVideoKindB;
        }
        // B frames appear exactly when b_frames is non-zero, and even with them the decoder must
        // return one picture per unit after Flush.
        EXPECT_EQ(saw_b, c.b_frames > 0);
        EXPECT_EQ(DecodeAll(d).size(), d.units.size());
    }
}

// A new interval given mid-GOP, after frames 0 to 3, must not cut the GOP that is running.
TEST(MediaSourceVideo, IntervalChangeTakesEffectAtTheNextKeyFrame) {
    ChannelMediaSource source;
    ASSERT_TRUE(source.Configure(Small(10)));
    Delivered d = Take(source, 4);
    MediaSettings s = Small(6);
    ASSERT_TRUE(source.Configure(s));
    const Delivered after = Take(source, 30);
    d.units.insert(d.units.end(), after.units.begin(), after.units.end());
    // Frames 4 to 9 finish the old GOP, then key frames every 6.
    for (size_t i = 0; i < after.keys.size(); ++i) {
        const size_t frame = i + 4;
        // after[i] is frame i + 4, so the 30 taken are frames 4 to 33, and key frames fall at 10,
        // 16, 22 and 28.
        const bool key = frame < 10 ? false : (frame - 10) % 6 == 0;
        EXPECT_EQ(after.keys[i], key) << frame;
    }
    // The joined units must decode as one stream without error across the change.
    const auto pictures = DecodeAll(d);
    EXPECT_EQ(pictures.size(), d.units.size());
    for (const auto& p : pictures) EXPECT_FALSE(p.error);
}

TEST(MediaSourceVideo, ByteRateFollowsTheBitRate) {
    MediaSettings s;  // CIF PAL, one key frame a second
    s.bitrate_kbps = s.peak_kbps = 256;
    ChannelMediaSource source;
    ASSERT_TRUE(source.Configure(s));
    // 100 frames are counted as 4 seconds; for example 128000 bytes gives 128000 * 8 / 4 / 1000 =
    // 256 kbit/s. Each rate must land within 35 % of its setting.
    const double low = Take(source, 100).bytes * 8.0 / 4.0 / 1000.0;  // kbit/s over 4 s
    s.bitrate_kbps = s.peak_kbps = 1024;
    ASSERT_TRUE(source.Configure(s));
    // Discarded so that the high measure starts only after the new rate has taken effect at a key
    // frame.
    Take(source, 25);  // at most one GOP of the old rate
    const double high = Take(source, 100).bytes * 8.0 / 4.0 / 1000.0;
    EXPECT_NEAR(low, 256, 256 * 0.35);
    EXPECT_NEAR(high, 1024, 1024 * 0.35);
}

TEST(MediaSourceVideo, QuantisersDecideTheSize) {
    MediaSettings s = Small(10);
    // With kByQuant the test expects the quantisers alone to set the size: quantiser 20 must give
    // more than twice the bytes of quantiser 40 over 20 frames.
    s.bitrate_mode = BitrateMode::kByQuant;
    s.quant_i = s.quant_p = s.quant_b = 20;
    ChannelMediaSource fine;
    ASSERT_TRUE(fine.Configure(s));
    s.quant_i = s.quant_p = s.quant_b = 40;
    ChannelMediaSource coarse;
    ASSERT_TRUE(coarse.Configure(s));
    EXPECT_GT(Take(fine, 20).bytes, 2 * Take(coarse, 20).bytes);
}

TEST(MediaSourcePicture, MaskIsFilledInTheEncodedPicture) {
    MediaSettings s = Small(10);
    s.bitrate_mode = BitrateMode::kByQuant;
    s.quant_i = s.quant_p = 18;
    // DSP coordinates: 704 x 576 maps to 176 x 144, a quarter.
    s.masks = {{352, 288, 704, 576}};
    ChannelMediaSource masked;
    ASSERT_TRUE(masked.Configure(s));
    s.masks.clear();
    ChannelMediaSource plain;
    ASSERT_TRUE(plain.Configure(s));
    const auto with_mask = DecodeAll(Take(masked, 1));
    const auto without = DecodeAll(Take(plain, 1));
    ASSERT_EQ(with_mask.size(), 1u);
    ASSERT_EQ(without.size(), 1u);
    // The mask maps to x 88 to 176 and y 72 to 144. The box measured stays two pixels inside it
    // and must be near luma 16, while the unmasked picture averages above 40 there.
    EXPECT_NEAR(MeanLuma(with_mask[0], 90, 74, 174, 142), 16, 4);
    EXPECT_GT(MeanLuma(without[0], 90, 74, 174, 142), 40);
    // Outside the mask both pictures agree.
    EXPECT_NEAR(MeanLuma(with_mask[0], 0, 0, 80, 60), MeanLuma(without[0], 0, 0, 80, 60), 3);
}

// Each variant is compared with the first frame of a plain source that has the same fixed
// quantiser 18.
TEST(MediaSourcePicture, BrightnessAndOsdTextShow) {
    MediaSettings s = Small(10);
    s.bitrate_mode = BitrateMode::kByQuant;
    s.quant_i = s.quant_p = 18;
    ChannelMediaSource plain;
    ASSERT_TRUE(plain.Configure(s));
    const auto base = DecodeAll(Take(plain, 1));

    MediaSettings bright = s;
    bright.picture.brightness = 168;
    ChannelMediaSource brighter;
    ASSERT_TRUE(brighter.Configure(bright));
    const auto lit = DecodeAll(Take(brighter, 1));
    ASSERT_EQ(lit.size(), 1u);
    // Brightness 168 must lift the mean of the whole picture by more than 20.
    EXPECT_GT(MeanLuma(lit[0], 0, 0, 176, 144), MeanLuma(base[0], 0, 0, 176, 144) + 20);

    MediaSettings osd = s;
    osd.osd_text_on = true;
    osd.osd_text = "GATE 7";
    osd.osd_x = 100;  // 704-wide coordinates: x 25, y 110 in the picture
    osd.osd_y = 440;
    ChannelMediaSource texted;
    ASSERT_TRUE(texted.Configure(osd));
    const auto text = DecodeAll(Take(texted, 1));
    ASSERT_EQ(text.size(), 1u);
    int changed = 0;
    // The 70 x 16 box at the text's origin holds 1120 pixels, and more than 80 of them must differ
    // from the plain picture by over 40.
    for (int y = 110; y < 126; ++y) {
        for (int x = 25; x < 95; ++x) changed += std::abs(text[0].Y(x, y) - base[0].Y(x, y)) > 40;
    }
    EXPECT_GT(changed, 80);
}

// In each frame checked, the motion bitmap must equal the cells that the preview's white box
// pixels touch.
TEST(MediaSourceMotion, BitmapCellsFollowTheBox) {
    MediaSettings s = Small(10);
    s.width = 352;  // the preview's own size, so its box is the encoded one
    s.height = 288;
    s.motion_detection = true;
    ChannelMediaSource source;
    ASSERT_TRUE(source.Configure(s));
    const PictureSize preview = source.PreviewSize();
    ASSERT_EQ(preview.width, 352);
    std::vector<uint8_t> picture(source.PreviewBytes());
    std::vector<uint32_t> first_rows;
    bool moved = false;
    for (int i = 0; i < 50; i += 7) {
        MediaFrame f;
        // The first pass takes one frame and each later pass seven more, so the frames checked are
        // 0, 7, 14 ... 49.
        for (int k = 0; k <= (i == 0 ? 0 : 6); ++k) f = source.NextFrame();
        ASSERT_TRUE(f.motion_present);
        ASSERT_TRUE(source.WritePreview(picture));
        // The box is the only full-white part of the preview; the cells it touches must be
        // exactly the bitmap's.
        std::array<uint32_t, kMotionRows> expected{};
        for (int y = 0; y < preview.height; ++y) {
            for (int x = 0; x < preview.width; ++x) {
                // Preview pixels are 2 bytes each with luma in the odd byte; 235 is the top of
                // video-range luma.
                if (picture[(static_cast<size_t>(y) * preview.width + x) * 2 + 1] != 235) continue;
                // Integer scaling puts pixel x in column x * kMotionColumns / width, so the
                // columns split the width evenly and the rightmost pixel lands in the last column.
                const int n = x * kMotionColumns / preview.width;
                const int m = y * kMotionRows / preview.height;
                // Bit n of row m marks the cell in column n.
                expected[m] |= 1u << n;
            }
        }
        int set = 0;
        for (int m = 0; m < kMotionRows; ++m) {
            EXPECT_EQ(f.motion[m], expected[m]) << m;
            // __builtin_popcount is a GCC and Clang builtin that counts set bits.
            set += __builtin_popcount(f.motion[m]);
        }
        // More than 4 cells must be set in each frame checked.
        EXPECT_GT(set, 4);
        if (first_rows.empty()) {
            first_rows.assign(f.motion.begin(), f.motion.end());
        } else if (!std::equal(first_rows.begin(), first_rows.end(), f.motion.begin())) {
            moved = true;
        }
    }
    // At least one checked frame's bitmap must differ from frame 0's, which shows that the box
    // moves.
    EXPECT_TRUE(moved);

    // Turning detection off on the same source must clear both the flag and every bitmap row from
    // the next frame on.
    s.motion_detection = false;
    ASSERT_TRUE(source.Configure(s));
    const MediaFrame& off = source.NextFrame();
    EXPECT_FALSE(off.motion_present);
    EXPECT_EQ(std::accumulate(off.motion.begin(), off.motion.end(), 0u), 0u);
}

TEST(MediaSourceMotion, PreviewFormats) {
    MediaSettings s = Small(10);
    // Format 2 with NTSC gives a 704 x 480 preview, whatever the 176 x 144 encode size.
    s.preview_format = 2;
    s.pal = false;
    ChannelMediaSource source;
    ASSERT_TRUE(source.Configure(s));
    EXPECT_EQ(source.PreviewSize().width, 704);
    EXPECT_EQ(source.PreviewSize().height, 480);
    // Two bytes per UYVY pixel: 704 * 480 * 2 = 675840 bytes.
    EXPECT_EQ(source.PreviewBytes(), 704u * 480 * 2);
    std::vector<uint8_t> small(100);
    EXPECT_FALSE(source.WritePreview(small));  // nothing produced yet, and too small
    source.NextFrame();
    // The buffer is still too small once a frame exists, so only its size decides here.
    EXPECT_FALSE(source.WritePreview(small));
    std::vector<uint8_t> full(source.PreviewBytes());
    EXPECT_TRUE(source.WritePreview(full));
    s.preview = false;
    ASSERT_TRUE(source.Configure(s));
    source.NextFrame();
    // With the preview off, even a full-size buffer gets nothing.
    EXPECT_FALSE(source.WritePreview(full));
}

// Frequency of a tone from its zero crossings.
double ToneFrequency(const std::vector<int16_t>& pcm) {
    int crossings = 0;
    // A sign change between neighbours counts as a crossing; zero counts as non-negative.
    for (size_t i = 1; i < pcm.size(); ++i) crossings += (pcm[i - 1] < 0) != (pcm[i] < 0);
    // A sine crosses zero twice a cycle; at 8000 samples a second, 2000 crossings in 8000 samples
    // give 2000 / 2 / 1.0 = 1000 Hz.
    return crossings / 2.0 / (static_cast<double>(pcm.size()) / 8000.0);
}

// G.726 at 24 kbit/s decoded by a fresh decoder, as a player that starts at these bytes would.
std::vector<int16_t> DecodeG726(const std::vector<uint8_t>& bytes) {
    // Right packing is the layout that PackG726Codes is checked against below.
    g726_state_t* dec = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    // At 24 kbit/s each code is 3 bits, so 3 bytes hold 8 codes: 300 bytes give 800 samples.
    std::vector<int16_t> pcm(bytes.size() * 8 / 3);
    const int n = g726_decode(dec, pcm.data(), bytes.data(), static_cast<int>(bytes.size()));
    g726_free(dec);
    // The decoder must produce exactly bytes * 8 / 3 samples; a negative n is clamped to zero
    // before the resize.
    EXPECT_EQ(n, static_cast<int>(pcm.size()));
    pcm.resize(static_cast<size_t>(std::max(n, 0)));
    return pcm;
}

// The cases are PAL at full rate with 120 bytes a frame, NTSC at full rate, and PAL at 7 frames a
// second.
TEST(MediaSourceAudio, DecodesToTheChannelsTone) {
    struct Case {
        int pattern;
        bool pal;
        int frame_rate;
        int per_frame;
    };
    // At 30 frames a second a frame's share is 99 or 102 bytes: whole groups of three.
    for (const Case c : {Case{0, true, 0, 120}, Case{1, false, 0, 0}, Case{3, true, 7, 0}}) {
        SCOPED_TRACE(c.pattern);
        MediaSettings s = Small(10);
        s.pattern_id = c.pattern;
        s.pal = c.pal;
        s.frame_rate = c.frame_rate;
        s.stream = StreamKind::kAudio;
        ChannelMediaSource source;
        ASSERT_TRUE(source.Configure(s));
        std::vector<uint8_t> bytes;
        uint64_t position = 0;
        // A frame_rate of 0 means the standard's full rate.
        const int fps = c.frame_rate ? c.frame_rate : FullFrameRate(c.pal);
        for (int i = 0; i < 3 * fps; ++i) {
            const MediaFrame& f = source.NextFrame();
            ASSERT_FALSE(f.has_video);
            ASSERT_TRUE(f.has_audio);
            EXPECT_EQ(f.frames_per_second, fps);
            // audio_position is the count of bytes delivered before this frame, so it must equal
            // the running sum.
            EXPECT_EQ(f.audio_position, position);
            if (c.per_frame != 0) {
                EXPECT_EQ(f.audio.size(), static_cast<size_t>(c.per_frame));
            }
            // Whole 3-byte groups make every frame start on an 8-code boundary.
            EXPECT_EQ(f.audio.size() % 3, 0u);
            position += f.audio.size();
            bytes.insert(bytes.end(), f.audio.begin(), f.audio.end());
        }
        // Three seconds of frames must carry exactly three seconds of audio bytes, whatever the
        // frame rate.
        ASSERT_EQ(bytes.size(), 3u * kAudioBytesPerSecond);
        std::vector<int16_t> pcm = DecodeG726(bytes);
        ASSERT_EQ(pcm.size(), bytes.size() * 8 / 3);
        // Skip the decoder's settling; the loop joins at each second.
        pcm.erase(pcm.begin(), pcm.begin() + 800);
        // Pattern 0 must give 500 Hz, 1 must give 750 Hz and 3 must give 1250 Hz, each within 10
        // Hz.
        EXPECT_NEAR(ToneFrequency(pcm), 500 + 250 * c.pattern, 10);
        int16_t peak = 0;
        for (int16_t v : pcm) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
        // A peak above 4000 rules out a faint signal.
        EXPECT_GT(peak, 4000);
    }
}

// A live player starts with whatever frame comes first, with a fresh decoder: every frame's
// audio begins at a group of codes, at any frame rate and after a change of it.
TEST(MediaSourceAudio, AFreshDecoderAtAnyFrameHearsTheTone) {
    // By the formula in the test above, pattern 2 gives a 1000 Hz tone.
    MediaSettings s = Small(10);
    s.pattern_id = 2;
    s.pal = false;
    s.stream = StreamKind::kAudio;
    ChannelMediaSource source;
    ASSERT_TRUE(source.Configure(s));
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint64_t> positions;
    const auto take = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const MediaFrame& f = source.NextFrame();
            ASSERT_TRUE(f.has_audio);
            frames.emplace_back(f.audio.begin(), f.audio.end());
            positions.push_back(f.audio_position);
        }
    };
    // 7 frames at the full NTSC rate, 5 at 25, 3 at 7, then 70 back at full rate: 85 frames, and
    // the first 15 cover every rate and each change.
    take(7);  // 30 frames a second
    s.frame_rate = 25;
    ASSERT_TRUE(source.Configure(s));
    take(5);
    s.frame_rate = 7;
    ASSERT_TRUE(source.Configure(s));
    take(3);
    s.frame_rate = 0;
    ASSERT_TRUE(source.Configure(s));
    take(70);
    // Each start decodes everything from that frame on with a fresh decoder; more than 8000
    // samples means at least a second remains.
    for (size_t start = 0; start < 15; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(frames[start].size() % 3, 0u);
        // A position that is a multiple of 3 puts the frame on a group boundary of the whole
        // stream.
        EXPECT_EQ(positions[start] % 3, 0u);
        std::vector<uint8_t> bytes;
        for (size_t k = start; k < frames.size(); ++k)
            bytes.insert(bytes.end(), frames[k].begin(), frames[k].end());
        std::vector<int16_t> pcm = DecodeG726(bytes);
        ASSERT_GT(pcm.size(), 8000u);
        pcm.erase(pcm.begin(), pcm.begin() + 800);  // the decoder's settling
        EXPECT_NEAR(ToneFrequency(pcm), 1000, 10);
    }
}

TEST(MediaSourceAudio, CodesArePackedLeastSignificantBitFirst) {
    const std::vector<uint8_t> codes = {0, 1, 2, 3, 4, 5, 6, 7};
    // Three bits per code, lowest bits first: codes 0, 1 and 2 fill the first byte as 0 | 1 << 3 |
    // (2 & 3) << 6 = 0x88, and code 2's top bit starts the second byte.
    EXPECT_EQ(PackG726Codes(codes), (std::vector<uint8_t>{0x88, 0xC6, 0xFA}));
    // spandsp's own right-aligned packing of the same encoding agrees.
    std::vector<int16_t> pcm(800);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(3000 * std::sin(i * 0.7));
    g726_state_t* a = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
    g726_state_t* b = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    // 800 samples give 800 one-byte codes unpacked, or 800 * 3 / 8 = 300 bytes packed.
    std::vector<uint8_t> unpacked(800), packed(300);
    g726_encode(a, unpacked.data(), pcm.data(), 800);
    const int n = g726_encode(b, packed.data(), pcm.data(), 800);
    g726_free(a);
    g726_free(b);
    ASSERT_EQ(n, 300);
    EXPECT_EQ(PackG726Codes(unpacked), packed);
}

TEST(MediaSourceStream, StreamKindSwitches) {
    MediaSettings s = Small(10);
    s.stream = StreamKind::kVideo;
    ChannelMediaSource source;
    ASSERT_TRUE(source.Configure(s));
    const MediaFrame& v = source.NextFrame();
    EXPECT_TRUE(v.has_video);
    EXPECT_FALSE(v.has_audio);
    EXPECT_TRUE(v.audio.empty());
    // Frames 1 to 3 are taken here.
    for (int i = 0; i < 3; ++i) source.NextFrame();

    s.stream = StreamKind::kAudio;
    ASSERT_TRUE(source.Configure(s));
    const MediaFrame& a = source.NextFrame();
    EXPECT_FALSE(a.has_video);
    EXPECT_TRUE(a.has_audio);

    // Video back on starts with a key frame.
    s.stream = StreamKind::kBoth;
    ASSERT_TRUE(source.Configure(s));
    const MediaFrame& b = source.NextFrame();
    EXPECT_TRUE(b.has_video);
    EXPECT_TRUE(b.has_audio);
    EXPECT_TRUE(b.key_frame);
    // Frames 0 to 4 were taken across the switches and the index keeps counting through them, so
    // this is frame 5.
    EXPECT_EQ(b.frame_index, 5u);
}

// Both the key frame forced mid-GOP and the one after Restart must start units that the same
// decoder accepts without error, together with the frames around them.
TEST(MediaSourceStream, ForcedKeyFrameAndRestart) {
    ChannelMediaSource source;
    ASSERT_TRUE(source.Configure(Small(10)));
    Delivered d = Take(source, 3);
    source.ForceKeyFrame();
    const MediaFrame& k = source.NextFrame();
    EXPECT_TRUE(k.key_frame);
    d.units.emplace_back(k.video.begin(), k.video.end());
    const Delivered rest = Take(source, 4);
    d.units.insert(d.units.end(), rest.units.begin(), rest.units.end());
    source.Restart();
    const MediaFrame& r = source.NextFrame();
    EXPECT_TRUE(r.key_frame);
    d.units.emplace_back(r.video.begin(), r.video.end());
    const auto pictures = DecodeAll(d);
    EXPECT_EQ(pictures.size(), d.units.size());
    for (const auto& p : pictures) EXPECT_FALSE(p.error);
}

TEST(MediaSourceStream, UnconfiguredSourceGivesEmptyFrames) {
    ChannelMediaSource source;
    const MediaFrame& f = source.NextFrame();
    EXPECT_FALSE(f.has_video);
    EXPECT_FALSE(f.has_audio);
    EXPECT_FALSE(source.Configured());
}

// Four sources on one shared cache are configured at the same time on separate threads.
TEST(MediaSourceCache, EqualSettingsAreEncodedOnce) {
    auto cache = std::make_shared<EncodeCache>();
    MediaSettings s = Small(10);
    std::vector<std::unique_ptr<ChannelMediaSource>> sources;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) sources.push_back(std::make_unique<ChannelMediaSource>(cache));
    for (auto& src : sources) {
        // Each thread configures its own source from the same settings object, which it only
        // reads.
        threads.emplace_back([&s, p = src.get()] { EXPECT_TRUE(p->Configure(s)); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(cache->VideoEncodes(), 1u);
    const MediaFrame& a = sources[0]->NextFrame();
    const MediaFrame& b = sources[3]->NextFrame();
    // The same data pointer shows that both frames read the one cached encode.
    EXPECT_EQ(a.video.data(), b.video.data());

    s.pattern_id = 1;  // another channel's pattern is another encode
    ASSERT_TRUE(sources[1]->Configure(s));
    EXPECT_EQ(cache->VideoEncodes(), 2u);
    // A change of motion or stream kind alone encodes nothing.
    s.motion_detection = true;
    s.stream = StreamKind::kVideo;
    ASSERT_TRUE(sources[1]->Configure(s));
    EXPECT_EQ(cache->VideoEncodes(), 2u);
}

TEST(MediaSourceCache, OldEntriesGoButSourcesKeepTheirLoops) {
    // The cache is built with 1, and the second pattern's encode is expected to push out the first
    // pattern's entry.
    auto cache = std::make_shared<EncodeCache>(1);
    ChannelMediaSource first(cache);
    ASSERT_TRUE(first.Configure(Small(5)));
    ChannelMediaSource second(cache);
    MediaSettings s = Small(5);
    s.pattern_id = 2;
    ASSERT_TRUE(second.Configure(s));
    // first must still decode 12 frames, more than two 5-frame GOPs, from the loop it already
    // holds.
    EXPECT_EQ(DecodeAll(Take(first, 12)).size(), 12u);
    ChannelMediaSource third(cache);
    ASSERT_TRUE(third.Configure(Small(5)));
    // third has first's settings but needs a fresh encode because that entry has gone, making
    // three in all.
    EXPECT_EQ(cache->VideoEncodes(), 3u);
}

}  // namespace
}  // namespace cardsim::media
