// Files kept on the disk within a bounded time, off the threads that write them.
//
// SyncSchedule is the rule: a file's data is due to be synced one period after the oldest write
// that no sync has covered yet, so nothing written stays off the disk much longer than a period.
// FileSyncer applies it on a thread of its own: it syncs (FlushFileBuffers) each file handed to
// it when the file is due, looks once a period whether the file still has a name on the disk,
// and syncs and closes the files handed back, so a writing thread never waits for the disk.
// Times are the platform clock's (GetTickCount64), so a VirtualClock drives it in tests.
//
// Threads: File::Written on the thread that writes the file; the rest from any thread. Reports
// run on the syncer's thread with its lock held (so never once Retire of their file returned):
// they must be short and must not call the syncer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "win32/types.h"

namespace platform {

inline constexpr DWORD kSyncPeriodMs = 1000;

class SyncSchedule {
  public:
    explicit SyncSchedule(std::uint64_t period_ms) : period_ms_(period_ms) {}

    // Data was written at `now_ms`.
    void Written(std::uint64_t now_ms);
    // A sync that began at `started_ms` has ended: what was written before it is on the disk;
    // a write at the same millisecond or later waits for the next sync.
    void Synced(std::uint64_t started_ms);
    // A sync that covered every write so far has ended (a writer that syncs on its own thread).
    void SyncedAll() { dirty_ = false; }
    bool Dirty() const { return dirty_; }
    // When the next sync is due; only meaningful while Dirty().
    std::uint64_t Due() const { return dirty_since_ms_ + period_ms_; }
    bool IsDue(std::uint64_t now_ms) const { return dirty_ && now_ms >= Due(); }

  private:
    std::uint64_t period_ms_;
    bool dirty_ = false;
    std::uint64_t dirty_since_ms_ = 0;  // the oldest write no sync has covered
    std::uint64_t last_write_ms_ = 0;
};

class FileSyncer {
  public:
    enum class Problem {
        kSyncFailed,  // FlushFileBuffers failed (the error given)
        kUnlinked,    // the file has no name left on the disk: its folder or it was removed
    };
    using Report = std::function<void(Problem problem, DWORD error)>;

    class File {
      public:
        HANDLE handle() const { return handle_; }
        // Data was just written to the file.
        void Written();

      private:
        friend class FileSyncer;
        File(FileSyncer& owner, HANDLE handle, Report report, DWORD period_ms)
            : owner_(owner), handle_(handle), report_(std::move(report)), schedule_(period_ms) {}
        FileSyncer& owner_;
        const HANDLE handle_;
        const Report report_;
        // Under the syncer's lock.
        SyncSchedule schedule_;
        bool retired_ = false;
        bool unlinked_reported_ = false;
    };

    explicit FileSyncer(DWORD period_ms = kSyncPeriodMs);
    // Syncs and closes every file still held, then ends the thread.
    ~FileSyncer();
    FileSyncer(const FileSyncer&) = delete;
    FileSyncer& operator=(const FileSyncer&) = delete;

    // Takes `handle` (an open file of CreateFile; closed by the syncer from now on) and keeps it
    // synced; `report` (may be empty) hears of its problems. NULL when the thread cannot start:
    // the handle is then still the caller's.
    std::shared_ptr<File> Add(HANDLE handle, Report report);
    // Hands the file back: it is synced and closed on the syncer's thread, and reported no more.
    void Retire(const std::shared_ptr<File>& file);
    // Waits until every file handed back is synced and closed.
    void Drain();
    // No file holds data that no sync has covered, and nothing handed back is still open.
    bool AllSynced();
    // Syncs that succeeded, since construction.
    std::uint64_t Syncs();

  private:
    void Run();
    void Wake();
    bool StartLocked();

    const DWORD period_ms_;
    std::mutex mutex_;
    std::condition_variable drained_;
    std::vector<std::shared_ptr<File>> files_;    // kept synced
    std::vector<std::shared_ptr<File>> retired_;  // to sync and close
    int closing_ = 0;                             // retired files taken by the thread
    std::uint64_t syncs_ = 0;
    std::uint64_t next_check_ms_ = 0;  // when every file is next looked at for its name
    bool stopping_ = false;
    HANDLE wake_ = nullptr;  // auto-reset: a file became dirty, was handed back, or the end
    std::thread thread_;
};

}  // namespace platform
