// Arbitrary bytes as the bytes one stream read returned: the walk must stay inside them and
// inside every record's own length, and the slots it names must lie inside the common buffer.
#include <cstddef>
#include <cstdint>

#include "fuzz_harness.h"
#include "read_block.h"
#include "zkv/driver_interface.h"

using zkv::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zkv::fuzz::SizeWithin(size, 0)) return 0;
    // An exact-size copy, so that a read behind the input is caught.
    const zkv::fuzz::Bytes bytes = zkv::fuzz::Input(data, size).Rest();
    const boardkit::ParsedReadBlock block =
        boardkit::ParseReadBlock(std::span<const BYTE>(bytes.data(), bytes.size()));
    for (std::size_t i = 0; i < block.record_count; ++i) {
        const boardkit::BlockRecord& r = block.records[i];
        Check(r.offset + r.size <= size && r.size >= ZKV_RECORD_FIXED_SIZE, "a record's extent");
    }
    for (const auto& offset : block.preview_offsets)
        Check(!offset || *offset + ZKV_COMMON_BUFFER_SLOT_SIZE <= ZKV_COMMON_BUFFER_SIZE,
              "a preview slot outside the common buffer");
    return 0;
}
