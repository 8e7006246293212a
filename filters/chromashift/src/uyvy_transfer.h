// CUYVYTransfer, the YUV format adapter ("VexaYUV Transform"): a transform filter that passes
// uncompressed UYVY, YUY2, IYUV and YV12 frames through unchanged, turns IYUV into YV12 by
// exchanging the chroma planes, and re-lays the rows of each frame when the downstream pin asks
// for a row stride wider than the picture. One frame is copied once per sample into the one
// output buffer; a sample that is shorter than a frame, or an output sample too small for the
// frame, is dropped.
//
// The geometry (picture size, input and output format, output stride, frame size) is set when
// the pins connect and changed by the downstream pin's proposals (QueryAccept on the output
// pin, from any thread); it is kept under its own lock, and Transform, on the upstream
// streaming thread, works on a copy taken at the start of each frame.
#pragma once

#include <mutex>

#include "dshow/base_classes.h"
#include "yuv_format.h"

namespace chromashift {

class CUYVYTransfer;

// The output pin: the base class's, with the downstream pin's proposals answered by the filter.
class CUYVYTransferOutputPin final : public CTransformOutputPin {
  public:
    CUYVYTransferOutputPin(CUYVYTransfer* filter, HRESULT* result);
    // S_OK when the filter can give the proposed type from its input; it then applies from the
    // next frame on. S_FALSE (and nothing changes) otherwise.
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;

  private:
    CUYVYTransfer* const m_pUYVYTransfer;
};

class CUYVYTransfer final : public CTransformFilter {
  public:
    // NULL and E_OUTOFMEMORY through `result` when it cannot be allocated.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);
    explicit CUYVYTransfer(LPUNKNOWN outer);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    // The connection types fix the geometry: the input's picture and format, the output's format
    // and, for a wider output, its stride.
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
    // A broken output connection forgets the stride.
    HRESULT BreakConnect(PIN_DIRECTION direction) override;

    // The downstream pin's proposal (CUYVYTransferOutputPin::QueryAccept).
    HRESULT AcceptProposal(const AM_MEDIA_TYPE* type);

    struct Geometry {
        LONG m_nWidth = 0;      // picture width in pixels
        LONG m_nHeight = 0;     // picture height in rows
        LONG m_nOutStride = 0;  // output row stride in pixels; 0 means the width
        LONG m_nImageSize = 0;  // bytes of one output frame
        int m_nBitCount = 0;    // 16 or 12; 0 before the input connects
        YuvFormatId m_nInFormat = YUV_FORMAT_NONE;
        YuvFormatId m_nOutFormat = YUV_FORMAT_NONE;
    };
    Geometry CurrentGeometry();

  protected:
    // The base's input pin and a CUYVYTransferOutputPin, made by the base on the first request.
    CTransformOutputPin* CreateOutputPin(HRESULT* result) override;

  private:
    // Called with m_geometryLock held: the frame size for the current stride.
    void RecomputeImageSize();

    std::mutex m_geometryLock;
    Geometry m_geometry;
};

}  // namespace chromashift
