// The simulated card as a device driver: its boards, their device interfaces, the driver entry
// point the platform calls, and the test API over the boards.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "board.h"
#include "capture_record_layout.h"
#include "card_encoder.h"
#include "cardsim/cardsim.h"
#include "cardsim/media_source.h"
#include "stream_settings.h"
#include "thread_cpu.h"
#include "win32/driver.h"
#include "win32/strings.h"
#include "zkv/bytes.h"

namespace cardsim {

namespace detail {
namespace {

// The handle of one open board: destroying it closes the board, so each Open that succeeds is
// matched by one Close.
class BoardFile final : public platform::DeviceFile {
  public:
    explicit BoardFile(Board& board) : board_(board) {}
    ~BoardFile() override { board_.Close(); }
    DWORD Control(DWORD code, BYTE* buffer, DWORD in_size, DWORD out_size,
                  DWORD* returned) override {
        return board_.Control(code, buffer, in_size, out_size, returned);
    }
    DWORD Read(std::shared_ptr<platform::DeviceRead> read) override {
        return board_.Read(std::move(read));
    }

  private:
    Board& board_;
};

// Builds all kMaxBoards boards up front, whatever count is registered; registration decides only
// which device paths exist. Open accepts any index below kMaxBoards, even one past the registered
// count.
class Card final : public platform::DeviceDriver {
  public:
    Card() {
        for (int i = 0; i < kMaxBoards; ++i) boards_[i] = std::make_unique<Board>(i);
    }
    DWORD Open(std::uint32_t device, std::unique_ptr<platform::DeviceFile>* file) override {
        if (device >= static_cast<std::uint32_t>(kMaxBoards)) return ERROR_FILE_NOT_FOUND;
        // The board's own refusal is passed on unchanged, and no file is made for it.
        const DWORD error = boards_[device]->Open();
        if (error != ERROR_SUCCESS) return error;
        *file = std::make_unique<BoardFile>(*boards_[device]);
        return ERROR_SUCCESS;
    }
    // Null for an index outside 0 to kMaxBoards - 1, so that BoardAt can use its fallback board.
    Board* board(int index) {
        return index >= 0 && index < kMaxBoards ? boards_[index].get() : nullptr;
    }

    std::mutex lock;  // guards the registration
    // Set by the first registration; Start registers from the environment only while this is
    // false.
    bool started = false;
    // The number of device paths registered now, from 1 to kMaxBoards.
    int count = 0;

