// The card's thread ledger: the CPU clocks of the live threads and the seconds of the ended ones,
// under one lock. A thread leaves the ledger before it ends, under the lock, so a clock read
// under the lock always belongs to a live thread.
#include "thread_cpu.h"

#include <pthread.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

namespace cardsim::detail {

namespace {

struct LiveThread {
    pthread_t thread;
    clockid_t clock;
};

struct Ledger {
    std::mutex lock;
    std::vector<LiveThread> live;  // guarded by lock
    double ended_seconds = 0;      // guarded by lock
};

// Never destroyed: a card thread may end while the process exits.
Ledger& TheLedger() {
    static auto* ledger = new Ledger;
    return *ledger;
}

double Seconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

CardThreadScope::CardThreadScope() {
    clockid_t clock{};
    // Without a clock of its own the thread is counted when it ends.
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return;
    Ledger& ledger = TheLedger();
    std::lock_guard lock(ledger.lock);
    ledger.live.push_back(LiveThread{pthread_self(), clock});
}

CardThreadScope::~CardThreadScope() {
    Ledger& ledger = TheLedger();
    std::lock_guard lock(ledger.lock);
    const pthread_t self = pthread_self();
    ledger.live.erase(
        std::remove_if(ledger.live.begin(), ledger.live.end(),
                       [&](const LiveThread& t) { return pthread_equal(t.thread, self) != 0; }),
        ledger.live.end());
    ledger.ended_seconds += Seconds(CLOCK_THREAD_CPUTIME_ID);
}

double CardCpuSeconds() {
    Ledger& ledger = TheLedger();
    std::lock_guard lock(ledger.lock);
    double total = ledger.ended_seconds;
    for (const LiveThread& t : ledger.live) total += Seconds(t.clock);
    return total;
}

}  // namespace cardsim::detail
