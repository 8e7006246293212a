// The simulated card as tests see it: how many boards it has, what each board was asked, the
// settings it keeps, its boot behaviour, its GPIO inputs, its pending stream reads and the faults
// it is told to produce. The card is the default device driver: the platform loads its library
// on the first enumeration and every board is a device interface of GUID_ZKV_DEVICE_INTERFACE.
// The number of boards comes from ZKV_CARDSIM_BOARDS (1 to 16; 1 when unset; a value outside
// is said so on standard error and clamped, one that is no number gives 1) unless SetBoardCount
// chooses it. Every call is safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/fault_count.h"
#include "win32/types.h"
#include "zkv/driver_interface.h"

namespace cardsim {

constexpr int kMaxBoards = 16;

// Registers the card's interfaces if that has not happened yet (the platform does it too).
void Start();
// Chooses the number of boards (1 to 16) and registers exactly their interfaces; open boards
// stay open. False for a count outside 1 to 16.
bool SetBoardCount(int count);
int BoardCount();
// Every board back to power-on (memory, settings, log, faults, boot behaviour), the count as the
// environment gives it, the encoder released and its threads ended. Boards should be closed
// first.
void ResetAll();
std::u16string DevicePath(int board);
bool IsOpen(int board);

// What a request is, for the log and for fault selection.
enum class RequestKind {
    kAny,
    kOpen,
    kDspCommand,
    kReadMem,
    kWriteMem,
    kMapCommonBuffer,
    kControl38,
    kControl80,
    kControl81,
    kStreamRead,
    kUnknown,  // a control code the driver does not know
};

enum class FaultAction {
    kRefuse,       // the request fails with `error`
    kWrongStatus,  // the request succeeds but its status field is `status`
    kShortRead,    // the request succeeds but hands back only the 28-byte header; a stream read
                   // completes with only the block's first 168 bytes
    kFailPending,  // stream reads: the read starts, then ends with `error` instead of its block
    kHold,         // the open or control request waits until ReleaseHeld (or ClearFaults), then
                   // is handled as usual: a test looks at the application while it waits
};

// A fault on one board: of the requests it matches, `count` says which get `action` (by default
// the next one, once). The filters narrow the match: `address` for memory requests, `command`
// and `channel` for DSP commands. A stream read that is refused fails to start.
struct Fault {
    RequestKind kind = RequestKind::kAny;
    FaultAction action = FaultAction::kRefuse;
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> command;
    std::optional<std::uint32_t> channel;
    platform::FaultCount count;
    DWORD error = 31;  // ERROR_GEN_FAILURE
    std::uint32_t status = 0xC0000001u;
};
void InjectFault(int board, const Fault& fault);
void ClearFaults(int board);
// Waits (real time) until a request of the board is held by a kHold fault; false when
// `timeout_ms` passed first.
bool WaitForHeld(int board, DWORD timeout_ms);
// Lets the requests held now go on.
void ReleaseHeld(int board);

// One request as the board received it, in order. Stream reads come once per frame for as long
// as a board streams, so a run of them that the board took alike (same length, same answer) is
// one entry: the log grows with the requests an application makes, not with the stream.
struct LoggedRequest {
    RequestKind kind = RequestKind::kUnknown;
    DWORD ioctl = 0;
    DWORD in_size = 0;
    DWORD out_size = 0;
    std::vector<BYTE> bytes;  // the input buffer as sent
    bool accepted = false;    // the driver completed it with success
    std::uint64_t count = 1;  // stream reads: how many in a row this entry stands for

