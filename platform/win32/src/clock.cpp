// The process-wide clock: the real one by default, or a test's VirtualClock.
#include "win32/clock.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "kernel_internal.h"

namespace platform {

namespace {

// Steady clock milliseconds: it only counts forward, so tick counts and waits ignore changes to
// the wall clock.
std::uint64_t RealMonotonicMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class RealClock final : public Clock {
  public:
    std::uint64_t MonotonicMs() override { return RealMonotonicMs(); }
    // UTC plus the tm_gmtoff that localtime_r reports, so the fields derived from the result are
    // local; at UTC+2 it adds 7,200,000 ms.
    std::int64_t LocalEpochMs() override {
        using namespace std::chrono;
        const auto now = system_clock::now();
        const std::int64_t utc_ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
        std::time_t seconds = static_cast<std::time_t>(utc_ms / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        return utc_ms + static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
    }
};

std::mutex& ClockLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::shared_ptr<Clock>& RealClockInstance() {
    static auto* real = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
    return *real;
}

std::shared_ptr<Clock>& CurrentClockSlot() {
    // Starts as the same pointer as RealClockInstance, which the comparison in SetClock relies on.
    static auto* slot = new std::shared_ptr<Clock>(RealClockInstance());
    return *slot;
}

// Whether the slot holds the real clock. Every wait reads the time, so while no test clock is
// installed the time is read straight from the system, without the slot's lock and reference
// count; a thread that reads the flag just before a switch reads the time as just before it.
std::atomic<bool> g_real_clock{true};

// Days since 1970-01-01 for a civil date, and back (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count with the previous year so that the leap day comes last;
    // 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 −
    // 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Counts from 0000-03-01 so that each 146097-day era starts on a March 1; the negative branch
    // rounds eras down.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March, so 10 and 11 are January and February, which belong to the following
    // year.
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

}  // namespace

// Local time is kept as an offset from the monotonic time, so it advances with it.
VirtualClock::VirtualClock(Mode mode, std::uint64_t start_ms, std::int64_t local_epoch_ms)
    : mode_(mode),
      now_ms_(start_ms),
      local_offset_ms_(local_epoch_ms - static_cast<std::int64_t>(start_ms)) {}

std::uint64_t VirtualClock::MonotonicMs() {
    return now_ms_.load();
}

std::int64_t VirtualClock::LocalEpochMs() {
    return static_cast<std::int64_t>(now_ms_.load()) + local_offset_ms_.load();
}

// Done under the kernel lock, so every woken thread checks its deadline against the new time.
void VirtualClock::Advance(std::uint64_t ms) {
    std::lock_guard lock(detail::KernelLock());
    now_ms_.fetch_add(ms);
    detail::WakeAllBlockedLocked();
}

// Never moves back: the loop stops once the time is at or past ms, and retries if another thread
// changed it between the load and the exchange.
void VirtualClock::AdvanceTo(std::uint64_t ms) {
    std::lock_guard lock(detail::KernelLock());
    std::uint64_t now = now_ms_.load();
    while (now < ms && !now_ms_.compare_exchange_weak(now, ms)) {
    }
    detail::WakeAllBlockedLocked();
}

// Changes only the offset; the monotonic time and so every pending deadline stay as they are.
void VirtualClock::SetLocalTime(const SYSTEMTIME& local) {
    local_offset_ms_.store(EpochMsFromSystemTime(local) -
                           static_cast<std::int64_t>(now_ms_.load()));
}

// Friend access for the wait core: moves the time without taking the kernel lock again.
struct ClockAccess {
    // For BlockLocked, which already holds the kernel lock that AdvanceTo would take again.
    static void AdvanceToLocked(VirtualClock& clock, std::uint64_t ms) {
        std::uint64_t now = clock.now_ms_.load();
        while (now < ms && !clock.now_ms_.compare_exchange_weak(now, ms)) {
        }
        detail::WakeAllBlockedLocked();
    }
};

// A null clock reinstates the real one; blocked threads are then woken so their waits start over
// with the new clock, and the previous clock is answered so it can be put back.
std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock) {
    std::shared_ptr<Clock> previous;
    {
        std::lock_guard lock(ClockLock());
        previous = CurrentClockSlot();
        CurrentClockSlot() = clock ? std::move(clock) : RealClockInstance();
        g_real_clock.store(CurrentClockSlot() == RealClockInstance());
    }
    std::lock_guard kernel(detail::KernelLock());
    detail::WakeAllBlockedLocked();
    return previous;
}

std::shared_ptr<Clock> GetClock() {
    std::lock_guard lock(ClockLock());
    return CurrentClockSlot();
}

SYSTEMTIME SystemTimeFromEpochMs(std::int64_t epoch_ms) {
    // Floors negative times: −1 ms gives days −1 and rest 86399999, that is 1969-12-31
    // 23:59:59.999.
    std::int64_t days = epoch_ms / 86400000;
    std::int64_t rest = epoch_ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    std::int64_t year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    // Adding 11 (Thursday's 4 plus 7) keeps negative remainders positive; day −1 gives 3,
    // Wednesday.
    t.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    t.wHour = static_cast<WORD>(rest / 3600000);
    t.wMinute = static_cast<WORD>(rest / 60000 % 60);
    t.wSecond = static_cast<WORD>(rest / 1000 % 60);
    t.wMilliseconds = static_cast<WORD>(rest % 1000);
    return t;
}

std::int64_t EpochMsFromSystemTime(const SYSTEMTIME& t) {
    const std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
    return days * 86400000 + static_cast<std::int64_t>(t.wHour) * 3600000 +
           static_cast<std::int64_t>(t.wMinute) * 60000 +
           static_cast<std::int64_t>(t.wSecond) * 1000 + t.wMilliseconds;
}

}  // namespace platform

