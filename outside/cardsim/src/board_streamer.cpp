// The board's thread. Each board channel that has video or audio on has frame slots at its frame
// rate, counted on the platform clock from the board's clock start: slot n of a channel at rate r
// begins n / r seconds after its epoch. A slot's frame waits for a read until the channel's next
// slot begins; a pending read takes the newest frame of every channel that has one, so a reader
// that falls behind sees gaps in the frame numbers and ticks, as a real board's reader would.
// Frames that no read takes are never encoded: the stream a reader gets stays decodable.
// Loops are made by the card's encoder threads, never here, so a slow encode cannot hold up a
// running stream: a channel's records begin once its first loops are made, the board's channels
// all at one slot, and new settings take effect when their loop is ready.
#include "board_streamer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <vector>

#include "board.h"
#include "capture_record.h"
#include "card_encoder.h"
#include "stream_settings.h"
#include "thread_cpu.h"
#include "win32/clock.h"
#include "win32/kernel.h"
#include "win32/owned_handle.h"

namespace cardsim::detail {

namespace {

constexpr std::uint64_t kTicksPerSecond = media::kTicksPerSecond;
constexpr int kPreviewSlots = ZKV_COMMON_BUFFER_SLOTS_PER_CHANNEL;
constexpr std::uint64_t kNoSlot = UINT64_MAX;

int EffectiveRate(const media::MediaSettings& m) {
    const int full = media::FullFrameRate(m.pal);
    return m.frame_rate <= 0 || m.frame_rate > full ? full : m.frame_rate;
}

static_assert(record::kBlockCounter == 0 && record::kBlockFlags == 4 && record::kBlockRecords == 8);

// Writes a read block front to back into the reader's buffer, dropping whatever lies past its
// end (a read cut short).
class BlockWriter {
  public:
    explicit BlockWriter(std::span<std::uint8_t> out) : out_(out) {}
    void Put(std::span<const std::uint8_t> bytes) {
        const std::size_t n = std::min(bytes.size(), out_.size() - written_);
        if (n > 0) std::memcpy(out_.data() + written_, bytes.data(), n);
        written_ += n;
    }
    void PutWord(std::uint32_t value) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        Put(bytes);
    }
    void PutSkipRecord() {
        std::uint8_t skip[record::kFixedSize];
        WriteSkipRecord(skip);
        Put(skip);
    }
    std::size_t written() const { return written_; }

  private:
    std::span<std::uint8_t> out_;
    std::size_t written_ = 0;
};

// One board channel as the thread streams it.
struct ChannelStream {
    media::ChannelMediaSource source{CardEncodeCache()};
    media::MediaSettings wanted;
    bool on = false;
    bool scheduled = false;
    bool needs_configure = true;
    bool usable = false;   // the source took the settings
    bool started = false;  // its records have begun since it came on
    bool held = false;     // waits for loops: no slot wakes the thread for it
    std::uint64_t failures_seen = 0;
    int key_requests_seen = 0;

    // The slot clock of the current frame rate.
    int rate = 25;
    std::uint64_t epoch_ms = 0;
    std::uint64_t epoch_frame = 0;
    std::int64_t last_taken = -1;  // newest slot whose frame was made or dropped
    bool ticked = false;
    std::uint64_t last_tick = 0;

    // The record made for a read that has not taken it yet.
    bool staged = false;
    std::vector<std::uint8_t> record;
    std::uint32_t previews = 0;

    std::int64_t SlotAt(std::uint64_t now_ms) const {
        if (now_ms < epoch_ms) return -1;
        return static_cast<std::int64_t>((now_ms - epoch_ms) * static_cast<std::uint64_t>(rate) /
                                         1000);
    }
    // Where slot n begins, in whole milliseconds (rounded up, so the slot has begun by then).
    std::uint64_t SlotTime(std::int64_t n) const {
        const auto r = static_cast<std::uint64_t>(rate);
        return epoch_ms + (static_cast<std::uint64_t>(n) * 1000 + r - 1) / r;
    }
    // Device ticks of slot n, on the clock that started at base_ms; never below the last one.
    std::uint64_t TickOf(std::int64_t n, std::uint64_t base_ms) {
        const auto r = static_cast<std::uint64_t>(rate);
        std::uint64_t tick = ((epoch_ms - base_ms) * r * kTicksPerSecond +
                              static_cast<std::uint64_t>(n) * kTicksPerSecond * 1000) /
                             (1000 * r);
        if (ticked && tick <= last_tick) tick = last_tick + 1;
        ticked = true;
        last_tick = tick;
        return tick;
    }
};

}  // namespace

