/*
 * Checks a relay sample's layout before any byte of it is used. It finds the video header at the
 * start and the audio header right after the video payload, checks each header's magic, and makes
 * sure each payload ends within the sample. On any mismatch it gives back nothing, with the reason
 * in *why.
 */
#include "relay_sample.h"

#include "zkv/packet_reader.h"

namespace recsink {

std::optional<RelaySample> ParseRelaySample(const BYTE* data, LONG length, std::string* why) {
    // 64-bit sums: a header's 32-bit length cannot wrap them.
    const std::uint64_t size = data && length > 0 ? static_cast<std::uint64_t>(length) : 0;
    // A null pointer or a non-positive length counts as a size of 0.
    if (size < ZKV_CHANNEL_FRAME_HEADER_SIZE) {
        *why = "a sample of " + std::to_string(size) + " bytes holds no packet";
        return std::nullopt;
    }
    RelaySample sample{};
    sample.video = zkv::LoadRecord<ZKV_CHANNEL_FRAME_HEADER>(data);
    sample.audio_at =
        ZKV_CHANNEL_FRAME_HEADER_SIZE + std::uint64_t{sample.video.frame.payload_length};
    // The audio header must fit as well. Only then is it safe to load it at audio_at.
    if (sample.video.frame.magic != ZKV_FRAME_MAGIC ||
        sample.audio_at + ZKV_CHANNEL_FRAME_HEADER_SIZE > size) {
        *why = "a sample's video header is damaged or longer than its " + std::to_string(size) +
               " bytes";
        return std::nullopt;
    }
    sample.audio = zkv::LoadRecord<ZKV_CHANNEL_FRAME_HEADER>(data + sample.audio_at);
    const std::uint64_t end = sample.audio_at + ZKV_CHANNEL_FRAME_HEADER_SIZE +
                              std::uint64_t{sample.audio.frame.payload_length};
    // end is the sample's last used byte. Bytes past it are allowed and ignored.
    if (sample.audio.frame.magic != ZKV_FRAME_MAGIC || end > size) {
        *why = "a sample's audio header is damaged or longer than its " + std::to_string(size) +
               " bytes";
        return std::nullopt;
    }
    return sample;
}

}  // namespace recsink
