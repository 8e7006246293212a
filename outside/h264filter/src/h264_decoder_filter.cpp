// The "H264 Decoder" filter; see h264_decoder_filter.h.
#include "h264_decoder_filter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "access_unit.h"
#include "h264filter/h264filter.h"
#include "win32/debug.h"

namespace h264filter {

namespace {

// Bounds both sides of accepted and followed sizes; at 8192 x 8192 an I420 picture takes 100663296
// bytes, which fits a LONG.
constexpr LONG kMaxDimension = 8192;
// More access units than a decoder can hold back (its picture buffer holds at most 16).
constexpr std::size_t kMaxPending = 32;
// The FourCC written into biCompression by FillOutputType and required by CheckTransform.
constexpr DWORD kIyuv = MAKEFOURCC('I', 'Y', 'U', 'V');
// Output buffers hold a D1 picture at least, so that a stream that grows to it is followed.
constexpr std::size_t kBufferRoom = std::size_t{720} * 576 * 3 / 2;

// Exact only for even sizes, which CheckInputType and FollowPictureSize require; for example, 352
// x 288 gives 152064 bytes.
std::size_t I420Bytes(int width, int height) {
    return static_cast<std::size_t>(width) * height * 3 / 2;
}

// Accepts both casings of the subtype, the same two that the server registers.
bool IsH264(const CMediaType& type) {
    return *type.Type() == MEDIATYPE_Video &&
           (*type.Subtype() == MEDIASUBTYPE_h264 || *type.Subtype() == MEDIASUBTYPE_H264);
}

// Copies rows of `width` bytes, padding each row and the rows below with `fill`.
void CopyPlane(const std::uint8_t* in, int in_width, int in_height, std::uint8_t* out, int width,
               int height, std::uint8_t fill) {
    // Copies only the shorter of the two row widths: a 704-wide row copied into 352 is cropped,
    // and a 176-wide row copied into 352 gets 176 fill bytes; rows below in_height are all fill.
    const int w = std::min(in_width, width);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = out + static_cast<std::size_t>(y) * width;
        if (y < in_height) {
            std::memcpy(row, in + static_cast<std::size_t>(y) * in_width, w);
            std::memset(row + w, fill, width - w);
        } else {
            std::memset(row, fill, width);
        }
    }
}

}  // namespace

// On allocation failure this returns null and sets result to E_OUTOFMEMORY; on success result is
// left as the caller set it.
CUnknown* CH264DecoderFilter::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* filter = new (std::nothrow) CH264DecoderFilter(outer);
    if (!filter && result) *result = E_OUTOFMEMORY;
    return filter;
}

CH264DecoderFilter::CH264DecoderFilter(LPUNKNOWN outer)
    : CTransformFilter("H264 Decoder", outer, CLSID_H264Decoder) {}

// A negative biHeight marks a top-down picture, so its magnitude is the one checked.
HRESULT CH264DecoderFilter::CheckInputType(const CMediaType* type) {
    if (!IsH264(*type)) return VFW_E_TYPE_NOT_ACCEPTED;
    const std::optional<VIDEOINFOHEADER> info = ReadVideoInfo(type);
    if (!info) return VFW_E_TYPE_NOT_ACCEPTED;
    const LONG width = info->bmiHeader.biWidth;
    const LONG height =
        info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
    // 4:2:0 pictures: even sizes.
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
        (width & 1) || (height & 1))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Only the input type changes state; the stored width, height and frame time feed GetMediaType,
// PictureBytes and the sizes that StartStreaming sets.
HRESULT CH264DecoderFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
    if (direction != PINDIR_INPUT) return S_OK;
    const std::optional<VIDEOINFOHEADER> info = ReadVideoInfo(type);
    if (!info) return VFW_E_TYPE_NOT_ACCEPTED;
    width_ = info->bmiHeader.biWidth;
    height_ = std::abs(info->bmiHeader.biHeight);
    frame_time_ = info->AvgTimePerFrame;
    return S_OK;
}

std::size_t CH264DecoderFilter::PictureBytes() const {
    return I420Bytes(width_, height_);
}

// Once CheckInputType has passed, ReadVideoInfo(in) has already succeeded, so input is safe to
// dereference below.
HRESULT CH264DecoderFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (CheckInputType(in) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    const std::optional<VIDEOINFOHEADER> input = ReadVideoInfo(in);
    const std::optional<VIDEOINFOHEADER> output = ReadVideoInfo(out);
    if (*out->Type() != MEDIATYPE_Video || *out->Subtype() != MEDIASUBTYPE_IYUV || !output)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Exactly the announced size with packed rows: the pictures are written that way.
    const BITMAPINFOHEADER& o = output->bmiHeader;
    if (o.biWidth != input->bmiHeader.biWidth ||
        std::abs(o.biHeight) != std::abs(input->bmiHeader.biHeight) || o.biBitCount != 12 ||
        o.biCompression != kIyuv)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Offers exactly one output type, built from the connection size, and only once the input pin is
// connected, because that size comes from the input type.
HRESULT CH264DecoderFilter::GetMediaType(int position, CMediaType* type) {
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    FillOutputType(width_, height_, type);
    return type->Format() ? S_OK : E_OUTOFMEMORY;
}

// The picture size goes into the rectangles, the bitmap header and the sample size. If
// AllocFormatBuffer fails, the type is left without a format, and callers check Format().
void CH264DecoderFilter::FillOutputType(int width, int height, CMediaType* type) const {
    auto* info =
        reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!info) return;
    *info = VIDEOINFOHEADER{};
    info->rcSource = RECT{0, 0, width, height};
    info->rcTarget = info->rcSource;
    info->AvgTimePerFrame = frame_time_;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 12;
    info->bmiHeader.biCompression = kIyuv;
    info->bmiHeader.biSizeImage = static_cast<DWORD>(I420Bytes(width, height));
    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(&MEDIASUBTYPE_IYUV);
    type->SetFormatType(&FORMAT_VideoInfo);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(static_cast<ULONG>(I420Bytes(width, height)));
}

