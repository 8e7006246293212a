// Key access units of an Annex-B stream.
#include "access_unit.h"

namespace h264filter {

namespace {

// Bits of a NAL unit's payload, skipping emulation-prevention bytes (00 00 03).
class BitReader {
  public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // -1 past the end.
    int Bit() {
        if (bit_ == 0) {
            if (position_ >= size_) return -1;
            current_ = data_[position_++];
            if (zeros_ >= 2 && current_ == 3) {  // emulation prevention: not payload
                zeros_ = 0;
                if (position_ >= size_) return -1;
                current_ = data_[position_++];
            }
            zeros_ = current_ == 0 ? zeros_ + 1 : 0;
            bit_ = 8;
        }
        --bit_;
        return (current_ >> bit_) & 1;
    }
    // An unsigned Exp-Golomb value; -1 when it does not fit or the bytes end.
    long UnsignedGolomb() {
        int leading = 0;
        for (;;) {
            const int b = Bit();
            if (b < 0 || leading > 30) return -1;
            if (b == 1) break;
            ++leading;
        }
        long value = 0;
        for (int i = 0; i < leading; ++i) {
            const int b = Bit();
            if (b < 0) return -1;
            value = (value << 1) | b;
        }
        return (1L << leading) - 1 + value;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    std::uint8_t current_ = 0;
    int bit_ = 0;
    int zeros_ = 0;
};

constexpr int kNonIdrSlice = 1;
constexpr int kIdrSlice = 5;
constexpr int kSequenceParameterSet = 7;

}  // namespace

bool IsKeyAccessUnit(const std::uint8_t* data, std::size_t size) {
    if (!data) return false;
    bool sequence_parameters = false;
    std::size_t i = 0;
    while (i + 3 <= size) {
        // The next start code 00 00 01 (a four-byte one ends the same way).
        if (!(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) {
            ++i;
            continue;
        }
        const std::size_t header = i + 3;
        if (header >= size) break;
        const int type = data[header] & 0x1F;
        if (type == kIdrSlice) return true;
        if (type == kSequenceParameterSet) sequence_parameters = true;
        if (type == kNonIdrSlice) {
            // The first slice decides: an I (or SI) slice that starts the picture, behind the
            // stream's parameters.
            BitReader bits(data + header + 1, size - header - 1);
            const long first_macroblock = bits.UnsignedGolomb();
            const long slice_type = bits.UnsignedGolomb();
            return sequence_parameters && first_macroblock == 0 &&
                   (slice_type % 5 == 2 || slice_type % 5 == 4);
        }
        if (type >= 2 && type <= 4) return false;  // a data-partitioned slice
        i = header;
    }
    return false;
}

bool HasSlice(const std::uint8_t* data, std::size_t size) {
    if (!data) return false;
    for (std::size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = data[i + 3] & 0x1F;
        if (type >= kNonIdrSlice && type <= kIdrSlice) return true;
        i += 2;
    }
    return false;
}

}  // namespace h264filter
