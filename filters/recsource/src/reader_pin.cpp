// The reader pins' common part: loading, the walks, payload delivery and times, repositions.
#include "reader_pin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "file_reader.h"
#include "zkv/packet_reader.h"

namespace zkv::recsource {

namespace {

// The last complete packet is looked for in this much of the file's tail; only a file damaged
// over more than that is walked from its start instead.
constexpr std::int64_t kTailWindow = 16 * 1024 * 1024;
// The duration of the last packet added to the stream's duration (40 ms).
constexpr std::uint64_t kLastPacketDuration = 400000;
constexpr REFERENCE_TIME kOneSecond = 10000000;

// A time difference divided by the rate, truncated toward zero, within the range of the type.
REFERENCE_TIME Scaled(std::uint64_t later, std::uint64_t earlier, double rate) {
    const auto difference = static_cast<std::int64_t>(later - earlier);
    const double scaled = static_cast<double>(difference) / rate;
    if (!(scaled > -9.2e18)) return -MAX_TIME;  // also NaN
    if (scaled > 9.2e18) return MAX_TIME;
    return static_cast<REFERENCE_TIME>(scaled);
}

}  // namespace

CReaderPin::CReaderPin(const char* object_name, HRESULT* result, CZKVFileReader* filter,
                       LPCWSTR pin_name)
    : CSourceStream(object_name, result, filter, pin_name),
      CSourceSeeking("MediaSeeking", CSourceStream::GetOwner(), result, filter->pStateLock()),
      m_pReader(filter) {
    m_rtStart = 0;
    m_rtStop = kOneSecond;
    m_rtDuration = kOneSecond;
}

CReaderPin::~CReaderPin() {
    CAutoLock lock(&m_Lock);
    m_File.Close();
}

HRESULT CReaderPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CSourceStream::NonDelegatingQueryInterface(riid, object);
}

HRESULT CReaderPin::QueryId(LPWSTR* id) {
    return CBasePin::QueryId(id);
}

HRESULT CReaderPin::Notify(IBaseFilter*, Quality) {
    return S_OK;
}

HRESULT CReaderPin::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (position != 0 || !m_mtStream.IsValid()) return E_FAIL;
    return type->Set(m_mtStream);
}

HRESULT CReaderPin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    return m_mtStream.IsValid() && *type == m_mtStream ? S_OK : E_FAIL;
}

HRESULT CReaderPin::DecideOneBuffer(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                                    bool align_one) {
    if (!allocator || !request) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_lBufferSize <= 0) return E_FAIL;
    request->cBuffers = 1;
    request->cbBuffer = m_lBufferSize;
    if (align_one || request->cbAlign < 1) request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cBuffers < 1 || actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

