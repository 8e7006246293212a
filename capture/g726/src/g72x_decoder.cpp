// The 24 kbit/s ADPCM decoder in the fixed-point arithmetic of the G.726 decoder, with one
// deviation: the reconstructed signal is limited to -8192 .. 8191 before it is output and adapted
// on, so a loud input saturates instead of wrapping.
#include "g726/g72x_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

// 24 kbit/s tables, indexed by the whole 3-bit code (bit 2 is the sign).
constexpr std::int16_t kDqln[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
constexpr std::int16_t kW[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
constexpr std::int16_t kF[8] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};

constexpr int kSrMin = -8192;
constexpr int kSrMax = 8191;

[[gnu::always_inline]] inline int Log2Search(int magnitude) {
    // Count of 1, 2, 4 .. 16384 not above the magnitude: the bit length, at most 15.
    if (magnitude <= 0) return 0;
    const int length = 32 - __builtin_clz(static_cast<unsigned>(magnitude));
    return length > 15 ? 15 : length;
}

// FMULT: a 16-bit two's-complement coefficient times a value in the 4-bit-exponent,
// 6-bit-mantissa format. Written without branches: the normalised 6-bit mantissa of the
// coefficient is (magnitude << 6) >> exponent, and one 64-bit shift by both exponents followed by
// the fixed shift of 19 equals the left or right shift of the product by their sum less 19.
[[gnu::always_inline]] inline int ScaledMultiply(int an, int srn) {
    const int anmag = an > 0 ? an : ((-an) & 0x1FFF);
    const int anexp = Log2Search(anmag);
    const int anmant = anmag == 0 ? 32 : (anmag << 6) >> anexp;
    const int srexp = (srn >> 6) & 0xF;
    const unsigned wanmant = static_cast<unsigned>(anmant * (srn & 0x3F) + 0x30) >> 4;
    const int product =
        static_cast<int>((static_cast<std::uint64_t>(wanmant) << (anexp + srexp)) >> 19) & 0x7FFF;
    const int negative = (an ^ srn) >> 31;  // all ones when the signs differ
    return (product ^ negative) - negative;
}

[[gnu::always_inline]] inline int ZeroPredictor(const AdpcmState& s) {
    int sum = 0;
    for (int k = 0; k < 6; ++k) sum += ScaledMultiply(s.b[k] >> 2, s.dq[k]);
    return sum;
}

[[gnu::always_inline]] inline int PolePredictor(const AdpcmState& s) {
    return ScaledMultiply(s.a[1] >> 2, s.sr[1]) + ScaledMultiply(s.a[0] >> 2, s.sr[0]);
}

[[gnu::always_inline]] inline int StepSize(const AdpcmState& s) {
    const int yl = s.yl >> 6;
    const int mix = (s.yu - yl) * (s.ap >> 2);
    // The mix's fraction is truncated towards zero.
    const int y = yl + ((mix + ((mix >> 31) & 0x3F)) >> 6);
    return s.ap >= 256 ? s.yu : y;
}

// Antilog of the log-magnitude plus the scale factor; negative values as magnitude - 0x8000.
[[gnu::always_inline]] inline int Reconstruct(bool negative, int dqln, int y) {
    const int dql = dqln + (y >> 2);
    // A negative log (the zero codes) is a magnitude of 0; selected rather than branched on,
    // since the codes come in random order.
    const int d = dql < 0 ? 0 : dql;
    const int dex = (d >> 7) & 15;
    const int dqt = 128 + (d & 127);
    const int dq = dql < 0 ? 0 : (dqt << 7) >> (14 - dex);
    return negative ? dq - 0x8000 : dq;
}

[[gnu::always_inline]] inline std::int16_t ToFloat(int magnitude, bool negative) {
    const int exp = Log2Search(magnitude);
    const int value = (exp << 6) + ((magnitude << 6) >> exp);
    return static_cast<std::int16_t>(negative ? value - 0x400 : value);
}

[[gnu::always_inline]] inline void Adapt(AdpcmState& s, int y, int wi, int fi, int dq, int sr,
                                         int dqsez) {
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;

    // Transition detection, on the scale factor before this sample's update.
    const int ylint = s.yl >> 15;
    const int ylfrac = (s.yl >> 10) & 0x1F;
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const bool tr = s.td != 0 && mag > dqthr;

    // Scale factor adaptation.
    const int yu = std::clamp(y + ((wi - y) >> 5), 544, 5120);
    s.yu = static_cast<std::int16_t>(yu);
    s.yl += yu + ((-s.yl) >> 6);

    int a2p = 0;
    if (tr) {
        s.a[0] = s.a[1] = 0;
        for (auto& b : s.b) b = 0;
    } else {
        // Pole coefficient updates. Written as clamps, which equal the standard's limit tests: a
        // step of FA1 / 32 limited to -256 .. 255, then A2 limited to +-0.75.
        const int pks1 = pk0 ^ s.pk[0];
        const bool moved = dqsez != 0;
        a2p = s.a[1] - (s.a[1] >> 7);
        const int fa1 = pks1 ? s.a[0] : -s.a[0];
        const int a2_step = std::clamp(fa1 >> 5, -256, 255) + ((pk0 ^ s.pk[1]) ? -0x80 : 0x80);
        a2p = std::clamp(a2p + (moved ? a2_step : 0), -12288, 12288);
        s.a[1] = static_cast<std::int16_t>(a2p);

        const int a1_step = moved ? (pks1 == 0 ? 192 : -192) : 0;
        const int a1ul = 15360 - a2p;
        s.a[0] =
            static_cast<std::int16_t>(std::clamp(s.a[0] - (s.a[0] >> 8) + a1_step, -a1ul, a1ul));

        // Zero predictor: leak by 1/256, step by 1/128 towards the sign agreement.
        const int step = mag != 0 ? 128 : 0;
        for (int k = 0; k < 6; ++k) {
            const int differ = (dq ^ s.dq[k]) >> 31;  // all ones when the signs differ
            s.b[k] = static_cast<std::int16_t>(s.b[k] - (s.b[k] >> 8) + ((step ^ differ) - differ));
        }
    }

    for (int k = 5; k > 0; --k) s.dq[k] = s.dq[k - 1];
    // +0 is 0x20 and -0 is 0xFC20, which ToFloat gives for a magnitude of 0 plus 0x20.
    s.dq[0] = static_cast<std::int16_t>(ToFloat(mag, dq < 0) + (mag == 0 ? 0x20 : 0));
    s.sr[1] = s.sr[0];
    const int sr_mag = sr < 0 ? -sr : sr;
    s.sr[0] = sr == 0 ? std::int16_t{0x20} : ToFloat(sr_mag, sr < 0);

    s.pk[1] = s.pk[0];
    s.pk[0] = static_cast<std::int16_t>(pk0);

    // Tone detection and speed control.
    s.td = (!tr && a2p < -11776) ? 1 : 0;
    s.dms = static_cast<std::int16_t>(s.dms + ((fi - s.dms) >> 5));
    s.dml = static_cast<std::int16_t>(s.dml + (((fi << 2) - s.dml) >> 7));
    if (tr) {
        s.ap = 256;
    } else {
        int diff = (s.dms << 2) - s.dml;
        if (diff < 0) diff = -diff;
        const bool fast = y < 1536 || s.td == 1 || diff >= (s.dml >> 3);
        s.ap = static_cast<std::int16_t>(s.ap + (fast ? (0x200 - s.ap) >> 4 : (-s.ap) >> 4));
    }
}

[[gnu::always_inline]] inline std::int16_t DecodeOne(AdpcmState& s, unsigned code) {
    code &= 7;
    const int sezi = ZeroPredictor(s);
    const int sez = sezi >> 1;
    const int se = (sezi + PolePredictor(s)) >> 1;
    const int y = StepSize(s);
    const int dq = Reconstruct((code & 4) != 0, kDqln[code], y);
    int sr = dq < 0 ? se - (dq & 0x3FFF) : se + dq;
    sr = std::clamp(sr, kSrMin, kSrMax);
    Adapt(s, y, kW[code], kF[code], dq, sr, sr - se + sez);
    return static_cast<std::int16_t>(sr * 4);
}

}  // namespace

