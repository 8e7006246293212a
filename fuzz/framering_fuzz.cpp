// The frame ring buffer over arbitrary chunks and reads on a small ring, checked byte for byte
// against a queue of the bytes it holds: whatever it steps over leaves the queue's front, and
// every packet it hands out is the queue's front.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "framering/frame_ring_buffer.h"
#include "fuzz_harness.h"

using zkv::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zkv::fuzz::SizeWithin(size, 2)) return 0;
    zkv::fuzz::Input input(data, size);
    CFrameRingBuffer::Options options;
    options.capacity = 48 + input.Byte() * 4u;  // 48 to 1068 bytes
    const std::uint8_t mode = input.Byte();
    options.start_mode = mode % 3;
    options.start_count = 1 + mode % 16;
    options.resync = (mode & 0x80) == 0;
    options.report_resync = false;
    CFrameRingBuffer ring(options);
    if (!ring.Resize(0)) return 0;
    std::deque<std::uint8_t> model;
    std::vector<std::uint8_t> out;
    // Each step: an operation byte, odd to write the next op / 2 bytes, even to read.
    zkv::fuzz::ForEachStep(input, 1, SIZE_MAX, [&](zkv::fuzz::Input& in) {
        const std::uint8_t op = in.Byte();
        if (op & 1) {
            const zkv::fuzz::Bytes bytes = in.Take(op >> 1);
            const int answer = ring.Write(bytes.data(), bytes.size());
            const bool fits = model.size() + bytes.size() <= ring.Capacity();
            Check(fits == (answer == ZKV_RING_WRITE_OK || answer == ZKV_RING_WRITE_STARTED),
                  "a write taken or refused against the room left");
            if (fits) model.insert(model.end(), bytes.begin(), bytes.end());
        } else {
            std::uint32_t skipped = 0;
            const bool whole = ring.HasFrame(&skipped);
            Check(skipped <= model.size(), "stepped over more than it held");
            model.erase(model.begin(), model.begin() + skipped);
            std::uint32_t length = 0;
            if (ring.ReadFrame(nullptr, 0, &length)) {
                Check(length <= model.size() && length >= 48, "a packet's length");
                out.assign(length, 0);
                // A buffer that is too small is refused and nothing moves.
                Check(length == 0 || !ring.ReadFrame(out.data(), length - 1, &length),
                      "a packet read into too small a buffer");
                Check(ring.ReadFrame(out.data(), length, &length), "a packet not read");
                for (std::uint32_t i = 0; i < length; ++i)
                    Check(out[i] == model[i], "a packet's bytes");
                model.erase(model.begin(), model.begin() + length);
            } else {
                Check(!whole, "a whole packet that cannot be read");
            }
        }
        Check(ring.GetDataSize() == model.size(), "GetDataSize");
        Check(ring.Buffered() == static_cast<std::int64_t>(model.size()), "Buffered");
    });
    return 0;
}
