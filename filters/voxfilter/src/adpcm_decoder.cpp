// The ADPCM decode filter.
#include "adpcm_decoder.h"

#include <algorithm>
#include <new>

#include "zkv/voxfilter.h"

namespace voxfilter {

CUnknown* CADPCMDecoder::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
    auto* filter = new (std::nothrow) CADPCMDecoder(outer);
    // On success *result is left as the caller set it.
    if (!filter && result) *result = E_OUTOFMEMORY;
    return filter;
}

CADPCMDecoder::CADPCMDecoder(LPUNKNOWN outer)
    : CTransformFilter("G723 Decode Filter", outer, CLSID_G723DecodeFilter) {}

WAVEFORMATEX CADPCMDecoder::OutputFormat() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = kOutputChannels;
    format.nSamplesPerSec = kOutputSampleRate;
    format.wBitsPerSample = kOutputBitsPerSample;
    format.nBlockAlign = static_cast<WORD>(kOutputBitsPerSample * kOutputChannels / 8);
    // 2 bytes a frame (16 bits, one channel) x 8000 = 16000 bytes a second.
    format.nAvgBytesPerSec = format.nBlockAlign * kOutputSampleRate;
    format.cbSize = 0;
    return format;
}

// Each group of three input bytes decodes to 16 output bytes, as Transform counts them. (n + 2) /
// 3 counts the whole groups that n bytes make with up to 2 carried bytes. 4096 gives 1366 groups,
// 21856 bytes. 3000 gives 1000 groups, 16000, raised to the 16384 minimum. A negative size is
// taken as 0.
LONG CADPCMDecoder::OutputBufferFor(LONG input_bytes) {
    const long long groups = (std::max<long long>(input_bytes, 0) + 2) / 3;
    const long long bytes = groups * 16;
    return static_cast<LONG>(std::clamp<long long>(bytes, kMinOutputBuffer, kMaxOutputBuffer));
}

HRESULT CADPCMDecoder::CheckInputType(const CMediaType* type) {
    if (!type || *type->Type() != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;
    // Both ADPCM subtypes are taken. The block's rate, channels and bits are not looked at, since
    // the output is fixed.
    if (*type->Subtype() != MEDIASUBTYPE_G723_ADPCM && *type->Subtype() != MEDIASUBTYPE_ADPCM)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // A missing format block, or one shorter than a WAVEFORMATEX, is refused.
    return WaveFormatOf(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The input type plays no part here, because any accepted input gives the same output.
HRESULT CADPCMDecoder::CheckTransform(const CMediaType*, const CMediaType* out) {
    if (!out || *out->Type() != MEDIATYPE_Audio || *out->Subtype() != MEDIASUBTYPE_PCM)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto format = ReadWaveFormat(out);
    if (!format) return VFW_E_TYPE_NOT_ACCEPTED;
    const WAVEFORMATEX ours = OutputFormat();
    // Every field but cbSize must match OutputFormat, so PCM at another rate, channel count or bit
    // depth is refused.
    const bool same =
        format->wFormatTag == ours.wFormatTag && format->nChannels == ours.nChannels &&
        format->nSamplesPerSec == ours.nSamplesPerSec &&
        format->nAvgBytesPerSec == ours.nAvgBytesPerSec &&
        format->nBlockAlign == ours.nBlockAlign && format->wBitsPerSample == ours.wBitsPerSample;
    return same ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CADPCMDecoder::GetMediaType(int position, CMediaType* type) {
    // The offered type does not depend on the input, yet nothing is offered before the input pin
    // is connected.
    if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    const WAVEFORMATEX format = OutputFormat();
    type->InitMediaType();
    type->SetType(&MEDIATYPE_Audio);
    type->SetSubtype(&MEDIASUBTYPE_PCM);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    type->SetTemporalCompression(FALSE);
    // One fixed-size sample is one 2-byte frame.
    type->SetSampleSize(format.nBlockAlign);
    if (!type->SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format))
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CADPCMDecoder::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    // The largest input sample is a buffer of the upstream allocator.
    LONG largest_input = 0;
    ALLOCATOR_PROPERTIES upstream{};
    // Without an upstream allocator or its properties the size stays 0, which gets the 16384-byte
    // minimum.
    if (m_pInput && m_pInput->Allocator() &&
        SUCCEEDED(m_pInput->Allocator()->GetProperties(&upstream)))
        largest_input = upstream.cbBuffer;
    request->cBuffers = 1;
    request->cbBuffer = OutputBufferFor(largest_input);
    if (request->cbAlign < 1) request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator that grants less than asked fails the connection, so each output buffer has
    // room for the decode of a whole upstream buffer.
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CADPCMDecoder::StartStreaming() {
    // Each run starts with fresh adaptive state and nothing carried.
    AdpcmResetState(&m_decoder);
    return S_OK;
}

HRESULT CADPCMDecoder::EndFlush() {
    {
        // Taken under the receive lock so that the reset cannot interleave with a Transform on the
        // streaming thread.
        CAutoLock receive(&m_csReceive);
        AdpcmResetState(&m_decoder);
    }
    return CTransformFilter::EndFlush();
}

HRESULT CADPCMDecoder::Transform(IMediaSample* in, IMediaSample* out) {
    BYTE* source = nullptr;
    if (FAILED(in->GetPointer(&source)) || !source) return E_FAIL;
    // A negative data length is taken as empty.
    const std::uint32_t length = static_cast<std::uint32_t>(std::max(in->GetActualDataLength(), 0));
    if (in->IsDiscontinuity() == S_OK) {
        // Bytes carried from before the gap must not join bytes after it. The carry is cleared
        // before the length check, so a sample returned with S_FALSE, which the base class does
        // not deliver, also leaves nothing carried.
        AdpcmClearCarry(&m_decoder);
        // A gap that does not end on a group boundary leaves no way to find the codes again.
        if (length % 3 != 0) return S_FALSE;
    }
    BYTE* target = nullptr;
    if (FAILED(out->GetPointer(&target)) || !target) return E_FAIL;
    // A negative buffer size counts as no room.
    const std::uint32_t capacity = static_cast<std::uint32_t>(std::max(out->GetSize(), 0));

    // With the buffer sized from the upstream allocator everything fits; should a sample be
    // larger, the groups that fit are decoded and the rest is dropped.
    std::uint32_t take = length;
    // Worked case: a 16384-byte output holds 1024 groups, 3072 bytes. With one byte carried, 3071
    // new bytes complete them. If the carry alone fills the room, nothing is taken.
    if (AdpcmOutputBytes(m_decoder, length) > capacity) {
        const std::uint32_t fits = capacity / 16 * 3;  // bytes of the whole groups that fit
        take = std::min(length, fits > m_decoder.carry_count ? fits - m_decoder.carry_count : 0);
    }
    std::uint32_t written = 0;
    if (!DecodeAudio(&m_decoder, source, take, target, capacity, &written)) return E_FAIL;
    // The bytes past `take` are dropped, so nothing carried may join the next sample's bytes.
    if (take < length) AdpcmClearCarry(&m_decoder);
    // The output length is what the decode wrote, 0 for a sample that completes no group.
    return SUCCEEDED(out->SetActualDataLength(static_cast<LONG>(written))) ? S_OK : E_FAIL;
}

}  // namespace voxfilter
