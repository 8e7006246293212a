// The net receiver filter.
#include "net_receiver.h"

#include <new>

#include "com/taskmem.h"
#include "streamtypes/stream_media_types.h"
#include "win32/clock.h"
#include "win32/kernel.h"
#include "zkv/packet_reader.h"

namespace netfeed {

namespace {

// What a pushed block of bytes is.
enum class PacketCheck {
    kGood,
    kNoSyncWord,  // no frame sync word where the packet starts
    kMalformed,   // a sync word, but the packet is shorter than its header says
};

struct PushedPacket {
    PacketCheck check = PacketCheck::kMalformed;
    DWORD frame_type = 0;
    const BYTE* payload = nullptr;
    LONG length = 0;
};

PushedPacket ReadPushedPacket(const BYTE* packet, LONG size) {
    PushedPacket read;
    if (!packet || size < 4 || zkv::LoadU32(packet) != ZKV_FRAME_MAGIC) {
        read.check = PacketCheck::kNoSyncWord;
        return read;
    }
    zkv::Packet found{};
    zkv::FrameWalker walker(packet, static_cast<std::size_t>(size));
    if (walker.Next(found) != zkv::FrameWalker::Status::kPacket) return read;  // malformed
    read.check = PacketCheck::kGood;
    read.frame_type = found.header.frame_type;
    read.payload = found.payload;
    read.length = static_cast<LONG>(found.header.payload_length);
    return read;
}

}  // namespace

class CFilterNetReceiver::PushScope {
  public:
    PushScope(CFilterNetReceiver* filter, std::atomic<int>& in_flight, HANDLE ack)
        : filter_(filter), in_flight_(in_flight), ack_(ack) {
        ++in_flight_;
    }
    // The count drops before the state is read, so a Stop that saw this push under way always
    // gets its acknowledgement.
    ~PushScope() {
        --in_flight_;
        if (filter_->IsStoppedForPushes()) SetEvent(ack_);
    }
    PushScope(const PushScope&) = delete;
    PushScope& operator=(const PushScope&) = delete;

  private:
    CFilterNetReceiver* filter_;
    std::atomic<int>& in_flight_;
    HANDLE ack_;
};

CUnknown* CFilterNetReceiver::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* filter = new (std::nothrow) CFilterNetReceiver(outer, result);
    if (!filter && result) *result = E_OUTOFMEMORY;
    return filter;
}

CFilterNetReceiver::CFilterNetReceiver(LPUNKNOWN outer, HRESULT* result)
    : CBaseFilter("ZKV Net Receiver", outer, &m_filterLock, CLSID_ZKVNetReceiver, result) {
    HRESULT pins = S_OK;
    m_pVideoPin.reset(new (std::nothrow) CVideoOutPin(this, &m_filterLock, &pins));
    m_pAudioPin.reset(new (std::nothrow) CAudioOutPin(this, &m_filterLock, &pins));
    const bool made = m_hAudioAck && m_hVideoAck && m_pVideoPin && m_pAudioPin && SUCCEEDED(pins);
    if (!made && result) *result = E_OUTOFMEMORY;
}

CFilterNetReceiver::~CFilterNetReceiver() {
    m_pAudioPin.reset();
    m_pVideoPin.reset();
}

HRESULT CFilterNetReceiver::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_INetReceiveFilter)
        return GetInterface(static_cast<INetReceiveFilter*>(this), object);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

CBasePin* CFilterNetReceiver::GetPin(int index) {
    if (index == 0) return m_pVideoPin.get();
    if (index == 1) return m_pAudioPin.get();
    return nullptr;
}

HRESULT CFilterNetReceiver::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->cElems = 1;
    pages->pElems[0] = CLSID_ZKVNetReceiver;
    return S_OK;
}

HRESULT CFilterNetReceiver::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    return *state == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

void CFilterNetReceiver::AwaitPushes(const std::atomic<int>& in_flight, HANDLE ack,
                                     ULONGLONG deadline) {
    // Each push that ends while the filter is stopped signals; a timeout is passed over.
    while (in_flight > 0) {
        if (platform::WaitForSingleObjectUntil(ack, deadline) != WAIT_OBJECT_0) return;
    }
}

HRESULT CFilterNetReceiver::Stop() {
    CAutoLock lock(&m_filterLock);
    m_hAudioAck.Reset();
    m_hVideoAck.Reset();
    m_nState = kStopped;
    if (m_State != State_Stopped) {
        // Decommitting first wakes a push that waits for a sample, so it can see the stop and
        // acknowledge at once; CBaseFilter::Stop below decommits again, which does nothing.
        for (CNetOutPin* pin : {static_cast<CNetOutPin*>(m_pVideoPin.get()),
                                static_cast<CNetOutPin*>(m_pAudioPin.get())})
            if (pin->IsConnected()) pin->Inactive();
    }
    AwaitPushes(m_nAudioPushes, m_hAudioAck.get(), GetTickCount64() + kStopWaitMs);
    AwaitPushes(m_nVideoPushes, m_hVideoAck.get(), GetTickCount64() + kStopWaitMs);
    m_bAwaitStart = true;
    m_bAudioDelivered = false;
    m_bTickTaken = false;
    m_nFrames = 0;
    m_nBytes = 0;
    return CBaseFilter::Stop();
}

HRESULT CFilterNetReceiver::Pause() {
    CAutoLock lock(&m_filterLock);
    if (!m_bTickTaken) {
        m_bTickTaken = true;
        m_dwStartTick = GetTickCount();
    }
    const HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr)) m_nState = kPaused;
    return hr;
}

