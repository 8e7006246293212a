// The DSP commands of a board, as the board SDK sends them through the driver and the board's
// DSP (the simulated card) takes them: each command's number, the channel it is addressed to and
// its payload's length, and the layouts of the payloads that hold more than a few words. One
// table for both sides, as a driver and its device share one format table: the board SDK builds
// every payload with Payload below from these numbers, the simulated card checks every command
// against kCommands and reads it by the same layouts. Payload fields are little-endian. Constants,
// pure functions and a small value type; any thread. Not part of the installed SDK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "zkv/bytes.h"
#include "zkv/driver_interface.h"

namespace zkv::dsp {

// --- Command numbers ---------------------------------------------------------------------------
// The DVR configuration of the boot. What 1, 7, 8, 32, 48, 240 and 241 and their values mean to
// the DSP belongs to its firmware; the board SDK sends them as the boot requires.
inline constexpr std::uint32_t kStandardCommand = 0;          // u32 1 PAL, 0 NTSC
inline constexpr std::uint32_t kConfig1Command = 1;           // no payload
inline constexpr std::uint32_t kStandardSetupCommand = 2;     // u32 standard, u32
inline constexpr std::uint32_t kPreviewSlotsCommand = 3;      // PreviewSlots
inline constexpr std::uint32_t kEncodeResolutionCommand = 4;  // u32 DSP resolution code
inline constexpr std::uint32_t kConfig7Command = 7;           // u32
inline constexpr std::uint32_t kConfig8Command = 8;           // u32
inline constexpr std::uint32_t kRawPreviewCommand = 16;       // u32 1: raw preview pictures
inline constexpr std::uint32_t kConfig32Command = 32;         // Config32
inline constexpr std::uint32_t kChannelStartCommand = 48;     // no payload
inline constexpr std::uint32_t kConfig240Command = 240;       // u32, u32
inline constexpr std::uint32_t kConfigEndCommand = 241;       // no payload; the board streams
inline constexpr std::uint32_t kDateCommand = 244;            // u32 BCD date, u32 time word
// A channel's run-time settings.
inline constexpr std::uint32_t kPictureCommand = 5;             // PictureSettings
inline constexpr std::uint32_t kVideoOnCommand = 33;            // u32 1 on, 0 off
inline constexpr std::uint32_t kFrameRateCommand = 34;          // u32 frames per second
inline constexpr std::uint32_t kKeyFrameStructureCommand = 36;  // KeyFrameStructure
inline constexpr std::uint32_t kBitrateModeCommand = 37;        // u32 kBitrateModeBy*
inline constexpr std::uint32_t kQuantCommand = 38;              // u32 I, P and B quantisers
inline constexpr std::uint32_t kBitrateCommand = 39;            // u32 peak, u32 rate (kbit/s)
inline constexpr std::uint32_t kKeyFrameNowCommand = 40;        // u32 1
inline constexpr std::uint32_t kAudioOnCommand = 49;            // u32 1 on, 0 off
inline constexpr std::uint32_t kOsdLinesCommand = 64;           // the OSD layout below
inline constexpr std::uint32_t kOsdEnableCommand = 65;          // u32 text on, u32 clock on
inline constexpr std::uint32_t kMaskRectsCommand = 66;          // the mask layout below
inline constexpr std::uint32_t kMaskEnableCommand = 67;         // u32 per mask, 1 on
inline constexpr std::uint32_t kMotionSetupCommand = 68;        // kMotionSetupWords
inline constexpr std::uint32_t kMotionOnCommand = 69;           // u32 1 on, 0 off

// --- Payload layouts ---------------------------------------------------------------------------
#pragma pack(push, 1)
// Command 3: where the channel's raw preview pictures go in the common buffer.
struct PreviewSlots {
    std::uint16_t words[4];    // 0, the preview's DSP resolution code, 8, 1
    std::uint32_t first_slot;  // offset of the channel's first slot in the common buffer
    std::uint32_t slot_size;   // bytes of one slot
};
// Command 5.
struct PictureSettings {
    std::uint16_t hue;
    std::uint16_t contrast;
    std::uint16_t saturation;
    std::uint16_t brightness;
};
// Command 32.
struct Config32 {
    std::uint32_t word;
    std::uint16_t halves[2];
};
// Command 36: the key-frame structure, the same four bytes as the u32 anchor_count | (b_frames
// << 16).
struct KeyFrameStructure {
    std::uint16_t anchor_count;  // P pictures after the key frame
    std::uint16_t b_frames;      // B pictures after the key frame and each P picture
};
#pragma pack(pop)
static_assert(sizeof(PreviewSlots) == 16);
static_assert(sizeof(PictureSettings) == 8);
static_assert(sizeof(Config32) == 8);
static_assert(sizeof(KeyFrameStructure) == 4);

// The words the boot sends with the DVR configuration commands; what they mean to the DSP
// belongs to its firmware.
inline constexpr std::uint32_t kConfig240Words[2] = {0x3E0, 0x3F10000};
inline constexpr std::uint32_t kStandardSetupWord = 0x3F10000;  // command 2's second word
inline constexpr std::uint16_t kPreviewSlotsWords[2] = {8, 1};  // PreviewSlots::words[2] and [3]
inline constexpr Config32 kConfig32Payload = {0x1E00C900, {4, 4}};
inline constexpr std::uint32_t kConfig7Word = 1;
inline constexpr std::uint32_t kConfig8Word = 1;

// Command 37's words.
inline constexpr std::uint32_t kBitrateModeByRate = 0;
inline constexpr std::uint32_t kBitrateModeByQuant = 2;
// Command 68's words.
inline constexpr std::uint32_t kMotionSetupWords[2] = {0x4000, 2};

// Command 64, the OSD lines: u32 attribute word, u32 text origin, the static text in whole words
// (its bytes, the terminator, the rest filled), u32 clock origin, the 20-byte clock template.
inline constexpr std::size_t kOsdTextOriginAt = 4;  // x in the low 16 bits, y in the high ones
inline constexpr std::size_t kOsdHeadBytes = 8;     // attribute, text origin
inline constexpr std::size_t kOsdClockTemplateBytes = 20;
inline constexpr std::size_t kOsdTailBytes = 4 + kOsdClockTemplateBytes;  // clock origin, template
inline constexpr std::size_t kMaxOsdTextWords = 10;
// Static text bytes one command can carry: the terminator must fit in the last word.
inline constexpr std::size_t kMaxOsdTextBytes = 4 * kMaxOsdTextWords - 1;
inline constexpr std::uint8_t kOsdTextTerminator = 0x30;
inline constexpr std::uint8_t kOsdTextFill = 0xFF;
// The year/month/day hour:minute:second layout the DSP draws at the clock origin.
inline constexpr std::uint8_t kOsdClockTemplate[kOsdClockTemplateBytes] = {
    0x8F, 0x8E, 0x8D, 0x8C, 0x2F, 0x8B, 0x8A, 0x2F, 0x89, 0x88,
    0x0C, 0x85, 0x84, 0x3A, 0x83, 0x82, 0x3A, 0x81, 0x80, 0x30};
// Words of the static text field for a text of `text_bytes` bytes (the terminator included).
constexpr std::size_t OsdTextWords(std::size_t text_bytes) {
    return text_bytes / 4 + 1;
}
constexpr std::size_t OsdLinesBytes(std::size_t text_words) {
    return kOsdHeadBytes + 4 * text_words + kOsdTailBytes;
}

// Command 66, the mask rectangles: u32 n, then per mask u32 (top << 16) | left and u32 (bottom
// << 16) | right. Command 67 carries one u32 per mask.
inline constexpr std::size_t kMaxMasks = 5;
constexpr std::size_t MaskRectsBytes(std::size_t masks) {
    return 4 + 8 * masks;
}

// The largest payload of any command (command 64 with the longest text).
inline constexpr std::size_t kMaxPayloadBytes = OsdLinesBytes(kMaxOsdTextWords);

// --- The table ---------------------------------------------------------------------------------
// Where a command goes: the header's channel field.
enum class Target : std::uint8_t {
    kChannel,      // a board channel, 0 to ZKV_DSP_CHANNELS - 1
    kBoard,        // ZKV_DSP_COMMAND_BOARD
    kChannelZero,  // channel 0 only
    kDay,          // the date command: 0 today, 1 the next day
};
inline constexpr int kVariableLength = -1;  // checked by PayloadLengthOk from the payload
struct CommandEntry {
    std::uint32_t command;
    Target target;
    int payload_bytes;  // or kVariableLength
};
inline constexpr CommandEntry kCommands[] = {
    {kStandardCommand, Target::kChannel, 4},
    {kConfig1Command, Target::kBoard, 0},
    {kStandardSetupCommand, Target::kChannel, 8},
    {kPreviewSlotsCommand, Target::kChannel, sizeof(PreviewSlots)},
    {kEncodeResolutionCommand, Target::kChannel, 4},
    {kPictureCommand, Target::kChannel, sizeof(PictureSettings)},
    {kConfig7Command, Target::kBoard, 4},
    {kConfig8Command, Target::kChannelZero, 4},
    {kRawPreviewCommand, Target::kChannel, 4},
    {kConfig32Command, Target::kBoard, sizeof(Config32)},
    {kVideoOnCommand, Target::kChannel, 4},
    {kFrameRateCommand, Target::kChannel, 4},
    {kKeyFrameStructureCommand, Target::kChannel, sizeof(KeyFrameStructure)},
    {kBitrateModeCommand, Target::kChannel, 4},
    {kQuantCommand, Target::kChannel, 12},
    {kBitrateCommand, Target::kChannel, 8},
    {kKeyFrameNowCommand, Target::kChannel, 4},
    {kChannelStartCommand, Target::kChannel, 0},
    {kAudioOnCommand, Target::kChannel, 4},
    {kOsdLinesCommand, Target::kChannel, kVariableLength},
    {kOsdEnableCommand, Target::kChannel, 8},
    {kMaskRectsCommand, Target::kChannel, kVariableLength},
    {kMaskEnableCommand, Target::kChannel, kVariableLength},
    {kMotionSetupCommand, Target::kChannel, sizeof kMotionSetupWords},
    {kMotionOnCommand, Target::kChannel, 4},
    {kConfig240Command, Target::kBoard, 8},
    {kConfigEndCommand, Target::kBoard, 0},
    {kDateCommand, Target::kDay, 8},
};

// The command's entry, or null for a number the DSP does not know.
constexpr const CommandEntry* FindCommand(std::uint32_t command) {
    for (const CommandEntry& entry : kCommands)
        if (entry.command == command) return &entry;
    return nullptr;
}

// The header's channel field names a place the command can go.
constexpr bool TargetAccepts(Target target, std::uint32_t channel) {
    switch (target) {
        case Target::kChannel:
            return channel < ZKV_DSP_CHANNELS;
        case Target::kBoard:
            return channel == ZKV_DSP_COMMAND_BOARD;
        case Target::kChannelZero:
            return channel == 0;
        case Target::kDay:
            return channel <= 1;
    }
    return false;
}

// The payload has the command's length: its fixed length, or for commands 64, 66 and 67 one that
// their layout allows (`payload` holds `length` bytes).
constexpr bool PayloadLengthOk(const CommandEntry& entry, const std::uint8_t* payload,
                               std::uint32_t length) {
    if (entry.payload_bytes != kVariableLength)
        return length == static_cast<std::uint32_t>(entry.payload_bytes);
    switch (entry.command) {
        case kOsdLinesCommand: {
            const std::size_t fixed = kOsdHeadBytes + kOsdTailBytes;
            return length >= OsdLinesBytes(1) && (length - fixed) % 4 == 0 &&
                   (length - fixed) / 4 <= kMaxOsdTextWords;
        }
        case kMaskRectsCommand: {
            if (length < MaskRectsBytes(0) || (length - MaskRectsBytes(0)) % 8 != 0) return false;
            const std::uint32_t masks = LoadU32(payload);
            return masks <= kMaxMasks && length == MaskRectsBytes(masks);
        }
        case kMaskEnableCommand:  // none when no mask is set
            return length <= 4 * kMaxMasks && length % 4 == 0;
        default:
            return false;
    }
}

// --- Building a payload ------------------------------------------------------------------------
// A command's payload, written front to back: little-endian u32 and u16 fields, records and
// bytes, up to kMaxPayloadBytes held in place. A write that would pass the end is dropped and
// leaves the payload overflowed (ok() false), which a sender refuses rather than send a cut one.
class Payload {
  public:
    Payload() = default;
    Payload(std::initializer_list<std::uint32_t> words) {
        for (std::uint32_t word : words) U32(word);
    }

