/*
 * Implements the simulated board's capture filter and its one output pin. While the filter runs,
 * the pin's streaming thread asks one configured media source per channel for its next frame and
 * packs the frame into a sample. Each sample is a ZKV_CAPTURE_SAMPLE head followed by the video
 * and then the audio bytes. The filter object holds the state that the thread reads between
 * frames: board number, channel statuses, channel mask, real-time flag and frame limit. That state
 * is set through ICaptureDeviceControl and ICaptureSimulation, and the settings are looked up by
 * board number.
 */
#include "capture_filter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cardsim/media_source.h"
#include "capture_settings.h"
#include "win32/clock.h"
#include "zkv/packet_reader.h"

namespace capturefilter {
namespace {

constexpr DWORD kVideoBitRate = 1024000;

struct ChannelSize {
    int width, height;
};

// The picture size of a channel by the settings: the D1 channel (when enabled) at full size,
// the others at CIF; 480/240 lines when VideoStandardMode is set.
ChannelSize SizeOf(DWORD board, int channel) {
    // Each setting falls back to 0 when it cannot be read, which gives a 25-frame picture size
    // with no D1 channel.
    const DWORD ntsc =
        CaptureSettingOr(board, kCaptureSettingsSection, kSettingVideoStandardMode, 0);
    const DWORD d1 = CaptureSettingOr(board, kCaptureSettingsSection, kSettingShowD1Enable, 0);
    const DWORD d1_channel =
        CaptureSettingOr(board, kCaptureSettingsSection, kSettingShowD1Channel, 0);
    // Only the one channel named by ShowD1Channel gets the large size, and only while ShowD1Enable
    // is nonzero.
    if (d1 && d1_channel == static_cast<DWORD>(channel))
        return ntsc ? ChannelSize{720, 480} : ChannelSize{704, 576};
    return ntsc ? ChannelSize{352, 240} : ChannelSize{352, 288};
}

int FramesPerSecond(DWORD board) {
    // This is the frame rate for both the type's AvgTimePerFrame and the pin's delivery clock.
    return CaptureSettingOr(board, kCaptureSettingsSection, kSettingVideoStandardMode, 0) ? 30 : 25;
}

}  // namespace

CCapturePin::CCapturePin(HRESULT* result, CCaptureFilter* filter)
    : CSourceStream("capture pin", result, filter, kCapturePinName), filter_(filter) {}

CCapturePin::~CCapturePin() = default;

// The transport type that the recording writer accepts (UYVY, FORMAT_VideoInfo, fixed-size
// samples); the bitmap header describes the encoded pictures the samples carry (H.264, 12 bits
// per decoded pixel), which the stream relay reports into each recording's header.
HRESULT CCapturePin::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    // Only position 0 exists, so the pin offers exactly one media type.
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    type->InitMediaType();
    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(&MEDIASUBTYPE_UYVY);
    type->SetFormatType(&FORMAT_VideoInfo);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(kCaptureSampleSize);
    auto* info =
        reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!info) return E_OUTOFMEMORY;
    info->rcSource = RECT{0, 0, kCaptureSampleWidth, kCaptureSampleHeight};
    info->rcTarget = info->rcSource;
    info->dwBitRate = kVideoBitRate;
    // The value is in 100 ns units, so 25 frames per second gives 10000000 / 25 = 400000.
    info->AvgTimePerFrame = 10000000 / FramesPerSecond(filter_->board());
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = kCaptureSampleWidth;
    info->bmiHeader.biHeight = kCaptureSampleHeight;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 12;
    info->bmiHeader.biCompression = ZKV_FOURCC_H264;
    info->bmiHeader.biSizeImage = kCaptureSampleSize;
    return S_OK;
}

HRESULT CCapturePin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    CMediaType mine;
    if (FAILED(GetMediaType(0, &mine))) return E_FAIL;
    // A connection is accepted only when the proposed type equals position 0 in every field.
    return *type == mine ? S_OK : E_FAIL;
}