HRESULT CFilterNetReceiver::Run(REFERENCE_TIME start) {
    CAutoLock lock(&m_filterLock);
    const HRESULT hr = CBaseFilter::Run(start);
    if (SUCCEEDED(hr)) m_nState = kRunning;
    return hr;
}

float CFilterNetReceiver::GetFrameRate() {
    if (!m_bTickTaken) return m_fFrameRate;
    const DWORD elapsed = GetTickCount() - m_dwStartTick;
    if (elapsed != 0) m_fFrameRate = static_cast<float>(m_nFrames * 1000.0 / elapsed);
    return m_fFrameRate;
}

float CFilterNetReceiver::GetByteRate() {
    if (!m_bTickTaken) return m_fByteRate;
    const DWORD elapsed = GetTickCount() - m_dwStartTick;
    if (elapsed != 0) m_fByteRate = static_cast<float>(static_cast<double>(m_nBytes) / elapsed);
    return m_fByteRate;
}

BOOL CFilterNetReceiver::OpenStream(LONG, BYTE* header, LONG size, LONG) {
    if (!header || size <= 0) return FALSE;
    const auto head = zkv::FindStreamHead(header, static_cast<std::size_t>(size));
    if (!head) return FALSE;
    // The types the recording reader gives the same stream.
    CMediaType video, audio;
    LONG video_bytes = 0, audio_bytes = 0;
    if (!zkv::streamtypes::BuildVideoType(head->header.info, &video, &video_bytes) ||
        !zkv::streamtypes::BuildAudioType(head->header.info, &audio, &audio_bytes))
        return FALSE;
    // The pins read their types under the filter lock while a connection is made.
    CAutoLock lock(&m_filterLock);
    if (FAILED(m_pVideoPin->SetStreamType(video, video_bytes)) ||
        FAILED(m_pAudioPin->SetStreamType(audio, audio_bytes)))
        return FALSE;
    m_bHasVideo = head->header.has_video;
    m_bHasAudio = head->header.has_audio;
    return TRUE;
}

bool CFilterNetReceiver::Deliver(CNetOutPin* pin, const BYTE* payload, LONG length, bool video,
                                 BOOL* answer) {
    const CNetOutPin::Delivery result = pin->DeliverPayload(payload, length);
    // A payload that does not fit is dropped as taken: retrying could never make it fit.
    *answer = result == CNetOutPin::Delivery::kNoBuffer ? FALSE : TRUE;
    if (result != CNetOutPin::Delivery::kDelivered) return false;
    if (video) ++m_nFrames;
    m_nBytes += static_cast<DWORD>(length);
    return true;
}

BOOL CFilterNetReceiver::InputData(LONG, BYTE* packet, LONG size) {
    // Counted with the video pushes, so that a Stop waits for it too.
    PushScope scope(this, m_nVideoPushes, m_hVideoAck.get());
    if (IsStoppedForPushes()) return FALSE;
    const PushedPacket read = ReadPushedPacket(packet, size);
    if (read.check == PacketCheck::kNoSyncWord) return FALSE;
    if (read.check == PacketCheck::kMalformed) return TRUE;
    if (zkv::IsVideoFrameType(read.frame_type)) {
        m_bAwaitStart = false;
        if (!m_pVideoPin->IsConnected()) return TRUE;
        // Once video went out, video waits for the first audio sample when audio is connected.
        if (!m_bAudioDelivered && m_pAudioPin->IsConnected() && m_bVideoDelivered) return TRUE;
        BOOL answer = FALSE;
        if (Deliver(m_pVideoPin.get(), read.payload, read.length, true, &answer))
            m_bVideoDelivered = true;
        return answer;
    }
    if (zkv::IsAudioFrameType(read.frame_type)) {
        if (!m_pAudioPin->IsConnected()) return TRUE;
        if (m_bAwaitStart) return TRUE;  // audio waits for the first video packet
        BOOL answer = FALSE;
        if (Deliver(m_pAudioPin.get(), read.payload, read.length, false, &answer))
            m_bAudioDelivered = true;
        return answer;
    }
    return FALSE;
}

BOOL CFilterNetReceiver::InputAudioData(LONG, BYTE* packet, LONG size) {
    PushScope scope(this, m_nAudioPushes, m_hAudioAck.get());
    if (IsStoppedForPushes()) return FALSE;
    const PushedPacket read = ReadPushedPacket(packet, size);
    if (read.check != PacketCheck::kGood || !zkv::IsAudioFrameType(read.frame_type) ||
        !m_pAudioPin->IsConnected())
        return TRUE;
    m_bAwaitStart = false;
    BOOL answer = FALSE;
    if (Deliver(m_pAudioPin.get(), read.payload, read.length, false, &answer))
        m_bAudioDelivered = true;
    return answer;
}

BOOL CFilterNetReceiver::InputVideoData(LONG, BYTE* packet, LONG size) {
    PushScope scope(this, m_nVideoPushes, m_hVideoAck.get());
    if (IsStoppedForPushes()) return FALSE;
    const PushedPacket read = ReadPushedPacket(packet, size);
    if (read.check != PacketCheck::kGood || !zkv::IsVideoFrameType(read.frame_type)) return TRUE;
    // After construction or Stop the video starts at a key frame.
    if (m_bAwaitStart && read.frame_type != ZKV_FRAME_TYPE_I) return TRUE;
    m_bAwaitStart = false;
    if (!m_pVideoPin->IsConnected()) return TRUE;
    m_bAudioDelivered = true;
    BOOL answer = FALSE;
    if (Deliver(m_pVideoPin.get(), read.payload, read.length, true, &answer))
        m_bVideoDelivered = true;
    return answer;
}

}  // namespace netfeed
