// The YUV format adapter filter and its output pin.
#include "uyvy_transfer.h"

#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "yuv_copy.h"
#include "zkv/chromashift.h"

namespace chromashift {

// Keeps the owner typed as CUYVYTransfer, not only as the base transform filter, so that
// QueryAccept can reach AcceptProposal.
CUYVYTransferOutputPin::CUYVYTransferOutputPin(CUYVYTransfer* filter, HRESULT* result)
    : CTransformOutputPin("VexaYUV output", filter, result, u"XForm Out"),
      m_pUYVYTransfer(filter) {}

// A type proposed to the already connected output pin is judged by the filter, and AcceptProposal
// also adopts it when it answers S_OK.
HRESULT CUYVYTransferOutputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
    return m_pUYVYTransfer->AcceptProposal(type);
}

// ---------------------------------------------------------------------------------------------

CUnknown* CUYVYTransfer::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    // With nothrow a failed allocation yields null, so the factory gets null back and *result
    // reports E_OUTOFMEMORY when a result pointer was passed.
    auto* filter = new (std::nothrow) CUYVYTransfer(outer);
    if (!filter && result) *result = E_OUTOFMEMORY;
    return filter;
}

CUYVYTransfer::CUYVYTransfer(LPUNKNOWN outer)
    : CTransformFilter("VexaYUV Transform", outer, CLSID_VexaYUVTransform) {}

HRESULT CUYVYTransfer::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    return CTransformFilter::NonDelegatingQueryInterface(riid, object);
}

CTransformOutputPin* CUYVYTransfer::CreateOutputPin(HRESULT* result) {
    return new (std::nothrow) CUYVYTransferOutputPin(this, result);
}

// Returns a copy taken under the lock, so Transform and GetMediaType work on one consistent
// geometry while SetMediaType or AcceptProposal change it.
CUYVYTransfer::Geometry CUYVYTransfer::CurrentGeometry() {
    std::lock_guard lock(m_geometryLock);
    return m_geometry;
}

// Callers must hold m_geometryLock; SetMediaType, BreakConnect and AcceptProposal do. A stored
// stride of 0 means rows are packed at the picture width.
void CUYVYTransfer::RecomputeImageSize() {
    Geometry& g = m_geometry;
    const LONG stride = g.m_nOutStride != 0 ? g.m_nOutStride : g.m_nWidth;
    // Every stride stored was checked to give a frame within kMaxFrameBytes.
    g.m_nImageSize = static_cast<LONG>(FrameBytes(g.m_nBitCount, stride, g.m_nHeight));
}

// S_FALSE rejects any input type that ReadYuvGeometry cannot read as a YUV geometry.
HRESULT CUYVYTransfer::CheckInputType(const CMediaType* type) {
    return ReadYuvGeometry(type) ? S_OK : S_FALSE;
}

HRESULT CUYVYTransfer::CheckTransform(const CMediaType* in, const CMediaType* out) {
    const auto input = ReadYuvGeometry(in);
    const auto output = ReadYuvGeometry(out);
    if (!input || !output) return VFW_E_TYPE_NOT_ACCEPTED;
    // Here a change of format counts only from IYUV to YV12. For example, 640 x 480 UYVY into 704
    // x 480 UYVY passes as a stride of 704, while 640 x 240 is refused for its height.
    const bool converts = output->format == input->format ||
                          (input->format == YUV_FORMAT_IYUV && output->format == YUV_FORMAT_YV12);
    // The output holds the whole picture: as tall, and at least as wide (a wider one is a
    // stride).
    if (!converts || output->height != input->height || output->width < input->width)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CUYVYTransfer::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
    const auto geometry = ReadYuvGeometry(type);
    if (!geometry) return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard lock(m_geometryLock);
    Geometry& g = m_geometry;
    if (direction == PINDIR_INPUT) {
        g.m_nWidth = geometry->width;
        g.m_nHeight = geometry->height;
        g.m_nBitCount = geometry->bit_count;
        g.m_nInFormat = geometry->format;
        // A kept stride narrower than the new width is dropped: a stride of 704 followed by a
        // 720-wide input becomes 0, that is, packed rows.
        if (g.m_nOutStride < g.m_nWidth) g.m_nOutStride = 0;
    } else {
        g.m_nOutFormat = geometry->format;
        // Only an output wider than the input width stored so far is kept as a stride; an equal
        // width stores 0.
        g.m_nOutStride = geometry->width > g.m_nWidth ? geometry->width : 0;
    }
    RecomputeImageSize();
    return S_OK;
}

HRESULT CUYVYTransfer::BreakConnect(PIN_DIRECTION direction) {
    // Only losing the output's connection forgets its stride; the input's geometry stays until the
    // next SetMediaType.
    if (direction == PINDIR_OUTPUT) {
        std::lock_guard lock(m_geometryLock);
        m_geometry.m_nOutStride = 0;
        RecomputeImageSize();
    }
    return S_OK;
}

