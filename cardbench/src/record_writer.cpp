// The record file's writer thread.
#include "record_writer.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "win32/crt.h"
#include "win32/file_sync.h"

namespace cardbench {

namespace {

// Milliseconds of the steady clock, which only moves forward, so the sync schedule's due times are
// unaffected by changes to the wall clock.
std::uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string Reason(const char* what, int error) {
    // An errno of zero means the write function returned less than one whole block without setting
    // errno, which is reported as a short write.
    return std::string(what) + " (" + (error ? std::strerror(error) : "short write") + ")";
}

}  // namespace

// One recording's state, shared by the dialog's thread, the delivery thread and that recording's
// writer thread, with every field guarded by mutex. Each recording gets its own Session, so a
// detached thread of an earlier recording touches only its own.
struct RecordWriter::Session {
    std::filesystem::path path;
    std::size_t max_queued = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;     // the thread: blocks, the end or the abandonment
    std::condition_variable changed;  // the waiters: blocks written, the end
    struct Block {
        std::vector<std::uint8_t> bytes;
        bool packet;  // a packet, not the stream header
    };
    std::deque<Block> queue;
    // Bytes of the blocks still in queue, not of those the thread has taken; Append checks it
    // against max_queued.
    std::size_t queued_bytes = 0;
    bool accepting = true;   // Append takes blocks
    bool ending = false;     // End asked for the rest, then the close
    bool abandoned = false;  // End gave up waiting: nothing more is written
    bool busy = false;       // the thread is writing blocks it took
    bool synced = true;
    bool done = false;  // the thread has closed the file and ends
    std::string stopped_early;
    int open_error = 0;  // why the record file could not be created, while it cannot
    std::uint64_t blocks = 0;
    std::uint64_t packets = 0;

    std::thread thread;  // End's and the destructor's only
};

RecordWriter::RecordWriter(WriteFn write, std::size_t max_queued)
    : write_(write), max_queued_(max_queued) {}

RecordWriter::~RecordWriter() {
    End();
}

bool RecordWriter::Begin(const std::filesystem::path& path) {
    End();  // a recording still on ends first
    auto session = std::make_shared<Session>();
    session->path = path;
    session->max_queued = max_queued_;
    std::shared_ptr<Session> last;
    {
        std::lock_guard lock(mutex_);
        last = session_;
    }
    // The last recording's counts are read under its own lock, since its writer may still be
    // updating them.
    std::uint64_t last_blocks = 0, last_packets = 0;
    if (last) {
        std::lock_guard lock(last->mutex);
        last_blocks = last->blocks;
        last_packets = last->packets;
        if (!last->done) {
            // Opening the file again would empty it under that write.
            session->accepting = false;
            session->done = true;
            session->stopped_early = "the last recording's write into " + path.string() +
                                     " has not returned (the disk is blocked); not recording";
        }
    }
    if (session->accepting) {
        try {
            // The thread holds its own reference to the session, so the session outlives this
            // writer if End leaves the thread detached.
            session->thread = std::thread(&RecordWriter::Run, session, write_);
        } catch (const std::system_error&) {
            session->accepting = false;
            session->done = true;
            session->stopped_early = "no thread could be started to write the record file";
        }
    }
    std::lock_guard lock(mutex_);
    // A write the last recording's thread still finishes is not counted.
    blocks_before_ += last_blocks;
    packets_before_ += last_packets;
    session_ = session;
    return session->accepting;
}

bool RecordWriter::Append(const std::uint8_t* data, std::size_t length, bool packet) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(mutex_);
        s = session_;
    }
    if (!s) return false;
    std::lock_guard lock(s->mutex);
    if (!s->accepting) return false;
    // The bound covers only blocks not yet taken by the thread. With the default 8 MiB (8 << 20),
    // max_queued >> 20 prints 8. Once a block is refused, accepting stays false for the rest of
    // the recording.
    if (s->queued_bytes + length > s->max_queued) {
        s->accepting = false;
        s->stopped_early = "the record file's writes fell more than " +
                           std::to_string(s->max_queued >> 20) +
                           " MiB behind (the disk blocks or is too slow); recording stopped";
        return false;
    }
    // The block is copied, so the caller may reuse its buffer once Append returns.
    s->queue.push_back(Session::Block{std::vector<std::uint8_t>(data, data + length), packet});
    s->queued_bytes += length;
    s->wake.notify_one();
    return true;
}

