// The CPU time of the card's own threads. Each of the card's threads holds a CardThreadScope for
// its whole run: the scope registers the thread's CPU clock while it lives and, when it ends,
// adds what the thread used to the card's total of ended threads. CardCpuSeconds sums the ended
// threads and the clocks of the live ones. Safe from any thread.
#pragma once

namespace cardsim::detail {

class CardThreadScope {
  public:
    // Registers the calling thread.
    CardThreadScope();
    // Adds the calling thread's CPU time so far to the ended threads' total; call it on the same
    // thread (the scope lives on that thread's stack).
    ~CardThreadScope();
    CardThreadScope(const CardThreadScope&) = delete;
    CardThreadScope& operator=(const CardThreadScope&) = delete;
};

// Seconds of CPU that the card's threads, live and ended, have used since the process began.
double CardCpuSeconds();

}  // namespace cardsim::detail
