/*
 * Sits between a capture filter and its downstream filter and rebuilds each input sample into
 * frame packets in the output sample. Transform first hands the raw input bytes to an optional
 * registered callback, then BuildFramePackets reads the capture sample head, may raise a channel
 * status event, stamps a process-wide counter and writes the packets. Settings come from the
 * upstream filter's ICaptureDeviceControl: CompleteConnect stores that interface and reads the
 * display size, video standard and board value, and StartStreaming reads the two extension
 * switches through it later. The output type copies the input type, and the allocator gets one
 * buffer.
 */
#include "file_transporter.h"

#include <cstring>
#include <new>
#include <string>

#include "frame_packets.h"
#include "win32/debug.h"
#include "zkv/packet_reader.h"
#include "zkv/upstream_filter.h"

namespace streamrelay {
namespace {

// One counter per process, shared by every instance: the first sample after load carries 1.
std::atomic<std::int32_t> g_sample_counter{0};

// Buffer size used when the input type has no fixed, positive sample size.
constexpr long kDefaultBufferSize = 100000;

// Only writes to the debug output; the caller then returns S_FALSE, which makes the transform
// filter base skip delivering the output sample.
void Drop(const std::string& why) {
    OutputDebugStringA(("ZKV File Transporter: sample dropped, " + why + "\n").c_str());
}

}  // namespace

CZKVFileTransporter::CZKVFileTransporter(LPUNKNOWN outer)
    : CTransformFilter("ZKV File Transporter", outer, CLSID_ZKVFileTransporter) {}

// Releases the reference that CompleteConnect stored.
CZKVFileTransporter::~CZKVFileTransporter() {
    if (control_) control_->Release();
}

// On allocation failure this returns null and sets E_OUTOFMEMORY; on success `result` is left as
// the caller passed it.
CUnknown* CZKVFileTransporter::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* filter = new (std::nothrow) CZKVFileTransporter(outer);
    if (!filter) *result = E_OUTOFMEMORY;
    return filter;
}

// The value handed to the most recent sample, or 0 before any sample was built.
std::int32_t CZKVFileTransporter::SampleCounter() {
    return g_sample_counter.load();
}

HRESULT CZKVFileTransporter::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IZKVFileTransporter)
        return GetInterface(static_cast<IZKVFileTransporter*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(riid, object);
}

// --- raw callback -----------------------------------------------------------------------------

HRESULT CZKVFileTransporter::SetRawCallback(RawSampleCallback callback, void* context) {
    // Only one callback at a time: a second registration gets S_FALSE and the first one stays
    // until ClearRawCallback.
    if (!callback) return E_POINTER;
    std::lock_guard lock(callback_mutex_);
    if (callback_) return S_FALSE;
    callback_ = callback;
    callback_context_ = context;
    return S_OK;
}

HRESULT CZKVFileTransporter::ClearRawCallback() {
    std::unique_lock lock(callback_mutex_);
    callback_ = nullptr;
    callback_context_ = nullptr;
    // A clear from inside the callback cannot wait for itself; once it returns no call follows.
    if (callback_thread_ != std::this_thread::get_id())
        callback_idle_.wait(lock, [this] { return !callback_running_; });
    return S_OK;
}

// Copies the callback and context under the lock, then calls outside it, so the callback may
// itself call SetRawCallback or ClearRawCallback without deadlocking; the running flag and thread
// id are what ClearRawCallback waits on.
void CZKVFileTransporter::CallRawCallback(IMediaSample* in) {
    RawSampleCallback callback;
    void* context;
    {
        std::lock_guard lock(callback_mutex_);
        if (!callback_) return;
        callback = callback_;
        context = callback_context_;
        callback_running_ = true;
        callback_thread_ = std::this_thread::get_id();
    }
    BYTE* data = nullptr;
    in->GetPointer(&data);
    callback(data, in->GetActualDataLength(), context);
    {
        std::lock_guard lock(callback_mutex_);
        callback_running_ = false;
        callback_thread_ = std::thread::id();
    }
    // Notified after the lock is released; this wakes any ClearRawCallback waiting for the call to
    // end.
    callback_idle_.notify_all();
}

// --- streaming ----------------------------------------------------------------------------------

HRESULT CZKVFileTransporter::Transform(IMediaSample* in, IMediaSample* out) {
    if (!in || !out) return E_POINTER;
    // The callback runs before packet building, so it also sees samples that are then dropped.
    CallRawCallback(in);
    return BuildFramePackets(in, out);
}

HRESULT CZKVFileTransporter::BuildFramePackets(IMediaSample* in, IMediaSample* out) {
    if (!in || !out) return E_POINTER;
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    if (FAILED(in->GetPointer(&source)) || FAILED(out->GetPointer(&target)) || !source || !target)
        return E_POINTER;
    const LONG actual = in->GetActualDataLength();
    const auto read = ReadCaptureHead(source, actual);
    // An empty result means the bytes hold no capture sample head; S_FALSE drops the sample.
    if (!read) {
        Drop(std::to_string(actual) + " bytes hold no capture sample head");
        return S_FALSE;
    }
    const ZKV_CAPTURE_SAMPLE& head = *read;

    // Status events happen only while both extension switches are 0, and only for channels below
    // 4, which index last_status_.
    if (!live_pin_extended_ && !comp_pin_extended_ && head.channel < 4) {
        const std::uint8_t bit = head.status & ZKV_CAPTURE_STATUS_BIT;
        // An event needs both a changed bit and a sink. last_status_ is updated either way, so a
        // change made while there was no sink is not reported later.
        if (bit != last_status_[head.channel] && m_pSink.load()) {
            // The board value goes above bit 16 and the channel below it; for example, board value
            // 2 on channel 3 gives 0x20003.
            const LONG_PTR param1 = static_cast<LONG_PTR>(
                (static_cast<std::uint64_t>(device_value_.load()) << 16) | head.channel);
            NotifyEvent(EC_CHANNEL_STATUS, param1, bit);
        }
        last_status_[head.channel] = bit;
    }

    // fetch_add returns the previous count, so the first sample gets 1. A number is used up even
    // when the sample is dropped below.
    const std::int32_t counter = g_sample_counter.fetch_add(1) + 1;

    std::string why;
    // Returns the bytes written into `target`, bounded by the output buffer's size. A result of 0
    // means failure, and `why` says why.
    const std::uint64_t total = WriteFramePackets(head, source, static_cast<std::uint64_t>(actual),
                                                  target, out->GetSize(), counter, &why);
    if (!total) {
        Drop(why);
        return S_FALSE;
    }
    return out->SetActualDataLength(static_cast<LONG>(total));
}

