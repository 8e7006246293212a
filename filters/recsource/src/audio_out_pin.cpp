// The recording reader's audio pin.
#include "audio_out_pin.h"

#include <algorithm>

#include "file_reader.h"
#include "video_out_pin.h"

namespace zkv::recsource {

namespace {

constexpr LONG kDefaultAudioBytesPerSecond = 3000;
constexpr LONG kMaxAudioBuffer = 1024 * 1024;

}  // namespace

CAudioOutPin::CAudioOutPin(HRESULT* result, CZKVFileReader* filter)
    : CReaderPin("AudioOutput", result, filter, u"AudioOutput") {}

CAudioOutPin::~CAudioOutPin() = default;

LONG CAudioOutPin::AudioBufferSize(const ZKV_STREAM_INFO& info) {
    const std::uint32_t rate = info.avg_bytes_per_sec;  // a copy: the record is packed
    if (rate == 0) return kDefaultAudioBytesPerSecond;
    return static_cast<LONG>(std::min(rate, static_cast<std::uint32_t>(kMaxAudioBuffer)));
}

bool CAudioOutPin::BuildMediaType(const ZKV_STREAM_INFO& info, CMediaType* type,
                                  LONG* buffer_size) {
    *buffer_size = AudioBufferSize(info);
    // The subtype carries the format; the wave format tag stays 0.
    WAVEFORMATEX format{};
    format.nChannels = info.channels;
    format.nSamplesPerSec = info.samples_per_sec;
    format.nAvgBytesPerSec = info.avg_bytes_per_sec;
    format.wBitsPerSample = info.bits_per_sample;
    type->InitMediaType();
    type->SetType(&MEDIATYPE_Audio);
    type->SetSubtype(&MEDIASUBTYPE_G723_ADPCM);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    type->SetVariableSize();
    return type->SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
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
