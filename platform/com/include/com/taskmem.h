// Task memory: the allocator COM callers and callees share for memory that changes hands
// (strings, media types, arrays handed out by interface methods). Safe from any thread.
#pragma once

#include "win32/types.h"

// NULL when the memory cannot be had (also for a failure injected by a test).
LPVOID CoTaskMemAlloc(SIZE_T size);
// Resizes a block (NULL allocates, size 0 frees and answers NULL).
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
// NULL is allowed and does nothing.
void CoTaskMemFree(LPVOID block);

namespace platform::com {

// Test support: the next `successes` allocations succeed and every one after them fails, until
// the limit is lifted with a negative value. Process-wide.
void SetTaskMemFailureAfter(long successes);
// Blocks currently allocated and not yet freed, for leak checks in tests.
long TaskMemOutstanding();

// Lifts an injected failure limit when it goes out of scope.
class ScopedTaskMemFailure {
  public:
    explicit ScopedTaskMemFailure(long successes) { SetTaskMemFailureAfter(successes); }
    ~ScopedTaskMemFailure() { SetTaskMemFailureAfter(-1); }
    ScopedTaskMemFailure(const ScopedTaskMemFailure&) = delete;
    ScopedTaskMemFailure& operator=(const ScopedTaskMemFailure&) = delete;
};

}  // namespace platform::com
