// CStreamInput: the live-stream half of a playback port. The application pushes packet-stream
// bytes in any chunking. While direct delivery is on (the port's graph runs) and nothing of a
// lane waits in its ring, each whole packet of an input call is copied once and handed to the
// port's IStreamTarget (the stream graph's net receiver) on the input call's own thread, so a
// playing port wakes no thread of its own and each picture reaches the renderer as it is pushed.
// Whatever cannot go that way (a split packet, a receiver that refuses, a graph that does not
// run, a lane with packets waiting) takes the rings: the bytes go into an input ring, are cut
// into whole packets and sorted into an audio ring (type 8) and a video ring (types 1, 2, 4),
// every other block dropped, on the input call's thread while the demultiplexer thread is idle,
// and by that thread when a ring is full (it waits for room, the input call never does); an
// audio and a video feeder thread hand the packets one by one, header included, to the target.
// The feeders begin only after their first wake: at once for a pool size of 0, else when a ring
// reaches its start point or runs full, or when the caller asks for the remaining bytes; direct
// delivery too waits for that start.
//
// Threads: the owner's thread starts and stops it and switches direct delivery; the
// application's input thread calls Input, ResetBuffers, Remain and SetMuted; the three stream
// threads run between Start and Stop. Idle threads sleep until the writer of their ring wakes
// them, so an idle port costs nothing; only a receiver that refuses a packet is retried every
// millisecond. Each ring operation runs under that ring's lock, taken only for the copy in or
// out, so ResetBuffers can empty the rings while the threads run; a packet taken out before a
// reset is dropped rather than delivered.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framering/frame_ring_buffer.h"
#include "win32/kernel.h"
#include "win32/owned_handle.h"

namespace reelkit {

// Where the feeders hand whole packets (header included); true when taken. The player
// implements it over CDXGraph::PushAudioFrame / PushVideoFrame.
class IStreamTarget {
  public:
    virtual ~IStreamTarget() = default;
    virtual bool PushAudioFrame(BYTE* packet, LONG size) = 0;
    virtual bool PushVideoFrame(BYTE* packet, LONG size) = 0;
};

class CDXGraph;

// The target over a stream graph's net receiver (CDXGraph::PushAudioFrame / PushVideoFrame).
class CGraphStreamTarget : public IStreamTarget {
  public:
    explicit CGraphStreamTarget(CDXGraph& graph) : m_graph(graph) {}
    bool PushAudioFrame(BYTE* packet, LONG size) override;
    bool PushVideoFrame(BYTE* packet, LONG size) override;

  private:
    CDXGraph& m_graph;
};

class CStreamInput {
  public:
    explicit CStreamInput(int port);
    ~CStreamInput();  // Stop()
    CStreamInput(const CStreamInput&) = delete;
    CStreamInput& operator=(const CStreamInput&) = delete;

    // Rings to max(512 KiB, poolSize) (at most ZKV_RING_MAX_CAPACITY), start mode 1, the feed
    // flags, then the audio feeder, video feeder and demultiplexer; poolSize 0 wakes the
    // feeders at once. False, with nothing running and no ring storage kept, when a ring cannot
    // be sized, a thread cannot start, or it already runs. `target` must outlive the run; a
    // feeder whose flag is clear ends at once, and the packets it would feed are dropped.
    bool Start(std::uint64_t poolSize, bool videoFeed, bool audioFeed, IStreamTarget* target);
    // Prompt and idempotent: clears the running flag, wakes every thread and joins the audio
    // feeder, the video feeder and the demultiplexer in that order. Packets still waiting are
    // dropped. A target that blocks inside a push delays it: stop the graph first.
    void Stop();
    bool IsRunning() const { return m_bStreamRunning.load(); }

    enum class InputResult {
        kStored,   // the bytes are in the input ring
        kFull,     // no room, nothing stored (the caller sets error 11)
        kRefused,  // not running, or NULL data with a length
    };
    InputResult Input(const BYTE* data, std::uint64_t size);
    // Writes "ResetSourceBuffer" to the debugger output and empties the three rings, whose start
    // logic begins again; feeders already woken stay woken.
    void ResetBuffers();
    // Wakes both feeders; answers the readable bytes of the audio and video rings.
    std::uint64_t Remain();
    // The same bytes without waking anything: what the demultiplexer sorted and no feeder took.
    std::uint64_t Queued();
    // While set, the audio feeder zeroes the payload of each audio packet (the header stays).
    void SetMuted(bool muted) { m_bMuted.store(muted); }
    // Direct delivery on the input call's thread: on only while the target takes packets
    // without waiting (its graph runs). Turning it off returns once no input call is inside a
    // direct push, so that the owner may then pause the graph.
    void SetDirectDelivery(bool on);

    int Port() const { return m_nPort; }

    // Bytes of whole packets that came in, and bytes copied inside the input on their way (into
    // and out of the rings, and the one copy of a direct push): their ratio is the copies made
    // of each packet.
    std::uint64_t PacketBytes() const { return m_packetBytes.load(std::memory_order_relaxed); }
    std::uint64_t CopiedBytes() const { return m_copiedBytes.load(std::memory_order_relaxed); }

  private:
    // A wake between the stream threads and the input calls: auto-reset, one waiter, and a
    // kernel call only while that waiter sleeps; it never spins.
    class Signal {
      public:
        void Set() {
            bool wake;
            {
                std::lock_guard lock(m_lock);
                m_set = true;
                wake = m_waiting;
            }
            if (wake) m_changed.notify_one();
        }
        void Wait() {
            std::unique_lock lock(m_lock);
            m_waiting = true;
            m_changed.wait(lock, [this] { return m_set; });
            m_waiting = false;
            m_set = false;
        }
        void Reset() {
            std::lock_guard lock(m_lock);
            m_set = false;
        }

