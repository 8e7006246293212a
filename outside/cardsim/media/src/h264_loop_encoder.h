// Encodes a loop of whole closed GOPs of the test pattern as H.264 (libavcodec with libx264): the
// loop starts with a key frame, no picture refers outside it, so replaying it over and over is a
// valid stream. Runs on the calling thread; the result is immutable and shared.
#ifndef CARDSIM_MEDIA_H264_LOOP_ENCODER_H
#define CARDSIM_MEDIA_H264_LOOP_ENCODER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "test_pattern.h"

namespace cardsim::media {

struct VideoLoopParams {
    PatternParams pattern;  // pattern.loop_frames: a multiple of gop
    int fps = 25;
    BitrateMode mode = BitrateMode::kByRate;
    uint32_t bitrate_kbps = 1024;
    uint32_t peak_kbps = 1024;
    int quant_i = 26;
    int quant_p = 28;
    int quant_b = 30;
    int gop = 25;
    int b_frames = 0;

    // Text that differs whenever the encoded bytes may differ: the cache key.
    std::string Key() const;
};

struct AccessUnit {
    size_t offset = 0;
    size_t size = 0;
    uint8_t kind = kVideoKindI;
    bool key = false;
};

struct VideoLoop {
    std::vector<uint8_t> bytes;
    // In decoding order; entry i is delivered in the loop's i-th frame slot.
    std::vector<AccessUnit> units;
    int gop = 0;

    std::span<const uint8_t> Unit(size_t i) const {
        return {bytes.data() + units[i].offset, units[i].size};
    }
};

// The error of an encode that its cancel flag stopped.
inline constexpr char kEncodeCancelled[] = "cancelled";

// The loop, or null with the reason in error. A set `cancel` flag stops the encode between two
// pictures (null, error kEncodeCancelled).
std::shared_ptr<const VideoLoop> EncodeVideoLoop(const VideoLoopParams& params, std::string& error,
                                                 const std::atomic<bool>* cancel = nullptr);

// True when `loop` is what the encoder makes of `params`: as many pictures as the loop has
// frames, each unit inside the bytes, a key frame exactly at every GOP start. Else false with
// the reason in error.
bool CheckLoop(const VideoLoop& loop, const VideoLoopParams& params, std::string& error);

// Picture kind of an Annex B access unit from its first slice header: kVideoKindI, P or B; 0xFF
// when no slice is found.
uint8_t AccessUnitKind(std::span<const uint8_t> unit);

}  // namespace cardsim::media

#endif  // CARDSIM_MEDIA_H264_LOOP_ENCODER_H
