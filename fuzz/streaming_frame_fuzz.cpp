// Arbitrary bytes as a packet the stream callback hands the streaming adapter: the first byte
// chooses the packet type and the second how much of the rest the length claims. The record may
// only be built from a packet that holds a whole header, and its payload must lie inside it.
#include <cstddef>
#include <cstdint>

#include "fuzz_harness.h"
#include "streaming_server_adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zkv::fuzz::SizeWithin(size, 2)) return 0;
    zkv::fuzz::Input input(data, size);
    static const int kTypes[] = {0, 1, 2, 4, 8, 16, 128, 3, -1};
    const int type = kTypes[input.Byte() % (sizeof kTypes / sizeof kTypes[0])];
    const int short_by = input.Byte() % 64;
    // An exact copy, so that reading one byte past the packet is caught.
    const zkv::fuzz::Bytes packet = input.Rest();
    const int length = static_cast<int>(packet.size()) - short_by;
    STREAMING_FRAME_INFO info{};
    if (!StreamingServerAdapter::BuildFrameInfo(packet.data(), length, type, 0, &info)) return 0;
    zkv::fuzz::Check(length >= 48 && info.payload == packet.data() + 48 &&
                         info.length == static_cast<std::uint32_t>(length - 48),
                     "a record built from a packet without a whole header, or past it");
    return 0;
}
