// CADPCMDecoder, the ADPCM decode filter ("G723 Decode Filter"): a transform filter that turns
// the card's 24 kbit/s ADPCM audio (wave format tag 0x0014, or 0x0002) into 16-bit mono PCM at
// 8000 Hz, the only thing the decoder produces, whatever the input's format block says. Each
// input sample is decoded in one piece with the shared ADPCM decoder; bytes that do not complete
// a group of three are carried to the next sample, except across a discontinuity. The output
// buffer is sized for the largest input sample the upstream allocator can hand over.
//
// The decoder state belongs to the upstream streaming thread (Transform runs under the receive
// lock). It starts over, with nothing carried, whenever the stream does: when streaming starts
// and at the end of a flush (a seek).
#pragma once

#include "dshow/base_classes.h"
#include "g726/g72x_decoder.h"

namespace voxfilter {

class CADPCMDecoder final : public CTransformFilter {
  public:
    // NULL and E_OUTOFMEMORY through `result` when it cannot be allocated.
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);
    explicit CADPCMDecoder(LPUNKNOWN outer);

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT StartStreaming() override;
    HRESULT EndFlush() override;

    // The output format: what the decoder produces.
    static constexpr WORD kOutputChannels = 1;
    static constexpr DWORD kOutputSampleRate = 8000;
    static constexpr WORD kOutputBitsPerSample = 16;
    static WAVEFORMATEX OutputFormat();

    // The least output buffer: the output of 3072 input bytes.
    static constexpr LONG kMinOutputBuffer = 16384;
    // The output buffer never grows beyond this, whatever the upstream allocator holds.
    static constexpr LONG kMaxOutputBuffer = 16 << 20;
    // The output buffer for input samples of up to `input_bytes` (2 bytes may be carried).
    static LONG OutputBufferFor(LONG input_bytes);

  private:
    CG72xDecoder m_decoder;  // the adaptive state and the carried bytes (m_nCarry: carry_count)
};

}  // namespace voxfilter
