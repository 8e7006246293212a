// The newest-picture hand-over between the picture's thread and the preview thread.
#include "preview_mailbox.h"

#include <cstring>
#include <new>
#include <utility>

#include "win32/kernel.h"

namespace boardkit {

PreviewMailbox::PreviewMailbox() : ready_event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

PreviewMailbox::~PreviewMailbox() {
    if (ready_event_) CloseHandle(ready_event_);
}

bool PreviewMailbox::Open(std::size_t bytes) {
    std::lock_guard lock(offer_lock_);
    open_ = false;
    capacity_ = 0;
    for (auto& buffer : buffers_) {
        buffer.reset(new (std::nothrow) BYTE[bytes > 0 ? bytes : 1]);
        if (!buffer) return false;
    }
    {
        std::lock_guard swap(swap_lock_);
        fresh_ = false;
    }
    capacity_ = bytes;
    open_ = ready_event_ != nullptr;
    return open_;
}

void PreviewMailbox::Close() {
    std::lock_guard lock(offer_lock_);
    open_ = false;
    capacity_ = 0;
    {
        std::lock_guard swap(swap_lock_);
        fresh_ = false;
    }
    for (auto& buffer : buffers_) buffer.reset();
}

bool PreviewMailbox::Offer(const BYTE* picture, std::size_t bytes, bool decoded) {
    if (!picture) return false;
    {
        std::lock_guard lock(offer_lock_);
        if (!open_ || bytes > capacity_) return false;
        std::memcpy(buffers_[writing_].get(), picture, bytes);
        std::lock_guard swap(swap_lock_);
        std::swap(writing_, middle_);
        if (fresh_) skipped_.fetch_add(1, std::memory_order_relaxed);
        fresh_ = true;
        middle_decoded_ = decoded;
    }
    offered_.fetch_add(1, std::memory_order_relaxed);
    SetEvent(ready_event_);
    return true;
}

PreviewMailbox::Picture PreviewMailbox::Take() {
    std::lock_guard swap(swap_lock_);
    if (!fresh_) return {};
    std::swap(drawing_, middle_);
    fresh_ = false;
    return {buffers_[drawing_].get(), middle_decoded_};
}

}  // namespace boardkit
