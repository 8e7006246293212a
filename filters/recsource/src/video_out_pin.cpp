// The recording reader's video pin.
#include "video_out_pin.h"

#include <algorithm>
#include <limits>

#include "audio_out_pin.h"
#include "file_reader.h"
#include "streamtypes/stream_media_types.h"

namespace zkv::recsource {

thread_local const CVideoOutPin* CVideoOutPin::t_moving = nullptr;

CVideoOutPin::CVideoOutPin(HRESULT* result, CZKVFileReader* filter)
    : CReaderPin("VideoOutput", result, filter, u"VideoOutput") {}

CVideoOutPin::~CVideoOutPin() = default;

std::optional<std::int64_t> CVideoOutPin::EstimateOffset(std::int64_t end, REFERENCE_TIME start,
                                                         REFERENCE_TIME duration) {
    if (duration <= 0) return std::nullopt;
    // The byte offset in proportion to the time, in 128 bits so that no product overflows.
    const __int128 scaled = static_cast<__int128>(end) * start / 1000 * 1000 / duration;
    return static_cast<std::int64_t>(
        std::clamp<__int128>(scaled, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max()));
}

bool CVideoOutPin::BuildMediaType(const ZKV_STREAM_INFO& info, CMediaType* type,
                                  LONG* buffer_size) {
    // The type the net receiver gives the same stream.
    return streamtypes::BuildVideoType(info, type, buffer_size);
}

void CVideoOutPin::OnLoaded() {
    const auto first = static_cast<std::uint32_t>(m_First.header.sequence);
    const auto last = static_cast<std::uint32_t>(m_Last.header.sequence);
    m_nFirstSequence = first;
    m_nCurSequence = 0;
    m_nTotalFrames = static_cast<int>(last - first + 1u);
    m_bAudioFollow = false;
    m_nFollowPos = m_First.pos;
    m_rtFollowStart = 0;
}

int CVideoOutPin::CurrentFrameNumber() {
    const int number = static_cast<int>(m_nCurSequence - m_nFirstSequence + 1u);
    m_nCurrentFrame = number;
    return number;
}

HRESULT CVideoOutPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return DecideOneBuffer(allocator, request, false);
}

void CVideoOutPin::StampVideo(IMediaSample* sample, const PacketAt& packet, const PacketAt& next) {
    StampSample(sample, packet, next);
    sample->SetSyncPoint(KeyFrameType(packet.type()));
    m_nCurSequence = static_cast<std::uint32_t>(packet.header.sequence);
}

HRESULT CVideoOutPin::FillBuffer(IMediaSample* sample) {
    CAutoLock lock(&m_Lock);
    // Each pass either delivers or moves to a key frame strictly behind a damaged header.
    for (;;) {
        if (!m_bLoaded || m_bFinished) return S_FALSE;
        const PacketAt current = m_Next;
        if (const HRESULT hr = ReadPayload(sample, current); FAILED(hr)) return hr;
        if (current.pos >= m_Last.pos) {
            // The last video packet: it has no successor to stop at.
            m_bFinished = true;
            StampVideo(sample, current, current);
            return S_OK;
        }
        PacketAt next = current;
        bool more = false;
        try {
            more = WalkTo(next, VideoFrameType);  // audio, motion and type-0 packets are passed
        } catch (const ReaderException& bad) {
            // The packet whose successor cannot be reached is not delivered.
            if (ResyncAfterBadPacket(bad.offset())) continue;
            m_bFinished = true;
            return S_FALSE;
        }
        if (!more) {
            // The chain ended before the last video packet: this one is delivered as the last.
            m_bFinished = true;
            StampVideo(sample, current, current);
            return S_OK;
        }
        m_Next = next;
        StampVideo(sample, current, next);
        return S_OK;
    }
}

std::optional<PacketAt> CVideoOutPin::StepBackToKeyFrame(PacketAt packet) {
    for (;;) {
        const std::uint64_t back = packet.header.key_offset;
        if (back == 0 || back > static_cast<std::uint64_t>(packet.pos - m_First.pos))
            return std::nullopt;
        std::optional<PacketAt> earlier =
            m_File.PacketAtPos(packet.pos - static_cast<std::int64_t>(back));
        if (!earlier) return std::nullopt;
        packet = *earlier;
        if (KeyFrameType(packet.type())) return packet;
    }
}

std::optional<PacketAt> CVideoOutPin::SeekToKeyFrameAt(std::int64_t target) {
    target = std::clamp(target, m_First.pos, m_Last.pos);
    std::optional<PacketAt> found = NextValidPacket(target);
    if (!found) found = m_File.ScanBackward(target, m_First.pos, AnyFrameType);
    if (!found) return std::nullopt;
    PacketAt packet = *found;
    // The key frame at or behind the target; with none before the end, the latest one before.
    if (KeyFrameType(packet.type()) || WalkOver(packet, KeyFrameType)) return packet;
    return StepBackToKeyFrame(packet);
}

HRESULT CVideoOutPin::ChangeStart() {
    if (t_moving == this) return S_OK;  // the echo of our own move
    const bool paused = PauseStreaming();
    bool moved = false;
    REFERENCE_TIME start = 0;
    {
        CAutoLock lock(&m_Lock);
        if (m_bLoaded) {
            std::optional<PacketAt> key;
            const std::int64_t end = m_Last.pos + m_Last.header.payload_length;
            const SeekingValues asked = Seeking();
            if (auto target = EstimateOffset(end, asked.start, asked.duration))
                key = SeekToKeyFrameAt(*target);
            // No key frame found, or no duration to estimate with: from the start.
            Reposition(key ? *key : m_First);
            start = TimeFromFirst(m_Next);
            m_nFollowPos = m_Next.pos;
            m_rtFollowStart = start;
            moved = true;
        }
    }
    if (moved) MoveGraph(start);
    ResumeStreaming(paused);
    return S_OK;
}

bool CVideoOutPin::ResyncAfterBadPacket(std::int64_t offset) {
    DeliverBeginFlush();
    const std::optional<PacketAt> key = FindForward(offset, KeyFrameType);
    if (key) {
        Reposition(*key);
        const REFERENCE_TIME start = TimeFromFirst(*key);
        m_nFollowPos = key->pos;
        m_rtFollowStart = start;
        MoveGraph(start);  // holding m_Lock: the audio pin's lock comes after it
    }
    DeliverEndFlush();
    return key.has_value();
}

void CVideoOutPin::MoveGraph(REFERENCE_TIME start) {
    StoreStart(start);
    m_bAudioFollow = true;
    IMediaSeeking* seeking = nullptr;
    IFilterGraph* graph = m_pFilter->GetFilterGraph();
    if (graph &&
        SUCCEEDED(graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) {
        // The graph's seek comes back to this pin on this thread (ChangeStart ignores it) and to
        // the audio pin, which follows.
        const CVideoOutPin* outer = t_moving;
        t_moving = this;
        LONGLONG at = start;
        LONGLONG stop = Seeking().stop;
        seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame,
                              &stop, AM_SEEKING_NoPositioning);
        t_moving = outer;
        seeking->Release();
    }
    // Outside a graph, or when the graph's seek did not reach it, the audio pin follows now.
    if (m_bAudioFollow.exchange(false)) {
        if (CAudioOutPin* audio = m_pReader->AudioPin()) audio->FollowVideo(m_nFollowPos, start);
    }
}

}  // namespace zkv::recsource
