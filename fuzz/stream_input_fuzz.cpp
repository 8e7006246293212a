// The playback port's live-stream input over arbitrary pushed bytes in fuzzed chunks, with its
// three threads running: every packet a feeder hands on is whole (sync word, its header's length
// exactly) and of its feeder's kind, whatever was pushed, muted, or reset in between.
// fuzz-libs: reelkit_core
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream_input.h"
#include "zkv/packet_reader.h"
#include "zkv/packet_stream.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

void CheckPacket(const BYTE* packet, LONG size, bool audio) {
    Check(size >= ZKV_FRAME_HEADER_SIZE);
    Check(zkv::LoadU32(packet) == ZKV_FRAME_MAGIC);
    Check(std::uint64_t{ZKV_FRAME_HEADER_SIZE} + zkv::LoadU32(packet + 40) ==
          static_cast<std::uint64_t>(size));
    const std::uint32_t type = zkv::LoadU32(packet + 12);
    Check(audio ? type == ZKV_FRAME_TYPE_AUDIO : zkv::IsVideoFrameType(type));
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
    if (size < 1) return 0;
    const std::uint8_t control = data[0];
    CheckingTarget target;
    reelkit::CStreamInput input(0);
    if (!input.Start(0, (control & 1) == 0, (control & 2) == 0, &target)) return 0;
    input.SetMuted((control & 4) != 0);
    std::size_t at = 1;
    while (at < size) {
        // Each chunk: a length byte, then up to that many bytes plus one, each on the heap at
        // exactly its size.
        const std::size_t length = std::min<std::size_t>(data[at] + 1u, size - at - 1);
        ++at;
        if (length == 0) break;
        const std::vector<BYTE> chunk(data + at, data + at + length);
        input.Input(chunk.data(), chunk.size());
        at += length;
        if ((control & 8) && data[at - 1] == 0xA5) input.ResetBuffers();
    }
    input.Remain();
    input.Stop();
    return 0;
}
