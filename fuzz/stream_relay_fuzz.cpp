// The stream relay's parse of a capture sample and the packets it builds, over arbitrary bytes:
// the first four bytes give the output buffer's size, the rest is the capture sample. Built
// packets are read back: both headers in place, their lengths and the copied bytes those of
// the sample.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame_packets.h"
#include "fuzz_harness.h"
#include "zkv/packet_reader.h"

using zkv::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zkv::fuzz::SizeWithin(size, 4)) return 0;
    zkv::fuzz::Input input(data, size);
    const std::uint32_t room_seed = input.U32();
    // Exactly the sample's bytes and exactly the output's, so that any access past either is
    // caught.
    const zkv::fuzz::Bytes sample = input.Rest();
    const std::size_t room = room_seed % (2 * sample.size() + 256);
    std::vector<BYTE> output(room);

    const auto head = streamrelay::ReadCaptureHead(sample.empty() ? nullptr : sample.data(),
                                                   static_cast<LONG>(sample.size()));
    if (!head) return 0;
    static std::int32_t counter = 0;
    ++counter;
    std::string why;
    const std::uint64_t total =
        streamrelay::WriteFramePackets(*head, sample.data(), sample.size(), output.data(),
                                       static_cast<std::int64_t>(room), counter, &why);
    if (!total) {
        Check(!why.empty(), "a dropped sample without a reason");
        return 0;
    }
    const std::uint64_t v = head->video_length, a = head->audio_length;
    Check(total == 2 * ZKV_CHANNEL_FRAME_HEADER_SIZE + v + a && total <= room, "packet size");
    const auto video = zkv::LoadRecord<ZKV_CHANNEL_FRAME_HEADER>(output.data());
    const auto audio = zkv::LoadRecord<ZKV_CHANNEL_FRAME_HEADER>(output.data() +
                                                                 ZKV_CHANNEL_FRAME_HEADER_SIZE + v);
    Check(video.frame.magic == ZKV_FRAME_MAGIC && audio.frame.magic == ZKV_FRAME_MAGIC, "magic");
    Check(video.frame.payload_length == v && audio.frame.payload_length == a, "lengths");
    Check(audio.frame.frame_type == ZKV_FRAME_TYPE_AUDIO &&
              video.frame.frame_type == streamrelay::FrameTypeOfKind(head->kind),
          "frame types");
    Check(video.channel == head->channel && audio.channel == head->channel &&
              video.frame.timestamp == head->time && audio.frame.timestamp == head->time &&
              video.frame.record_number == audio.frame.record_number,
          "shared fields");
    Check(std::memcmp(output.data() + ZKV_CHANNEL_FRAME_HEADER_SIZE,
                      sample.data() + head->video_offset, v) == 0,
          "video bytes");
    Check(std::memcmp(output.data() + 2 * ZKV_CHANNEL_FRAME_HEADER_SIZE + v,
                      sample.data() + head->audio_offset, a) == 0,
          "audio bytes");
    return 0;
}
