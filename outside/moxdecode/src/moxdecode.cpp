// The decoder instances of the library: a table of instances by integer id (never reused), each
// with its own lock, over the shared libavcodec adapter. Parameter sets handed in are kept and
// go to the decoder in front of the next access unit; the adapter keeps them from then on.
#include "moxdecode/moxdecode.h"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "h264codec/h264_decoder.h"

namespace {

constexpr int kNalSei = 6;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalDelimiter = 9;
constexpr int kNalFiller = 12;

struct Instance {
    std::mutex mutex;
    std::unique_ptr<zkv::h264::Decoder> decoder;
    std::vector<std::uint8_t> parameter_sets;  // last ones handed in
    bool parameter_sets_pending = false;       // not yet given to the decoder
    bool buffers = false;
    bool picture = false;  // a picture has been decoded
    int profile = 0;
    int level = 0;
};

struct Table {
    std::mutex mutex;
    std::map<int, std::shared_ptr<Instance>> instances;
    int next = 1;
};

Table& InstanceTable() {
    static auto* table = new Table;  // never destroyed: callers may release late in the exit
    return *table;
}

std::shared_ptr<Instance> Find(int handle) {
    std::lock_guard lock(InstanceTable().mutex);
    auto it = InstanceTable().instances.find(handle);
    return it == InstanceTable().instances.end() ? nullptr : it->second;
}

// Length of the Annex-B start code at `at` (3 or 4), or 0.
std::size_t StartCodeAt(const std::uint8_t* data, std::size_t size, std::size_t at) {
    if (at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) return 3;
    if (at + 4 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 0 &&
        data[at + 3] == 1)
        return 4;
    return 0;
}

// Offset of the next start code at or after `from`, or `size`.
std::size_t NextStartCode(const std::uint8_t* data, std::size_t size, std::size_t from) {
    for (std::size_t i = from; i + 3 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] == 1 || data[i + 2] == 0))
            if (StartCodeAt(data, size, i)) return i;
    return size;
}

}  // namespace

int moxCreate(int* handle) {
    if (!handle) return 0;
    *handle = 0;
    auto instance = std::make_shared<Instance>();
    instance->decoder = zkv::h264::Decoder::Open();
    if (!instance->decoder) return 0;
    std::lock_guard lock(InstanceTable().mutex);
    if (InstanceTable().next == INT_MAX) return 0;  // ids are never reused
    const int id = InstanceTable().next++;
    InstanceTable().instances.emplace(id, std::move(instance));
    *handle = id;
    return 1;
}

int moxDestroy(int handle) {
    std::shared_ptr<Instance> instance;
    {
        std::lock_guard lock(InstanceTable().mutex);
        auto it = InstanceTable().instances.find(handle);
        if (it == InstanceTable().instances.end()) return 0;
        instance = std::move(it->second);
        InstanceTable().instances.erase(it);
    }
    std::lock_guard lock(instance->mutex);  // a call in progress finishes first
    instance->decoder.reset();
    return 1;
}

int moxDecodeSPSDirectX(int handle, const uint8_t* data, int length, int* profile, int* level) {
    if (!data || length <= 0) return -1;
    auto instance = Find(handle);
    if (!instance) return -1;
    const auto size = static_cast<std::size_t>(length);
    // Walk the NAL units at the start while they are parameter sets, or units that may stand in
    // front of them (access unit delimiters, SEI, filler), which are passed over.
    std::vector<std::uint8_t> sets;
    std::size_t end = 0;
    int found_profile = -1, found_level = -1;
    for (std::size_t at = 0; at < size;) {
        const std::size_t code = StartCodeAt(data, size, at);
        if (code == 0 || at + code >= size) break;
        const std::uint8_t header = data[at + code];
        const int type = header & 0x1F;
        const bool parameter_set = type == kNalSps || type == kNalPps;
        if (!parameter_set && type != kNalDelimiter && type != kNalSei && type != kNalFiller) break;
        const std::size_t next = NextStartCode(data, size, at + code + 1);
        if (parameter_set) {
            const std::size_t body = next - (at + code + 1);  // bytes behind the NAL header
            // The forbidden bit, and room for profile, constraints, level and an id (SPS) or
            // for the two ids (PPS).
            if ((header & 0x80) != 0 || body < (type == kNalSps ? 4u : 1u)) return -1;
            if (type == kNalSps) {
                found_profile = data[at + code + 1];
                found_level = data[at + code + 3];
            }
            sets.insert(sets.end(), data + at, data + next);
            end = next;
        }
        at = next;
    }
    if (sets.empty()) return 0;
    std::lock_guard lock(instance->mutex);
    if (!instance->decoder) return -1;
    if (instance->parameter_sets != sets) {
        instance->parameter_sets = std::move(sets);
        instance->parameter_sets_pending = true;
    }
    if (found_profile >= 0) {
        instance->profile = found_profile;
        instance->level = found_level;
    }
    if (profile) *profile = instance->profile;
    if (level) *level = instance->level;
    return end > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(end);
}

int moxAllocBufDirectX(int handle) {
    auto instance = Find(handle);
    if (!instance) return 0;
    std::lock_guard lock(instance->mutex);
    if (!instance->decoder) return 0;
    instance->buffers = true;
    return 1;
}

int moxDecodeOneFrameDirectX(int handle, const uint8_t* data, int length, int, int, int) {
    if (length < 0 || (length > 0 && !data)) return -1;
    auto instance = Find(handle);
    if (!instance) return -1;
    std::lock_guard lock(instance->mutex);
    if (!instance->decoder || !instance->buffers) return -1;
    // Parameter sets alone make no picture: they wait for the access unit they belong to.
    if (length == 0) return 0;
    using Result = zkv::h264::Decoder::Result;
    Result result;
    if (instance->parameter_sets_pending) {
        std::vector<std::uint8_t> unit(instance->parameter_sets);
        unit.insert(unit.end(), data, data + length);
        result = instance->decoder->Decode(unit.data(), unit.size());
        if (result != Result::kError) instance->parameter_sets_pending = false;
    } else {
        result = instance->decoder->Decode(data, static_cast<std::size_t>(length));
    }
    if (result == Result::kError) return -1;
    if (result == Result::kPicture) instance->picture = true;
    return result == Result::kPicture ? 1 : 0;
}

int moxGetVideoDirectX(int handle, uint8_t* picture, int format, int capacity) {
    if (!picture || capacity <= 0 || format != MOX_FORMAT_I420) return 0;
    auto instance = Find(handle);
    if (!instance) return 0;
    std::lock_guard lock(instance->mutex);
    if (!instance->decoder || !instance->picture) return 0;
    const std::size_t size = instance->decoder->I420Size();
    if (size != static_cast<std::size_t>(capacity)) return 0;
    return instance->decoder->CopyI420(picture, size) ? capacity : 0;
}

int moxInstanceCount(void) {
    std::lock_guard lock(InstanceTable().mutex);
    return static_cast<int>(InstanceTable().instances.size());
}
