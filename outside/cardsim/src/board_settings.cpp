// The DSP commands a board understands and the settings they leave.
#include "board_settings.h"

#include <cstring>

namespace cardsim::detail {

namespace {

std::uint32_t U32(const BYTE* p, std::uint32_t offset) {
    std::uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}
std::uint16_t U16(const BYTE* p, std::uint32_t offset) {
    std::uint16_t v;
    std::memcpy(&v, p + offset, 2);
    return v;
}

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
            const std::uint32_t n = U32(p, 0);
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
            c->standard = U32(p, 0);
            break;
        case 1:
            s.config1_count++;
            break;
        case 2:
            c->standard_words[0] = U32(p, 0);
            c->standard_words[1] = U32(p, 4);
            break;
        case 3:
            for (int i = 0; i < 4; ++i) c->preview_words[i] = U16(p, 2 * i);
            c->preview_slot_offset = U32(p, 8);
            c->preview_slot_size = U32(p, 12);
            break;
        case 4:
            c->encode_resolution = U32(p, 0);
            break;
        case 5:
            for (int i = 0; i < 4; ++i) c->picture[i] = U16(p, 2 * i);
            c->picture_set = true;
            break;
        case 7:
            s.config7 = U32(p, 0);
            break;
        case 8:
            s.config8 = U32(p, 0);
            break;
        case 16:
            c->raw_preview = U32(p, 0) != 0;
            break;
        case 32:
            s.config32 = U32(p, 0);
            s.config32_words[0] = U16(p, 4);
            s.config32_words[1] = U16(p, 6);
            break;
        case 33:
            c->video_on = U32(p, 0) != 0;
            break;
        case 34:
            c->frame_rate = U32(p, 0);
            break;
        case 36:
            c->anchor_count = U16(p, 0);
            c->b_frames = U16(p, 2);
            c->key_frame_structure_set = true;
            break;
        case 37:
            c->bitrate_mode = U32(p, 0);
            break;
        case 38:
            for (int i = 0; i < 3; ++i) c->quant[i] = U32(p, 4 * i);
            break;
        case 39:
            c->peak_rate = U32(p, 0);
            c->bit_rate = U32(p, 4);
            break;
        case 40:
            c->key_frame_requests++;
            break;
        case 48:
            c->started = true;
            break;
        case 49:
            c->audio_on = U32(p, 0) != 0;
            break;
        case 64:
            c->osd_lines.assign(p, p + length);
            break;
        case 65:
            c->osd_text_on = U32(p, 0) != 0;
            c->osd_clock_on = U32(p, 4) != 0;
            break;
        case 66:
            c->mask_rects.clear();
            for (std::uint32_t i = 4; i < length; i += 4) c->mask_rects.push_back(U32(p, i));
            break;
        case 67:
            c->mask_enables.clear();
            for (std::uint32_t i = 0; i < length; i += 4) c->mask_enables.push_back(U32(p, i));
            break;
        case 68:
            c->motion_setup[0] = U32(p, 0);
            c->motion_setup[1] = U32(p, 4);
            break;
        case 69:
            c->motion_on = U32(p, 0) != 0;
            break;
        case 240:
            s.config240[0] = U32(p, 0);
            s.config240[1] = U32(p, 4);
            break;
        case 241:
            s.configured = true;
            break;
        case 244:
            if (channel == 0) {
                s.date_bcd = U32(p, 0);
                s.time_word = U32(p, 4);
            } else {
                s.next_date_bcd = U32(p, 0);
                s.next_time_word = U32(p, 4);
            }
            break;
    }
    return true;
}

}  // namespace cardsim::detail