HRESULT CCapturePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    // The pin asks for at least four buffers, each at least 704 x 576 x 2 = 811008 bytes, so any
    // head plus access unit that fits one picture's size fits a buffer.
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, static_cast<LONG>(kCaptureSampleSize));
    if (request->cbAlign < 1) request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than was asked, so the result is checked: fewer bytes than one
    // sample, or no buffer at all, fails the connection.
    return actual.cbBuffer < static_cast<LONG>(kCaptureSampleSize) || actual.cBuffers < 1 ? E_FAIL
                                                                                          : S_OK;
}

// This runs when the streaming thread is created, so the sizes and rate follow the settings at
// that moment.
HRESULT CCapturePin::OnThreadCreate() {
    const DWORD board = filter_->board();
    fps_ = FramesPerSecond(board);
    for (int ch = 0; ch < kChannels; ++ch) {
        cardsim::media::MediaSettings settings;
        settings.pattern_id = ch;
        const ChannelSize size = SizeOf(board, ch);
        settings.width = size.width;
        settings.height = size.height;
        settings.pal = fps_ == 25;
        settings.bitrate_kbps = settings.peak_kbps = kVideoBitRate / 1000;
        settings.preview = false;
        // An existing source is kept and only reconfigured, so a new thread reuses it.
        if (!sources_[ch]) sources_[ch] = std::make_unique<cardsim::media::ChannelMediaSource>();
        // One channel that refuses its settings fails the whole thread start.
        if (!sources_[ch]->Configure(settings)) return E_FAIL;
    }
    return S_OK;
}

// Returns false only when no buffer is available or downstream does not answer S_OK. Every other
// case, including a skipped sample, returns true.
bool CCapturePin::DeliverChannel(int ch, std::uint64_t frame, std::uint64_t due_ms,
                                 std::uint64_t run_start_ms) {
    IMediaSample* sample = nullptr;
    if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return false;
    const cardsim::media::MediaFrame& media = sources_[ch]->NextFrame();
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const std::size_t room = static_cast<std::size_t>(sample->GetSize());
    std::size_t video = media.has_video ? media.video.size() : 0;
    const std::size_t audio = media.has_audio ? media.audio.size() : 0;
    // A picture that does not fit the sample is left out; the audio still goes.
    if (sizeof(ZKV_CAPTURE_SAMPLE) + video + audio > room) video = 0;
    // When even the head and audio do not fit, this channel's frame is skipped and its frame
    // number is not used up.
    if (sizeof(ZKV_CAPTURE_SAMPLE) + audio > room) {
        sample->Release();
        return true;
    }
    ZKV_CAPTURE_SAMPLE head{};
    head.head_size = sizeof(ZKV_CAPTURE_SAMPLE);
    head.channel = static_cast<uint32_t>(ch);
    head.frame_number = frame_numbers_[ch]++;
    head.board = filter_->board();
    // due_ms is converted from milliseconds to 100 ns units; the value is absolute, not relative
    // to the run.
    head.time = due_ms * 10000;
    head.kind = media.video_kind;
    // Only the status bit is kept, so a channel status of 1 sets ZKV_CAPTURE_STATUS_BIT and 0
    // leaves it clear.
    head.status = filter_->status_[ch].load() & ZKV_CAPTURE_STATUS_BIT;
    head.video_length = static_cast<uint32_t>(video);
    head.audio_length = static_cast<uint32_t>(audio);
    head.video_offset = sizeof(ZKV_CAPTURE_SAMPLE);
    head.audio_offset = static_cast<uint32_t>(sizeof(ZKV_CAPTURE_SAMPLE) + video);
    zkv::StoreRecord(data, head);
    if (video) std::memcpy(data + head.video_offset, media.video.data(), video);
    if (audio) std::memcpy(data + head.audio_offset, media.audio.data(), audio);
    sample->SetActualDataLength(static_cast<LONG>(sizeof(ZKV_CAPTURE_SAMPLE) + video + audio));
    // Stream times count from this run's start, and each sample lasts one frame period, for
    // example 400000 at 25 frames per second.
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>((due_ms - run_start_ms) * 10000);
    REFERENCE_TIME stop = start + 10000000 / fps_;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(media.key_frame);
    const HRESULT hr = Deliver(sample);
    sample->Release();
    (void)frame;
    return hr == S_OK;
}

