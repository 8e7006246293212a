// From the settings the DSP commands left to the encoder's settings.
#include "stream_settings.h"

#include <algorithm>

#include "zkv/bytes.h"
#include "zkv/dsp_commands.h"

namespace cardsim::detail {

namespace {

// Caps the stored frame rate before it becomes an int: a stored 5000 gives 1000, and a stored 25
// stays 25.
constexpr std::uint32_t kMaxFrameRate = 1000;

// The cast to std::int16_t sign-extends the half-word, so an origin of 0x0020FFF0 gives Low16 =
// -16 and High16 = 32.
int Low16(std::uint32_t word) {
    return static_cast<std::int16_t>(word & 0xFFFFu);
}
int High16(std::uint32_t word) {
    return static_cast<std::int16_t>(word >> 16);
}

}  // namespace

bool ChannelStreams(const ChannelSettings& s) {
    return s.video_on || s.audio_on;
}

bool ParseOsdText(const std::vector<BYTE>& payload, std::string* text, int* x, int* y) {
    // A payload shorter than one OSD line is rejected before the subtraction below, so text_bytes
    // cannot wrap around.
    if (payload.size() < zkv::dsp::OsdLinesBytes(1)) return false;
    const std::size_t text_bytes =
        payload.size() - zkv::dsp::kOsdHeadBytes - zkv::dsp::kOsdTailBytes;
    if (text_bytes % 4 != 0) return false;
    const std::uint32_t origin = zkv::LoadU32(payload.data() + zkv::dsp::kOsdTextOriginAt);
    // The text is cleared only after both size checks pass, so a rejected payload leaves *text as
    // the caller had it.
    text->clear();
    for (std::size_t i = 0; i < text_bytes; ++i) {
        const BYTE b = payload[zkv::dsp::kOsdHeadBytes + i];
        // Bytes after the terminator are not read, even when the text area goes on.
        if (b == zkv::dsp::kOsdTextTerminator) break;
        // The DSP's font has the digits at 0 to 9, where the kit put them.
        char c = b <= 9 ? static_cast<char>('0' + b) : static_cast<char>(b);
        // Anything outside printable ASCII becomes a space. Where char is signed, a byte of 0x80
        // or more turns negative and is caught by the first test.
        if (c < 0x20 || c > 0x7E) c = ' ';
        text->push_back(c);
    }
    *x = Low16(origin);
    *y = High16(origin);
    return true;
}

media::MediaSettings MediaSettingsOf(const ChannelSettings& s, int channel) {
    media::MediaSettings m;
    m.pattern_id = channel;
    m.pal = s.standard == 1;
    const media::PictureSize size = media::SizeOfDspResolution(s.encode_resolution, m.pal);
    m.width = size.width;
    m.height = size.height;
    m.frame_rate = static_cast<int>(std::min(s.frame_rate, kMaxFrameRate));
    // When neither video nor audio is on, the audio kind is chosen. ChannelStreams is what tells
    // the caller that such a channel produces nothing.
    if (s.video_on && s.audio_on)
        m.stream = media::StreamKind::kBoth;
    else if (s.video_on)
        m.stream = media::StreamKind::kVideo;
    else
        m.stream = media::StreamKind::kAudio;

    m.bitrate_mode = s.bitrate_mode == zkv::dsp::kBitrateModeByQuant ? media::BitrateMode::kByQuant
                                                                     : media::BitrateMode::kByRate;
    // A zero bit rate leaves the MediaSettings defaults alone. A zero peak takes the bit rate, so
    // bit 2000 with peak 0 gives peak 2000.
    if (s.bit_rate != 0) {
        m.bitrate_kbps = s.bit_rate;
        m.peak_kbps = s.peak_rate != 0 ? s.peak_rate : s.bit_rate;
    }
    // Zero keeps the default quantiser; any other value is capped at 51, so a stored 60 becomes
    // 51.
    if (s.quant[0] != 0) m.quant_i = static_cast<int>(std::min(s.quant[0], 51u));
    if (s.quant[1] != 0) m.quant_p = static_cast<int>(std::min(s.quant[1], 51u));
    if (s.quant[2] != 0) m.quant_b = static_cast<int>(std::min(s.quant[2], 51u));

    // The key-frame word counts the anchors after the key frame; each anchor and the key frame
    // bring their B pictures, so a group holds (anchors + 1) x (B pictures + 1) pictures.
    if (s.key_frame_structure_set) {
        // For example, 4 anchors and 2 B pictures give (4 + 1) x (2 + 1) = 15 pictures. The
        // interval uses the uncapped B count, while b_frames is capped at 3 below.
        m.key_frame_interval = (s.anchor_count + 1) * (s.b_frames + 1);
        m.b_frames = std::min<int>(s.b_frames, 3);
    }
    if (s.picture_set) {
        m.picture.hue = s.picture[0];
        m.picture.contrast = s.picture[1];
        m.picture.saturation = s.picture[2];
        m.picture.brightness = s.picture[3];
    }

    // Mask k takes rectangle words 2k and 2k+1, each split into its unsigned low and high halves.
    // A trailing odd word is ignored, and masks with no enable entry are skipped.
    for (std::size_t k = 0; 2 * k + 1 < s.mask_rects.size(); ++k) {
        if (k >= s.mask_enables.size() || s.mask_enables[k] == 0) continue;
        const std::uint32_t a = s.mask_rects[2 * k], b = s.mask_rects[2 * k + 1];
        m.masks.push_back({static_cast<int>(a & 0xFFFFu), static_cast<int>(a >> 16),
                           static_cast<int>(b & 0xFFFFu), static_cast<int>(b >> 16)});
    }
    m.motion_detection = s.motion_on;

    // The OSD stays off when parsing fails or the parsed text is empty.
    if (s.osd_text_on && ParseOsdText(s.osd_lines, &m.osd_text, &m.osd_x, &m.osd_y))
        m.osd_text_on = !m.osd_text.empty();

    m.preview = s.raw_preview;
    // Without the preview command the DSP keeps its default, the small picture.
    if (s.preview_slot_size != 0)
        m.preview_format =
            media::SizeOfDspResolution(s.preview_words[1], m.pal).width == 352 ? 0 : 1;
    return m;
}

}  // namespace cardsim::detail
