// The packet memory pool; see packet_pool.h.
#include "packet_pool.h"

#include <bit>
#include <new>

namespace capture {

namespace {

// Rounds `bytes` (> kMinBlock) up to a class size: 2^e times 5/4, 6/4, 7/4 or 8/4, where
// 2^e < bytes <= 2^(e+1). Returns the step count 5..8 and the exponent through the pointers.
std::size_t RoundToClass(std::size_t bytes, int* exponent, std::size_t* steps) {
    const int e = static_cast<int>(std::bit_width(bytes - 1)) - 1;
    const std::size_t step = std::size_t{1} << (e - 2);
    const std::size_t n = (bytes + step - 1) / step;  // 5..8
    *exponent = e;
    *steps = n;
    return n * step;
}

}  // namespace

CPacketPool::CPacketPool(std::size_t retain_limit) : retain_limit_(retain_limit) {}

CPacketPool::~CPacketPool() {
    for (SizeClass& c : classes_) {
        for (FreeBlock* list : {c.stash, c.returned.load()}) {
            while (FreeBlock* block = list) {
                list = block->next;
                ::operator delete(block);
            }
        }
    }
}

std::size_t CPacketPool::BlockSize(std::size_t bytes) {
    if (bytes <= kMinBlock) return kMinBlock;
    if (bytes > kMaxPooledBlock) {
        // Unpooled: the request rounded to the alignment, unless that overflows.
        const std::size_t rounded = (bytes + kAlignment - 1) & ~(kAlignment - 1);
        return rounded < bytes ? 0 : rounded;
    }
    int e = 0;
    std::size_t steps = 0;
    return RoundToClass(bytes, &e, &steps);
}

int CPacketPool::ClassOf(std::size_t block_size) {
    if (block_size <= kMinBlock) return 0;
    if (block_size > kMaxPooledBlock) return -1;
    int e = 0;
    std::size_t steps = 0;
    RoundToClass(block_size, &e, &steps);
    return 1 + (e - 7) * kStepsPerDoubling + static_cast<int>(steps - 5);
}

void* CPacketPool::Allocate(std::size_t bytes, std::size_t* granted) {
    const std::size_t size = BlockSize(bytes);
    if (size == 0) return nullptr;
    const int index = ClassOf(size);
    if (index >= 0) {
        SizeClass& c = classes_[static_cast<std::size_t>(index)];
        FreeBlock* block = nullptr;
        {
            std::lock_guard lock(c.stash_lock);
            if (c.stash == nullptr && c.returned.load(std::memory_order_relaxed) != nullptr)
                c.stash = c.returned.exchange(nullptr, std::memory_order_acquire);
            block = c.stash;
            if (block != nullptr) c.stash = block->next;
        }
        if (block != nullptr) {
            retained_blocks_.fetch_sub(1, std::memory_order_relaxed);
            retained_bytes_.fetch_sub(size, std::memory_order_relaxed);
            *granted = size;
            return block;
        }
    }
    void* fresh = ::operator new(size, std::nothrow);
    if (fresh != nullptr) *granted = size;
    return fresh;
}

void CPacketPool::Release(void* block, std::size_t granted) {
    if (block == nullptr) return;
    const int index = ClassOf(granted);
    if (index >= 0) {
        // Reserve room under the limit first; a release that would pass it goes to the heap.
        const std::size_t before = retained_bytes_.fetch_add(granted, std::memory_order_relaxed);
        if (before + granted <= retain_limit_) {
            SizeClass& c = classes_[static_cast<std::size_t>(index)];
            auto* free_block = static_cast<FreeBlock*>(block);
            // Counted before it can be taken, so the count never drops below zero.
            retained_blocks_.fetch_add(1, std::memory_order_relaxed);
            FreeBlock* head = c.returned.load(std::memory_order_relaxed);
            do {
                free_block->next = head;
            } while (!c.returned.compare_exchange_weak(head, free_block, std::memory_order_release,
                                                       std::memory_order_relaxed));
            return;
        }
        retained_bytes_.fetch_sub(granted, std::memory_order_relaxed);
    }
    ::operator delete(block);
}

CPacketPool& ProcessPacketPool() {
    static CPacketPool* const pool = new CPacketPool;
    return *pool;
}

}  // namespace capture