// Commands are checked between frames; waits are short real-time slices so that a command is
// answered at once and a platform clock of any kind paces the frames.
HRESULT CCapturePin::DoBufferProcessingLoop() {
    // Commands are read without blocking, so a command arriving between frames is answered before
    // the next frame.
    OnThreadStartPlay();
    bool halted = false;  // end of stream sent, or downstream refused: wait for a command
    bool was_running = false;
    std::uint64_t run_start_ms = 0, frame = 0;
    for (;;) {
        DWORD command = 0;
        if (CheckRequest(&command)) {
            if (command == CMD_STOP) {
                Reply(S_OK);
                // CMD_STOP is the only way out of the loop; S_FALSE ends the streaming thread.
                return S_FALSE;
            }
            Reply(command == CMD_RUN || command == CMD_PAUSE ? S_OK
                                                             : static_cast<DWORD>(E_UNEXPECTED));
            continue;
        }
        const bool running = filter_->Running();
        if (!running || halted) {
            // Leaving the running state clears was_running, so the next run restarts its frame
            // clock. A halt while still running keeps the clock as it was.
            was_running = running && was_running;
            WaitForRequest(10);
            continue;
        }
        const std::uint64_t now = GetTickCount64();
        if (!was_running) {
            // A run starts its frame clock now, and never before the last frame's time.
            was_running = true;
            // At 25 frames per second, with the last due time 5000 and now 5010, the run starts at
            // max(5010, 5040) = 5040, so its first frame is never earlier than one period after
            // the last.
            run_start_ms = std::max(now, last_due_ms_ + 1000 / fps_);
            frame = 0;
        }
        const DWORD limit = filter_->frame_limit_;
        // When the limit is reached, end of stream is sent once and the loop stays halted until
        // CMD_STOP.
        if (limit && frame >= limit) {
            DeliverEndOfStream();
            halted = true;
            continue;
        }
        // Due times are computed from the frame count rather than by adding periods, so rounding
        // does not accumulate. At 30 frames per second, frames 1, 2 and 3 are due at +33, +66 and
        // +100 ms.
        const std::uint64_t due_ms = run_start_ms + frame * 1000 / fps_;
        if (filter_->real_time_ && due_ms > now) {
            // The wait is at most 10 ms, so the next pass rechecks both commands and the clock.
            WaitForRequest(static_cast<DWORD>(std::min<std::uint64_t>(due_ms - now, 10)));
            continue;
        }
        // The mask is read every frame, so SetChannelMask changes delivery from the next frame on.
        const DWORD mask = filter_->mask_;
        bool delivered = true;
        // Delivery stops at the first channel that fails, and the later channels get nothing for
        // that frame.
        for (int ch = 0; ch < kChannels && delivered; ++ch)
            if (mask & (1u << ch)) delivered = DeliverChannel(ch, frame, due_ms, run_start_ms);
        // The failed frame still advances the clock and count, but it does not count as delivered.
        last_due_ms_ = due_ms;
        ++frame;
        if (!delivered) {
            halted = true;
            continue;
        }
        // With a mask of 0 no sample is sent, yet each due frame is still counted here.
        ++filter_->frames_delivered_;
    }
}

// ---------------------------------------------------------------------------------------------

CCaptureFilter::CCaptureFilter(LPUNKNOWN outer, HRESULT* result)
    : CSource("ZKV Board Capture", outer, CLSID_ZKVCaptureFilter, result) {
    for (auto& s : status_) s = 0;
}