// The proposal must keep the bit count, the 16-bit packed format and the height, and be at least
// as wide. Both pins must be connected, since the comparison is made against the input's geometry.
HRESULT CUYVYTransfer::AcceptProposal(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) return S_FALSE;
    const auto proposed = ReadYuvGeometry(type);
    if (!proposed) return S_FALSE;
    {
        std::lock_guard geometry(m_geometryLock);
        const Geometry& g = m_geometry;
        if (proposed->bit_count != g.m_nBitCount) return S_FALSE;
        // Packed formats are never converted; 4:2:0 goes either way between IYUV and YV12.
        if (proposed->bit_count == 16 && proposed->format != g.m_nInFormat) return S_FALSE;
        if (proposed->width < g.m_nWidth || proposed->height != g.m_nHeight) return S_FALSE;
    }
    // The proposal is copied before the swap, so a failed copy leaves the pin's current type
    // untouched.
    CMediaType accepted;
    if (FAILED(accepted.Set(*type))) return S_FALSE;
    // The pin's connection type becomes the proposal; the old one goes with `accepted`.
    std::swap(static_cast<AM_MEDIA_TYPE&>(m_pOutput->CurrentMediaType()),
              static_cast<AM_MEDIA_TYPE&>(accepted));
    // The geometry lock was released during the swap and is taken again here. Unlike SetMediaType,
    // the stride is stored even when it equals the width, which Transform treats the same as
    // packed rows.
    std::lock_guard geometry(m_geometryLock);
    m_geometry.m_nOutFormat = proposed->format;
    m_geometry.m_nOutStride = proposed->width;
    RecomputeImageSize();
    return S_OK;
}

// Offers one type per kYuvFormats entry, all at the input's width and height with no stride.
// Positions past the list end enumeration, and the input must be connected for its geometry to
// exist.
HRESULT CUYVYTransfer::GetMediaType(int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    if (position >= static_cast<int>(std::size(kYuvFormats))) return VFW_S_NO_MORE_ITEMS;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    const Geometry g = CurrentGeometry();
    const YuvFormat& format = kYuvFormats[position];

    VIDEOINFOHEADER info{};
    info.rcSource = {0, 0, g.m_nWidth, g.m_nHeight};
    info.rcTarget = info.rcSource;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = g.m_nWidth;
    info.bmiHeader.biHeight = g.m_nHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = format.bit_count;
    // The subtype GUID's first field is used as the FourCC for biCompression.
    info.bmiHeader.biCompression = format.subtype->Data1;  // the FourCC
    info.bmiHeader.biSizeImage = GetBitmapSize(&info.bmiHeader);

    type->InitMediaType();
    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(format.subtype);
    type->SetFormatType(&FORMAT_VideoInfo);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(info.bmiHeader.biSizeImage);
    if (!type->SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info)) return E_OUTOFMEMORY;
    return S_OK;
}

// Asks for a single buffer of one strided frame and fails if the allocator grants less.
HRESULT CUYVYTransfer::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    request->cBuffers = 1;
    request->cbBuffer = CurrentGeometry().m_nImageSize;
    request->cbPrefix = 0;
    if (request->cbAlign < 1) request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

// Every S_FALSE return drops this sample instead of failing the stream.
HRESULT CUYVYTransfer::Transform(IMediaSample* in, IMediaSample* out) {
    const Geometry g = CurrentGeometry();
    const YuvFormat* input = FindYuvFormat(g.m_nInFormat);
    const YuvFormat* output = FindYuvFormat(g.m_nOutFormat);
    if (!input || !output) return S_FALSE;
    const LONG width = g.m_nWidth, height = g.m_nHeight;
    const LONG stride = g.m_nOutStride != 0 ? g.m_nOutStride : width;

    // A sample shorter than one frame, or an output sample too small for it, is dropped.
    BYTE* source = nullptr;
    if (FAILED(in->GetPointer(&source)) || !source) return S_FALSE;
    // The input is measured at the picture width, because it carries no stride.
    if (in->GetActualDataLength() < FrameBytes(g.m_nBitCount, width, height)) return S_FALSE;
    BYTE* target = nullptr;
    if (FAILED(out->GetPointer(&target)) || !target) return S_FALSE;
    // The output sample must hold the full strided image, and a stride below the width cannot hold
    // a row.
    if (out->GetSize() < g.m_nImageSize || stride < width) return S_FALSE;

    if (g.m_nInFormat == g.m_nOutFormat) {
        // When stride equals width, source and target share one layout, so a single copy of
        // m_nImageSize bytes is enough.
        if (stride == width)
            std::memcpy(target, source, static_cast<std::size_t>(g.m_nImageSize));
        else if (input->planar)
            CopyPlanarStrided(source, target, width, height, stride);
        else
            CopyPackedStrided(source, target, width, height, stride);
    } else {
        // Only IYUV and YV12 meet here: the chroma planes change places.
        if (!input->planar || !output->planar) return S_FALSE;
        // Here only IYUV and YV12 remain: the Y plane is copied and the U and V planes trade
        // places, row by row when the output is strided.
        if (stride == width)
            CopyPlanarSwapUV(source, target, width, height);
        else
            CopyPlanarSwapUVStrided(source, target, width, height, stride);
    }
    // The reported length is the strided image size, padding included.
    return SUCCEEDED(out->SetActualDataLength(g.m_nImageSize)) ? S_OK : S_FALSE;
}

}  // namespace chromashift
