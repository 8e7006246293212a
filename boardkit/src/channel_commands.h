// The run-time settings of one board channel as DSP commands: picture settings, key-frame
// structure and frame rate, bit-rate control, quantisers, forced key frames, OSD enable and lines,
// privacy masks and motion detection. The operations themselves are members of CDeviceManager
// (taking the channel) and of CChannel (checking for a board first), defined in
// channel_commands.cpp; this header holds the pure pieces they are built from (clamps, packed
// words, payloads), which any thread may call. The command numbers and payload layouts are the
// board's protocol table, zkv/dsp_commands.h.
#pragma once

#include <cstdint>
#include <span>

#include "win32/types.h"
#include "zkv/dsp_commands.h"

namespace boardkit {

// The bit-rate control modes a channel accepts (ZKV_BITRATE_CONTROL_MODE); command 37 carries
// zkv::dsp::kBitrateModeByRate and kBitrateModeByQuant for them.
inline constexpr int kBitrateByRate = 0;
inline constexpr int kBitrateByQuant = 1;

inline constexpr int kMaxPictureLevel = 255;  // brightness, hue
inline constexpr int kMaxPictureGain = 127;   // contrast, saturation
inline constexpr std::uint32_t kMinBitrate = 64;
inline constexpr std::uint32_t kMaxBitrate = 8192;

// OSD lines: u16 x, u16 y, u16 codes up to a 0 code. Codes 0x9000 to 0x900A are clock codes.
inline constexpr WORD kFirstClockCode = 0x9000;
inline constexpr WORD kLastClockCode = 0x900A;
inline constexpr int kMinOsdColour = 1;
inline constexpr int kMaxOsdColour = 40;
// Codes of a clock line that fit the board's clock format (125 elements: x, y, codes, 0).
inline constexpr int kMaxOsdClockCodes = 122;

// `value` limited to 0..top.
int ClampPictureValue(int value, int top);
// `value` compared as unsigned and limited to 64..8192 (a negative value gives 8192).
std::uint32_t ClampBitrate(int value);
// The word of command 36: anchor count (keyFrameInterval - 1) / (bFrames + 1), truncating toward
// zero, in the low 16 bits, bFrames in the high 16 bits. False when bFrames is -1 (no division).
bool KeyFrameStructureWord(int keyFrameInterval, int bFrames, std::uint32_t* word);
// Left and right down and up to multiples of 16, top and bottom to one line past a multiple of 20.
RECT AlignMaskRect(const RECT& rect);
// The two words command 66 carries for an aligned mask: (top << 16) | left, (bottom << 16) | right.
std::uint32_t MaskTopLeftWord(const RECT& rect);
std::uint32_t MaskBottomRightWord(const RECT& rect);

// The colour index limited to 1..40.
int ClampOsdColour(int colour);
// Bits 0 to 5 0x2B, bits 6 to 11 colour + 3, bits 12 and 13 boxMode & 3.
std::uint32_t OsdAttributeWord(int colour, int boxMode);
// A coordinate as a signed 16-bit value, made even by adding its remainder modulo 2 (33 gives 34,
// -3 gives -4).
int EvenOsdCoordinate(WORD value);
// The DSP's font has the digits at 0 to 9: swaps bytes 0x30..0x39 and 0x00..0x09 in place.
void SwapOsdDigits(std::span<BYTE> bytes);
// x in the low 16 bits, y in the high 16 bits.
std::uint32_t OsdOrigin(int x, int y);
// The payload of command 64 for `text` (at most zkv::dsp::kMaxOsdTextBytes bytes, already
// digit-swapped): attribute, text origin, the text with its terminator and fill, clock origin,
// clock template. Empty when the text is too long.
zkv::dsp::Payload OsdLinesPayload(std::uint32_t attribute, std::uint32_t text_origin,
                                  std::span<const BYTE> text, std::uint32_t clock_origin);

}  // namespace boardkit
