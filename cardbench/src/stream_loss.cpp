// Packets delivered and pictures lost per channel, as the stream callback saw them.
#include "stream_loss.h"

#include "zkv/frame_slots.h"
#include "zkv/packet_reader.h"
#include "zkv/packet_stream.h"

namespace cardbench {

namespace {

constexpr std::uint64_t kTimeUnitsPerSecond = 10'000'000;  // packet times are in 100 ns

bool IsPicture(int type) {
    return zkv::IsVideoFrameType(static_cast<std::uint32_t>(type)) ||
           type == ZKV_FRAME_TYPE_UNKNOWN;
}

}  // namespace

void StreamLossCounter::Count(int channel, const std::uint8_t* packet, int length, int type) {
    if (channel < 0 || channel >= kChannels) return;
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    c.packets.fetch_add(1, std::memory_order_relaxed);
    if (type == ZKV_FRAME_TYPE_FILE_HEADER) {
        c.timed = false;  // a new stream: its first picture starts the count
        return;
    }
    if (!IsPicture(type) || !packet || length < static_cast<int>(sizeof(ZKV_FRAME_HEADER))) return;
    const std::uint64_t time = zkv::LoadRecord<ZKV_FRAME_HEADER>(packet).timestamp;
    const bool first = !c.timed;
    const std::uint64_t last = c.last_time;
    c.timed = true;
    c.last_time = time;
    if (first || time <= last) return;
    const std::uint64_t missing =
        zkv::MissingFrameSlots(time - last, frame_rate_, kTimeUnitsPerSecond);
    if (missing) c.lost.fetch_add(missing, std::memory_order_relaxed);
}

std::uint64_t StreamLossCounter::PacketsDelivered(int channel) const {
    if (channel < 0 || channel >= kChannels) return 0;
    return channels_[static_cast<std::size_t>(channel)].packets.load();
}

std::uint64_t StreamLossCounter::PicturesLost(int channel) const {
    if (channel < 0 || channel >= kChannels) return 0;
    return channels_[static_cast<std::size_t>(channel)].lost.load();
}

void PrintStreamLoss(std::FILE* out, const StreamLossCounter& counter, int channels) {
    for (int c = 0; c < channels && c < StreamLossCounter::kChannels; ++c) {
        std::fprintf(out, "  channel %d: %llu packets delivered, %llu pictures lost\n", c,
                     static_cast<unsigned long long>(counter.PacketsDelivered(c)),
                     static_cast<unsigned long long>(counter.PicturesLost(c)));
        std::fflush(out);  // a log read while the session runs sees each line as it comes
    }
}

}  // namespace cardbench