int AdpcmLog2Search(int magnitude) {
    return Log2Search(magnitude);
}

std::int16_t AdpcmDecodeCode(AdpcmState* state, std::uint8_t code) {
    return DecodeOne(*state, code);
}

std::uint8_t AdpcmReadCode(AdpcmBitReader* reader) {
    if (reader->bits < 3) {
        if (reader->bytes_left <= 0) return 0;
        reader->buffer =
            static_cast<std::uint16_t>(reader->buffer | (*reader->input++ << reader->bits));
        reader->bits += 8;
        --reader->bytes_left;
    }
    const auto code = static_cast<std::uint8_t>(reader->buffer & 7);
    reader->buffer = static_cast<std::uint16_t>(reader->buffer >> 3);
    reader->bits -= 3;
    return code;
}

int AdpcmDecodeBlock(const std::uint8_t* bytes, std::uint32_t n, CG72xDecoder* decoder,
                     std::int16_t* samples) {
    if (!bytes || !samples || !decoder || n == 0 || n % 3 != 0) return 1;
    AdpcmBitReader& reader = decoder->reader;
    reader.bits = 0;
    reader.buffer = 0;
    reader.input = bytes;
    reader.bytes_left = static_cast<std::int32_t>(n);
    // The state lives in a local for the loop so that it stays in registers.
    AdpcmState s = decoder->state;
    for (std::uint32_t group = 0; group < n / 3; ++group) {
        // Three bytes hold eight codes; reading them as one 24-bit word is what the bit reader
        // does.
        const std::uint32_t word =
            bytes[0] | (bytes[1] << 8) | (static_cast<std::uint32_t>(bytes[2]) << 16);
        bytes += 3;
        for (int j = 0; j < 8; ++j) *samples++ = DecodeOne(s, (word >> (3 * j)) & 7);
    }
    decoder->state = s;
    reader.input += n;
    reader.bytes_left = 0;
    return 0;
}