// Switches the outgoing size to the decoded one only when that size is even and in range, this
// sample can hold it, and the downstream pin accepts the new type.
void CH264DecoderFilter::FollowPictureSize(IMediaSample* out, int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
        (width & 1) || (height & 1))
        return;
    if (out->GetSize() < 0 || static_cast<std::size_t>(out->GetSize()) < I420Bytes(width, height))
        return;
    CMediaType type;
    FillOutputType(width, height, &type);
    if (!type.Format()) return;
    // Asked without a lock of this filter: the renderer answers from the type alone.
    IPin* peer = m_pOutput->GetConnected();
    if (!peer || peer->QueryAccept(&type) != S_OK) return;
    // The sample carries the new type to downstream. out_width_ and out_height_ change only after
    // both calls succeed; otherwise CopyPicture crops or pads to the old size.
    if (FAILED(out->SetMediaType(&type))) return;
    out_width_ = width;
    out_height_ = height;
}

HRESULT CH264DecoderFilter::DecideBufferSize(IMemAllocator* allocator,
                                             ALLOCATOR_PROPERTIES* request) {
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    // For 176 x 144 (38016 bytes) each buffer still gets 622080 bytes, so a stream that grows to
    // D1 passes the sample size check in FollowPictureSize.
    const LONG bytes = static_cast<LONG>(std::max(PictureBytes(), kBufferRoom));
    request->cBuffers = std::max<LONG>(request->cBuffers, 2);
    request->cbBuffer = bytes;
    if (request->cbAlign <= 0) request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // Fails when the allocator grants no buffer, or buffers smaller than asked.
    return actual.cBuffers < 1 || actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

// The decoder is kept across stop and start; a newly opened one is marked unused, so FreshStart
// can reuse it without opening another.
HRESULT CH264DecoderFilter::StartStreaming() {
    if (!decoder_) {
        decoder_ = zkv::h264::Decoder::Open();
        if (!decoder_) return E_FAIL;
        decoder_used_ = false;
    }
    // Whatever came before the stop is not this stream's reference; its pictures go out at the
    // connection's size until they are of another.
    out_width_ = width_;
    out_height_ = height_;
    // Units are dropped until a key unit arrives, and the pending times of the earlier run are
    // cleared.
    wait_for_key_ = true;
    restart_ = false;
    pending_.clear();
    return S_OK;
}

// Sets the flag that Transform takes with exchange, so a flush makes the next unit wait for a key
// unit exactly once.
HRESULT CH264DecoderFilter::EndFlush() {
    restart_ = true;
    return CTransformFilter::EndFlush();
}

// Opens a new decoder only if the current one has decoded something. If Open fails, the old
// decoder is kept; the pending times are cleared either way, since they belong to units before the
// key.
void CH264DecoderFilter::FreshStart() {
    if (decoder_used_) {
        std::unique_ptr<zkv::h264::Decoder> fresh = zkv::h264::Decoder::Open();
        if (fresh) {
            decoder_ = std::move(fresh);
            decoder_used_ = false;
        }
    }
    pending_.clear();
}

// Pending times mean units went in whose pictures have not yet come out.
bool CH264DecoderFilter::HoldsOutput() {
    // After a flush (or before a key unit) whatever the decoder holds is discarded.
    return decoder_ && !restart_ && !wait_for_key_ && !pending_.empty();
}

// Hands out one held-back picture per call and returns S_FALSE once there is none.
HRESULT CH264DecoderFilter::DrainOutput(IMediaSample* out) {
    if (!decoder_) return S_FALSE;
    if (decoder_->Drain() != zkv::h264::Decoder::Result::kPicture) {
        // Drained: the decoder starts the next stream afresh, at a key unit.
        pending_.clear();
        // After a full drain the decoder's references are gone, so decoding resumes only at a key
        // unit.
        wait_for_key_ = true;
        return S_FALSE;
    }
    out->SetDiscontinuity(FALSE);
    out->SetPreroll(FALSE);
    return DeliverPicture(out);
}

HRESULT CH264DecoderFilter::Transform(IMediaSample* in, IMediaSample* out) {
    BYTE* data = nullptr;
    const LONG length = in->GetActualDataLength();
    // Rejects a length that is empty or larger than the sample's buffer.
    if (FAILED(in->GetPointer(&data)) || !data || length <= 0 || length > in->GetSize())
        return S_FALSE;
    const auto* unit = data;
    const auto size = static_cast<std::size_t>(length);

    // A flush since the last unit makes this one wait for a key unit as well.
    if (restart_.exchange(false)) wait_for_key_ = true;
    if (wait_for_key_) {
        if (!IsKeyAccessUnit(unit, size)) {
            // Counts units dropped while waiting for a key unit and, below, units the decoder
            // refused.
            ++dropped_;
            return S_FALSE;
        }
        // A fresh decoder: nothing decoded before the key unit is referred to.
        FreshStart();
        wait_for_key_ = false;
    }
    if (!decoder_) return S_FALSE;
    decoder_used_ = true;

    // Every unit with a slice gives one picture, now or, held back, later.
    if (HasSlice(unit, size)) {
        PendingTime time{};
        const HRESULT times = in->GetTime(&time.start, &time.stop);
        // A unit counts as timed when it has a start time; the stop time is optional and recorded
        // separately.
        time.timed = times == S_OK || times == VFW_S_NO_STOP_TIME;
        time.stop_valid = times == S_OK;
        // Bounds the list: when it is full, the oldest time is dropped to make room.
        if (pending_.size() >= kMaxPending) pending_.erase(pending_.begin());
        pending_.push_back(time);
    }
    switch (decoder_->Decode(unit, size)) {
        case zkv::h264::Decoder::Result::kNoPicture:
            return S_FALSE;
        case zkv::h264::Decoder::Result::kError:
            OutputDebugStringA("H264 Decoder: damaged access unit dropped\n");
            ++dropped_;
            // After a refused unit the references may be damaged, so decoding waits for the next
            // key unit.
            wait_for_key_ = true;
            return S_FALSE;
        case zkv::h264::Decoder::Result::kPicture:
            break;
    }
    return DeliverPicture(out);
}

HRESULT CH264DecoderFilter::DeliverPicture(IMediaSample* out) {
    BYTE* target = nullptr;
    if (FAILED(out->GetPointer(&target)) || !target || out->GetSize() < 0) return S_FALSE;
    // A picture of another size than the one going out first tries to switch the output type to
    // its size.
    if (decoder_->width() != out_width_ || decoder_->height() != out_height_)
        FollowPictureSize(out, decoder_->width(), decoder_->height());
    if (!CopyPicture(target, static_cast<std::size_t>(out->GetSize()))) return S_FALSE;
    // The data length follows the outgoing size, which can differ from the decoded one when the
    // switch was refused.
    out->SetActualDataLength(static_cast<LONG>(I420Bytes(out_width_, out_height_)));
    out->SetSyncPoint(TRUE);  // every decoded picture stands alone
    // The earliest time pending: pictures come out in display order, whichever order the
    // units' times were given in.
    auto earliest = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->timed && (earliest == pending_.end() || it->start < earliest->start)) earliest = it;
    // When no pending entry is timed, the oldest one is used up, so each picture still removes one
    // entry; such pictures go out with no time.
    if (earliest == pending_.end() && !pending_.empty()) earliest = pending_.begin();
    if (earliest == pending_.end() || !earliest->timed) {
        out->SetTime(nullptr, nullptr);
    } else {
        out->SetTime(&earliest->start, earliest->stop_valid ? &earliest->stop : nullptr);
    }
    if (earliest != pending_.end()) pending_.erase(earliest);
    return S_OK;
}

