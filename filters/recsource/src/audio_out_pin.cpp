// The recording reader's audio pin.
#include "audio_out_pin.h"

#include <algorithm>

#include "file_reader.h"
#include "streamtypes/stream_media_types.h"
#include "video_out_pin.h"

namespace zkv::recsource {

CAudioOutPin::CAudioOutPin(HRESULT* result, CZKVFileReader* filter)
    : CReaderPin("AudioOutput", result, filter, u"AudioOutput") {}

CAudioOutPin::~CAudioOutPin() = default;

bool CAudioOutPin::BuildMediaType(const ZKV_STREAM_INFO& info, CMediaType* type,
                                  LONG* buffer_size) {
    // The type the net receiver gives the same stream.
    return streamtypes::BuildAudioType(info, type, buffer_size);
}

HRESULT CAudioOutPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return DecideOneBuffer(allocator, request, true);
}

HRESULT CAudioOutPin::FillBuffer(IMediaSample* sample) {
    CAutoLock lock(&m_Lock);
    if (!m_bLoaded || m_bFinished) return S_FALSE;
    // After a Load or a reposition the next packet is the video key frame: the first audio
    // packet behind it starts delivery.
    PacketAt current = m_Next;
    if (!AudioFrameType(current.type()) && !WalkOver(current, AudioFrameType)) {
        m_bFinished = true;
        return S_FALSE;
    }
    if (const HRESULT hr = ReadPayload(sample, current); FAILED(hr)) return hr;
    PacketAt next = current;
    if (!WalkOver(next, AudioFrameType)) {
        // The last audio packet: delivered too, its stop time at its start.
        m_bFinished = true;
        StampSample(sample, current, current);
        return S_OK;
    }
    m_Next = next;
    StampSample(sample, current, next);
    return S_OK;
}

HRESULT CAudioOutPin::OnThreadStartPlay() {
    const SeekingValues values = Seeking();
    return DeliverNewSegment(values.start, values.stop, values.rate);
}

HRESULT CAudioOutPin::ChangeStart() {
    CVideoOutPin* video = m_pReader->VideoPin();
    if (!video || !video->TakeAudioFollow()) {
        StoreStart(m_rtFollowed.load());  // the base class stored the position asked
        return S_FALSE;
    }
    FollowVideo(video->FollowPosition(), video->FollowStart());
    return S_OK;
}

void CAudioOutPin::FollowVideo(std::int64_t pos, REFERENCE_TIME start) {
    // The thread stops before the position moves, so no sample of the old position slips out
    // behind the flush.
    const bool paused = PauseStreaming();
    {
        CAutoLock lock(&m_Lock);
        if (m_bLoaded) {
            std::optional<PacketAt> at = m_File.PacketAtPos(pos);
            if (!at || at->pos > m_Last.pos) at = FindForward(pos, AnyFrameType);
            if (at) {
                Reposition(*at);
            } else {
                Reposition(m_Last);
                m_bFinished = true;
            }
        }
        m_rtFollowed = start;
        StoreStart(start);
    }
    ResumeStreaming(paused);
}

}  // namespace zkv::recsource