  private:
    std::unique_ptr<Board> boards_[kMaxBoards];
};

// Never destroyed: the platform keeps the driver for the life of the process.
std::shared_ptr<Card>& TheCard() {
    // The shared_ptr lives on the heap and is never freed, so the card is still there for calls
    // made during static destruction. A function-local static is initialised once, even when first
    // calls race.
    static auto* card = new std::shared_ptr<Card>(std::make_shared<Card>());
    return *card;
}

// A setting that is no count of boards is said so on standard error (a person chose it), and
// the nearest count is used: 1 for what is not a number.
int CountFromEnvironment() {
    const char* text = std::getenv("ZKV_CARDSIM_BOARDS");
    // An unset or empty variable means one board, with nothing printed.
    if (!text || !*text) return 1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Rejects text that has no digits or has anything after them: "2x" and "abc" both give 1.
    if (end == text || *end != '\0') {
        std::fprintf(stderr,
                     "cardsim: ZKV_CARDSIM_BOARDS=%s is not a number of boards (1 to %d); "
                     "using 1\n",
                     text, kMaxBoards);
        return 1;
    }
    // Overflow sets errno to ERANGE, so such a value goes to the clamp below even though it was
    // parsed.
    if (value >= 1 && value <= kMaxBoards && errno == 0) return static_cast<int>(value);
    // Clamps to the nearer end: "0" or "-3" gives 1, and "99" gives kMaxBoards.
    const int used = value < 1 ? 1 : kMaxBoards;
    std::fprintf(stderr, "cardsim: ZKV_CARDSIM_BOARDS=%s is outside 1 to %d; using %d\n", text,
                 kMaxBoards, used);
    return used;
}

// The caller holds card.lock. Every path is removed first, so shrinking the count drops the higher
// boards. Each path is then registered with its index as the device number that Card::Open
// receives.
void RegisterLocked(Card& card, int count) {
    for (int i = 0; i < kMaxBoards; ++i) platform::UnregisterDeviceInterface(DevicePath(i));
    for (int i = 0; i < count; ++i)
        platform::RegisterDeviceInterface(GUID_ZKV_DEVICE_INTERFACE, DevicePath(i), TheCard(),
                                          static_cast<std::uint32_t>(i));
    card.count = count;
    card.started = true;
}

Board& BoardAt(int index) {
    // Registers the boards if nothing has yet, so test calls work before the driver entry runs.
    Start();
    // Gives calls for an out-of-range index a harmless target instead of a null reference.
    static Board nowhere(-1);  // answers calls for a board the card does not have
    Board* board = TheCard()->board(index);
    return board ? *board : nowhere;
}

}  // namespace
}  // namespace detail

using detail::BoardAt;
using detail::TheCard;

void Start() {
    auto& card = *TheCard();
    std::lock_guard lock(card.lock);
    // Registers only on the first call; after that, only SetBoardCount changes the count.
    if (!card.started) detail::RegisterLocked(card, detail::CountFromEnvironment());
}

bool SetBoardCount(int count) {
    // An out-of-range count returns false and leaves the registration as it was.
    if (count < 1 || count > kMaxBoards) return false;
    auto& card = *TheCard();
    std::lock_guard lock(card.lock);
    detail::RegisterLocked(card, count);
    return true;
}

int BoardCount() {
    Start();
    std::lock_guard lock(TheCard()->lock);
    return TheCard()->count;
}

void ResetAll() {
    // Powers on every board, registered or not. CountFromEnvironment always yields 1 to
    // kMaxBoards, so the SetBoardCount that follows always succeeds.
    for (int i = 0; i < kMaxBoards; ++i) TheCard()->board(i)->PowerOn();
    SetBoardCount(detail::CountFromEnvironment());
    // The hold is lifted before the wait so that held encodes can run to their end.
    HoldEncoder(false);
    // With the boards closed nothing is asked of the encoder: encodes cut short end soon.
    media::WaitForEncoderThreads(*detail::CardEncodeCache(), 10000);
}

std::u16string DevicePath(int board) {
    char text[96];
    // The board number is zero-padded to four digits: board 3 gives "#0003#".
    std::snprintf(text, sizeof text,
                  "\\\\?\\ROOT#ZKVCARD#%04d#{78A1C341-4539-11D3-B88D-00C04FAD5171}", board);
    return platform::Utf8ToUtf16(text);
}

bool IsOpen(int board) {
    return BoardAt(board).IsOpen();
}
void InjectFault(int board, const Fault& fault) {
    BoardAt(board).InjectFault(fault);
}
bool WaitForHeld(int board, DWORD timeout_ms) {
    return BoardAt(board).WaitForHeld(timeout_ms);
}
void ReleaseHeld(int board) {
    BoardAt(board).ReleaseHeld();
}
void ClearFaults(int board) {
    BoardAt(board).ClearFaults();
}
std::vector<LoggedRequest> Requests(int board) {
    return BoardAt(board).Requests();
}
void ClearRequests(int board) {
    BoardAt(board).ClearRequests();
}
void SetBootBehaviour(int board, const BootBehaviour& behaviour) {
    BoardAt(board).SetBootBehaviour(behaviour);
}
void RefuseStub(int board, std::uint32_t run_state) {
    BoardAt(board).RefuseStub(run_state);
}
BoardState State(int board) {
    return BoardAt(board).State();
}
void SetRunning(int board) {
    BoardAt(board).SetRunning();
}
std::uint32_t PeekWord(int board, std::uint32_t address) {
    return BoardAt(board).Peek(address);
}
void PokeWord(int board, std::uint32_t address, std::uint32_t value) {
    BoardAt(board).Poke(address, value);
}
void SetGpioInputs(int board, std::uint32_t levels) {
    BoardAt(board).SetGpioInputs(levels);
}
void SetControl38Value(int board, std::uint32_t value) {
    BoardAt(board).SetControl38Value(value);
}
int ControlCount(int board, std::uint32_t code) {
    return BoardAt(board).ControlCount(code);
}
BoardSettings Settings(int board) {
    return BoardAt(board).Settings();
}
RECT PreviewBadgeRect(int board, int channel, SIZE* picture) {
    // The size is zeroed first, so a channel outside 0 to 3 yields a 0x0 picture and an empty
    // rectangle.
    if (picture) *picture = SIZE{0, 0};
    if (channel < 0 || channel > 3) return RECT{0, 0, 0, 0};
    // Works from the board's current settings through the same MediaSettingsOf the streamer uses,
    // so it matches the preview the streamer writes.
    const media::MediaSettings m =
        detail::MediaSettingsOf(Settings(board).channels[channel], channel);
    const media::PictureSize size = media::PreviewSizeOf(m);
    if (picture) *picture = SIZE{size.width, size.height};
    const media::PictureRect r = media::ChannelBadgeRect(m.pattern_id, size.width, size.height);
    return RECT{r.left, r.top, r.right, r.bottom};
}

BYTE* CommonBuffer(int board) {
    return BoardAt(board).CommonBuffer();
}
int PendingReads(int board) {
    return BoardAt(board).PendingReads();
}
bool WaitForPendingRead(int board, DWORD timeout_ms) {
    return BoardAt(board).WaitForPendingRead(timeout_ms);
}

// Takes queued reads in turn and returns false once none is left. A read marked kFailPending is
// failed instead, and true comes back as soon as a read accepts either outcome.
bool CompleteRead(int board, const std::vector<BYTE>& bytes) {
    for (;;) {
        auto queued = BoardAt(board).TakeRead();
        if (!queued.read) return false;
        if (queued.fault == FaultAction::kFailPending) {
            if (queued.read->Fail(queued.error)) return true;
            continue;
        }
        std::size_t size = bytes.size();
        // A short-read fault cuts the copy to kShortStreamReadBytes, as the streamer does; the
        // copy never exceeds the reader's buffer.
        if (queued.fault == FaultAction::kShortRead)
            size = std::min<std::size_t>(size, detail::kShortStreamReadBytes);
        const bool done = queued.read->Complete([&](BYTE* buffer, DWORD length) {
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(size, length));
            if (n > 0) std::memcpy(buffer, bytes.data(), n);
            return n;
        });
        if (done) return true;  // else it was cancelled meanwhile: try the next
    }
}

