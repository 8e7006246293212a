// The frame ring buffer over arbitrary chunks and reads on a small ring, checked byte for byte
// against a queue of the bytes it holds: whatever it steps over leaves the queue's front, and
// every packet it hands out is the queue's front.
// fuzz-libs: zkv::framering
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "framering/frame_ring_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    CFrameRingBuffer::Options options;
    options.capacity = 48 + data[0] * 4u;  // 48 to 1068 bytes
    options.start_mode = data[1] % 3;
    options.start_count = 1 + data[1] % 16;
    options.resync = (data[1] & 0x80) == 0;
    options.report_resync = false;
    CFrameRingBuffer ring(options);
    if (!ring.Resize(0)) return 0;
    std::deque<std::uint8_t> model;
    std::vector<std::uint8_t> out;
    for (std::size_t at = 2; at < size;) {
        const std::uint8_t op = data[at++];
        if (op & 1) {
            // Write the next op / 2 bytes of the input.
            const std::size_t n = std::min<std::size_t>(op >> 1, size - at);
            const int answer = ring.Write(data + at, n);
            const bool fits = model.size() + n <= ring.Capacity();
            if (fits != (answer == ZKV_RING_WRITE_OK || answer == ZKV_RING_WRITE_STARTED))
                __builtin_trap();
            if (fits) model.insert(model.end(), data + at, data + at + n);
            at += n;
        } else {
            std::uint32_t skipped = 0;
            const bool whole = ring.HasFrame(&skipped);
            if (skipped > model.size()) __builtin_trap();
            model.erase(model.begin(), model.begin() + skipped);
            std::uint32_t length = 0;
            if (ring.ReadFrame(nullptr, 0, &length)) {
                if (length > model.size() || length < 48) __builtin_trap();
                out.assign(length, 0);
                // A buffer that is too small is refused and nothing moves.
                if (length > 0 && ring.ReadFrame(out.data(), length - 1, &length)) __builtin_trap();
                if (!ring.ReadFrame(out.data(), length, &length)) __builtin_trap();
                for (std::uint32_t i = 0; i < length; ++i)
                    if (out[i] != model[i]) __builtin_trap();
                model.erase(model.begin(), model.begin() + length);
            } else if (whole) {
                __builtin_trap();
            }
        }
        if (ring.GetDataSize() != model.size()) __builtin_trap();
        if (ring.Buffered() != static_cast<std::int64_t>(model.size())) __builtin_trap();
    }
    return 0;
}
