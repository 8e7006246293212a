// The DSP commands a board understands and the settings they leave.
#include "board_settings.h"

#include <algorithm>
#include <iterator>

#include "zkv/bytes.h"
#include "zkv/dsp_commands.h"

namespace cardsim::detail {

namespace dsp = zkv::dsp;

// Applies one DSP command to a board's settings. The command must be found in the zkv command
// table, its target must accept the channel, and its payload length must pass the table's check;
// otherwise false comes back and nothing changes. An accepted command either writes its payload
// words into the channel's settings or the board-wide ones, bumps a counter, or sets a flag. A
// listed command with no case below is still accepted and leaves the settings as they were.
bool ApplyDspCommand(BoardSettings& s, std::uint32_t command, std::uint32_t channel, const BYTE* p,
                     std::uint32_t length) {
    const dsp::CommandEntry* entry = dsp::FindCommand(command);
    if (!entry || !dsp::TargetAccepts(entry->target, channel) ||
        !dsp::PayloadLengthOk(*entry, p, length))
        return false;

    // c points at the channel's settings only while channel is below the number of channels in s;
    // for any higher channel it is null.
    ChannelSettings* c = channel < std::size(s.channels) ? &s.channels[channel] : nullptr;
    switch (command) {
        case dsp::kStandardCommand:
            c->standard = zkv::LoadU32(p);
            break;
        case dsp::kConfig1Command:
            // Counts arrivals only; the payload is not read.
            s.config1_count++;
            break;
        case dsp::kStandardSetupCommand:
            c->standard_words[0] = zkv::LoadU32(p);
            c->standard_words[1] = zkv::LoadU32(p + 4);
            break;
        case dsp::kPreviewSlotsCommand: {
            const auto slots = zkv::LoadRecord<dsp::PreviewSlots>(p);
            std::copy(std::begin(slots.words), std::end(slots.words), c->preview_words);
            c->preview_slot_offset = slots.first_slot;
            c->preview_slot_size = slots.slot_size;
            break;
        }
        case dsp::kEncodeResolutionCommand:
            c->encode_resolution = zkv::LoadU32(p);
            break;
        case dsp::kPictureCommand: {
            const auto picture = zkv::LoadRecord<dsp::PictureSettings>(p);
            // The record's fields land in picture[] in the order hue, contrast, saturation,
            // brightness, and picture_set records that a picture command was seen.
            c->picture[0] = picture.hue;
            c->picture[1] = picture.contrast;
            c->picture[2] = picture.saturation;
            c->picture[3] = picture.brightness;
            c->picture_set = true;
            break;
        }
        case dsp::kConfig7Command:
            s.config7 = zkv::LoadU32(p);
            break;
        case dsp::kConfig8Command:
            s.config8 = zkv::LoadU32(p);
            break;
        case dsp::kRawPreviewCommand:
            c->raw_preview = zkv::LoadU32(p) != 0;
            break;
        case dsp::kConfig32Command: {
            const auto config = zkv::LoadRecord<dsp::Config32>(p);
            s.config32 = config.word;
            s.config32_words[0] = config.halves[0];
            s.config32_words[1] = config.halves[1];
            break;
        }
        case dsp::kVideoOnCommand:
            c->video_on = zkv::LoadU32(p) != 0;
            break;
        case dsp::kFrameRateCommand:
            c->frame_rate = zkv::LoadU32(p);
            break;
        case dsp::kKeyFrameStructureCommand: {
            const auto structure = zkv::LoadRecord<dsp::KeyFrameStructure>(p);
            c->anchor_count = structure.anchor_count;
            c->b_frames = structure.b_frames;
            c->key_frame_structure_set = true;
            break;
        }
        case dsp::kBitrateModeCommand:
            c->bitrate_mode = zkv::LoadU32(p);
            break;
        case dsp::kQuantCommand:
            for (int i = 0; i < 3; ++i) c->quant[i] = zkv::LoadU32(p + 4 * i);
            break;
        case dsp::kBitrateCommand:
            c->peak_rate = zkv::LoadU32(p);
            c->bit_rate = zkv::LoadU32(p + 4);
            break;
        case dsp::kKeyFrameNowCommand:
            // Each request adds one, so repeated requests are all counted rather than merged.
            c->key_frame_requests++;
            break;
        case dsp::kChannelStartCommand:
            // Only ever set here; no command in this switch clears it.
            c->started = true;
            break;
        case dsp::kAudioOnCommand:
            c->audio_on = zkv::LoadU32(p) != 0;
            break;
        case dsp::kOsdLinesCommand:
            // Keeps the payload's length raw bytes exactly as they came, replacing the previous
            // lines.
            c->osd_lines.assign(p, p + length);
            break;
        case dsp::kOsdEnableCommand:
            c->osd_text_on = zkv::LoadU32(p) != 0;
            c->osd_clock_on = zkv::LoadU32(p + 4) != 0;
            break;
        case dsp::kMaskRectsCommand:
            c->mask_rects.clear();
            // The first word is skipped, so a 12-byte payload yields two rects, read from offsets
            // 4 and 8.
            for (std::uint32_t i = 4; i < length; i += 4)
                c->mask_rects.push_back(zkv::LoadU32(p + i));
            break;
        case dsp::kMaskEnableCommand:
            c->mask_enables.clear();
            // Unlike the rects, every word counts here, so a 12-byte payload yields three enables
            // from offsets 0, 4 and 8.
            for (std::uint32_t i = 0; i < length; i += 4)
                c->mask_enables.push_back(zkv::LoadU32(p + i));
            break;
        case dsp::kMotionSetupCommand:
            c->motion_setup[0] = zkv::LoadU32(p);
            c->motion_setup[1] = zkv::LoadU32(p + 4);
            break;
        case dsp::kMotionOnCommand:
            c->motion_on = zkv::LoadU32(p) != 0;
            break;
        case dsp::kConfig240Command:
            s.config240[0] = zkv::LoadU32(p);
            s.config240[1] = zkv::LoadU32(p + 4);
            break;
        case dsp::kConfigEndCommand:
            // Marks the configuration complete, one of the conditions the board needs before it
            // streams.
            s.configured = true;
            break;
        case dsp::kDateCommand:
            // Channel 0 sets the current date and time word; any other channel number sets the
            // next_ pair instead.
            if (channel == 0) {
                s.date_bcd = zkv::LoadU32(p);
                s.time_word = zkv::LoadU32(p + 4);
            } else {
                s.next_date_bcd = zkv::LoadU32(p);
                s.next_time_word = zkv::LoadU32(p + 4);
            }
            break;
    }
    // Reached for every accepted command, including a listed command that has no case above.
    return true;
}

}  // namespace cardsim::detail
