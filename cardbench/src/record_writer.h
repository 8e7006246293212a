// RecordWriter: the demo's record file, written on a thread of its own, so the capture engine's
// delivery thread never waits for the disk. The stream callback hands it whole blocks (Append
// copies them into a bounded queue and never blocks); the thread writes them in order into the
// record file, created anew (emptied) at the first block of each recording, and syncs what it
// wrote at least once a second and when the recording ends. A write that fails (a full disk)
// cuts the file back to its whole blocks and ends the recording; so does a queue that fills (a
// disk that blocks or does not keep up). End waits a bounded time for the rest to be written and
// synced: a write that does not return is left to its thread, which closes the file once it
// does. A recording that ended before End says why (StoppedEarly).
//
// Threads: Begin, End and the readers on the dialog's thread, Append on the delivery thread, the
// writes on the writer's own thread (one per recording).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace cardbench {

class RecordWriter {
  public:
    // std::fwrite, or a test's stand-in.
    using WriteFn = std::size_t (*)(const void* data, std::size_t size, std::size_t count,
                                    std::FILE* file);
    static constexpr std::size_t kMaxQueuedBytes = std::size_t{8} << 20;
    static constexpr std::chrono::milliseconds kEndWait{5000};

    explicit RecordWriter(WriteFn write, std::size_t max_queued = kMaxQueuedBytes);
    // Ends a recording that is still on (bounded, as End).
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Starts a recording into `path` (created at its first block). False, the recording stopped
    // early at once, when the last recording's write still holds the file, or no thread starts.
    bool Begin(const std::filesystem::path& path);
    // Queues a copy of a block (`packet`: a packet, counted by PacketsWritten; else the stream
    // header); false once the recording is not on (never begun, ended, or stopped early).
    bool Append(const std::uint8_t* data, std::size_t length, bool packet = true);
    // Ends the recording: waits up to `wait` until every block queued is written and the file
    // synced and closed. False when that did not happen: the recording stopped early (why: see
    // StoppedEarly), also when it had before.
    bool End(std::chrono::milliseconds wait = kEndWait);
    // Blocks still queued are written and the writes' results known (bounded by `wait`); false
    // when the thread did not get there in time.
    bool WaitIdle(std::chrono::milliseconds wait);

    bool Recording() const;
    // Why the current or last recording stopped before End; empty when it did not.
    std::string StoppedEarly() const;
    // Everything written so far is synced to the disk.
    bool Synced() const;
    // Blocks written into record files since construction, and the packets among them.
    std::uint64_t BlocksWritten() const;
    std::uint64_t PacketsWritten() const;
    // The system's reason the current recording's file cannot be created, while it cannot;
    // empty once it could be.
    std::string OpenFailure() const;

  private:
    struct Session;
    static void Run(std::shared_ptr<Session> session, WriteFn write);

    const WriteFn write_;
    const std::size_t max_queued_;
    mutable std::mutex mutex_;          // guards session_ (Append reads it on another thread)
    std::shared_ptr<Session> session_;  // the current or last recording
    std::uint64_t blocks_before_ = 0;   // of the recordings before it; the dialog's thread
    std::uint64_t packets_before_ = 0;
};

}  // namespace cardbench