bool RecordWriter::End(std::chrono::milliseconds wait) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(mutex_);
        s = session_;
    }
    if (!s) return true;
    std::unique_lock lock(s->mutex);
    s->accepting = false;
    s->ending = true;
    s->wake.notify_one();
    // No thread to wait for: Begin never started one, or an earlier End already joined or detached
    // it; the result then only says whether the recording stopped early.
    if (!s->thread.joinable()) return s->stopped_early.empty();
    if (!s->changed.wait_for(lock, wait, [&] { return s->done; })) {
        // Set under the lock; a thread waiting at the top of its loop leaves at once instead of
        // taking more blocks, and closes the file on its way out.
        s->abandoned = true;
        if (s->stopped_early.empty())
            s->stopped_early = "the record file's writes did not return within " +
                               std::to_string(wait.count()) +
                               " ms (the disk is blocked); recording stopped";
        s->wake.notify_one();
        lock.unlock();
        s->thread.detach();  // it closes the file once its write returns
        return false;
    }
    const bool whole = s->stopped_early.empty();
    lock.unlock();
    s->thread.join();
    return whole;
}

bool RecordWriter::WaitIdle(std::chrono::milliseconds wait) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(mutex_);
        s = session_;
    }
    if (!s) return true;
    std::unique_lock lock(s->mutex);
    // Woken by the thread's changed notifications after each pass and at its end; busy covers
    // blocks already taken from the queue but still being written.
    return s->changed.wait_for(lock, wait,
                               [&] { return s->done || (s->queue.empty() && !s->busy); });
}

bool RecordWriter::Recording() const {
    std::lock_guard lock(mutex_);
    if (!session_) return false;
    std::lock_guard session_lock(session_->mutex);
    return session_->accepting;
}

std::string RecordWriter::StoppedEarly() const {
    std::lock_guard lock(mutex_);
    if (!session_) return {};
    std::lock_guard session_lock(session_->mutex);
    return session_->stopped_early;
}

bool RecordWriter::Synced() const {
    std::lock_guard lock(mutex_);
    if (!session_) return true;
    std::lock_guard session_lock(session_->mutex);
    return session_->queue.empty() && !session_->busy && session_->synced;
}

std::uint64_t RecordWriter::BlocksWritten() const {
    std::lock_guard lock(mutex_);
    if (!session_) return blocks_before_;
    std::lock_guard session_lock(session_->mutex);
    return blocks_before_ + session_->blocks;
}

std::uint64_t RecordWriter::PacketsWritten() const {
    std::lock_guard lock(mutex_);
    if (!session_) return packets_before_;
    std::lock_guard session_lock(session_->mutex);
    return packets_before_ + session_->packets;
}

std::string RecordWriter::OpenFailure() const {
    std::lock_guard lock(mutex_);
    if (!session_) return {};
    std::lock_guard session_lock(session_->mutex);
    return session_->open_error ? std::strerror(session_->open_error) : std::string();
}