struct BoardStreamer::Core {
    explicit Core(Board& b) : board(b) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void Run();
    void Schedule(std::uint64_t now);
    bool Produce(std::uint64_t now);
    void MakeRecord(int k, std::int64_t slot);
    void WritePreview(int k);
    void Deliver();
    std::uint64_t NextSlotTime() const;
    std::uint64_t ReadWakeAfter(std::uint64_t until, std::uint64_t now) const;
    void Flush();

    Board& board;
    const platform::OwnedEvent wake{false};
    std::atomic<bool> stop{false};

    // Used by the thread alone.
    Board::StreamView view;
    BoardSettings settings;
    std::uint64_t version = 0;
    ChannelStream channels[4];
    std::uint32_t preview_flags = 0;
    bool board_started = false;  // a record has gone out since streaming began
    std::uint32_t blocks_delivered = 0;
    std::uint64_t last_delivery_ms = 0;  // when the last block went out
    StreamStats delta;
};

void BoardStreamer::Core::Run() {
    while (!stop.load(std::memory_order_acquire)) {
        board.StreamSnapshot(version, &view);
        if (view.settings_changed) {
            settings = view.settings;
            version = view.settings_version;
            for (ChannelStream& c : channels) c.needs_configure = true;
        }
        const std::uint64_t now = GetTickCount64();
        std::uint64_t until = kNoSlot;
        if (view.streaming) {
            Schedule(now);
            if (view.read_pending && Produce(now)) {
                // The next pass looks at the reads before it waits: the read that follows this
                // block need not wake the thread.
                board.SetReadWakeAfter(kNoSlot);
                // The time of this pass, not a reading after the read completed: the reader may
                // move a test's clock on as soon as it has the block.
                const std::uint32_t delivered = blocks_delivered;
                Deliver();
                if (blocks_delivered != delivered) last_delivery_ms = now;
                Flush();
                continue;
            }
            // Without a read the thread still wakes at the next slot, so that a read arriving
            // before it need not wake it; a slot that has begun waits for a read alone.
            until = NextSlotTime();
            if (!view.read_pending && until <= now) until = kNoSlot;
        } else {
            board_started = false;
            for (ChannelStream& c : channels) {
                c.on = false;
                c.started = false;
                c.staged = false;
            }
        }
        Flush();
        board.SetReadWakeAfter(ReadWakeAfter(until, now));
        // Until the next slot's time itself, not for a span from `now`: a clock that moves on
        // meanwhile (a test's virtual clock) must not push the wake-up past the slot.
        if (until == kNoSlot)
            WaitForSingleObject(wake.get(), INFINITE);
        else
            platform::WaitForSingleObjectUntil(wake.get(), until);
    }
}

void BoardStreamer::Core::Schedule(std::uint64_t now) {
    for (int k = 0; k < 4; ++k) {
        ChannelStream& c = channels[k];
        const ChannelSettings& cs = settings.channels[k];
        if (!ChannelStreams(cs)) {
            c.on = false;
            c.started = false;
            c.staged = false;
            continue;
        }
        if (c.needs_configure) c.wanted = MediaSettingsOf(cs, k);
        const int rate = EffectiveRate(c.wanted);
        if (!c.scheduled) {
            // Frame numbers count from the board's clock start.
            c.scheduled = true;
            c.rate = rate;
            c.epoch_ms = view.clock_base_ms;
            c.epoch_frame = 0;
            c.last_taken = c.SlotAt(now) - 1;
        } else if (rate != c.rate) {
            // The new rate's slots begin where the old rate's next slot would have.
            const std::uint64_t next = c.SlotTime(c.last_taken + 1);
            c.epoch_frame += static_cast<std::uint64_t>(c.last_taken + 1);
            c.epoch_ms = next;
            c.rate = rate;
            c.last_taken = -1;
        }
        if (!c.on) {
            // The time the channel was off is not a drop.
            c.on = true;
            c.last_taken = std::max(c.last_taken, c.SlotAt(now) - 1);
        }
    }
}

