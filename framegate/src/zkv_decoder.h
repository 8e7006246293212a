// CZKVDecoder: the base of the frame decoder's decoders. It holds the last error, the audio
// switch and the input ring, and gives the default answers of every operation; the decoder
// behind a handle (CZKVBaseDecoder) overrides opening, input and decoding. Used by one thread at
// a time.
#pragma once

#include <cstdint>

#include "framering/frame_ring_buffer.h"
#include "zkv/framegate.h"

namespace framegate {

class CZKVDecoder {
  public:
    virtual ~CZKVDecoder() = default;
    CZKVDecoder(const CZKVDecoder&) = delete;
    CZKVDecoder& operator=(const CZKVDecoder&) = delete;

    virtual int Open(const std::uint8_t* header, int length, int buffer_size);
    virtual int InputData(const std::uint8_t* data, int length);
    virtual int GetOneFrame(ZKV_STD_FRAME* frame);
    // Stores the last error in *error and clears it.
    virtual int GetLastError(int* error);
    // Not supported: 0, and no error is set.
    virtual int SetThrowBFrameNum(int count);
    virtual int SetSkipAudio(int skip);
    // Not supported: 0 with ZKV_STD_ERR_NOT_SUPPORTED.
    virtual int SetSecretKey(std::uint32_t key1, std::uint32_t key2, std::uint32_t key3);

    std::uint32_t last_error() const { return m_nLastError; }
    // For failures found around the decoder (an allocation that failed inside a call).
    void set_last_error(std::uint32_t error) { m_nLastError = error; }

  protected:
    explicit CZKVDecoder(const CFrameRingBuffer::Options& input);
    int Fail(std::uint32_t error) {
        m_nLastError = error;
        return 0;
    }

    std::uint32_t m_nLastError = ZKV_STD_ERR_NONE;
    std::uint32_t m_bSkipAudio = 1;
    CFrameRingBuffer m_InputBuffer;
};

}  // namespace framegate
