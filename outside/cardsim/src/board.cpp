// One simulated board: the driver's control requests with their layouts checked (memory reads
// and writes, the common buffer's mapping, the control codes and DSP commands), the stream
// reads, the request log, injected faults and the test side. The boot protocol the memory
// requests drive is in board_boot.cpp. Every method takes the board's lock; stream reads are
// completed outside it. Called from the threads board.h names.
#include "board.h"
#include "firmware_check.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "win32/clock.h"
#include "win32/kernel.h"
#include "win32/mapped_memory.h"
#include "zkv/bytes.h"

namespace cardsim::detail {

namespace {

// The log keeps the newest requests; a boot alone sends some 16400.
constexpr std::size_t kLogLimit = 1 << 17;
// Written over a memory read's data when a wrong-status injected fault fires on it.
constexpr std::uint32_t kGarbageWord = 0xDEADBEEFu;

// Maps a control code to its request kind; any other code becomes kUnknown, which HandleLocked
// answers with ERROR_INVALID_FUNCTION.
RequestKind KindOf(DWORD code) {
    switch (code) {
        case IOCTL_ZKV_DSP_COMMAND:
            return RequestKind::kDspCommand;
        case IOCTL_ZKV_READ_DSP_MEM:
            return RequestKind::kReadMem;
        case IOCTL_ZKV_WRITE_DSP_MEM:
            return RequestKind::kWriteMem;
        case IOCTL_ZKV_MAP_COMMON_BUF:
            return RequestKind::kMapCommonBuffer;
        case IOCTL_ZKV_CONTROL_38:
            return RequestKind::kControl38;
        case IOCTL_ZKV_CONTROL_80:
            return RequestKind::kControl80;
        case IOCTL_ZKV_CONTROL_81:
            return RequestKind::kControl81;
        default:
            return RequestKind::kUnknown;
    }
}

// The fields a request does not use must be 0.
bool UnusedFieldsZero(const ZKV_DEVICE_REQUEST& r, bool address_used) {
    // A request that uses its address passes address_used, so that only value, mapped_address and
    // status must be zero.
    return r.value == 0 && r.mapped_address == 0 && r.status == 0 &&
           (address_used || r.address == 0);
}

}  // namespace

// The injected fault is matched before the sharing check. A refusing fault answers even while the
// board is open; a hold blocks here until released, and then the open goes on normally.
DWORD Board::Open() {
    std::unique_lock lock(lock_);
    LoggedRequest entry;
    entry.kind = RequestKind::kOpen;
    if (const Fault* fault = MatchFaultLocked(RequestKind::kOpen, 0, 0, 0)) {
        if (fault->action == FaultAction::kHold) {
            HoldLocked(lock);
        } else {
            Log(std::move(entry));
            return fault->error;
        }
    }
    // A second open is refused without a log entry.
    if (open_) return ERROR_SHARING_VIOLATION;
    open_ = true;
    // The clock base is taken at the first open after power-on and reused by later opens until
    // PowerOn clears clock_started_.
    if (!clock_started_) {
        clock_started_ = true;
        clock_base_ms_ = GetTickCount64();
    }
    // Zero lets the first read after opening wake the streamer.
    read_wake_after_ms_ = 0;
    // Each open gets its own streamer, which Close destroys.
    streamer_ = std::make_unique<BoardStreamer>(*this);
    entry.accepted = true;
    Log(std::move(entry));
    return ERROR_SUCCESS;
}

// The order matters: the streamer is detached under the lock but destroyed outside it, then the
// mapping and the queue are cleared under the lock and the reads are failed outside it.
void Board::Close() {
    std::unique_ptr<BoardStreamer> streamer;
    {
        std::lock_guard lock(lock_);
        open_ = false;
        streamer = std::move(streamer_);
    }
    streamer.reset();  // the board's thread has ended (it takes the lock, so not under it)
    std::deque<QueuedRead> reads;
    {
        std::lock_guard lock(lock_);
        if (mapped_address_) platform::UnmapFromProcess(mapped_address_);
        mapped_address_ = 0;
        reads.swap(reads_);
    }
    // The platform has ended them already; this only drops them.
    for (auto& queued : reads) queued.read->Fail(ERROR_OPERATION_ABORTED);
}

// The request is logged with its input bytes whatever the outcome; returned is zeroed first so a
// refused request reports no bytes.
DWORD Board::Control(DWORD code, BYTE* buffer, DWORD in_size, DWORD out_size, DWORD* returned) {
    std::unique_lock lock(lock_);
    *returned = 0;
    LoggedRequest entry;
    entry.kind = KindOf(code);
    entry.ioctl = code;
    entry.in_size = in_size;
    entry.out_size = out_size;
    entry.bytes.assign(buffer, buffer + in_size);

    std::uint32_t address = 0, command = 0, channel = 0;
    // Fault matching reads command and channel from a DSP command's header when the buffer is long
    // enough, otherwise the address from a device request record when the buffer holds one; fields
    // not read stay 0.
    if (entry.kind == RequestKind::kDspCommand && in_size >= ZKV_DSP_COMMAND_HEADER_SIZE) {
        const auto header = zkv::LoadRecord<ZKV_DSP_COMMAND_HEADER>(buffer);
        command = header.command;
        channel = header.channel;
    } else if (in_size >= ZKV_DEVICE_REQUEST_SIZE) {
        address = zkv::LoadRecord<ZKV_DEVICE_REQUEST>(buffer).address;
    }
    const Fault* fault = MatchFaultLocked(entry.kind, address, command, channel);
    // Once released, a held request is handled normally, and its fault is not applied again.
    if (fault && fault->action == FaultAction::kHold) {
        HoldLocked(lock);
        fault = nullptr;
    }
    if (fault && fault->action == FaultAction::kRefuse) {
        Log(std::move(entry));
        return fault->error;
    }
    const DWORD result = HandleLocked(entry.kind, code, buffer, in_size, out_size, returned);
    // Faults that alter the answer act only on requests that succeeded. Wrong status rewrites the
    // record's status, except for DSP commands or when fewer bytes than a record come back; short
    // read trims returned to one header or record.
    if (result == ERROR_SUCCESS && fault) {
        if (fault->action == FaultAction::kWrongStatus && *returned >= ZKV_DEVICE_REQUEST_SIZE &&
            entry.kind != RequestKind::kDspCommand) {
            ZKV_DEVICE_REQUEST r = zkv::LoadRecord<ZKV_DEVICE_REQUEST>(buffer);
            r.status = fault->status;
            zkv::StoreRecord(buffer, r);
            // What a failed read leaves in its data is not the word.
            if (entry.kind == RequestKind::kReadMem) {
                zkv::StoreU32(buffer + ZKV_DEVICE_REQUEST_SIZE, kGarbageWord);
            }
        }
        if (fault->action == FaultAction::kShortRead)
            *returned = std::min<DWORD>(*returned, entry.kind == RequestKind::kDspCommand
                                                       ? ZKV_DSP_COMMAND_HEADER_SIZE
                                                       : ZKV_DEVICE_REQUEST_SIZE);
    }
    entry.accepted = result == ERROR_SUCCESS;
    Log(std::move(entry));
    return result;
}

// Dispatches by kind to the handlers, each of which checks the layout before touching the board.
DWORD Board::HandleLocked(RequestKind kind, DWORD code, BYTE* buffer, DWORD in_size, DWORD out_size,
                          DWORD* returned) {
    switch (kind) {
        case RequestKind::kReadMem:
            return MemoryReadLocked(buffer, in_size, out_size, returned);
        case RequestKind::kWriteMem:
            return MemoryWriteLocked(buffer, in_size, out_size, returned);
        case RequestKind::kMapCommonBuffer:
            return MapLocked(buffer, in_size, out_size, returned);
        case RequestKind::kControl38:
            return ControlLocked(ZKV_REQUEST_CONTROL_38, buffer, in_size, out_size, returned);
        case RequestKind::kControl80:
            return ControlLocked(ZKV_REQUEST_CONTROL_80, buffer, in_size, out_size, returned);
        case RequestKind::kControl81:
            return ControlLocked(ZKV_REQUEST_CONTROL_81, buffer, in_size, out_size, returned);
        case RequestKind::kDspCommand:
            return CommandLocked(buffer, in_size, out_size, returned);
        default:
            (void)code;
            return ERROR_INVALID_FUNCTION;
    }
}

// A read is exactly one read-request record asking for one 4-byte word at a word-aligned address;
// the word comes back in place right after the record.
DWORD Board::MemoryReadLocked(BYTE* buffer, DWORD in_size, DWORD out_size, DWORD* returned) {
    if (in_size != ZKV_DSP_READ_REQUEST_SIZE || out_size != ZKV_DSP_READ_REQUEST_SIZE)
        return ERROR_INVALID_PARAMETER;
    ZKV_DEVICE_REQUEST r = zkv::LoadRecord<ZKV_DEVICE_REQUEST>(buffer);
    if (r.size != ZKV_DSP_READ_REQUEST_SIZE || r.code != ZKV_REQUEST_READ_DSP_MEM ||
        r.length != 4 || r.address % 4 != 0 || !UnusedFieldsZero(r, true))
        return ERROR_INVALID_PARAMETER;
    zkv::StoreU32(buffer + ZKV_DEVICE_REQUEST_SIZE, ReadWordLocked(r.address));
    *returned = ZKV_DSP_READ_REQUEST_SIZE;
    return ERROR_SUCCESS;
}

// The data follow the record, so length must equal in_size minus the record, be whole words, start
// aligned and end within the 32-bit space. Address 0xFFFFFFFC with length 4 ends at exactly 2^32
// and is accepted; with length 8 it is refused.
DWORD Board::MemoryWriteLocked(BYTE* buffer, DWORD in_size, DWORD out_size, DWORD* returned) {
    if (in_size < ZKV_DEVICE_REQUEST_SIZE || out_size != in_size) return ERROR_INVALID_PARAMETER;
    const ZKV_DEVICE_REQUEST r = zkv::LoadRecord<ZKV_DEVICE_REQUEST>(buffer);
    if (r.size != in_size || r.code != ZKV_REQUEST_WRITE_DSP_MEM ||
        r.length != in_size - ZKV_DEVICE_REQUEST_SIZE || r.length % 4 != 0 || r.address % 4 != 0 ||
        std::uint64_t{r.address} + r.length > 0x100000000ull || !UnusedFieldsZero(r, true))
        return ERROR_INVALID_PARAMETER;
    if (r.length > 0) {
        // Which image a load at a known address is depends on the boot step; only a whole
        // image that names this address counts (a later load replaces it).
        const BYTE* image = buffer + ZKV_DEVICE_REQUEST_SIZE;
        // AcceptsImage's result counts only at the four image addresses, and only in the boot
        // state that loads each of them; anywhere else the words are simply stored.
        const bool good = AcceptsImage(image, r.length, r.address);
        if (state_ == BoardState::kReset) {
            if (r.address == MOXQEL_EVB_DSP) ddr_data_ = good;
            if (r.address == MOXQEL_EVB_ESRAM) ddr_code_ = good;
        } else if (state_ == BoardState::kDdrReady) {
            if (r.address == ZKV_DSP_TABLE_IMAGE) table_ = good;
            if (r.address == ZKV_DSP_STUB_IMAGE) stub_ = good;
        }
    }
    // Words are stored after the flags are set; a zero-length write changes nothing.
    for (std::uint32_t i = 0; i < r.length; i += 4)
        WriteWordLocked(r.address + i, zkv::LoadU32(buffer + ZKV_DEVICE_REQUEST_SIZE + i));
    *returned = in_size;
    return ERROR_SUCCESS;
}

// The common buffer is allocated once and kept, and the process mapping is made once and reused,
// so repeated map requests return the same address.
DWORD Board::MapLocked(BYTE* buffer, DWORD in_size, DWORD out_size, DWORD* returned) {
    if (in_size != ZKV_DEVICE_REQUEST_SIZE || out_size != ZKV_DEVICE_REQUEST_SIZE)
        return ERROR_INVALID_PARAMETER;
    ZKV_DEVICE_REQUEST r = zkv::LoadRecord<ZKV_DEVICE_REQUEST>(buffer);
    if (r.size != ZKV_DEVICE_REQUEST_SIZE || r.code != ZKV_REQUEST_MAP_COMMON_BUF ||
        r.length != 0 || !UnusedFieldsZero(r, false))
        return ERROR_INVALID_PARAMETER;
    if (!common_buffer_) {
        // calloc leaves the pages untouched until the DSP writes a picture.
        BYTE* memory = static_cast<BYTE*>(std::calloc(1, ZKV_COMMON_BUFFER_SIZE));
        if (!memory) return ERROR_NOT_ENOUGH_MEMORY;
        // The shared_ptr frees with std::free, and any copy a snapshot handed out keeps the memory
        // alive after the board drops its own.
        common_buffer_ = std::shared_ptr<BYTE>(memory, std::free);
    }
    if (!mapped_address_)
        mapped_address_ = platform::MapIntoProcess(common_buffer_, ZKV_COMMON_BUFFER_SIZE);
    if (!mapped_address_) return ERROR_NOT_ENOUGH_MEMORY;
    r.mapped_address = mapped_address_;
    zkv::StoreRecord(buffer, r);
    // Wakes the streamer, because snapshots hand it the buffer only while it is mapped.
    WakeStreamerLocked();
    *returned = ZKV_DEVICE_REQUEST_SIZE;
    return ERROR_SUCCESS;
}

// The three control codes share one layout and each call is counted; only control 38 returns a
// value, the one last set by SetControl38Value.
DWORD Board::ControlLocked(std::uint32_t code, BYTE* buffer, DWORD in_size, DWORD out_size,
                           DWORD* returned) {
    if (in_size != ZKV_DEVICE_REQUEST_SIZE || out_size != ZKV_DEVICE_REQUEST_SIZE)
        return ERROR_INVALID_PARAMETER;
    ZKV_DEVICE_REQUEST r = zkv::LoadRecord<ZKV_DEVICE_REQUEST>(buffer);
    if (r.size != ZKV_DEVICE_REQUEST_SIZE || r.code != code || r.length != 0 ||
        !UnusedFieldsZero(r, false))
        return ERROR_INVALID_PARAMETER;
    if (code == ZKV_REQUEST_CONTROL_38) {
        control38_++;
        r.value = control38_value_;
    }
    if (code == ZKV_REQUEST_CONTROL_80) control80_++;
    if (code == ZKV_REQUEST_CONTROL_81) control81_++;
    // The status is cleared on every success.
    r.status = 0;
    zkv::StoreRecord(buffer, r);
    *returned = ZKV_DEVICE_REQUEST_SIZE;
    return ERROR_SUCCESS;
}

// Layout errors are checked before the state, so a malformed command gets ERROR_INVALID_PARAMETER
// even before the board runs; a well-formed one sent while not running gets ERROR_NOT_READY.
DWORD Board::CommandLocked(BYTE* buffer, DWORD in_size, DWORD out_size, DWORD* returned) {
    if (in_size < ZKV_DSP_COMMAND_HEADER_SIZE || out_size != in_size)
        return ERROR_INVALID_PARAMETER;
    const auto h = zkv::LoadRecord<ZKV_DSP_COMMAND_HEADER>(buffer);
    if (h.length != in_size - ZKV_DSP_COMMAND_HEADER_SIZE || h.reserved != 0)
        return ERROR_INVALID_PARAMETER;
    if (state_ != BoardState::kRunning) return ERROR_NOT_READY;
    if (!ApplyDspCommand(settings_, h.command, h.channel, buffer + ZKV_DSP_COMMAND_HEADER_SIZE,
                         h.length))
        return ERROR_INVALID_PARAMETER;
    // Bumping the version makes the streamer pick up the new settings at its next snapshot.
    SettingsChangedLocked();
    *returned = in_size;
    return ERROR_SUCCESS;
}

// Every read that is not refused is queued for the streamer to answer later, so the call returns
// ERROR_IO_PENDING; fail-pending and short-read faults ride on the queued read for the streamer to
// apply.
DWORD Board::Read(std::shared_ptr<platform::DeviceRead> read) {
    std::unique_lock lock(lock_);
    LoggedRequest entry;
    entry.kind = RequestKind::kStreamRead;
    entry.out_size = read->Length();
    QueuedRead queued;
    if (const Fault* fault = MatchFaultLocked(RequestKind::kStreamRead, 0, 0, 0)) {
        if (fault->action == FaultAction::kRefuse) {
            Log(std::move(entry));
            return fault->error;
        }
        if (fault->action == FaultAction::kFailPending ||
            fault->action == FaultAction::kShortRead) {
            queued.fault = fault->action;
            queued.error = fault->error;
        }
    }
    entry.accepted = true;
    Log(std::move(entry));
    queued.read = std::move(read);
    const std::uint64_t now = GetTickCount64();
    queued.since_ms = now;
    reads_.push_back(std::move(queued));
    // Woken after the unlock, so that the board's thread does not wake only to wait for the
    // lock, and only when the read changes what it waits for. The streamer outlives the call:
    // the board closes only once the handle that this read came through has gone.
    BoardStreamer* streamer = streamer_.get();
    // read_wake_after_ms_ marks until when a new read changes nothing for the streamer; 0, as
    // after Open or a snapshot, always wakes it.
    const bool wake = streamer != nullptr && now >= read_wake_after_ms_;
    if (wake) stats_.read_wakes++;
    lock.unlock();
    // Wakes WaitForPendingRead.
    read_arrived_.notify_all();
    if (wake) streamer->Wake();
    return ERROR_IO_PENDING;
}

// Returns the first injected fault, in injection order, whose kind and filters match and whose
// count fires; a fault that fails a filter is passed over before its count is consulted. kAny
// never covers an open, and command or channel filters match only DSP commands.
const Fault* Board::MatchFaultLocked(RequestKind kind, std::uint32_t address, std::uint32_t command,
                                     std::uint32_t channel) {
    for (Fault& f : faults_) {
        if (f.kind != RequestKind::kAny && f.kind != kind) continue;
        if (f.kind == RequestKind::kAny && kind == RequestKind::kOpen) continue;
        if (f.address && *f.address != address) continue;
        if (f.command && (kind != RequestKind::kDspCommand || *f.command != command)) continue;
        if (f.channel && (kind != RequestKind::kDspCommand || *f.channel != channel)) continue;
        if (!f.count.Fire()) continue;
        return &f;
    }
    return nullptr;
}

// Consecutive stream reads with the same size and outcome fold into one entry by raising its
// count; the log keeps at most kLogLimit entries and drops the oldest first.
void Board::Log(LoggedRequest entry) {
    if (entry.kind == RequestKind::kStreamRead && !log_.empty()) {
        LoggedRequest& last = log_.back();
        if (last.kind == RequestKind::kStreamRead && last.out_size == entry.out_size &&
            last.accepted == entry.accepted) {
            ++last.count;
            return;
        }
    }
    if (log_.size() >= kLogLimit) log_.pop_front();
    log_.push_back(std::move(entry));
}

// StreamSnapshot compares this version with the one the streamer already knows.
void Board::SettingsChangedLocked() {
    ++settings_version_;
    WakeStreamerLocked();
}

void Board::WakeStreamerLocked() {
    if (streamer_) streamer_->Wake();
}

// Returns the board to its power-on state without touching open_, the streamer or the queued
// reads; faults are cleared and held requests released.
void Board::PowerOn() {
    std::lock_guard lock(lock_);
    memory_.Clear();
    settings_ = BoardSettings{};
    behaviour_ = BootBehaviour{};
    stub_refusal_.reset();
    state_ = BoardState::kPoweredOn;
    polls_left_ = 0;
    sequence_step_ = 0;
    ddr_data_ = ddr_code_ = table_ = stub_ = false;
    gpio_inputs_ = 0;
    control38_value_ = 0;
    control38_ = control80_ = control81_ = 0;
    faults_.clear();
    // Releasing here lets any request held under a cleared fault go on.
    ++releases_;
    held_changed_.notify_all();
    log_.clear();
    // An unmapped buffer is let go (the next mapping starts from zeroed memory) rather than
    // cleared: clearing would touch every page of it.
    if (!mapped_address_)
        common_buffer_.reset();
    else if (common_buffer_)
        std::memset(common_buffer_.get(), 0, ZKV_COMMON_BUFFER_SIZE);
    auto_stream_ = true;
    // Each channel's signal word starts at 1.
    for (std::uint32_t& word : signals_) word = 1;
    // The next Open takes a new clock base.
    clock_started_ = false;
    stats_ = StreamStats{};
    SettingsChangedLocked();
}

bool Board::IsOpen() {
    std::lock_guard lock(lock_);
    return open_;
}
void Board::InjectFault(const Fault& fault) {
    std::lock_guard lock(lock_);
    faults_.push_back(fault);
}
void Board::ClearFaults() {
    std::lock_guard lock(lock_);
    faults_.clear();
    ++releases_;
    held_changed_.notify_all();
}
// Waits, with the lock released, until releases_ differs from its value on entry. Because it is a
// counter and not a flag, one release frees every request held at that moment, while later holds
// wait for the next release; held_ counts the waiting requests for WaitForHeld.
void Board::HoldLocked(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t seen = releases_;
    ++held_;
    held_changed_.notify_all();
    held_changed_.wait(lock, [&] { return releases_ != seen; });
    --held_;
}
// True as soon as at least one request is held, false if none is by the timeout.
bool Board::WaitForHeld(DWORD timeout_ms) {
    std::unique_lock lock(lock_);
    return held_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return held_ > 0; });
}
void Board::ReleaseHeld() {
    std::lock_guard lock(lock_);
    ++releases_;
    held_changed_.notify_all();
}
std::vector<LoggedRequest> Board::Requests() {
    std::lock_guard lock(lock_);
    return {log_.begin(), log_.end()};
}
void Board::ClearRequests() {
    std::lock_guard lock(lock_);
    log_.clear();
}
void Board::SetBootBehaviour(const BootBehaviour& behaviour) {
    std::lock_guard lock(lock_);
    behaviour_ = behaviour;
}
void Board::RefuseStub(std::uint32_t run_state) {
    std::lock_guard lock(lock_);
    stub_refusal_ = run_state;
}
BoardState Board::State() {
    std::lock_guard lock(lock_);
    return state_;
}
void Board::SetRunning() {
    std::lock_guard lock(lock_);
    state_ = BoardState::kRunning;
    sequence_step_ = 0;
    WakeStreamerLocked();
}
std::uint32_t Board::Peek(std::uint32_t address) {
    std::lock_guard lock(lock_);
    return memory_.Read(address);
}
void Board::Poke(std::uint32_t address, std::uint32_t value) {
    std::lock_guard lock(lock_);
    memory_.Write(address, value);
}
void Board::SetGpioInputs(std::uint32_t levels) {
    std::lock_guard lock(lock_);
    gpio_inputs_ = levels;
}
void Board::SetControl38Value(std::uint32_t value) {
    std::lock_guard lock(lock_);
    control38_value_ = value;
}
int Board::ControlCount(std::uint32_t code) {
    std::lock_guard lock(lock_);
    if (code == ZKV_REQUEST_CONTROL_38) return control38_;
    if (code == ZKV_REQUEST_CONTROL_80) return control80_;
    if (code == ZKV_REQUEST_CONTROL_81) return control81_;
    return 0;
}
BoardSettings Board::Settings() {
    std::lock_guard lock(lock_);
    return settings_;
}
BYTE* Board::CommonBuffer() {
    std::lock_guard lock(lock_);
    // Null while unmapped, even if the buffer still exists.
    return mapped_address_ ? common_buffer_.get() : nullptr;
}
int Board::PendingReads() {
    std::lock_guard lock(lock_);
    int count = 0;
    // Completed reads stay queued until TakeRead passes them, so only those still pending are
    // counted.
    for (auto& queued : reads_) count += queued.read->Pending() ? 1 : 0;
    return count;
}
bool Board::WaitForPendingRead(DWORD timeout_ms) {
    std::unique_lock lock(lock_);
    return read_arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        for (auto& queued : reads_)
            if (queued.read->Pending()) return true;
        return false;
    });
}
// Pops from the front and drops reads that are no longer pending; returns an empty QueuedRead when
// none remains.
Board::QueuedRead Board::TakeRead() {
    std::lock_guard lock(lock_);
    while (!reads_.empty()) {
        QueuedRead queued = std::move(reads_.front());
        reads_.pop_front();
        if (queued.read->Pending()) return queued;
    }
    return {};
}