bool BoardStreamer::Core::Produce(std::uint64_t now) {
    // Channels whose next slot has begun take their new settings first; that never encodes
    // here, and a loop made later wakes this thread.
    for (int k = 0; k < 4; ++k) {
        ChannelStream& c = channels[k];
        if (!c.on || c.staged || !c.needs_configure || c.SlotAt(now) <= c.last_taken) continue;
        c.needs_configure = false;
        c.usable = c.source.Configure(c.wanted);
        if (!c.usable) delta.encoder_failures++;
    }
    // A board starts its channels together, once none waits for its first loop any more.
    bool hold_all = false;
    for (ChannelStream& c : channels) {
        const std::uint64_t failures = c.source.EncoderFailures();
        if (failures != c.failures_seen) {
            delta.encoder_failures += failures - c.failures_seen;
            c.failures_seen = failures;
            c.usable = false;
        }
        if (!board_started && c.on && c.usable && c.source.Waiting()) hold_all = true;
    }

    bool any = false;
    for (int k = 0; k < 4; ++k) {
        ChannelStream& c = channels[k];
        c.held = false;
        if (!c.on) continue;
        if (c.staged) {
            any = true;
            continue;
        }
        const std::int64_t slot = c.SlotAt(now);
        if (slot <= c.last_taken) continue;
        if (!c.started) {
            if (c.usable && (hold_all || c.source.Waiting())) {
                c.held = true;
                continue;
            }
            // The time before a channel's first record is not a drop.
            c.last_taken = std::max(c.last_taken, slot - 1);
        }
        delta.dropped[k] += static_cast<std::uint64_t>(slot - c.last_taken - 1);
        // Missed slots whose frame a read could have taken, had this thread not been late: the
        // read pending now arrived before the slot ended, or the one before was still waiting
        // for this thread when the slot began.
        std::int64_t m = slot - 1;
        for (; m > c.last_taken && view.read_since_ms < c.SlotTime(m + 1); --m) delta.late[k]++;
        for (std::int64_t old = c.last_taken + 1;
             old <= m && blocks_delivered > 0 && c.SlotTime(old) < last_delivery_ms; ++old)
            delta.late[k]++;
        c.last_taken = slot;
        if (!c.usable) continue;
        MakeRecord(k, slot);
        c.started = true;
        board_started = true;
        any = true;
    }
    return any;
}

void BoardStreamer::Core::MakeRecord(int k, std::int64_t slot) {
    ChannelStream& c = channels[k];
    const int requests = settings.channels[k].key_frame_requests;
    if (requests != c.key_requests_seen) {
        c.key_requests_seen = requests;
        c.source.ForceKeyFrame();
    }
    const media::MediaFrame& frame = c.source.NextFrame();
    RecordStamp stamp;
    stamp.board_channel = static_cast<std::uint32_t>(k);
    stamp.frame_number =
        static_cast<std::uint32_t>(c.epoch_frame + static_cast<std::uint64_t>(slot));
    stamp.tick = static_cast<std::uint32_t>(c.TickOf(slot, view.clock_base_ms));
    stamp.signal = view.signals[k];
    BuildCaptureRecord(frame, stamp, &c.record);
    c.staged = true;
    WritePreview(k);
}

// The DSP writes the channel's raw preview into its next slot of the common buffer; the block
// that goes out next flags it.
void BoardStreamer::Core::WritePreview(int k) {
    ChannelStream& c = channels[k];
    if (!view.common_buffer || !c.source.Settings().preview) return;
    const ChannelSettings& cs = settings.channels[k];
    std::uint64_t offset = static_cast<std::uint64_t>(k) * ZKV_COMMON_BUFFER_CHANNEL_STRIDE;
    std::uint64_t slot_size = ZKV_COMMON_BUFFER_SLOT_SIZE;
    // The slots the configuration gave, when they lie inside the buffer.
    if (cs.preview_slot_size != 0 && std::uint64_t{cs.preview_slot_offset} +
                                             kPreviewSlots * std::uint64_t{cs.preview_slot_size} <=
                                         ZKV_COMMON_BUFFER_SIZE) {
        offset = cs.preview_slot_offset;
        slot_size = cs.preview_slot_size;
    }
    const std::uint32_t s = c.previews % kPreviewSlots;
    std::uint8_t* dst = view.common_buffer.get() + offset + s * slot_size;
    if (!c.source.WritePreview(std::span<std::uint8_t>(dst, slot_size))) return;
    c.previews++;
    const std::uint32_t field = (s << 1) | 1u;
    preview_flags &= ~(7u << (3 * k));
    preview_flags |= field << (3 * k);
}