CUnknown* CCaptureFilter::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* filter = new (std::nothrow) CCaptureFilter(outer, result);
    if (!filter) {
        *result = E_OUTOFMEMORY;
        return nullptr;
    }
    // The pin adds itself to the filter, which deletes it.
    auto* pin = new (std::nothrow) CCapturePin(result, filter);
    // When pin creation fails or the pin's constructor reports failure, the filter is deleted
    // together with any pin already added to it.
    if (!pin) *result = E_OUTOFMEMORY;
    if (FAILED(*result)) {
        delete filter;
        return nullptr;
    }
    return filter;
}

HRESULT CCaptureFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_ICaptureDeviceControl)
        return GetInterface(static_cast<ICaptureDeviceControl*>(this), object);
    if (riid == IID_ICaptureSimulation)
        return GetInterface(static_cast<ICaptureSimulation*>(this), object);
    return CSource::NonDelegatingQueryInterface(riid, object);
}

HRESULT CCaptureFilter::GetState(DWORD milliseconds, FILTER_STATE* state) {
    const HRESULT hr = CSource::GetState(milliseconds, state);
    // Paused reports VFW_S_CANT_CUE, the DirectShow answer of a live source that produces no data
    // while paused.
    if (SUCCEEDED(hr) && *state == State_Paused) return VFW_S_CANT_CUE;
    return hr;
}

HRESULT CCaptureFilter::SetDeviceValue(DWORD code, DWORD value, DWORD, DWORD, DWORD) {
    // The board number is the only device value accepted; any other code gets E_INVALIDARG.
    if (code != kDeviceValueBoard) return E_INVALIDARG;
    board_ = value;
    return S_OK;
}

HRESULT CCaptureFilter::WriteSetting(DWORD value, LPCWSTR section, LPCWSTR name) {
    // The setting goes under the board set at the moment of the call, so SetDeviceValue must come
    // first.
    return WriteCaptureSetting(board_, section, name, value);
}

HRESULT CCaptureFilter::GetChannelCount(DWORD* count) {
    if (!count) return E_POINTER;
    *count = kChannels;
    return S_OK;
}

HRESULT CCaptureFilter::SetChannelStatus(DWORD channel, DWORD status) {
    if (channel >= kChannels) return E_INVALIDARG;
    // Any nonzero status is stored as 1.
    status_[channel] = status ? 1 : 0;
    return S_OK;
}

HRESULT CCaptureFilter::GetChannelStatus(DWORD channel, DWORD* status) {
    if (!status) return E_POINTER;
    if (channel >= kChannels) return E_INVALIDARG;
    *status = status_[channel];
    return S_OK;
}

HRESULT CCaptureFilter::GetDeviceValue(DWORD code, DWORD* value, DWORD, DWORD, DWORD) {
    if (!value) return E_POINTER;
    if (code != kDeviceValueBoard) return E_INVALIDARG;
    *value = board_;
    return S_OK;
}

HRESULT CCaptureFilter::ReadSetting(DWORD* value, LPCWSTR section, LPCWSTR name) {
    return ReadCaptureSetting(board_, section, name, value);
}

HRESULT CCaptureFilter::SetChannelMask(DWORD mask) {
    // Only the four channel bits are kept, for example 0x13 becomes 0x3.
    mask_ = mask & 0xF;
    return S_OK;
}

HRESULT CCaptureFilter::SetRealTime(BOOL real_time) {
    real_time_ = real_time != FALSE;
    return S_OK;
}

HRESULT CCaptureFilter::SetFrameLimit(DWORD frames) {
    frame_limit_ = frames;
    return S_OK;
}

HRESULT CCaptureFilter::GetFramesDelivered(DWORD* frames) {
    if (!frames) return E_POINTER;
    *frames = frames_delivered_;
    return S_OK;
}

}  // namespace capturefilter
