// CPacketPool: recycles the memory blocks that packets live in. The packetizer takes blocks on
// the board's reader threads and the delivery thread gives them back, so a block usually goes
// back to the thread that asks next instead of through the heap. Requests are rounded up to
// size classes (four per doubling, 128 bytes to 1 MiB); larger ones come from the heap and go
// straight back to it. At most `retain_limit` bytes of free blocks are kept; what a release
// would add beyond that goes back to the heap, so memory drops back after a burst. Every method
// is safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace capture {

class CPacketPool {
  public:
    static constexpr std::size_t kMinBlock = 128;
    static constexpr std::size_t kMaxPooledBlock = std::size_t{1} << 20;
    static constexpr std::size_t kDefaultRetainLimit = std::size_t{32} << 20;
    // Blocks come from the default operator new, aligned at least this far.
    static constexpr std::size_t kAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

    explicit CPacketPool(std::size_t retain_limit = kDefaultRetainLimit);
    // Frees the free blocks; every block taken must have been given back.
    ~CPacketPool();
    CPacketPool(const CPacketPool&) = delete;
    CPacketPool& operator=(const CPacketPool&) = delete;

    // The size of the block that a request of `bytes` gets (0 when it cannot be met).
    static std::size_t BlockSize(std::size_t bytes);

    // A block of BlockSize(bytes) bytes, with `*granted` set to that size; null when memory
    // runs out. Its contents are left as they are.
    void* Allocate(std::size_t bytes, std::size_t* granted);
    // Gives back a block from Allocate with the size it was granted.
    void Release(void* block, std::size_t granted);

    // Free blocks kept and their bytes.
    std::size_t retained_blocks() const { return retained_blocks_.load(); }
    std::size_t retained_bytes() const { return retained_bytes_.load(); }
    std::size_t retain_limit() const { return retain_limit_; }

  private:
    static constexpr int kStepsPerDoubling = 4;
    // 128 bytes, then four classes per doubling from 2^7 to 2^20.
    static constexpr std::size_t kClassCount = 1 + kStepsPerDoubling * (20 - 7);

    struct FreeBlock {
        FreeBlock* next;
    };
    // Releases push onto `returned` without a lock; an allocation that finds `stash` empty
    // takes the whole `returned` list at once. Nothing is ever popped singly from `returned`,
    // so a block cannot be taken twice between a releaser's read and its exchange.
    struct alignas(64) SizeClass {  // a cache line each, so classes do not contend
        std::atomic<FreeBlock*> returned{nullptr};
        std::mutex stash_lock;       // taken by allocations only
        FreeBlock* stash = nullptr;  // guarded by stash_lock
    };

    // The class of a block size that BlockSize returned; -1 for unpooled sizes.
    static int ClassOf(std::size_t block_size);

    const std::size_t retain_limit_;
    std::array<SizeClass, kClassCount> classes_;
    std::atomic<std::size_t> retained_bytes_{0};
    std::atomic<std::size_t> retained_blocks_{0};
};

// The pool of the process, used for every packet the capture engine makes. It is never
// destroyed, so blocks freed during process exit still have somewhere to go.
CPacketPool& ProcessPacketPool();

}  // namespace capture
