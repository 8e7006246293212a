// The handle list.
#include "handle_list.h"

#include <algorithm>

namespace framegate {

HandleList::~HandleList() {
    std::vector<std::unique_ptr<CZKVDecoder>> decoders;
    {
        std::lock_guard lock(lock_);
        decoders.swap(decoders_);
    }
    // Deleted in creation order, each releasing its decoder instance and buffers.
    for (auto& decoder : decoders) decoder.reset();
}

ZKV_STD_HANDLE HandleList::Add(std::unique_ptr<CZKVDecoder> decoder) {
    ZKV_STD_HANDLE handle = decoder.get();
    std::lock_guard lock(lock_);
    decoders_.push_back(std::move(decoder));
    return handle;
}

CZKVDecoder* HandleList::Find(ZKV_STD_HANDLE handle) const {
    if (!handle) return nullptr;
    std::lock_guard lock(lock_);
    for (const auto& decoder : decoders_)
        if (decoder.get() == handle) return decoder.get();
    return nullptr;
}

bool HandleList::Destroy(ZKV_STD_HANDLE handle) {
    std::unique_ptr<CZKVDecoder> doomed;
    {
        std::lock_guard lock(lock_);
        auto it = std::find_if(decoders_.begin(), decoders_.end(),
                               [&](const auto& decoder) { return decoder.get() == handle; });
        if (it == decoders_.end()) return false;
        doomed = std::move(*it);
        decoders_.erase(it);
    }
    return true;  // deleted here, outside the lock
}

std::size_t HandleList::size() const {
    std::lock_guard lock(lock_);
    return decoders_.size();
}

HandleList& Handles() {
    static HandleList list;  // destroyed at unload, with every decoder still in it
    return list;
}

}  // namespace framegate