    Payload& U32(std::uint32_t v) {
        if (std::uint8_t* at = Take(4)) StoreU32(at, v);
        return *this;
    }
    Payload& U16(std::uint16_t v) {
        if (std::uint8_t* at = Take(2)) StoreU16(at, v);
        return *this;
    }
    Payload& U8(std::uint8_t v) {
        if (std::uint8_t* at = Take(1)) *at = v;
        return *this;
    }
    Payload& Bytes(const std::uint8_t* p, std::size_t n) {
        if (std::uint8_t* at = Take(n); at && n > 0) std::memcpy(at, p, n);
        return *this;
    }
    template <typename Record>
    Payload& Put(const Record& record) {
        if (std::uint8_t* at = Take(sizeof(Record))) StoreRecord(at, record);
        return *this;
    }
    // Fills with `fill` up to `size` bytes in all (nothing when it is already that long).
    Payload& FillTo(std::size_t size, std::uint8_t fill) {
        if (size <= size_) return *this;
        const std::size_t n = size - size_;
        if (std::uint8_t* at = Take(n)) std::memset(at, fill, n);
        return *this;
    }

    const std::uint8_t* data() const { return bytes_; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }
    bool ok() const { return ok_; }

  private:
    // The next `n` bytes, or null (and the payload overflowed) when they do not fit.
    std::uint8_t* Take(std::size_t n) {
        if (!ok_ || n > kMaxPayloadBytes - size_) {
            ok_ = false;
            return nullptr;
        }
        std::uint8_t* at = bytes_ + size_;
        size_ += n;
        return at;
    }

    std::uint8_t bytes_[kMaxPayloadBytes] = {};
    std::size_t size_ = 0;
    bool ok_ = true;
};

}  // namespace zkv::dsp