std::uint32_t AdpcmOutputBytes(const CG72xDecoder& decoder, std::uint32_t input_length) {
    const std::uint64_t total = static_cast<std::uint64_t>(decoder.carry_count) + input_length;
    return static_cast<std::uint32_t>(total / 3 * 16);
}

int DecodeAudio(CG72xDecoder* decoder, const std::uint8_t* input, std::uint32_t input_length,
                std::uint8_t* output, std::uint32_t output_capacity, std::uint32_t* output_bytes) {
    if (!decoder || !input || !output) return 0;
    const std::uint64_t total = static_cast<std::uint64_t>(decoder->carry_count) + input_length;
    const std::uint64_t groups = total / 3;
    if (groups * 16 > output_capacity) return 0;
    const std::uint32_t rest = static_cast<std::uint32_t>(total % 3);
    const std::uint32_t carried = decoder->carry_count;
    std::memset(output, 0, groups * 16);

    // Samples go out in host order; decode into an aligned buffer chunk by chunk, then copy, so
    // an unaligned output pointer is fine.
    std::int16_t chunk[8 * 64];
    std::uint8_t group_bytes[3];
    std::uint32_t consumed = 0;  // of the input
    std::uint8_t* out = output;
    std::uint64_t left = groups;
    if (left > 0 && carried > 0) {
        // The first group joins the carried bytes to the first input bytes.
        std::memcpy(group_bytes, decoder->carry, carried);
        std::memcpy(group_bytes + carried, input, 3 - carried);
        consumed = 3 - carried;
        AdpcmDecodeBlock(group_bytes, 3, decoder, chunk);
        std::memcpy(out, chunk, 16);
        out += 16;
        --left;
    }
    while (left > 0) {
        const std::uint32_t now = left > 64 ? 64 : static_cast<std::uint32_t>(left);
        AdpcmDecodeBlock(input + consumed, now * 3, decoder, chunk);
        std::memcpy(out, chunk, now * 16);
        out += now * 16;
        consumed += now * 3;
        left -= now;
    }
    // The last `rest` bytes of carry + input become the new carry.
    std::uint8_t sequence_tail[2];
    for (std::uint32_t i = 0; i < rest; ++i) {
        const std::uint64_t index = total - rest + i;  // index in carry + input
        sequence_tail[i] = index < carried ? decoder->carry[index] : input[index - carried];
    }
    std::memcpy(decoder->carry, sequence_tail, rest);
    decoder->carry_count = rest;
    if (output_bytes) *output_bytes = static_cast<std::uint32_t>(groups * 16);
    return 1;
}

void AdpcmResetState(CG72xDecoder* decoder) {
    if (!decoder) return;
    decoder->state = AdpcmState{};
    decoder->reader = AdpcmBitReader{};
    decoder->carry_count = 0;
}

void AdpcmClearCarry(CG72xDecoder* decoder) {
    if (decoder) decoder->carry_count = 0;
}
