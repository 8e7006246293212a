// The playback port's live-stream input over arbitrary pushed bytes in fuzzed chunks, with its
// three threads running: every packet a feeder hands on is whole (sync word, its header's length
// exactly) and of its feeder's kind, whatever was pushed, muted, or reset in between.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_harness.h"
#include "stream_input.h"
#include "zkv/packet_reader.h"
#include "zkv/packet_stream.h"

namespace {

using zkv::fuzz::Check;

// Chunks one input may push: each one wakes the input's threads.
constexpr std::size_t kMaxChunks = 1024;

void CheckPacket(const BYTE* packet, LONG size, bool audio) {
    Check(size >= ZKV_FRAME_HEADER_SIZE, "a packet shorter than its header");
    Check(zkv::LoadU32(packet) == ZKV_FRAME_MAGIC, "a packet without the sync word");
    Check(std::uint64_t{ZKV_FRAME_HEADER_SIZE} + zkv::LoadU32(packet + 40) ==
              static_cast<std::uint64_t>(size),
          "a packet whose length is not its header's");
    const std::uint32_t type = zkv::LoadU32(packet + 12);
    Check(audio ? type == ZKV_FRAME_TYPE_AUDIO : zkv::IsVideoFrameType(type),
          "a packet of the other feeder's kind");
}

class CheckingTarget : public reelkit::IStreamTarget {
  public:
    bool PushAudioFrame(BYTE* packet, LONG size) override {
        CheckPacket(packet, size, true);
        return true;
    }
    bool PushVideoFrame(BYTE* packet, LONG size) override {
        CheckPacket(packet, size, false);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zkv::fuzz::SizeWithin(size, 1)) return 0;
    zkv::fuzz::Input input(data, size);
    const std::uint8_t control = input.Byte();
    CheckingTarget target;
    reelkit::CStreamInput stream(0);
    if (!stream.Start(0, (control & 1) == 0, (control & 2) == 0, &target)) return 0;
    stream.SetMuted((control & 4) != 0);
    // Each chunk: a length byte, then up to that many bytes plus one, each on the heap at
    // exactly its size.
    zkv::fuzz::ForEachStep(input, 2, kMaxChunks, [&](zkv::fuzz::Input& in) {
        const zkv::fuzz::Bytes chunk = in.Take(in.Byte() + 1u);
        stream.Input(chunk.data(), chunk.size());
        if ((control & 8) && chunk.back() == 0xA5) stream.ResetBuffers();
    });
    stream.Remain();
    stream.Stop();
    return 0;
}