namespace platform::detail {

bool RealClockActive() {
    return g_real_clock.load();
}

// The scale of the deadlines BlockLocked takes: steady_clock milliseconds, or the test clock's
// virtual ones.
std::uint64_t NowMs() {
    return RealClockActive() ? RealMonotonicMs() : GetClock()->MonotonicMs();
}

// Called with the kernel lock held, which the wait releases. It returns on a notification, a
// spurious wakeup or the deadline without telling which; real deadlines are steady_clock time
// points.
void BlockLocked(std::unique_lock<std::mutex>& lock, ThreadState& self,
                 std::optional<std::uint64_t> deadline_ms) {
    using namespace std::chrono;
    // Keeps a test clock alive through the wait even if SetClock replaces it meanwhile.
    std::shared_ptr<Clock> clock = RealClockActive() ? nullptr : GetClock();
    self.blocked = true;
    if (!deadline_ms) {
        self.cv.wait(lock);
    } else if (auto* virtual_clock = dynamic_cast<VirtualClock*>(clock.get())) {
        const std::uint64_t now = virtual_clock->MonotonicMs();
        if (now < *deadline_ms) {
            // In manual mode only a notification, such as a test advancing the time, ends the
            // wait.
            if (virtual_clock->mode() == VirtualClock::Mode::kManual) {
                self.cv.wait(lock);
            } else if (self.cv.wait_for(lock, milliseconds(1)) == std::cv_status::timeout) {
                // Nothing happened within a real millisecond: jump to the deadline.
                ClockAccess::AdvanceToLocked(*virtual_clock, *deadline_ms);
            }
        }
    } else {
        const auto until = steady_clock::time_point(milliseconds(*deadline_ms));
        self.cv.wait_until(lock, until);
    }
    self.blocked = false;
}

}  // namespace platform::detail

// Truncated to 32 bits, it wraps to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() {
    return static_cast<DWORD>(platform::detail::NowMs());
}

ULONGLONG GetTickCount64() {
    return platform::detail::NowMs();
}

void GetLocalTime(LPSYSTEMTIME time) {
    if (time) *time = platform::SystemTimeFromEpochMs(platform::GetClock()->LocalEpochMs());
}

// FILETIME counts 100 ns ticks from 1601; a set top bit is refused. 116444736000000000 ticks are
// 11644473600000 ms, which the offset turns into 1970-01-01 00:00:00.000.
BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
    if (!file_time || !system_time) return FALSE;
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(file_time->dwHighDateTime) << 32 | file_time->dwLowDateTime;
    if (ticks >> 63) return FALSE;
    // Milliseconds from 1601-01-01 to 1970-01-01.
    constexpr std::int64_t kEpochOffsetMs = 11644473600000;
    const auto epoch_ms = static_cast<std::int64_t>(ticks / 10000) - kEpochOffsetMs;
    *system_time = platform::SystemTimeFromEpochMs(epoch_ms);
    return TRUE;
}
