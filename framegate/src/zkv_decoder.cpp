// The default answers of a frame decoder.
#include "zkv_decoder.h"

namespace framegate {

// Protected, so only a derived decoder builds one, passing the options of its input ring.
CZKVDecoder::CZKVDecoder(const CFrameRingBuffer::Options& input) : m_InputBuffer(input) {}

int CZKVDecoder::Open(const std::uint8_t*, int, int) {
    return 0;
}
int CZKVDecoder::InputData(const std::uint8_t*, int) {
    return 0;
}
int CZKVDecoder::GetOneFrame(ZKV_STD_FRAME*) {
    return 0;
}

int CZKVDecoder::GetLastError(int* error) {
    // A null pointer answers 0 and keeps the stored code for a later read.
    if (!error) return 0;
    *error = static_cast<int>(m_nLastError);
    m_nLastError = ZKV_STD_ERR_NONE;
    return 1;
}

int CZKVDecoder::SetThrowBFrameNum(int) {
    return 0;
}

int CZKVDecoder::SetSkipAudio(int skip) {
    // Stored as given; the default 1 skips audio, and the tests pass 0 to have audio decoded.
    m_bSkipAudio = static_cast<std::uint32_t>(skip);
    return 1;
}

int CZKVDecoder::SetSecretKey(std::uint32_t, std::uint32_t, std::uint32_t) {
    return Fail(ZKV_STD_ERR_NOT_SUPPORTED);
}

}  // namespace framegate