void BoardStreamer::Core::Deliver() {
    Board::QueuedRead queued = board.TakeRead();
    if (!queued.read) return;
    if (queued.fault == FaultAction::kFailPending) {
        // The frames wait for the next read.
        if (queued.read->Fail(queued.error)) delta.failed_reads++;
        return;
    }
    // Which staged records this read carries: each channel's in turn, while the skip records
    // behind it still fit.
    const std::size_t length = queued.read->Length();
    bool included[4] = {false, false, false, false};
    std::size_t size = record::kBlockRecords;
    for (int k = 0; k < 4; ++k) {
        ChannelStream& c = channels[k];
        const std::size_t behind = (record::kRecordsPerBlock - 1 - k) * record::kFixedSize;
        if (c.staged) {
            const std::size_t alone = record::kBlockRecords + c.record.size() +
                                      (record::kRecordsPerBlock - 1) * record::kFixedSize;
            if (alone > length) {
                // No read of this size can carry it: lost, and the stream restarts at a key
                // frame so that what follows still decodes.
                c.staged = false;
                delta.dropped[k]++;
                c.source.ForceKeyFrame();
            } else if (size + c.record.size() + behind <= length) {
                size += c.record.size();
                included[k] = true;
                continue;
            }
        }
        size += record::kFixedSize;
    }
    if (queued.fault == FaultAction::kShortRead)
        size = std::min<std::size_t>(size, kShortStreamReadBytes);

    // The block is written straight into the reader's buffer, and no further than it returns.
    const bool done = queued.read->Complete([&](BYTE* buffer, DWORD capacity) {
        BlockWriter out(std::span<BYTE>(buffer, std::min<std::size_t>(size, capacity)));
        out.PutWord(blocks_delivered);
        out.PutWord(preview_flags);
        for (int k = 0; k < 4; ++k) {
            if (included[k])
                out.Put(channels[k].record);
            else
                out.PutSkipRecord();
        }
        return static_cast<DWORD>(out.written());
    });
    if (!done) return;  // cancelled meanwhile: the records wait for the next read
    blocks_delivered++;
    delta.blocks++;
    preview_flags = 0;
    for (int k = 0; k < 4; ++k) {
        if (!included[k]) continue;
        channels[k].staged = false;
        delta.records[k]++;
    }
}

// When the earliest next slot of the channels that are on begins; kNoSlot when none is on.
std::uint64_t BoardStreamer::Core::NextSlotTime() const {
    std::uint64_t next = kNoSlot;
    for (const ChannelStream& c : channels)
        if (c.on && !c.held) next = std::min(next, c.SlotTime(c.last_taken + 1));
    return next;
}

// Before the wait for `until`: the time before which a new read would be served no sooner for
// waking the thread. That is `until` itself when every channel that is on waits for a slot not
// yet begun, none holds a record made for an earlier read and none waits for its loops (their
// making ends the wait early); else 0, and every read wakes the thread.
std::uint64_t BoardStreamer::Core::ReadWakeAfter(std::uint64_t until, std::uint64_t now) const {
    if (until == kNoSlot || until <= now) return 0;
    for (const ChannelStream& c : channels)
        if (c.staged || c.held) return 0;
    return until;
}

void BoardStreamer::Core::Flush() {
    const StreamStats none;
    if (std::memcmp(&delta, &none, sizeof delta) == 0) return;
    board.AddStreamStats(delta);
    delta = StreamStats{};
}

BoardStreamer::BoardStreamer(Board& board) : core_(std::make_shared<Core>(board)) {
    // A loop the encoder made wakes the thread; the encoder may finish after the board closed.
    for (ChannelStream& c : core_->channels)
        c.source.EncodeInBackground([weak = std::weak_ptr<Core>(core_)] {
            if (const auto core = weak.lock()) core->wake.Set();
        });
    thread_ = std::thread([core = core_] {
        SetThreadDescription(GetCurrentThread(), u"card streamer");
        const CardThreadScope counted;
        core->Run();
    });
}

BoardStreamer::~BoardStreamer() {
    core_->stop.store(true, std::memory_order_release);
    Wake();
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void BoardStreamer::Wake() {
    if (core_->wake) core_->wake.Set();
}

}  // namespace cardsim::detail
