// fuzz-libs: boardkit_core platform::win32 zkv::headers
// Arbitrary bytes as the bytes one stream read returned: the walk must stay inside them and
// inside every record's own length, and the slots it names must lie inside the common buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "read_block.h"
#include "zkv/driver_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read behind the input is caught.
    std::unique_ptr<BYTE[]> bytes(new BYTE[size]);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = data[i];
    const boardkit::ParsedReadBlock block =
        boardkit::ParseReadBlock(std::span<const BYTE>(bytes.get(), size));
    for (std::size_t i = 0; i < block.record_count; ++i) {
        const boardkit::BlockRecord& r = block.records[i];
        if (r.offset + r.size > size || r.size < ZKV_RECORD_FIXED_SIZE) std::abort();
    }
    for (const auto& offset : block.preview_offsets)
        if (offset && *offset + ZKV_COMMON_BUFFER_SLOT_SIZE > ZKV_COMMON_BUFFER_SIZE) std::abort();
    return 0;
}