bool CReaderPin::LoadFile(const char* name) {
    CAutoLock lock(&m_Lock);
    CloseFile();
    if (!name || !m_File.Open(name)) return false;

    std::uint8_t head[ZKV_FILE_HEAD_WITH_PREFIX_SIZE];
    const auto head_length =
        static_cast<std::size_t>(std::min<std::int64_t>(sizeof head, m_File.size()));
    const auto found =
        m_File.Read(0, head, head_length) ? FindStreamHead(head, head_length) : std::nullopt;
    CMediaType type;
    LONG buffer_size = 0;
    if (!found || !BuildMediaType(found->header.info, &type, &buffer_size)) {
        CloseFile();
        return false;
    }
    m_FileHeader = found->header;
    m_nHeadSize = static_cast<std::int64_t>(found->size);

    // The last packet: found in the tail, or, when the tail holds none, the last one of the
    // unbroken chain of packets from the start.
    const FrameTypeFilter last_type = LastPacketType();
    std::optional<PacketAt> last =
        m_File.ScanBackward(m_File.size() - ZKV_FRAME_HEADER_SIZE,
                            std::max(m_nHeadSize, m_File.size() - kTailWindow), last_type);
    if (!last && m_File.size() - m_nHeadSize > kTailWindow) {
        for (auto at = m_File.PacketAtPos(m_nHeadSize); at; at = m_File.PacketAtPos(at->end()))
            if (last_type(at->type())) last = at;
    }
    if (!last) {
        CloseFile();
        return false;
    }
    m_Last = *last;

    // The first key frame: delivery, duration and frame counts start there.
    std::optional<PacketAt> first = m_File.PacketAtPos(m_nHeadSize);
    try {
        if (first && !KeyFrameType(first->type()) && !WalkTo(*first, KeyFrameType)) first.reset();
    } catch (const ReaderException&) {
        first.reset();
    }
    if (!first || first->pos > m_Last.pos) {
        CloseFile();
        return false;
    }
    m_First = *first;

    const auto duration =
        static_cast<REFERENCE_TIME>(m_Last.timestamp() - m_First.timestamp() + kLastPacketDuration);
    m_szFileName = name;
    Reposition(m_First);
    m_Cur = PacketAt{};
    m_bLoaded = true;
    {
        CAutoLock state(m_pFilter->pStateLock());
        m_rtStart = 0;
        m_rtDuration = duration;
        m_rtStop = duration;
        m_mtStream = type;
        m_lBufferSize = buffer_size;
    }
    OnLoaded();
    return true;
}

void CReaderPin::CloseFile() {
    CAutoLock lock(&m_Lock);
    m_File.Close();
    m_szFileName.clear();
    m_bLoaded = false;
    m_bFinished = false;
    m_bBaseSet = false;
    m_Times.Reset();
    m_First = m_Last = m_Cur = m_Next = PacketAt{};
    CAutoLock state(m_pFilter->pStateLock());
    m_rtStart = 0;
    m_rtStop = kOneSecond;
    m_rtDuration = kOneSecond;
    m_mtStream.InitMediaType();
    m_lBufferSize = 0;
}

std::string CReaderPin::FileName() {
    CAutoLock lock(&m_Lock);
    return m_szFileName;
}

HRESULT CReaderPin::OnThreadCreate() {
    m_StreamingThread = std::this_thread::get_id();
    return S_OK;
}

HRESULT CReaderPin::OnThreadDestroy() {
    m_StreamingThread = std::thread::id{};
    return S_OK;
}

HRESULT CReaderPin::Inactive() {
    std::lock_guard control(m_StreamControl);
    return CSourceStream::Inactive();
}

HRESULT CReaderPin::ChangeRate() {
    CAutoLock state(m_pFilter->pStateLock());
    if (m_dRateSeeking > 0 && std::isfinite(m_dRateSeeking)) return S_OK;
    m_dRateSeeking = 1.0;
    return E_FAIL;
}

CReaderPin::SeekingValues CReaderPin::Seeking() {
    CAutoLock state(m_pFilter->pStateLock());
    return {m_rtStart, m_rtStop, m_rtDuration, m_dRateSeeking};
}

void CReaderPin::StoreStart(REFERENCE_TIME start) {
    CAutoLock state(m_pFilter->pStateLock());
    m_rtStart = start;
}

bool CReaderPin::StepForward(PacketAt& packet) {
    const std::int64_t next = packet.end();
    if (next > m_Last.pos) return false;
    std::optional<PacketAt> found = m_File.PacketAtPos(next);
    if (!found) {
        // Bytes that are no packet may stand between two packets (an application that appends
        // every block of its stream callback stores the motion bitmaps too, which have no frame
        // header). When the first valid header behind them carries the next packet number, no
        // packet is missing: the walk steps over them. Otherwise a packet was lost there, and
        // the header due is damaged.
        found = NextValidPacket(next);
        if (!found || found->header.sequence != packet.header.sequence + 1)
            throw ReaderException(packet.pos + 1);
    }
    packet = *found;
    return true;
}

bool CReaderPin::WalkTo(PacketAt& packet, FrameTypeFilter filter) {
    while (StepForward(packet))
        if (filter(packet.type())) return true;
    return false;
}

