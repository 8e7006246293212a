// The PCM ring; see data_buffer.h.
#include "data_buffer.h"

#include <algorithm>
#include <cstring>

namespace capture {

HRESULT CDataBuffer::Write(std::uint32_t length, const void* data, std::uint32_t* taken) {
    std::lock_guard guard(lock_);
    if (taken) *taken = 0;
    if (!enabled_) return S_OK;
    if (!data || length == 0 || !taken) return E_INVALIDARG;
    // Takes only as much as free space allows; a full ring takes 0 bytes and still returns S_OK.
    const std::uint32_t n = std::min(length, kSize - fill_);
    const auto* from = static_cast<const std::uint8_t*>(data);
    // The copy splits at the end of storage: with write_position_ 32000 and n 1000, 768 bytes go
    // at the end and 232 at the start, leaving write_position_ at 232.
    const std::uint32_t first = std::min(n, kSize - write_position_);
    std::memcpy(storage_.data() + write_position_, from, first);
    std::memcpy(storage_.data(), from + first, n - first);
    write_position_ = (write_position_ + n) % kSize;
    fill_ += n;
    *taken = n;
    return S_OK;
}

HRESULT CDataBuffer::Read(std::uint32_t length, void* destination, std::uint32_t* given) {
    std::lock_guard guard(lock_);
    if (given) *given = 0;
    if (!enabled_) return S_OK;
    // Unlike Write, a null `given` is allowed here.
    if (!destination || length == 0) return E_INVALIDARG;
    if (fill_ == 0) return S_OK;
    const std::uint32_t n = std::min(length, fill_);
    auto* to = static_cast<std::uint8_t*>(destination);
    // The same two-piece copy as Write, with read_position_ wrapping at kSize.
    const std::uint32_t first = std::min(n, kSize - read_position_);
    std::memcpy(to, storage_.data() + read_position_, first);
    std::memcpy(to + first, storage_.data(), n - first);
    read_position_ = (read_position_ + n) % kSize;
    fill_ -= n;
    if (given) *given = n;
    return S_OK;
}

void CDataBuffer::DisableAndClear() {
    std::lock_guard guard(lock_);
    enabled_ = false;
    fill_ = read_position_ = write_position_ = 0;
}

std::uint32_t CDataBuffer::Fill() const {
    std::lock_guard guard(lock_);
    return fill_;
}

}  // namespace capture