void Board::SetAutoStream(bool on) {
    std::lock_guard lock(lock_);
    auto_stream_ = on;
    WakeStreamerLocked();
}
bool Board::AutoStream() {
    std::lock_guard lock(lock_);
    return auto_stream_;
}
void Board::SetSettings(const BoardSettings& settings) {
    std::lock_guard lock(lock_);
    settings_ = settings;
    SettingsChangedLocked();
}
void Board::SetVideoSignal(int channel, std::uint32_t word) {
    // Channels outside 0 to 3 are ignored.
    if (channel < 0 || channel > 3) return;
    std::lock_guard lock(lock_);
    signals_[channel] = word;
}
std::uint64_t Board::ReadWakeAfter() {
    std::lock_guard lock(lock_);
    return read_wake_after_ms_;
}
StreamStats Board::StreamStatistics() {
    std::lock_guard lock(lock_);
    return stats_;
}

// Gives the streamer, in one lock, all it needs for a pass: whether to stream, the oldest pending
// read's queue time, the settings only when their version moved, the signal words, the buffer only
// while mapped, and the clock base.
void Board::StreamSnapshot(std::uint64_t known_version, StreamView* view) {
    std::lock_guard lock(lock_);
    read_wake_after_ms_ = 0;  // a read from now on is not in this view
    view->streaming =
        open_ && auto_stream_ && state_ == BoardState::kRunning && settings_.configured;
    view->read_pending = false;
    for (auto& queued : reads_)
        if (queued.read->Pending() && !view->read_pending) {
            view->read_pending = true;
            view->read_since_ms = queued.since_ms;
        }
    view->settings_changed = known_version != settings_version_;
    view->settings_version = settings_version_;
    if (view->settings_changed) view->settings = settings_;
    std::copy(std::begin(signals_), std::end(signals_), view->signals);
    if (mapped_address_)
        view->common_buffer = common_buffer_;
    else
        view->common_buffer.reset();
    view->clock_base_ms = clock_base_ms_;
}

// Reads arriving before ms, by GetTickCount64, do not wake the streamer; a snapshot resets this to
// 0.
void Board::SetReadWakeAfter(std::uint64_t ms) {
    std::lock_guard lock(lock_);
    read_wake_after_ms_ = ms;
}

// Adds a streamer's counts to the totals; records, dropped and late are kept per channel, for four
// channels.
void Board::AddStreamStats(const StreamStats& delta) {
    std::lock_guard lock(lock_);
    stats_.blocks += delta.blocks;
    for (int k = 0; k < 4; ++k) {
        stats_.records[k] += delta.records[k];
        stats_.dropped[k] += delta.dropped[k];
        stats_.late[k] += delta.late[k];
    }
    stats_.failed_reads += delta.failed_reads;
    stats_.encoder_failures += delta.encoder_failures;
}

}  // namespace cardsim::detail
