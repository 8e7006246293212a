// The sync schedule and the syncer's thread.
#include "win32/file_sync.h"

#include <algorithm>
#include <system_error>

#include "win32/clock.h"
#include "win32/fileapi.h"
#include "win32/kernel.h"

namespace platform {

void SyncSchedule::Written(std::uint64_t now_ms) {
    if (!dirty_) {
        dirty_ = true;
        dirty_since_ms_ = now_ms;
    }
    last_write_ms_ = std::max(last_write_ms_, now_ms);
}

void SyncSchedule::Synced(std::uint64_t started_ms) {
    if (!dirty_) return;
    if (last_write_ms_ < started_ms) {
        dirty_ = false;
        return;
    }
    // Written while the sync ran (or in its first millisecond): the oldest of those cannot be
    // older than the sync's start.
    dirty_since_ms_ = std::max(dirty_since_ms_, started_ms);
}

void FileSyncer::File::Written() {
    bool became_dirty = false;
    {
        std::lock_guard lock(owner_.mutex_);
        became_dirty = !schedule_.Dirty();
        schedule_.Written(GetTickCount64());
    }
    // Only the first write after a sync wakes the thread: it learns the new due time.
    if (became_dirty) owner_.Wake();
}

FileSyncer::FileSyncer(DWORD period_ms) : period_ms_(period_ms) {}

FileSyncer::~FileSyncer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& file : files_) {
            file->retired_ = true;
            retired_.push_back(std::move(file));
        }
        files_.clear();
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    // Files handed back before the thread could start (it never did): closed here.
    for (const auto& file : retired_) {
        FlushFileBuffers(file->handle_);
        CloseHandle(file->handle_);
    }
    if (wake_) CloseHandle(wake_);
}

bool FileSyncer::StartLocked() {
    if (thread_.joinable()) return true;
    if (!wake_) wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake_) return false;
    // From the caller's clock reading: the thread may start late.
    next_check_ms_ = GetTickCount64() + period_ms_;
    try {
        thread_ = std::thread(&FileSyncer::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void FileSyncer::Wake() {
    if (wake_) SetEvent(wake_);
}

std::shared_ptr<FileSyncer::File> FileSyncer::Add(HANDLE handle, Report report) {
    std::lock_guard lock(mutex_);
    if (stopping_ || !StartLocked()) return nullptr;
    std::shared_ptr<File> file(new File(*this, handle, std::move(report), period_ms_));
    files_.push_back(file);
    return file;
}

void FileSyncer::Retire(const std::shared_ptr<File>& file) {
    if (!file) return;
    {
        std::lock_guard lock(mutex_);
        if (file->retired_) return;
        file->retired_ = true;
        files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
        retired_.push_back(file);
    }
    Wake();
}

void FileSyncer::Drain() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return (retired_.empty() && closing_ == 0) || !thread_.joinable(); });
}

bool FileSyncer::AllSynced() {
    std::lock_guard lock(mutex_);
    if (!retired_.empty() || closing_ != 0) return false;
    return std::none_of(files_.begin(), files_.end(),
                        [](const auto& file) { return file->schedule_.Dirty(); });
}

std::uint64_t FileSyncer::Syncs() {
    std::lock_guard lock(mutex_);
    return syncs_;
}

void FileSyncer::Run() {
    std::unique_lock lock(mutex_);
    std::uint64_t& next_check = next_check_ms_;
    for (;;) {
        // Files handed back: synced and closed, the oldest first.
        while (!retired_.empty()) {
            const std::shared_ptr<File> file = retired_.front();
            retired_.erase(retired_.begin());
            ++closing_;
            lock.unlock();
            const bool synced = FlushFileBuffers(file->handle_) != FALSE;
            CloseHandle(file->handle_);
            lock.lock();
            --closing_;
            if (synced) ++syncs_;
        }
        drained_.notify_all();
        if (stopping_) return;

        // Due files are synced; once a period every file is looked at for its name.
        const std::uint64_t now = GetTickCount64();
        const bool check = now >= next_check;
        if (check) next_check = now + period_ms_;
        std::vector<std::shared_ptr<File>> due;
        for (const auto& file : files_)
            if (check || file->schedule_.IsDue(now)) due.push_back(file);
        for (const auto& file : due) {
            const bool sync = file->schedule_.IsDue(now);
            lock.unlock();
            const std::uint64_t started = GetTickCount64();
            DWORD sync_error = ERROR_SUCCESS;
            if (sync && !FlushFileBuffers(file->handle_)) sync_error = GetLastError();
            BY_HANDLE_FILE_INFORMATION information{};
            const bool unlinked = check &&
                                  GetFileInformationByHandle(file->handle_, &information) &&
                                  information.nNumberOfLinks == 0;
            lock.lock();
            if (file->retired_) continue;  // its owner has moved on
            if (sync) {
                if (sync_error == ERROR_SUCCESS) {
                    file->schedule_.Synced(started);
                    ++syncs_;
                } else {
                    // Tried again a period later, as if just written.
                    file->schedule_.Synced(started);
                    file->schedule_.Written(GetTickCount64());
                }
            }
            const bool report_unlinked = unlinked && !file->unlinked_reported_;
            if (report_unlinked) file->unlinked_reported_ = true;
            // Under the lock: a Retire that returned has seen its file's last report.
            if (file->report_ && sync_error != ERROR_SUCCESS)
                file->report_(Problem::kSyncFailed, sync_error);
            if (file->report_ && report_unlinked) file->report_(Problem::kUnlinked, ERROR_SUCCESS);
        }
        if (!retired_.empty() || stopping_) continue;

        std::uint64_t wake_at = files_.empty() ? UINT64_MAX : next_check;
        for (const auto& file : files_)
            if (file->schedule_.Dirty()) wake_at = std::min(wake_at, file->schedule_.Due());
        lock.unlock();
        if (wake_at == UINT64_MAX)
            WaitForSingleObject(wake_, INFINITE);
        else
            WaitForSingleObjectUntil(wake_, wake_at);
        lock.lock();
    }
}

}  // namespace platform
