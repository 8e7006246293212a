// The common packet-stream reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_harness.h"
#include "zkv/packet_reader.h"

// Walks arbitrary bytes as a packet stream, starting after a stream head if one is found. Bad
// magic moves the walk forward one byte; a packet adds its last payload byte to a sum; any other
// status ends the loop.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zkv::fuzz::SizeWithin(size, 0)) return 0;
    std::size_t start = 0;
    // Without a recognised head, the walk starts at offset 0.
    if (auto head = zkv::FindStreamHead(data, size)) start = head->size;
    zkv::FrameWalker walker(data, size, start);
    zkv::Packet packet;
    std::uint64_t sum = 0;
    for (;;) {
        const auto status = walker.Next(packet);
        if (status == zkv::FrameWalker::Status::kPacket) {
            // An empty payload is skipped, since length minus one would index before the payload.
            if (packet.header.payload_length)
                sum += packet.payload[packet.header.payload_length - 1];
            continue;
        }
        if (status == zkv::FrameWalker::Status::kBadMagic) {
            walker.Seek(walker.offset() + 1);  // resynchronise byte by byte
            continue;
        }
        // Any status other than a packet or bad magic stops the walk.
        break;
    }
    return sum == 0xFFFFFFFFFFFFull ? 1 : 0;
}