      private:
        std::mutex m_lock;
        std::condition_variable m_changed;
        bool m_set = false;
        bool m_waiting = false;
    };

    // One of the two packet lanes (audio or video): its ring and lock, the events around it and
    // the feeder's flag.
    struct Lane {
        CFrameRingBuffer& ring;
        std::mutex& lock;
        const platform::OwnedEvent& wake;  // the feeder's first wake
        Signal& data;                      // a packet was placed in the ring
        Signal& space;                     // a packet was taken out of the ring
        std::atomic<bool>& feed;
        bool& inFlight;  // the feeder holds a packet it took; guarded by `lock`
        bool audio;
    };
    Lane AudioLane();
    Lane VideoLane();

    static DWORD DemuxThread(LPVOID self);
    static DWORD AudioFeedThread(LPVOID self);
    static DWORD VideoFeedThread(LPVOID self);
    void Demultiplex();
    void Feed(Lane lane);

    // A packet taken out of a ring. The buffer only grows, so packets of changing sizes are not
    // cleared again each time.
    struct Packet {
        std::vector<BYTE> buffer;
        std::uint32_t size = 0;
        unsigned generation = 0;  // the reset generation it was taken in
        BYTE* data() { return buffer.data(); }
        const BYTE* data() const { return buffer.data(); }
    };
    // Takes the next whole packet out of `ring` into `packet` under `lock`, stepping over bytes
    // without a sync word.
    enum class Take { kTaken, kNone, kNoMemory };
    Take TakePacket(CFrameRingBuffer& ring, std::mutex& lock, Packet& packet,
                    bool* inFlight = nullptr);
    // Under m_sorting: hands a whole packet to the target on this thread when direct delivery
    // is on and the lane has nothing waiting; true when the target took it. The target gets
    // `writable` (muting may change it) or, without one, a copy of `packet` in m_direct.
    bool TryDirect(const Lane& lane, const BYTE* packet, BYTE* writable, std::uint32_t size);
    // Under m_sorting: the whole packets at the start of an input call go straight to Route;
    // the bytes behind them go into the input ring. False, nothing done, where the call must
    // take the ring whole (direct delivery off, something waiting, too large for the ring).
    bool InputDirect(const BYTE* data, std::uint64_t size);
    // Puts a packet into its lane's ring, with `wait` waiting for room while the stream runs; a
    // reset since it was taken drops it. False only without `wait`, when the ring is full.
    bool PlacePacket(const Lane& lane, const BYTE* packet, std::uint32_t size, unsigned generation,
                     bool wait);
    // Sends a packet to its lane (or straight to the target, see TryDirect), or drops it; false
    // as PlacePacket.
    bool Route(Packet& packet, bool wait);
    // Cuts the input ring's whole packets and routes them, the one left over from an earlier
    // pass first. Without `wait` it stops at a full ring, keeping that packet for the
    // demultiplexer, and answers false. Runs under m_sorting.
    bool Sort(bool wait);
    void WakeFeeders();
    // Waits for `event` or the stop; false once the stream stops.
    bool WaitFor(const platform::OwnedEvent& event);
    // Waits for `signal`, which Stop also sets; false once the stream stops.
    bool WaitFor(Signal& signal);
    // Sets every Signal, so that no thread sleeps on one past a stop.
    void SetSignals();
    // Waits `milliseconds` unless the stream stops first; false once it stops.
    bool Pause(DWORD milliseconds);
    void ReleaseRings();

    const int m_nPort;
    std::mutex m_control;  // serialises Start and Stop

    CFrameRingBuffer m_inputRing;
    CFrameRingBuffer m_audioRing;
    CFrameRingBuffer m_videoRing;
    // Taken for each operation on the ring, and all three by ResetBuffers and Start.
    std::mutex m_inputLock;
    std::mutex m_audioLock;
    std::mutex m_videoLock;
    std::atomic<unsigned> m_resetGeneration{0};
    // Held by whoever sorts the input ring into the lanes: an input call that finds it free, or
    // else the demultiplexer; it guards the packet that could not be placed yet.
    std::mutex m_sorting;
    Packet m_pending;
    bool m_bPending = false;
    Packet m_direct;  // the one copy of a packet handed over directly from an input call
    bool m_bAudioInFlight = false;
    bool m_bVideoInFlight = false;
    std::atomic<bool> m_bDirect{false};
    std::atomic<bool> m_bFeedersWoken{false};
    std::mutex m_directLock;  // held around each direct push
    std::atomic<std::uint64_t> m_packetBytes{0};
    std::atomic<std::uint64_t> m_copiedBytes{0};
    void Count(std::atomic<std::uint64_t>& counter, std::uint64_t bytes) {
        counter.fetch_add(bytes, std::memory_order_relaxed);
    }

    platform::OwnedEvent m_audioWake{false};
    platform::OwnedEvent m_videoWake{false};
    platform::OwnedEvent m_stopEvent{true};
    Signal m_inputData;
    Signal m_audioData;
    Signal m_videoData;
    Signal m_audioSpace;
    Signal m_videoSpace;

    std::atomic<bool> m_bStreamRunning{false};
    std::atomic<bool> m_bMuted{false};
    std::atomic<bool> m_bAudioFeed{false};
    std::atomic<bool> m_bVideoFeed{false};
    IStreamTarget* m_target = nullptr;

    platform::JoinedThread m_audioFeeder;
    platform::JoinedThread m_videoFeeder;
    platform::JoinedThread m_demux;
};

}  // namespace reelkit