// --- stream description and settings -----------------------------------------------------------

HRESULT CZKVFileTransporter::GetStreamInfo(long channel, ZKV_STREAM_INFO* info) {
    if (!info) return E_POINTER;
    ZKV_STREAM_INFO out{};
    // A nonzero standard selects the NTSC sizes. For example, with D1 on for channel 2, channel 2
    // under PAL gets 704x576 and any other channel under NTSC gets 352x240.
    const bool ntsc = video_standard_mode_ != 0;
    if (show_d1_enable_ && static_cast<DWORD>(channel) == show_d1_channel_) {
        out.width = ntsc ? 720 : 704;
        out.height = ntsc ? 480 : 576;
    } else {
        out.width = 352;
        out.height = ntsc ? 240 : 288;
    }
    {
        // The input's format block, when it is a whole VIDEOINFOHEADER; zero fields otherwise.
        CAutoLock lock(&m_csFilter);
        if (m_pInput && m_pInput->IsConnected()) {
            if (const auto video = ReadVideoInfo(&m_pInput->CurrentMediaType())) {
                out.bit_count = video->bmiHeader.biBitCount;
                out.compression = video->bmiHeader.biCompression;
                out.bit_rate = video->dwBitRate;
            }
        }
    }
    zkv::CardAudioInfo(out);
    std::memcpy(info, &out, sizeof(out));
    return S_OK;
}

// The current value is the default, and it changes only when the read succeeds. With no interface
// it stays as it is. The mutex keeps CompleteConnect from releasing control_ during the call.
void CZKVFileTransporter::ReadSetting(const char16_t* name, std::atomic<DWORD>& value) {
    std::lock_guard lock(control_mutex_);
    if (!control_) return;
    DWORD read = value;
    if (SUCCEEDED(control_->ReadSetting(&read, kCaptureSettingsSection, name))) value = read;
}

// Runs at each start of streaming, so the switches follow the device settings of that moment.
HRESULT CZKVFileTransporter::StartStreaming() {
    // Without a capture filter interface the switches keep their values (0: events on).
    ReadSetting(kSettingLivePinExtended, live_pin_extended_);
    ReadSetting(kSettingCompPinExtended, comp_pin_extended_);
    return S_OK;
}

// The pin direction is ignored, so this runs for both connections. Finding no upstream filter
// keeps the connection and leaves control_ as it was.
HRESULT CZKVFileTransporter::CompleteConnect(PIN_DIRECTION, IPin*) {
    IBaseFilter* upstream = nullptr;
    if (zkv::FindUpstreamFilter(this, &upstream) != S_OK) return S_OK;
    ICaptureDeviceControl* control = nullptr;
    const HRESULT hr =
        upstream->QueryInterface(IID_ICaptureDeviceControl, reinterpret_cast<void**>(&control));
    {
        std::lock_guard lock(control_mutex_);
        if (control_) control_->Release();
        // A failed query clears the stored interface, and the connection fails with that result.
        control_ = SUCCEEDED(hr) ? control : nullptr;
    }
    if (FAILED(hr)) {
        upstream->Release();
        return hr;
    }
    ReadSetting(kSettingShowD1Enable, show_d1_enable_);
    ReadSetting(kSettingShowD1Channel, show_d1_channel_);
    ReadSetting(kSettingVideoStandardMode, video_standard_mode_);
    DWORD value = 0;
    {
        std::lock_guard lock(control_mutex_);
        control_->GetDeviceValue(kDeviceValueBoard, &value, 0, 0, 0);
    }
    // Becomes the upper part of a status event's first parameter.
    device_value_ = value;
    upstream->Release();
    return S_OK;
}

// --- negotiation
// ----------------------------------------------------------------------------------

HRESULT CZKVFileTransporter::CheckInputType(const CMediaType* type) {
    // Any type is accepted; only a null pointer is refused.
    return type ? S_OK : E_POINTER;
}

HRESULT CZKVFileTransporter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    return in && out ? S_OK : E_POINTER;
}

// Offers exactly one output type, position 0: a copy of the input's current type.
HRESULT CZKVFileTransporter::GetMediaType(int position, CMediaType* type) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    if (!type) return E_POINTER;
    return type->Set(m_pInput->CurrentMediaType());
}

HRESULT CZKVFileTransporter::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    const CMediaType& input = m_pInput->CurrentMediaType();
    const long size = input.IsFixedSize() && input.GetSampleSize() > 0
                          ? static_cast<long>(input.GetSampleSize())
                          : kDefaultBufferSize;
    request->cBuffers = 1;
    request->cbBuffer = size;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than asked; a buffer smaller than `size`, or none at all, fails
    // the decision.
    return actual.cBuffers < 1 || actual.cbBuffer < size ? E_FAIL : S_OK;
}

}  // namespace streamrelay
