// One simulated board: the driver's control requests with their layouts checked, DSP memory and
// the boot as the board sees it, DSP commands kept as settings, GPIO registers, the common
// buffer, pending stream reads, the request log and injected faults. Every method locks the
// board; reads are completed outside the lock. Called from application threads (requests), the
// reader's thread (stream reads) and tests.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "board_settings.h"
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
    std::vector<LoggedRequest> Requests();
    void ClearRequests();
    void SetBootBehaviour(const BootBehaviour& behaviour);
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
    // Takes the oldest read that is still pending, or null.
    std::shared_ptr<platform::DeviceRead> TakeRead();

  private:
    struct ActiveFault {
        Fault fault;
        int seen = 0;
        int fired = 0;
    };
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
    void Log(LoggedRequest entry);

    const int index_;
    std::mutex lock_;
    std::condition_variable read_arrived_;
    bool open_ = false;
    DspMemory memory_;
    BoardSettings settings_;
    BootBehaviour behaviour_;
    BoardState state_ = BoardState::kPoweredOn;
    int polls_left_ = 0;
    int sequence_step_ = 0;
    std::uint32_t start_address_ = 0;
    bool ddr_data_ = false, ddr_code_ = false, table_ = false, stub_ = false;
    std::uint32_t gpio_inputs_ = 0;
    std::uint32_t control38_value_ = 0;
    int control80_ = 0, control81_ = 0, control38_ = 0;
    std::shared_ptr<BYTE> common_buffer_;
    DWORD mapped_address_ = 0;
    std::deque<std::shared_ptr<platform::DeviceRead>> reads_;
    std::vector<ActiveFault> faults_;
    std::deque<LoggedRequest> log_;
};

}  // namespace cardsim::detail
