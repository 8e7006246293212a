// fuzz-libs: cardbench_adapter platform::win32 zkv::headers
// Arbitrary bytes as a packet the stream callback hands the streaming adapter: the first byte
// chooses the packet type and the second how much of the rest the length claims. The record may
// only be built from a packet that holds a whole header, and its payload must lie inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "streaming_server_adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const int kTypes[] = {0, 1, 2, 4, 8, 16, 128, 3, -1};
    const int type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    // An exact copy, so that reading one byte past the packet is caught.
    const std::vector<std::uint8_t> packet(data + 2, data + size);
    const int length = static_cast<int>(packet.size()) - data[1] % 64;
    STREAMING_FRAME_INFO info{};
    if (!StreamingServerAdapter::BuildFrameInfo(packet.data(), length, type, 0, &info)) return 0;
    if (length < 48 || info.payload != packet.data() + 48 ||
        info.length != static_cast<std::uint32_t>(length - 48))
        std::abort();
    return 0;
}