// Keeps taking reads until one accepts the failure; false when the queue runs out first.
bool FailRead(int board, DWORD error) {
    for (;;) {
        auto queued = BoardAt(board).TakeRead();
        if (!queued.read) return false;
        if (queued.read->Fail(error)) return true;
    }
}

void SetAutoStream(int board, bool on) {
    BoardAt(board).SetAutoStream(on);
}
bool AutoStream(int board) {
    return BoardAt(board).AutoStream();
}
void SetSettings(int board, const BoardSettings& settings) {
    BoardAt(board).SetSettings(settings);
}
void SetVideoSignal(int board, int channel, std::uint32_t word) {
    BoardAt(board).SetVideoSignal(channel, word);
}
StreamStats StreamStatistics(int board) {
    return BoardAt(board).StreamStatistics();
}
std::uint64_t ReadWakeAfter(int board) {
    return BoardAt(board).ReadWakeAfter();
}

void HoldEncoder(bool held) {
    media::HoldEncodes(*detail::CardEncodeCache(), held);
}
void AllowEncodes(int count) {
    media::AllowEncodes(*detail::CardEncodeCache(), count);
}
int WaitingEncodes() {
    return media::WaitingEncodes(*detail::CardEncodeCache());
}
bool WaitForEncoder(DWORD timeout_ms) {
    return media::WaitForEncodes(*detail::CardEncodeCache(), static_cast<int>(timeout_ms));
}
bool WaitForEncoderThreads(DWORD timeout_ms) {
    return media::WaitForEncoderThreads(*detail::CardEncodeCache(), static_cast<int>(timeout_ms));
}
void ForgetLoops() {
    media::ForgetLoops(*detail::CardEncodeCache());
}

double CpuSeconds() {
    return detail::CardCpuSeconds();
}

ZKV_DEVICE_REQUEST LoggedRequest::request() const {
    // Log bytes shorter than the struct give an all-zero request instead of a read past the end.
    if (bytes.size() < sizeof(ZKV_DEVICE_REQUEST)) return ZKV_DEVICE_REQUEST{};
    return zkv::LoadRecord<ZKV_DEVICE_REQUEST>(bytes.data());
}

ZKV_DSP_COMMAND_HEADER LoggedRequest::command() const {
    if (bytes.size() < sizeof(ZKV_DSP_COMMAND_HEADER)) return ZKV_DSP_COMMAND_HEADER{};
    return zkv::LoadRecord<ZKV_DSP_COMMAND_HEADER>(bytes.data());
}

std::vector<BYTE> LoggedRequest::data() const {
    // The header size depends on the kind of request. A request no longer than its header has no
    // data, so the result is empty.
    const std::size_t header =
        kind == RequestKind::kDspCommand ? ZKV_DSP_COMMAND_HEADER_SIZE : ZKV_DEVICE_REQUEST_SIZE;
    if (bytes.size() <= header) return {};
    return {bytes.begin() + static_cast<std::ptrdiff_t>(header), bytes.end()};
}

}  // namespace cardsim

extern "C" BOOL ZkvDriverEntry() {
    // Registers the boards, if not yet done, and always reports success.
    cardsim::Start();
    return TRUE;
}
