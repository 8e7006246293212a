// Time: GetTickCount, GetLocalTime and every sleep and timed wait of the platform read one
// process-wide clock. The real clock is used unless a test installs a VirtualClock, which makes
// long sleeps and tick wrap-arounds run instantly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "win32/types.h"

DWORD GetTickCount();  // milliseconds of the clock, 32-bit, wrapping
ULONGLONG GetTickCount64();
void GetLocalTime(LPSYSTEMTIME time);
// The calendar time of a FILETIME, in UTC. FALSE (the output untouched) for a NULL pointer or a
// value of 2^63 or more, as on the platform.
BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);

namespace platform {

// The clock's two readings. Monotonic milliseconds drive ticks, sleeps and timers; local
// milliseconds since 1970-01-01 00:00 (local time) drive GetLocalTime.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::uint64_t MonotonicMs() = 0;
    virtual std::int64_t LocalEpochMs() = 0;
};

// A clock that moves only when told to.
// Manual mode: time moves by Advance/Set only; a sleep or timed wait blocks until the time
// reaches its deadline (or its object is signalled).
// Auto mode: a sleep moves the time to its deadline at once; a timed wait that is not satisfied
// within a few real milliseconds moves the time to its deadline and times out.
class VirtualClock : public Clock {
  public:
    enum class Mode { kManual, kAuto };
    explicit VirtualClock(Mode mode = Mode::kAuto, std::uint64_t start_ms = 0,
                          std::int64_t local_epoch_ms = 1700000000000);
    std::uint64_t MonotonicMs() override;
    std::int64_t LocalEpochMs() override;
    Mode mode() const { return mode_; }
    // Moves the time forward by `ms` and wakes every thread whose deadline has come.
    void Advance(std::uint64_t ms);
    // Moves the time forward to `ms` if it is later than now.
    void AdvanceTo(std::uint64_t ms);
    // Sets the local wall time that corresponds to the current monotonic time.
    void SetLocalTime(const SYSTEMTIME& local);

  private:
    friend struct ClockAccess;
    const Mode mode_;
    std::atomic<std::uint64_t> now_ms_;
    std::atomic<std::int64_t> local_offset_ms_;  // local epoch ms = now + offset
};

// Waits as WaitForSingleObject does, until the clock reads `deadline_ms` (a GetTickCount64
// reading). Unlike a relative timeout, a clock that moves while the caller gets ready to wait
// cannot push the wake-up back: a deadline already reached times out at once.
DWORD WaitForSingleObjectUntil(HANDLE handle, std::uint64_t deadline_ms);

// Installs a clock for the whole process; nullptr restores the real clock. Returns the previous
// one. Threads waiting at the moment of the switch are woken and re-check against the new clock.
std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock);
std::shared_ptr<Clock> GetClock();

// Calendar helpers shared by the clock users.
SYSTEMTIME SystemTimeFromEpochMs(std::int64_t epoch_ms);
std::int64_t EpochMsFromSystemTime(const SYSTEMTIME& time);

}  // namespace platform
