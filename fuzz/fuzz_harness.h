// The part every fuzz target shares: a reader of the fuzzer's input front to back (control bytes,
// little-endian numbers, length-prefixed records, pieces), each piece handed out as a heap copy
// of exactly its size, so that AddressSanitizer catches a read one byte past it; cuts of a run
// of bytes into chunks or equal pieces; caps on the input's size and on the steps one input may
// drive, so that every run stays short; and the check that ends a run with a message naming
// what broke. Header only; the target's thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace zkv::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Inputs longer than this are not run: scripts/test gives libFuzzer the same -max_len, and a
// longer input reaches nothing a shorter one cannot, at the cost of every run's time.
inline constexpr std::size_t kMaxInputSize = std::size_t{1} << 16;

// Ends the run as a crash, naming what broke, when `condition` is false.
inline void Check(bool condition, std::string_view what, std::string_view detail = {}) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %.*s%s%.*s\n", static_cast<int>(what.size()),
                 what.data(), detail.empty() ? "" : ": ", static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

// Whether a target runs an input of `size` bytes: at least the control bytes it reads first,
// at most its cap.
inline bool SizeWithin(std::size_t size, std::size_t min_size,
                       std::size_t max_size = kMaxInputSize) {
    return size >= min_size && size <= max_size;
}

// The fuzzer's input, read front to back. Reads past the end give zeros and empty pieces.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t left() const { return size_ - at_; }
    bool empty() const { return at_ == size_; }
    // The bytes not read yet, in place (no copy).
    std::span<const std::uint8_t> rest_view() const { return {data_ + at_, left()}; }

    std::uint8_t Byte() { return empty() ? 0 : data_[at_++]; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Number(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }

    // The next `n` bytes (fewer when the input ends first), copied.
    Bytes Take(std::size_t n) {
        n = std::min(n, left());
        Bytes piece(data_ + at_, data_ + at_ + n);
        at_ += n;
        return piece;
    }
    Bytes Rest() { return Take(left()); }
    // A record: a little-endian length of `width` bytes (1, 2 or 4), then that many bytes
    // (fewer when the input ends first).
    Bytes Record(int width) { return Take(static_cast<std::size_t>(Number(width))); }

  private:
    std::uint64_t Number(int width) {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) value |= std::uint64_t{Byte()} << (8 * i);
        return value;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Hands `take` consecutive chunks of `chunk` bytes of `bytes` (the last one shorter), each
// copied, at most `max_chunks` of them.
template <typename Take>
void ForEachChunk(std::span<const std::uint8_t> bytes, std::size_t chunk, Take take,
                  std::size_t max_chunks = SIZE_MAX) {
    chunk = std::max<std::size_t>(chunk, 1);
    for (std::size_t at = 0, n = 0; at < bytes.size() && n < max_chunks; at += chunk, ++n) {
        const std::size_t length = std::min(chunk, bytes.size() - at);
        const Bytes piece(bytes.begin() + at, bytes.begin() + at + length);
        take(piece);
    }
}

// Hands `take` `count` pieces of `bytes` of equal length (the last one shorter, fewer when the
// bytes are fewer), each copied.
template <typename Take>
void ForEachPiece(std::span<const std::uint8_t> bytes, std::size_t count, Take take) {
    count = std::max<std::size_t>(count, 1);
    ForEachChunk(bytes, (bytes.size() + count - 1) / count, take);
}

// Calls `step(input)` while at least `min_step` bytes are left, at most `max_steps` times.
template <typename Step>
void ForEachStep(Input& input, std::size_t min_step, std::size_t max_steps, Step step) {
    min_step = std::max<std::size_t>(min_step, 1);
    for (std::size_t n = 0; n < max_steps && input.left() >= min_step; ++n) step(input);
}

}  // namespace zkv::fuzz
