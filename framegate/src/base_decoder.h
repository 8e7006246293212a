// CZKVBaseDecoder: the decoder behind every handle. Open checks the stream header and sizes the
// buffers from it, creates a moxdecode instance and takes any packets behind the header;
// InputData appends stream bytes to the input ring; GetOneFrame cuts whole packets out of the
// ring and turns the first one that yields a frame into a picture (moxdecode) or an audio block
// (the ADPCM decoder), skipping other packets and resynchronising past bytes that are no packet.
// The decoder owns its moxdecode instance and buffers; one thread uses it at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "g726/g72x_decoder.h"
#include "zkv/packet_stream.h"
#include "zkv_decoder.h"

namespace framegate {

// The input ring of a decoder: 64 KiB until Open, no start point, and resynchronisation without
// debugger text.
CFrameRingBuffer::Options InputRingOptions();

inline constexpr std::uint32_t kInputRingCapacity = 65536;
inline constexpr std::uint32_t kInitialPcmSize = 16384;
// The largest picture side a stream header may give.
inline constexpr std::uint32_t kMaxPictureSide = 4096;
// The PCM rate of the ADPCM decoder's output.
inline constexpr std::uint32_t kPcmRate = 8000;

class CZKVBaseDecoder : public CZKVDecoder {
  public:
    CZKVBaseDecoder();
    ~CZKVBaseDecoder() override;

    int Open(const std::uint8_t* header, int length, int buffer_size) override;
    int InputData(const std::uint8_t* data, int length) override;
    int GetOneFrame(ZKV_STD_FRAME* frame) override;

    // For tests.
    std::uint32_t BufferedBytes() const { return m_InputBuffer.GetDataSize(); }
    std::uint32_t InputCapacity() const { return m_InputBuffer.Capacity(); }
    bool HoldsDecoder() const { return m_hMox != 0; }

  private:
    enum class Outcome { kFrame, kNoFrame, kError };
    Outcome DecodeVideo(const std::uint8_t* payload, std::uint32_t length, ZKV_STD_FRAME* frame);
    Outcome DecodeAudio(const std::uint8_t* payload, std::uint32_t length, ZKV_STD_FRAME* frame);
    void FillCommon(ZKV_STD_FRAME* frame);
    // Releases the moxdecode instance and every buffer (a failed Open leaves nothing behind).
    void ReleaseAll();

    int m_hMox = 0;
    std::uint32_t m_nFrameCount = 0;
    std::uint32_t m_nWidth = 0;
    std::uint32_t m_nHeight = 0;
    std::vector<std::uint8_t> m_Picture;  // the picture buffer, m_nPictureSize bytes
    std::uint64_t m_nPictureSize = 0;
    std::uint64_t m_rtFirst = 0;  // timestamp of the packet of the first frame returned
    bool m_bHaveFirst = false;    // a first frame was returned (its timestamp may be 0)
    std::uint64_t m_rtCurrent = 0;
    std::vector<std::uint8_t> m_Pcm;  // grows to what an audio payload needs
    CG72xDecoder m_Adpcm;
    std::uint32_t m_nChannels = 0;
    std::uint32_t m_nSampleRate = 0;
    std::uint32_t m_nBitsPerSample = 0;
    std::vector<std::uint8_t> m_Packet;  // grown to the largest packet read, plus 4 bytes
    bool m_bOpen = false;
    bool m_bBuffersReady = false;  // moxAllocBufDirectX was called at the first parameter sets
};

}  // namespace framegate
