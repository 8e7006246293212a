// A frame decoder handle fed arbitrary bytes through the exports. The first byte chooses the
// form: the input as the creation block itself; or a valid stream head and the input pushed in
// chunks; or a valid stream head, a real key frame and packets whose H.264 payload is that key
// frame with the input laid over it. Frames are drained after every chunk, with audio decoded or
// not; every frame must stay within its buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_harness.h"
#include "testing/h264/h264_test_encoder.h"
#include "zkv/framegate.h"
#include "zkv/packet_reader.h"

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;

std::vector<std::uint8_t> Head() {
    ZKV_STREAM_INFO info{};
    info.width = kWidth;
    info.height = kHeight;
    info.samples_per_sec = 1500;
    info.channels = 1;
    info.bits_per_sample = 16;
    std::vector<std::uint8_t> head(ZKV_FILE_HEADER_SIZE);
    zkv::StoreRecord(head.data(), zkv::MakeFileHeader(true, true, info));
    return head;
}

void AppendPacket(std::vector<std::uint8_t>& to, std::uint32_t type,
                  const std::vector<std::uint8_t>& payload) {
    ZKV_FRAME_HEADER header{};
    header.magic = ZKV_FRAME_MAGIC;
    header.frame_type = type;
    header.payload_length = static_cast<std::uint32_t>(payload.size());
    std::uint8_t bytes[ZKV_FRAME_HEADER_SIZE];
    zkv::StoreRecord(bytes, header);
    to.insert(to.end(), bytes, bytes + sizeof bytes);
    to.insert(to.end(), payload.begin(), payload.end());
}

const std::vector<std::uint8_t>& KeyFrame() {
    static const std::vector<std::uint8_t> unit = [] {
        auto encoder = zkv::h264::testing::Encoder::Open(kWidth, kHeight);
        return encoder ? encoder->Encode(zkv::h264::testing::Pattern(kWidth, kHeight, 0))
                       : std::vector<std::uint8_t>{};
    }();
    return unit;
}

volatile std::uint8_t touched;

void Drain(ZKV_STD_HANDLE handle) {
    ZKV_STD_FRAME frame{};
    for (int i = 0; i < 64 && ZKV_STD_GetOneFrame(handle, &frame); ++i) {
        // Touch both ends of the frame's data: an overrun of its buffer would be caught here.
        if (frame.data_size > 0) touched = frame.data[0] ^ frame.data[frame.data_size - 1];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Caps on the input and on the number of chunks keep each run short.
    if (!zkv::fuzz::SizeWithin(size, 2, 16384)) return 0;
    zkv::fuzz::Input input(data, size);
    const std::uint8_t form = input.Byte();
    const int mode = form % 3;
    const bool audio = (form & 0x80) != 0;
    const std::size_t chunk = std::max<std::size_t>(1 + input.Byte() * 16u, size / 128);
    const std::span<const std::uint8_t> bytes = input.rest_view();

    std::vector<std::uint8_t> block, rest;
    if (mode == 0) {
        block.assign(bytes.begin(), bytes.end());
    } else if (mode == 1) {
        block = Head();
        rest.assign(bytes.begin(), bytes.end());
    } else {
        block = Head();
        AppendPacket(block, ZKV_FRAME_TYPE_I, KeyFrame());
        std::vector<std::uint8_t> damaged = KeyFrame();
        for (std::size_t i = 0; i < bytes.size() && !damaged.empty(); ++i)
            damaged[(i * 7) % damaged.size()] ^= bytes[i];
        AppendPacket(rest, ZKV_FRAME_TYPE_P, damaged);
        AppendPacket(rest, ZKV_FRAME_TYPE_AUDIO,
                     std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        AppendPacket(rest, ZKV_FRAME_TYPE_I, KeyFrame());
    }
    ZKV_STD_HANDLE handle = nullptr;
    ZKV_STD_CreateHandle(block.data(), static_cast<int>(block.size()), 65536, &handle);
    if (!handle) return 0;
    ZKV_STD_SetSkipAudio(handle, audio ? 0 : 1);
    Drain(handle);
    zkv::fuzz::ForEachChunk(rest, chunk, [&](const zkv::fuzz::Bytes& piece) {
        ZKV_STD_InputData(handle, piece.data(), static_cast<int>(piece.size()));
        Drain(handle);
    });
    ZKV_STD_DestroyHandle(handle);
    return 0;
}
