// The DSP commands a board understands and the settings they leave.
#include "board_settings.h"

#include "zkv/bytes.h"

namespace cardsim::detail {

namespace {

enum class Target { kChannel, kBoard, kChannelZero, kDate };

struct CommandRule {
    std::uint32_t command;
    Target target;
    int length;  // payload bytes; -1: checked by the command itself
};

constexpr CommandRule kRules[] = {
    {0, Target::kChannel, 4},   {1, Target::kBoard, 0},       {2, Target::kChannel, 8},
    {3, Target::kChannel, 16},  {4, Target::kChannel, 4},     {5, Target::kChannel, 8},
    {7, Target::kBoard, 4},     {8, Target::kChannelZero, 4}, {16, Target::kChannel, 4},
    {32, Target::kBoard, 8},    {33, Target::kChannel, 4},    {34, Target::kChannel, 4},
    {36, Target::kChannel, 4},  {37, Target::kChannel, 4},    {38, Target::kChannel, 12},
    {39, Target::kChannel, 8},  {40, Target::kChannel, 4},    {48, Target::kChannel, 0},
    {49, Target::kChannel, 4},  {64, Target::kChannel, -1},   {65, Target::kChannel, 8},
    {66, Target::kChannel, -1}, {67, Target::kChannel, -1},   {68, Target::kChannel, 8},
    {69, Target::kChannel, 4},  {240, Target::kBoard, 8},     {241, Target::kBoard, 0},
    {244, Target::kDate, 8},
};

constexpr std::uint32_t kMaxMasks = 5;
constexpr std::uint32_t kMaxOsdWords = 10;

bool VariableLengthOk(std::uint32_t command, const BYTE* p, std::uint32_t length) {
    switch (command) {
        case 64:  // attribute, origin, text words, clock origin, 20-byte clock template
            return length >= 36 && (length - 32) % 4 == 0 && (length - 32) / 4 <= kMaxOsdWords;
        case 66: {
            if (length < 4 || (length - 4) % 8 != 0) return false;
            const std::uint32_t n = zkv::LoadU32(p);
            return n <= kMaxMasks && length == 4 + 8 * n;
        }
        case 67:  // one word per mask; none when no mask is set
            return length <= 4 * kMaxMasks && length % 4 == 0;
        default:
            return false;
    }
}

}  // namespace

bool ApplyDspCommand(BoardSettings& s, std::uint32_t command, std::uint32_t channel, const BYTE* p,
                     std::uint32_t length) {
    const CommandRule* rule = nullptr;
    for (const CommandRule& r : kRules)
        if (r.command == command) rule = &r;
    if (!rule) return false;
    switch (rule->target) {
        case Target::kChannel:
            if (channel > 3) return false;
            break;
        case Target::kBoard:
            if (channel != ZKV_DSP_COMMAND_BOARD) return false;
            break;
        case Target::kChannelZero:
            if (channel != 0) return false;
            break;
        case Target::kDate:
            if (channel > 1) return false;
            break;
    }
    if (rule->length >= 0 ? length != static_cast<std::uint32_t>(rule->length)
                          : !VariableLengthOk(command, p, length))
        return false;

    ChannelSettings* c = channel < 4 ? &s.channels[channel] : nullptr;
    switch (command) {
        case 0:
            c->standard = zkv::LoadU32(p);
            break;
        case 1:
            s.config1_count++;
            break;
        case 2:
            c->standard_words[0] = zkv::LoadU32(p);
            c->standard_words[1] = zkv::LoadU32(p + 4);
            break;
        case 3:
            for (int i = 0; i < 4; ++i) c->preview_words[i] = zkv::LoadU16(p + 2 * i);
            c->preview_slot_offset = zkv::LoadU32(p + 8);
            c->preview_slot_size = zkv::LoadU32(p + 12);
            break;
        case 4:
            c->encode_resolution = zkv::LoadU32(p);
            break;
        case 5:
            for (int i = 0; i < 4; ++i) c->picture[i] = zkv::LoadU16(p + 2 * i);
            c->picture_set = true;
            break;
        case 7:
            s.config7 = zkv::LoadU32(p);
            break;
        case 8:
            s.config8 = zkv::LoadU32(p);
            break;
        case 16:
            c->raw_preview = zkv::LoadU32(p) != 0;
            break;
        case 32:
            s.config32 = zkv::LoadU32(p);
            s.config32_words[0] = zkv::LoadU16(p + 4);
            s.config32_words[1] = zkv::LoadU16(p + 6);
            break;
        case 33:
            c->video_on = zkv::LoadU32(p) != 0;
            break;
        case 34:
            c->frame_rate = zkv::LoadU32(p);
            break;
        case 36:
            c->anchor_count = zkv::LoadU16(p + 0);
            c->b_frames = zkv::LoadU16(p + 2);
            c->key_frame_structure_set = true;
            break;
        case 37:
            c->bitrate_mode = zkv::LoadU32(p);
            break;
        case 38:
            for (int i = 0; i < 3; ++i) c->quant[i] = zkv::LoadU32(p + 4 * i);
            break;
        case 39:
            c->peak_rate = zkv::LoadU32(p);
            c->bit_rate = zkv::LoadU32(p + 4);
            break;
        case 40:
            c->key_frame_requests++;
            break;
        case 48:
            c->started = true;
            break;
        case 49:
            c->audio_on = zkv::LoadU32(p) != 0;
            break;
        case 64:
            c->osd_lines.assign(p, p + length);
            break;
        case 65:
            c->osd_text_on = zkv::LoadU32(p) != 0;
            c->osd_clock_on = zkv::LoadU32(p + 4) != 0;
            break;
        case 66:
            c->mask_rects.clear();
            for (std::uint32_t i = 4; i < length; i += 4)
                c->mask_rects.push_back(zkv::LoadU32(p + i));
            break;
        case 67:
            c->mask_enables.clear();
            for (std::uint32_t i = 0; i < length; i += 4)
                c->mask_enables.push_back(zkv::LoadU32(p + i));
            break;
        case 68:
            c->motion_setup[0] = zkv::LoadU32(p);
            c->motion_setup[1] = zkv::LoadU32(p + 4);
            break;
        case 69:
            c->motion_on = zkv::LoadU32(p) != 0;
            break;
        case 240:
            s.config240[0] = zkv::LoadU32(p);
            s.config240[1] = zkv::LoadU32(p + 4);
            break;
        case 241:
            s.configured = true;
            break;
        case 244:
            if (channel == 0) {
                s.date_bcd = zkv::LoadU32(p);
                s.time_word = zkv::LoadU32(p + 4);
            } else {
                s.next_date_bcd = zkv::LoadU32(p);
                s.next_time_word = zkv::LoadU32(p + 4);
            }
            break;
    }
    return true;
}

}  // namespace cardsim::detail
