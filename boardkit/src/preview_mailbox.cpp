// The newest-picture hand-over between the picture's thread and the preview thread.
#include "preview_mailbox.h"

#include <cstring>
#include <new>
#include <utility>

#include "win32/kernel.h"

namespace boardkit {

PreviewMailbox::PreviewMailbox() = default;

PreviewMailbox::~PreviewMailbox() = default;

bool PreviewMailbox::Open(std::size_t bytes) {
    std::lock_guard lock(offer_lock_);
    open_ = false;
    capacity_ = 0;
    for (auto& buffer : buffers_) {
        buffer.reset(new (std::nothrow) BYTE[bytes > 0 ? bytes : 1]);
        if (!buffer) return false;
    }
    writing_ = 0;
    drawing_ = 2;
    middle_.store(1);
    capacity_ = bytes;
    open_ = static_cast<bool>(ready_event_);
    return open_;
}

void PreviewMailbox::Close() {
    std::lock_guard lock(offer_lock_);
    open_ = false;
    capacity_ = 0;
    middle_.store(middle_.load() & kIndexMask);
    for (auto& buffer : buffers_) buffer.reset();
}

bool PreviewMailbox::Offer(const BYTE* picture, std::size_t bytes, bool decoded) {
    if (!picture) return false;
    {
        std::lock_guard lock(offer_lock_);
        if (!open_ || bytes > capacity_) return false;
        std::memcpy(buffers_[writing_].get(), picture, bytes);
        // Acquire: the buffer this gives back is one the drawing side has let go of.
        const unsigned previous = middle_.exchange(writing_ | kFresh | (decoded ? kDecoded : 0u),
                                                   std::memory_order_acq_rel);
        writing_ = previous & kIndexMask;
        if (previous & kFresh) skipped_.fetch_add(1, std::memory_order_relaxed);
    }
    offered_.fetch_add(1, std::memory_order_relaxed);
    ready_event_.Set();
    return true;
}

PreviewMailbox::Picture PreviewMailbox::Take() {
    if (!(middle_.load(std::memory_order_relaxed) & kFresh)) return {};
    // Only this side clears the mark, so what comes back is still the newest picture (or a
    // newer one an offer put there since).
    const unsigned previous = middle_.exchange(drawing_, std::memory_order_acq_rel);
    drawing_ = previous & kIndexMask;
    return {buffers_[drawing_].get(), (previous & kDecoded) != 0};
}

}  // namespace boardkit