bool CReaderPin::WalkOver(PacketAt& packet, FrameTypeFilter filter) {
    for (;;) {
        try {
            return WalkTo(packet, filter);
        } catch (const ReaderException& bad) {
            // Every retry starts behind the packet stepped from: the walk only moves forward.
            std::optional<PacketAt> found = NextValidPacket(bad.offset());
            if (!found) return false;
            packet = *found;
            if (filter(packet.type())) return true;
        }
    }
}

std::optional<PacketAt> CReaderPin::NextValidPacket(std::int64_t from) {
    return m_File.ScanForward(from, m_Last.pos + 1, AnyFrameType);
}

std::optional<PacketAt> CReaderPin::FindForward(std::int64_t from, FrameTypeFilter filter) {
    std::optional<PacketAt> found = NextValidPacket(from);
    if (!found || filter(found->type()) || WalkOver(*found, filter)) return found;
    return std::nullopt;
}

HRESULT CReaderPin::ReadPayload(IMediaSample* sample, const PacketAt& packet) {
    BYTE* buffer = nullptr;
    if (FAILED(sample->GetPointer(&buffer)) || !buffer) return E_UNEXPECTED;
    const LONG room = std::max<LONG>(sample->GetSize(), 0);
    const std::uint32_t payload = packet.header.payload_length;  // a copy: the record is packed
    const auto length =
        static_cast<LONG>(std::min<std::uint64_t>(payload, static_cast<std::uint64_t>(room)));
    if (!m_File.Read(packet.pos + ZKV_FRAME_HEADER_SIZE, buffer, static_cast<std::size_t>(length)))
        return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    sample->SetActualDataLength(length);
    return S_OK;
}

void CReaderPin::StampSample(IMediaSample* sample, const PacketAt& packet, const PacketAt& next) {
    // A damaged time would hold the renderer for ever (far ahead) or play out of pace (behind):
    // it is replaced from its neighbours' times.
    const bool last = next.pos == packet.pos;
    const std::uint64_t time = m_Times.Map(
        packet.timestamp(), last ? std::nullopt : std::optional<std::uint64_t>(next.timestamp()));
    const std::uint64_t end = last ? time
                                   : time + static_cast<std::uint64_t>(m_Times.StepTo(
                                                packet.timestamp(), next.timestamp()));
    if (!m_bBaseSet) {
        m_rtBase = time;
        m_bBaseSet = true;
        sample->SetDiscontinuity(TRUE);
    } else {
        sample->SetDiscontinuity(FALSE);
    }
    const double rate = Seeking().rate;
    REFERENCE_TIME start = Scaled(time, m_rtBase, rate);
    REFERENCE_TIME stop = Scaled(end, m_rtBase, rate);
    sample->SetTime(&start, &stop);
    m_Cur = packet;
}

REFERENCE_TIME CReaderPin::TimeFromFirst(const PacketAt& packet) const {
    return std::max<REFERENCE_TIME>(
        static_cast<REFERENCE_TIME>(packet.timestamp() - m_First.timestamp()), 0);
}

void CReaderPin::Reposition(const PacketAt& packet) {
    m_Next = packet;
    m_bBaseSet = false;
    m_Times.Reset();
    m_bFinished = false;
}

bool CReaderPin::PauseStreaming() {
    std::lock_guard control(m_StreamControl);
    if (!ThreadExists() || OnStreamingThread()) return false;
    DeliverBeginFlush();
    CSourceStream::Stop();
    return true;
}

void CReaderPin::ResumeStreaming(bool paused) {
    if (!paused) return;
    std::lock_guard control(m_StreamControl);
    DeliverEndFlush();
    // A Stop of the filter may have ended the thread meanwhile; then there is nothing to restart.
    if (ThreadExists()) CSourceStream::Run();
}

bool CReaderPin::OnStreamingThread() const {
    return m_StreamingThread.load() == std::this_thread::get_id();
}

}  // namespace zkv::recsource