    ZKV_DEVICE_REQUEST request() const;      // the 28-byte header (zeros if shorter)
    ZKV_DSP_COMMAND_HEADER command() const;  // the 16-byte header (zeros if shorter)
    std::vector<BYTE> data() const;          // bytes behind the header of `kind`
};
std::vector<LoggedRequest> Requests(int board);
void ClearRequests(int board);

// How a board answers its boot. By default the DDR program traps after `polls_before_trap`
// run-state reads that answer 1 and the check word reads 1.
struct BootBehaviour {
    int polls_before_trap = 3;
    std::optional<std::uint32_t> ddr_run_state;  // answered for good instead of trapping
    std::optional<std::uint32_t> check_word;     // answered after the DDR program trapped
};
void SetBootBehaviour(int board, const BootBehaviour& behaviour);
// From now until power-on the board refuses to run its stub program, good images or not:
// starting it leaves the board refused (kRefused, DSP commands answer "not ready") with its run
// state reading `run_state` (VEXA_DSP_EXCEPTION, VEXA_DSP_DEBUGGING, VEXA_DSP_TRAPPED, ...).
void RefuseStub(int board, std::uint32_t run_state = VEXA_DSP_EXCEPTION);

enum class BoardState {
    kPoweredOn,   // never reset
    kReset,       // reset, waiting for the DDR program
    kDdrRunning,  // DDR program started, not trapped yet
    kDdrReady,    // DDR configured; waiting for the stub
    kRunning,     // the stub runs: DSP commands are accepted
    kRefused,     // it saw a wrong boot; only a reset helps
};
BoardState State(int board);
// Puts a board straight into kRunning, as after a good boot (for tests of later steps).
void SetRunning(int board);

std::uint32_t PeekWord(int board, std::uint32_t address);
void PokeWord(int board, std::uint32_t address, std::uint32_t value);
// Levels of the GPIO pins configured as inputs.
void SetGpioInputs(int board, std::uint32_t levels);
// The value control request 38 hands back.
void SetControl38Value(int board, std::uint32_t value);
// Counts of control requests 80 and 81 since the last reset.
int ControlCount(int board, std::uint32_t code);

// The board's settings as its DSP commands left them.
struct ChannelSettings {
    std::uint32_t standard = 0;                     // command 0
    std::uint32_t standard_words[2] = {0, 0};       // command 2
    std::uint32_t encode_resolution = 1;            // command 4 (DSP resolution code)
    std::uint16_t preview_words[4] = {0, 0, 0, 0};  // command 3: 0, preview format, 8, 1
    std::uint32_t preview_slot_offset = 0;          // command 3
    std::uint32_t preview_slot_size = 0;            // command 3
    bool raw_preview = false;                       // command 16
    bool video_on = false;                          // command 33
    bool audio_on = false;                          // command 49
    bool started = false;                           // command 48
    std::uint32_t frame_rate = 25;                  // command 34
    std::uint16_t anchor_count = 0;                 // command 36
    std::uint16_t b_frames = 0;                     // command 36
    bool key_frame_structure_set = false;           // command 36 received
    std::uint32_t bitrate_mode = 0;                 // command 37
    std::uint32_t quant[3] = {0, 0, 0};             // command 38
    std::uint32_t peak_rate = 0;                    // command 39
    std::uint32_t bit_rate = 0;                     // command 39
    int key_frame_requests = 0;                     // command 40
    std::uint16_t picture[4] = {0, 0, 0, 0};  // command 5: hue, contrast, saturation, brightness
    bool picture_set = false;                 // command 5 received
    std::vector<BYTE> osd_lines;              // command 64 payload
    bool osd_text_on = false;                 // command 65
    bool osd_clock_on = false;                // command 65
    std::vector<std::uint32_t> mask_rects;  // command 66: per mask (top<<16|left, bottom<<16|right)
    std::vector<std::uint32_t> mask_enables;  // command 67
    std::uint32_t motion_setup[2] = {0, 0};   // command 68
    bool motion_on = false;                   // command 69
};
struct BoardSettings {
    ChannelSettings channels[4];
    std::uint32_t config240[2] = {0, 0};
    std::uint32_t config32 = 0;
    std::uint16_t config32_words[2] = {0, 0};
    std::uint32_t config7 = 0;
    std::uint32_t config8 = 0;
    int config1_count = 0;
    bool configured = false;           // command 241
    std::uint32_t date_bcd = 0;        // command 244, channel 0
    std::uint32_t time_word = 0;       // command 244, channel 0
    std::uint32_t next_date_bcd = 0;   // command 244, channel 1
    std::uint32_t next_time_word = 0;  // command 244, channel 1
};
BoardSettings Settings(int board);
// Where the test pattern of board channel `channel` (0 to 3) puts its channel badge in the raw
// preview pictures that the board's settings now ask for: right and bottom exclusive, in the
// picture's pixels, whose size goes to `picture` when given. Empty for a channel outside 0 to 3.
RECT PreviewBadgeRect(int board, int channel, SIZE* picture = nullptr);

// The common buffer (ZKV_COMMON_BUFFER_SIZE bytes) once mapped, else null.
BYTE* CommonBuffer(int board);

// Pending stream reads. Complete hands the oldest one `bytes` (cut to its length; a read marked
// by a kFailPending or kShortRead fault fails or is cut as the fault says); Fail ends it with
// `error`. Both answer false when no read is pending.
int PendingReads(int board);
bool WaitForPendingRead(int board, DWORD timeout_ms);
bool CompleteRead(int board, const std::vector<BYTE>& bytes);
bool FailRead(int board, DWORD error);

// Automatic streaming. While a board is open its thread completes the pending stream read with
// a read block once the board runs (its stub started, or SetRunning), its configuration ended
// (command 241) and a channel has video or audio on: one block per frame slot of the channels'
// frame rates on the platform clock, each with a record per board channel (a channel with
// nothing due gets a 160-byte record whose board_channel is 0xFFFFFFFF). A frame that finds no
// read pending waits for one until the channel's next frame replaces it, and is then dropped;
// the records' frame numbers and ticks, counted on the clock since the board was first opened,
// show the gap. The switch is on at power-on; off, reads wait for CompleteRead and FailRead.
// The encoder makes the loops that the channels' settings need on threads of its own (encoding
// them, or reading them from the folder that ZKV_CARDSIM_CACHE names, where it also keeps them
// for later processes), never on the board's thread: a board starts its channels together once
// their first loops are made, and a running channel keeps its pictures until the loop of new
// settings is made, then takes it at a key frame.
void SetAutoStream(int board, bool on);
bool AutoStream(int board);
// Replaces the board's settings as if its DSP commands had left them (for tests that skip the
// commands); `configured` and each channel's video_on/audio_on decide whether it streams.
void SetSettings(int board, const BoardSettings& settings);
// The video signal word of a channel's records (1 at power-on: a signal is present).
void SetVideoSignal(int board, int channel, std::uint32_t word);

struct StreamStats {
    std::uint64_t blocks = 0;                 // read blocks delivered
    std::uint64_t records[4] = {0, 0, 0, 0};  // records delivered per board channel
    std::uint64_t dropped[4] = {0, 0, 0, 0};  // frames no read took, per board channel
    // Of those, the frames whose slot passed while a read was pending: the board's own thread
    // came too late to make them (a loaded machine), not the reader.
    std::uint64_t late[4] = {0, 0, 0, 0};
    std::uint64_t failed_reads = 0;      // reads ended by a kFailPending fault
    std::uint64_t encoder_failures = 0;  // settings the encoder could not take
    // Reads that woke the board's thread; a read that arrives while the thread waits for a
    // frame slot that the read could not be served before leaves it asleep.
    std::uint64_t read_wakes = 0;
};
// Counts since power-on.
StreamStats StreamStatistics(int board);
// A read that reaches the board before this time (platform clock, milliseconds) leaves its
// thread asleep: the thread waits for a frame slot that the read could not be served before
// (that slot's time), or will look at the reads before it waits again (UINT64_MAX). 0: a new
// read wakes the thread.
std::uint64_t ReadWakeAfter(int board);

// For tests: while the encoder is held, the loops asked for wait until AllowEncodes lets that
// many more be made; released, every loop is made as it comes. ResetAll releases it.
void HoldEncoder(bool held);
void AllowEncodes(int count);
// Loops the boards asked for that are not made yet.
int WaitingEncodes();
// Waits (real time) until the encoder has made every loop the boards asked for and woken the
// boards that waited for them; false when `timeout_ms` passed first.
bool WaitForEncoder(DWORD timeout_ms);
// Waits (real time) until the encoder's threads have ended, as they do once no loop is left to
// make (a loop asked for by a board that closed is cut short); false when `timeout_ms` passed
// first. The threads are the card's own, shared by every board of the process.
bool WaitForEncoderThreads(DWORD timeout_ms);
// Drops the loops the encoder has made in this process, so that the boards ask for them again
// (from the folder, where they stay).
void ForgetLoops();

// Seconds of CPU used so far by the card's own threads (each board's streaming thread and the
// encoder's threads), those that ended and those still running. Work the card does on
// its callers' threads (their requests and reads) is theirs; work the platform does on the
// card's threads (completing a read) is the card's.
double CpuSeconds();

}  // namespace cardsim

// The driver's entry point, called by the platform when it loads the library.
extern "C" BOOL ZkvDriverEntry();
