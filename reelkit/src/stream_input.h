// CStreamInput: the live-stream half of a playback port. The application pushes packet-stream
// bytes in any chunking into an input ring; a demultiplexer thread cuts them into whole packets
// and sorts them into an audio ring (type 8) and a video ring (types 1, 2, 4), dropping every
// other block; an audio and a video feeder thread hand the packets one by one, header included,
// to the port's IStreamTarget (the stream graph's net receiver). The feeders begin only after
// their first wake: at once for a pool size of 0, else when a ring reaches its start point or
// runs full, or when the caller asks for the remaining bytes.
//
// Threads: the owner's thread starts and stops it; the application's input thread calls Input,
// ResetBuffers, Remain and SetMuted; the three stream threads run between Start and Stop. Idle
// threads sleep on events that the writer of their ring signals, so an idle port costs nothing;
// only a receiver that refuses a packet is retried every millisecond. Each ring operation runs
// under that ring's lock, taken only for the copy in or out, so ResetBuffers can empty the rings
// while the threads run; a packet taken out before a reset is dropped rather than delivered.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framering/frame_ring_buffer.h"
#include "win32/kernel.h"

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

    int Port() const { return m_nPort; }

  private:
    // An auto- or manual-reset event owned by this object.
    class Event {
      public:
        explicit Event(bool manualReset);
        ~Event();
        Event(const Event&) = delete;
        Event& operator=(const Event&) = delete;
        HANDLE get() const { return m_handle; }
        void Set() const { SetEvent(m_handle); }
        void Reset() const { ResetEvent(m_handle); }

      private:
        HANDLE m_handle;
    };

    // One of the two packet lanes (audio or video): its ring and lock, the events around it and
    // the feeder's flag.
    struct Lane {
        CFrameRingBuffer& ring;
        std::mutex& lock;
        const Event& wake;   // the feeder's first wake
        const Event& data;   // a packet was placed in the ring
        const Event& space;  // a packet was taken out of the ring
        std::atomic<bool>& feed;
        bool audio;
    };
    Lane AudioLane();
    Lane VideoLane();

    static DWORD DemuxThread(LPVOID self);
    static DWORD AudioFeedThread(LPVOID self);
    static DWORD VideoFeedThread(LPVOID self);
    void Demultiplex();
    void Feed(Lane lane);

    // Takes the next whole packet out of `ring` into `packet` under `lock`, stepping over bytes
    // without a sync word; records the reset generation it was taken in.
    enum class Take { kTaken, kNone, kNoMemory };
    Take TakePacket(CFrameRingBuffer& ring, std::mutex& lock, std::vector<BYTE>& packet,
                    unsigned* generation);
    // Puts a packet into its lane's ring, waiting for room while the stream runs; a reset since
    // `generation` drops it.
    void PlacePacket(const Lane& lane, const std::vector<BYTE>& packet, unsigned generation);
    void WakeFeeders();
    // Waits for `event` or the stop; false once the stream stops.
    bool WaitFor(const Event& event, DWORD milliseconds = INFINITE);
    // Waits `milliseconds` unless the stream stops first; false once it stops.
    bool Pause(DWORD milliseconds);
    // Joins and closes a thread handle.
    static void Join(HANDLE& thread);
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

    Event m_audioWake{false};
    Event m_videoWake{false};
    Event m_stopEvent{true};
    Event m_inputData{false};
    Event m_audioData{false};
    Event m_videoData{false};
    Event m_audioSpace{false};
    Event m_videoSpace{false};

    std::atomic<bool> m_bStreamRunning{false};
    std::atomic<bool> m_bMuted{false};
    std::atomic<bool> m_bAudioFeed{false};
    std::atomic<bool> m_bVideoFeed{false};
    IStreamTarget* m_target = nullptr;

    HANDLE m_hAudioFeeder = nullptr;
    HANDLE m_hVideoFeeder = nullptr;
    HANDLE m_hDemux = nullptr;
};

}  // namespace reelkit
