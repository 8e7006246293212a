// Task memory over the C heap, with a process-wide failure limit for tests and a count of the
// blocks handed out.
#include "com/taskmem.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long> g_successes_left{-1};  // negative: no limit
std::atomic<long> g_outstanding{0};

bool AllocationAllowed() {
    long left = g_successes_left.load();
    while (left >= 0) {
        if (left == 0) return false;
        if (g_successes_left.compare_exchange_weak(left, left - 1)) return true;
    }
    return true;
}

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T size) {
    if (!AllocationAllowed()) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block) ++g_outstanding;
    return block;
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) {
    if (!block) return CoTaskMemAlloc(size);
    if (size == 0) {
        CoTaskMemFree(block);
        return nullptr;
    }
    if (!AllocationAllowed()) return nullptr;
    return std::realloc(block, size);
}

void CoTaskMemFree(LPVOID block) {
    if (!block) return;
    --g_outstanding;
    std::free(block);
}

namespace platform::com {

void SetTaskMemFailureAfter(long successes) {
    g_successes_left = successes < 0 ? -1 : successes;
}

long TaskMemOutstanding() {
    return g_outstanding.load();
}

}  // namespace platform::com