void RecordWriter::Run(std::shared_ptr<Session> s, WriteFn write) {
    std::FILE* file = nullptr;
    // Reset at each open; after a failed write the file is cut back to this size, dropping the
    // partly written block. Example: blocks of 100 and 200 bytes written, the third fails halfway,
    // the file is cut to 300 bytes.
    std::uint64_t whole_bytes = 0;  // of whole blocks in the file
    platform::SyncSchedule schedule(platform::kSyncPeriodMs);
    std::unique_lock lock(s->mutex);
    for (;;) {
        // Sleeps until there is work, End or abandonment; while written data awaits its sync it
        // wakes no later than the due time. Example: due at 1500 ms, now 1200 ms, it waits at most
        // 300 ms.
        while (s->queue.empty() && !s->ending && !s->abandoned) {
            if (schedule.Dirty()) {
                const std::uint64_t now = NowMs();
                if (now >= schedule.Due()) break;  // a sync is due
                s->wake.wait_for(lock, std::chrono::milliseconds(schedule.Due() - now));
            } else {
                s->wake.wait(lock);
            }
        }
        if (s->abandoned) break;
        std::deque<Session::Block> blocks;
        // Taking the whole queue lets the writes run without the lock, so Append keeps queuing
        // meanwhile; zeroing queued_bytes frees Append's budget for new blocks.
        blocks.swap(s->queue);
        s->queued_bytes = 0;
        s->busy = true;
        // Read before unlocking: an End that arrives during these writes is seen on the next pass,
        // which takes an empty batch, syncs and leaves.
        const bool ending = s->ending;
        lock.unlock();

        std::string failure;
        std::uint64_t written = 0, packets = 0;
        int open_error = 0;
        for (const auto& block : blocks) {
            if (!file) {
                // w+b creates the file or empties an existing one; a failed open is retried at the
                // next block.
                file = std::fopen(s->path.c_str(), "w+b");
                if (!file) {
                    open_error = errno;
                    continue;  // this block is lost; the next one tries again
                }
                open_error = 0;
                // Unbuffered: a failed write shows at once, not at a later flush.
                std::setvbuf(file, nullptr, _IONBF, 0);
                whole_bytes = 0;
            }
            errno = 0;
            // A count of 1 comes back only when the whole block was written; errno was zeroed so a
            // short write without a system error is told apart.
            if (write(block.bytes.data(), block.bytes.size(), 1, file) != 1) {
                failure = Reason("writing the record file failed", errno);
                break;
            }
            whole_bytes += block.bytes.size();
            ++written;
            if (block.packet) ++packets;
        }
        const std::uint64_t now = NowMs();
        if (file && failure.empty()) {
            if (written) schedule.Written(now);
            // Syncs only when something is unsynced, and only when the recording ends or the
            // schedule's period has passed.
            if (schedule.Dirty() && (ending || schedule.IsDue(now))) {
                if (_commit(_fileno(file)) == 0)
                    schedule.SyncedAll();
                else
                    failure = Reason("syncing the record file failed", errno);
            }
        }
        if (!failure.empty() && file) {
            // The file keeps its whole blocks.
            std::fclose(file);
            file = nullptr;
            std::error_code ignored;
            std::filesystem::resize_file(s->path, whole_bytes, ignored);
        }

        lock.lock();
        s->blocks += written;
        s->packets += packets;
        // A pass with no blocks tried no open, so it keeps the last result rather than clearing
        // it.
        if (!blocks.empty()) s->open_error = open_error;
        s->busy = false;
        s->synced = !schedule.Dirty();
        if (!failure.empty()) {
            if (s->stopped_early.empty()) s->stopped_early = failure + "; recording stopped";
            s->accepting = false;
            // Blocks still queued are dropped: the recording has stopped and the loop ends just
            // below.
            s->queue.clear();
            s->queued_bytes = 0;
        }
        s->changed.notify_all();
        // After End, accepting is false and the queue cannot grow, so ending with an empty queue
        // marks the last pass; blocks queued after the swap but before End get one more pass.
        if (!failure.empty() || (s->ending && s->queue.empty())) break;
    }
    lock.unlock();
    if (file) std::fclose(file);  // synced above unless abandoned
    lock.lock();
    // Set only after the file is closed, so End's wait and Begin's check on the last session both
    // cover the close.
    s->done = true;
    s->changed.notify_all();
}

}  // namespace cardbench
