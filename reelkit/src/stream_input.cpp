// The live-stream input of a playback port; see stream_input.h.
#include "stream_input.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "dx_graph.h"
#include "win32/debug.h"
#include "zkv/packet_reader.h"
#include "zkv/packet_stream.h"

namespace reelkit {

namespace {

constexpr std::uint32_t kHeader = ZKV_FRAME_HEADER_SIZE;
constexpr std::uint32_t kFrameTypeOffset = offsetof(ZKV_FRAME_HEADER, frame_type);
constexpr std::uint32_t kPayloadLengthOffset = offsetof(ZKV_FRAME_HEADER, payload_length);
constexpr DWORD kRetryMs = 1;  // a refused packet, or a buffer that could not be had

}  // namespace

bool CGraphStreamTarget::PushAudioFrame(BYTE* packet, LONG size) {
    return m_graph.PushAudioFrame(packet, size);
}

bool CGraphStreamTarget::PushVideoFrame(BYTE* packet, LONG size) {
    return m_graph.PushVideoFrame(packet, size);
}

CStreamInput::CStreamInput(int port) : m_nPort(port) {}

CStreamInput::~CStreamInput() {
    Stop();
}

CStreamInput::Lane CStreamInput::AudioLane() {
    return {m_audioRing,  m_audioLock,  m_audioWake,      m_audioData,
            m_audioSpace, m_bAudioFeed, m_bAudioInFlight, true};
}

CStreamInput::Lane CStreamInput::VideoLane() {
    return {m_videoRing,  m_videoLock,  m_videoWake,      m_videoData,
            m_videoSpace, m_bVideoFeed, m_bVideoInFlight, false};
}

namespace {

// Zeroes the payload of an audio packet (the header stays).
void Mute(BYTE* packet, std::uint32_t size) {
    if (zkv::LoadU32(packet + kFrameTypeOffset) != ZKV_FRAME_TYPE_AUDIO) return;
    const std::uint32_t payload =
        std::min<std::uint32_t>(zkv::LoadU32(packet + kPayloadLengthOffset), size - kHeader);
    std::fill_n(packet + kHeader, payload, BYTE{0});
}

}  // namespace

void CStreamInput::SetDirectDelivery(bool on) {
    m_bDirect.store(on);
    // A push already inside the target ends before the owner changes the graph's state.
    if (!on) std::lock_guard direct(m_directLock);
}

bool CStreamInput::Start(std::uint64_t poolSize, bool videoFeed, bool audioFeed,
                         IStreamTarget* target) {
    std::lock_guard control(m_control);
    if (m_bStreamRunning.load() || m_audioFeeder.joinable() || m_videoFeeder.joinable() ||
        m_demux.joinable())
        return false;
    if (!target) return false;
    for (const platform::OwnedEvent* event : {&m_audioWake, &m_videoWake, &m_stopEvent}) {
        if (!event->get()) return false;
        event->Reset();
    }
    for (Signal* signal : {&m_inputData, &m_audioData, &m_videoData, &m_audioSpace, &m_videoSpace})
        signal->Reset();
    {
        std::scoped_lock rings(m_inputLock, m_audioLock, m_videoLock);
        for (CFrameRingBuffer* ring : {&m_inputRing, &m_audioRing, &m_videoRing}) {
            // Emptied first: a resize keeps the offsets, and a ring may hold an earlier run's.
            ring->Clear();
            if (!ring->Resize(poolSize)) {
                ReleaseRings();
                return false;
            }
            ring->Reset(ZKV_RING_START_AT_COUNT);
        }
    }
    {
        std::lock_guard token(m_sorting);
        m_bPending = false;
        m_bAudioInFlight = m_bVideoInFlight = false;
    }
    m_bFeedersWoken.store(false);
    m_target = target;
    m_bVideoFeed.store(videoFeed);
    m_bAudioFeed.store(audioFeed);
    // What the last run's stop set means nothing to this one.
    for (Signal* signal : {&m_inputData, &m_audioData, &m_videoData, &m_audioSpace, &m_videoSpace})
        signal->Reset();
    m_bStreamRunning.store(true);

    // These are platform threads (CreateThread): they wait on platform events together with the
    // stop event. reelkit's rule: a thread that waits on platform handles or takes platform
    // messages is made by CreateThread (a platform::JoinedThread); one that runs only the kit's
    // own C++ and waits on its own locks (a port's display thread) is a std::thread.
    m_audioFeeder = platform::JoinedThread(&AudioFeedThread, this);
    if (m_audioFeeder) m_videoFeeder = platform::JoinedThread(&VideoFeedThread, this);
    if (m_videoFeeder) m_demux = platform::JoinedThread(&DemuxThread, this);
    if (m_audioFeeder) SetThreadDescription(m_audioFeeder.get(), u"kino audio feed");
    if (m_videoFeeder) SetThreadDescription(m_videoFeeder.get(), u"kino video feed");
    if (m_demux) SetThreadDescription(m_demux.get(), u"kino demux");
    if (!m_demux) {
        m_bStreamRunning.store(false);
        m_stopEvent.Set();
        SetSignals();
        m_audioFeeder.Join();
        m_videoFeeder.Join();
        std::scoped_lock rings(m_inputLock, m_audioLock, m_videoLock);
        ReleaseRings();
        return false;
    }
    if (poolSize == 0) WakeFeeders();
    return true;
}

void CStreamInput::Stop() {
    std::lock_guard control(m_control);
    m_bStreamRunning.store(false);
    m_stopEvent.Set();
    SetSignals();
    WakeFeeders();
    m_audioFeeder.Join();
    m_videoFeeder.Join();
    m_demux.Join();
}

void CStreamInput::ReleaseRings() {
    m_inputRing.Release();
    m_audioRing.Release();
    m_videoRing.Release();
}

CStreamInput::InputResult CStreamInput::Input(const BYTE* data, std::uint64_t size) {
    if (size > 0 && !data) return InputResult::kRefused;
    if (m_bDirect.load() && m_bFeedersWoken.load() && m_sorting.try_lock()) {
        const bool done = InputDirect(data, size);
        m_sorting.unlock();
        if (done) return InputResult::kStored;
    }
    int result;
    {
        std::lock_guard lock(m_inputLock);
        if (!m_bStreamRunning.load()) return InputResult::kRefused;
        result = m_inputRing.Write(data, size);
    }
    if (result == ZKV_RING_WRITE_OK || result == ZKV_RING_WRITE_STARTED) Count(m_copiedBytes, size);
    switch (result) {
        case ZKV_RING_WRITE_OK:
            break;
        case ZKV_RING_WRITE_STARTED:
            WakeFeeders();
            break;
        case ZKV_RING_WRITE_FULL:
            WakeFeeders();
            m_inputData.Set();
            return InputResult::kFull;
        default:
            return InputResult::kRefused;
    }
    // The packets are sorted on this thread while the demultiplexer is idle, sparing it a wake
    // per write; whatever cannot be placed at once (a full ring) is left to it.
    bool sorted = false;
    if (m_sorting.try_lock()) {
        sorted = Sort(false);
        m_sorting.unlock();
    }
    if (!sorted) m_inputData.Set();
    return InputResult::kStored;
}

void CStreamInput::ResetBuffers() {
    OutputDebugStringA("ResetSourceBuffer");
    {
        std::scoped_lock rings(m_inputLock, m_audioLock, m_videoLock);
        m_resetGeneration.fetch_add(1);
        m_inputRing.Clear();
        m_audioRing.Clear();
        m_videoRing.Clear();
    }
    // A demultiplexer waiting for room drops its packet now.
    m_audioSpace.Set();
    m_videoSpace.Set();
}

std::uint64_t CStreamInput::Remain() {
    WakeFeeders();
    return Queued();
}

std::uint64_t CStreamInput::Queued() {
    std::uint64_t remain = 0;
    {
        std::lock_guard lock(m_audioLock);
        remain += m_audioRing.GetDataSize();
    }
    std::lock_guard lock(m_videoLock);
    return remain + m_videoRing.GetDataSize();
}

void CStreamInput::WakeFeeders() {
    m_bFeedersWoken.store(true);
    m_audioWake.Set();
    m_videoWake.Set();
}

bool CStreamInput::InputDirect(const BYTE* data, std::uint64_t size) {
    if (!m_bStreamRunning.load() || m_bPending) return false;
    std::uint32_t capacity;
    {
        std::lock_guard lock(m_inputLock);
        // Bytes already waiting come first; and what is left of the call must fit the ring.
        if (!m_inputRing.HasStorage() || m_inputRing.GetDataSize() != 0 ||
            size > m_inputRing.Capacity())
            return false;
        capacity = m_inputRing.Capacity();
    }
    // Whole packets as the input ring would cut them: a sync word, a length the ring could
    // hold, and (as there) a byte behind a packet that is a header alone.
    std::uint64_t at = 0;
    while (size - at > kHeader && !m_bPending) {
        const BYTE* packet = data + at;
        if (zkv::LoadU32(packet) != ZKV_FRAME_MAGIC) break;
        const std::uint64_t length =
            std::uint64_t{kHeader} + zkv::LoadU32(packet + kPayloadLengthOffset);
        if (length > capacity || length > size - at) break;
        at += length;
        const auto bytes = static_cast<std::uint32_t>(length);
        Count(m_packetBytes, bytes);
        const std::uint32_t type = zkv::LoadU32(packet + kFrameTypeOffset);
        const bool audio = type == ZKV_FRAME_TYPE_AUDIO;
        if (!audio && !zkv::IsVideoFrameType(type)) continue;  // dropped, as Route does
        const Lane lane = audio ? AudioLane() : VideoLane();
        if (!lane.feed.load()) continue;
        if (TryDirect(lane, packet, nullptr, bytes)) continue;
        if (PlacePacket(lane, packet, bytes, m_resetGeneration.load(), false)) continue;
        // The lane's ring is full: the demultiplexer places this one, waiting for room.
        try {
            if (m_pending.buffer.size() < bytes) m_pending.buffer.resize(bytes);
        } catch (const std::bad_alloc&) {
            continue;  // dropped: no memory to keep it
        }
        std::copy_n(packet, bytes, m_pending.data());
        Count(m_copiedBytes, bytes);
        m_pending.size = bytes;
        m_pending.generation = m_resetGeneration.load();
        m_bPending = true;
    }
    if (at < size) {
        {
            std::lock_guard lock(m_inputLock);
            if (m_bStreamRunning.load() &&
                m_inputRing.Write(data + at, size - at) != ZKV_RING_WRITE_FULL)
                Count(m_copiedBytes, size - at);
        }
        // Bytes that were no whole packet here (a split one, or a stretch the ring steps over
        // to the next sync word) are cut by the ring, as any other input is.
        if (!m_bPending && !Sort(false)) m_inputData.Set();
    }
    if (m_bPending) m_inputData.Set();
    return true;
}

bool CStreamInput::TryDirect(const Lane& lane, const BYTE* packet, BYTE* writable,
                             std::uint32_t size) {
    if (!m_bDirect.load() || !m_bFeedersWoken.load()) return false;
    std::lock_guard direct(m_directLock);
    if (!m_bDirect.load() || !m_bStreamRunning.load()) return false;
    {
        // Packets of the lane waiting for its feeder, or being handed over by it, go first.
        std::lock_guard guard(lane.lock);
        if (lane.inFlight || lane.ring.GetDataSize() != 0) return false;
    }
    BYTE* bytes = writable;
    if (!bytes) {
        try {
            if (m_direct.buffer.size() < size) m_direct.buffer.resize(size);
        } catch (const std::bad_alloc&) {
            return false;
        }
        std::copy_n(packet, size, m_direct.data());
        Count(m_copiedBytes, size);
        bytes = m_direct.data();
    }
    if (lane.audio && m_bMuted.load()) Mute(bytes, size);
    const auto length = static_cast<LONG>(size);
    return lane.audio ? m_target->PushAudioFrame(bytes, length)
                      : m_target->PushVideoFrame(bytes, length);
}

bool CStreamInput::WaitFor(const platform::OwnedEvent& event) {
    const HANDLE handles[2] = {event.get(), m_stopEvent.get()};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    return result != WAIT_OBJECT_0 + 1 && m_bStreamRunning.load();
}

bool CStreamInput::WaitFor(Signal& signal) {
    if (!m_bStreamRunning.load()) return false;
    signal.Wait();
    return m_bStreamRunning.load();
}

void CStreamInput::SetSignals() {
    for (Signal* signal : {&m_inputData, &m_audioData, &m_videoData, &m_audioSpace, &m_videoSpace})
        signal->Set();
}

bool CStreamInput::Pause(DWORD milliseconds) {
    WaitForSingleObject(m_stopEvent.get(), milliseconds);
    return m_bStreamRunning.load();
}

CStreamInput::Take CStreamInput::TakePacket(CFrameRingBuffer& ring, std::mutex& lock,
                                            Packet& packet, bool* inFlight) {
    std::lock_guard guard(lock);
    for (;;) {
        std::uint32_t skipped = 0;
        if (ring.HasFrame(&skipped)) break;
        if (skipped == 0) return Take::kNone;
    }
    std::uint32_t length = 0;
    if (!ring.ReadFrame(nullptr, 0, &length) || length < kHeader) return Take::kNone;
    if (packet.buffer.size() < length) {
        try {
            packet.buffer.resize(length);
        } catch (const std::bad_alloc&) {
            return Take::kNoMemory;
        }
    }
    if (!ring.ReadFrame(packet.data(), length, &length)) return Take::kNone;
    Count(m_copiedBytes, length);
    if (&ring == &m_inputRing) Count(m_packetBytes, length);
    packet.size = length;
    packet.generation = m_resetGeneration.load();
    if (inFlight) *inFlight = true;
    return Take::kTaken;
}

bool CStreamInput::PlacePacket(const Lane& lane, const BYTE* packet, std::uint32_t size,
                               unsigned generation, bool wait) {
    while (m_bStreamRunning.load()) {
        int result;
        {
            std::lock_guard lock(lane.lock);
            if (m_resetGeneration.load() != generation) return true;
            result = lane.ring.Write(packet, size);
        }
        if (result != ZKV_RING_WRITE_FULL && result != ZKV_RING_WRITE_REFUSED)
            Count(m_copiedBytes, size);
        if (result == ZKV_RING_WRITE_OK) {
            lane.data.Set();
            return true;
        }
        WakeFeeders();
        if (result != ZKV_RING_WRITE_FULL) {
            lane.data.Set();
            return true;
        }
        if (!wait) return false;
        WaitFor(lane.space);
    }
    return true;
}

bool CStreamInput::Sort(bool wait) {
    if (m_bPending) {
        if (!Route(m_pending, wait)) return false;
        m_bPending = false;
    }
    while (m_bStreamRunning.load()) {
        switch (TakePacket(m_inputRing, m_inputLock, m_pending)) {
            case Take::kNone:
                return true;
            case Take::kNoMemory:
                if (!wait) return false;
                Pause(kRetryMs);
                continue;
            case Take::kTaken:
                break;
        }
        if (!Route(m_pending, wait)) {
            m_bPending = true;  // the demultiplexer places it, waiting for room
            return false;
        }
    }
    return true;
}

bool CStreamInput::Route(Packet& packet, bool wait) {
    // Audio or video without a feeder is dropped: nothing would empty its ring, and a full ring
    // would hold up the other kind behind it. Every other block (type 0, motion, stream header)
    // is dropped too.
    const std::uint32_t type = zkv::LoadU32(packet.data() + kFrameTypeOffset);
    const bool audio = type == ZKV_FRAME_TYPE_AUDIO;
    if (!audio && !zkv::IsVideoFrameType(type)) return true;
    const Lane lane = audio ? AudioLane() : VideoLane();
    if (!lane.feed.load()) return true;
    if (m_resetGeneration.load() == packet.generation &&
        TryDirect(lane, packet.data(), packet.data(), packet.size))
        return true;
    return PlacePacket(lane, packet.data(), packet.size, packet.generation, wait);
}

DWORD CStreamInput::DemuxThread(LPVOID self) {
    static_cast<CStreamInput*>(self)->Demultiplex();
    return 0;
}

DWORD CStreamInput::AudioFeedThread(LPVOID self) {
    auto* input = static_cast<CStreamInput*>(self);
    input->Feed(input->AudioLane());
    return 0;
}

DWORD CStreamInput::VideoFeedThread(LPVOID self) {
    auto* input = static_cast<CStreamInput*>(self);
    input->Feed(input->VideoLane());
    return 0;
}

void CStreamInput::Demultiplex() {
    // Input that came before this thread waits has set the signal, which stays set; the rings
    // are empty at the start, so there is nothing to sort before the first wake (a sort then
    // would only hold the sorting token against the first input calls).
    while (WaitFor(m_inputData)) {
        std::lock_guard token(m_sorting);
        Sort(true);
    }
}

void CStreamInput::Feed(Lane lane) {
    if (!lane.feed.load()) return;
    if (!WaitFor(lane.wake)) return;
    Packet packet;
    while (m_bStreamRunning.load() && lane.feed.load()) {
        switch (TakePacket(lane.ring, lane.lock, packet, &lane.inFlight)) {
            case Take::kNone:
                WaitFor(lane.data);
                continue;
            case Take::kNoMemory:
                Pause(kRetryMs);
                continue;
            case Take::kTaken:
                break;
        }
        lane.space.Set();
        if (lane.audio && m_bMuted.load()) Mute(packet.data(), packet.size);
        const auto size = static_cast<LONG>(packet.size);
        // A refusing receiver (a graph that does not run) keeps the packet until it takes it,
        // the stream stops or a reset drops it.
        while (m_bStreamRunning.load() && m_resetGeneration.load() == packet.generation) {
            const bool taken = lane.audio ? m_target->PushAudioFrame(packet.data(), size)
                                          : m_target->PushVideoFrame(packet.data(), size);
            if (taken) break;
            Pause(kRetryMs);
        }
        std::lock_guard guard(lane.lock);
        lane.inFlight = false;
    }
}

}  // namespace reelkit