// Writes out_width_ x out_height_ pictures; when the decoded size matches, they are copied
// directly, otherwise through scratch_.
bool CH264DecoderFilter::CopyPicture(std::uint8_t* out, std::size_t size) {
    const int width = out_width_, height = out_height_;
    const std::size_t bytes = I420Bytes(width, height);
    if (bytes == 0 || size < bytes) return false;
    if (decoder_->width() == width && decoder_->height() == height)
        return decoder_->CopyI420(out, size);
    // Another size than goes out: crop, or pad with black.
    scratch_.resize(decoder_->I420Size());
    if (!decoder_->CopyI420(scratch_.data(), scratch_.size())) return false;
    const int in_w = decoder_->width(), in_h = decoder_->height();
    const int in_cw = (in_w + 1) / 2, in_ch = (in_h + 1) / 2;
    // The outgoing sizes are even, so halving is exact, while the decoded chroma planes are
    // rounded up as in CopyI420.
    const int cw = width / 2, ch = height / 2;
    const std::uint8_t* in = scratch_.data();
    // Luma is padded with 16 and chroma with 128, which together give video-range black.
    CopyPlane(in, in_w, in_h, out, width, height, 16);
    in += static_cast<std::size_t>(in_w) * in_h;
    out += static_cast<std::size_t>(width) * height;
    CopyPlane(in, in_cw, in_ch, out, cw, ch, 128);
    in += static_cast<std::size_t>(in_cw) * in_ch;
    out += static_cast<std::size_t>(cw) * ch;
    CopyPlane(in, in_cw, in_ch, out, cw, ch, 128);
    return true;
}

}  // namespace h264filter
