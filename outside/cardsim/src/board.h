// One simulated board: the driver's control requests with their layouts checked, DSP memory and
// the boot as the board sees it, DSP commands kept as settings, GPIO registers, the common
// buffer, pending stream reads, the request log and injected faults; while open, its thread
// (BoardStreamer) streams. Every method locks the board; reads are completed outside the lock.
// Called from application threads (requests), the reader's thread (stream reads), the board's
// thread and tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "board_settings.h"
#include "board_streamer.h"
#include "cardsim/cardsim.h"
#include "dsp_memory.h"
#include "win32/driver.h"

namespace cardsim::detail {

class Board {
  public:
    explicit Board(int index) : index_(index) {}

    // Device side.
    DWORD Open();
    void Close();
    DWORD Control(DWORD code, BYTE* buffer, DWORD in_size, DWORD out_size, DWORD* returned);
    DWORD Read(std::shared_ptr<platform::DeviceRead> read);

    // Test side.
    void PowerOn();  // back to power-on; faults, log and behaviour cleared
    bool IsOpen();
    void InjectFault(const Fault& fault);
    void ClearFaults();
    bool WaitForHeld(DWORD timeout_ms);
    void ReleaseHeld();
    std::vector<LoggedRequest> Requests();
    void ClearRequests();
    void SetBootBehaviour(const BootBehaviour& behaviour);
    void RefuseStub(std::uint32_t run_state);
    BoardState State();
    void SetRunning();
    std::uint32_t Peek(std::uint32_t address);
    void Poke(std::uint32_t address, std::uint32_t value);
    void SetGpioInputs(std::uint32_t levels);
    void SetControl38Value(std::uint32_t value);
    int ControlCount(std::uint32_t code);
    BoardSettings Settings();
    BYTE* CommonBuffer();
    int PendingReads();
    bool WaitForPendingRead(DWORD timeout_ms);
    // A pending read and the fault that marked it when it started.
    struct QueuedRead {
        std::shared_ptr<platform::DeviceRead> read;
        std::optional<FaultAction> fault;
        DWORD error = 0;
        std::uint64_t since_ms = 0;  // when it arrived, on the platform clock
    };
    // Takes the oldest read that is still pending (read null when there is none).
    QueuedRead TakeRead();
    void SetAutoStream(bool on);
    bool AutoStream();
    void SetSettings(const BoardSettings& settings);
    void SetVideoSignal(int channel, std::uint32_t word);
    StreamStats StreamStatistics();
    std::uint64_t ReadWakeAfter();

    // The board's thread.
    struct StreamView {
        bool streaming = false;  // open, running, configured, automatic streaming on
        bool read_pending = false;
        std::uint64_t read_since_ms = 0;  // when the oldest pending read arrived
        bool settings_changed = false;    // `settings` holds the settings of `settings_version`
        std::uint64_t settings_version = 0;
        BoardSettings settings;
        std::uint32_t signals[4] = {1, 1, 1, 1};
        std::shared_ptr<BYTE> common_buffer;  // set while mapped
        std::uint64_t clock_base_ms = 0;      // device clock start on the platform clock
    };
    // Also makes every read from then on wake the thread, until SetReadWakeAfter says otherwise.
    void StreamSnapshot(std::uint64_t known_version, StreamView* view);
    // A read that arrives before `ms` (platform clock) leaves the thread asleep: it waits for a
    // frame slot that the read could not be served before, or (UINT64_MAX) takes a new snapshot
    // before it waits. 0: every read wakes it.
    void SetReadWakeAfter(std::uint64_t ms);
    void AddStreamStats(const StreamStats& delta);

  private:
    // Waits, the lock released, until the held requests are let go.
    void HoldLocked(std::unique_lock<std::mutex>& lock);
    const Fault* MatchFaultLocked(RequestKind kind, std::uint32_t address, std::uint32_t command,
                                  std::uint32_t channel);
    DWORD HandleLocked(RequestKind kind, DWORD code, BYTE* buffer, DWORD in_size, DWORD out_size,
                       DWORD* returned);
    DWORD MemoryReadLocked(BYTE* buffer, DWORD in_size, DWORD out_size, DWORD* returned);
    DWORD MemoryWriteLocked(BYTE* buffer, DWORD in_size, DWORD out_size, DWORD* returned);
    DWORD MapLocked(BYTE* buffer, DWORD in_size, DWORD out_size, DWORD* returned);
    DWORD ControlLocked(std::uint32_t code, BYTE* buffer, DWORD in_size, DWORD out_size,
                        DWORD* returned);
    DWORD CommandLocked(BYTE* buffer, DWORD in_size, DWORD out_size, DWORD* returned);
    std::uint32_t ReadWordLocked(std::uint32_t address);
    void WriteWordLocked(std::uint32_t address, std::uint32_t value);
    void RunSequenceLocked(std::uint32_t address, std::uint32_t value);
    void StartProgramLocked(std::uint32_t address);
    void ResetDspLocked();
    // A wrong boot: only a reset helps. The run state then reads `run_state`.
    void RefuseLocked(std::uint32_t run_state = VEXA_DSP_EXCEPTION);
    void Log(LoggedRequest entry);
    void SettingsChangedLocked();
    void WakeStreamerLocked();

    const int index_;
    std::mutex lock_;
    std::condition_variable read_arrived_;
    bool open_ = false;
    DspMemory memory_;
    BoardSettings settings_;
    BootBehaviour behaviour_;
    BoardState state_ = BoardState::kPoweredOn;
    std::uint32_t refused_run_state_ = VEXA_DSP_EXCEPTION;
    std::optional<std::uint32_t> stub_refusal_;  // RefuseStub: kept until power-on
    int polls_left_ = 0;
    int sequence_step_ = 0;
    std::uint32_t start_address_ = 0;
    bool ddr_data_ = false, ddr_code_ = false, table_ = false, stub_ = false;
    std::uint32_t gpio_inputs_ = 0;
    std::uint32_t control38_value_ = 0;
    int control80_ = 0, control81_ = 0, control38_ = 0;
    std::shared_ptr<BYTE> common_buffer_;
    DWORD mapped_address_ = 0;
    std::deque<QueuedRead> reads_;
    std::uint64_t read_wake_after_ms_ = 0;  // see SetReadWakeAfter
    std::unique_ptr<BoardStreamer> streamer_;
    std::uint64_t settings_version_ = 1;
    bool auto_stream_ = true;
    std::uint32_t signals_[4] = {1, 1, 1, 1};
    bool clock_started_ = false;
    std::uint64_t clock_base_ms_ = 0;
    StreamStats stats_;
    std::vector<Fault> faults_;  // their counts go down with the requests they match
    // Requests held by a kHold fault: how many wait, and the releases so far (a held request
    // goes on once the count moves past the one it saw).
    int held_ = 0;
    std::uint64_t releases_ = 0;
    std::condition_variable held_changed_;
    std::deque<LoggedRequest> log_;
};

}  // namespace cardsim::detail
