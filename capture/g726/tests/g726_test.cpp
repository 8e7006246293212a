// The ADPCM decoder against spandsp's G.726 decoder at 24 kbit/s (linear output, codes packed least
// significant bit first), plus the carry, clamp and argument rules of the decoder itself.
#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "g726/g72x_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

// spandsp as the reference: encodes PCM to ADPCM and decodes ADPCM to PCM.
Bytes ReferenceEncode(const Samples& pcm) {
    // The reference state is created for 24 kbit/s with linear samples and right packing, which is
    // the least-significant-bit-first layout that the decoder under test reads; g726_free releases
    // it before the result is returned.
    g726_state_t* s = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    // Three bits per sample, plus slack for a partly filled last byte: 16000 samples give 6000
    // bytes, and the buffer holds 6003.
    Bytes out(pcm.size() * 3 / 8 + 3);
    const int n = g726_encode(s, out.data(), pcm.data(), static_cast<int>(pcm.size()));
    g726_free(s);
    // Only whole groups of three bytes are kept. The decoder under test decodes whole groups and
    // carries the rest, so both decoders then yield the same sample count. For example, 6002
    // encoded bytes become 6000.
    out.resize(static_cast<std::size_t>(n) / 3 * 3);
    return out;
}

Samples ReferenceDecode(const Bytes& adpcm) {
    g726_state_t* s = g726_init(nullptr, 24000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    // Eight samples per three bytes, plus slack: 3000 bytes give room for 8008 samples.
    Samples out(adpcm.size() * 8 / 3 + 8);
    const int n = g726_decode(s, out.data(), adpcm.data(), static_cast<int>(adpcm.size()));
    g726_free(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Samples Decode(CG72xDecoder& decoder, const Bytes& adpcm) {
    // The expected size must be read before the call, since it counts the decoder's carried bytes,
    // which DecodeAudio then replaces.
    const std::uint32_t expected =
        AdpcmOutputBytes(decoder, static_cast<std::uint32_t>(adpcm.size()));
    std::vector<std::uint8_t> out(expected + 1);  // never empty: DecodeAudio refuses null output
    std::uint32_t written = 0;
    const std::uint8_t dummy = 0;
    // The capacity passed is exactly the expected count, so each call also checks that an exact
    // fit is accepted.
    EXPECT_EQ(DecodeAudio(&decoder, adpcm.empty() ? &dummy : adpcm.data(),
                          static_cast<std::uint32_t>(adpcm.size()), out.data(), expected, &written),
              1);
    EXPECT_EQ(written, expected);
    // Samples are written in host order, two bytes each.
    Samples samples(written / 2);
    // memcpy with a null pointer is undefined even for zero bytes, and an empty vector's data()
    // may be null.
    if (written) std::memcpy(samples.data(), out.data(), written);
    return samples;
}

// A fresh decoder starts from the initial adaptive state with no carry.
Samples Decode(const Bytes& adpcm) {
    CG72xDecoder decoder;
    return Decode(decoder, adpcm);
}

// Generated signals, 8000 samples per second.
Samples Tone(double hz, double amplitude, int count) {
    Samples s(count);
    // Each value is the sine at `hz` sampled 8000 times a second, truncated towards zero by the
    // cast.
    for (int i = 0; i < count; ++i)
        s[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * i / 8000.0));
    return s;
}

Samples Sweep(double from_hz, double to_hz, double amplitude, int count) {
    Samples s(count);
    double phase = 0;
    for (int i = 0; i < count; ++i) {
        // The frequency moves linearly from from_hz to to_hz. The phase is accumulated rather than
        // computed from i, so the waveform has no jumps as the frequency changes.
        const double hz = from_hz + (to_hz - from_hz) * i / count;
        phase += 2 * M_PI * hz / 8000.0;
        s[i] = static_cast<std::int16_t>(amplitude * std::sin(phase));
    }
    return s;
}

Samples Noise(double amplitude, int count, unsigned seed) {
    // Fixed seeds make every run decode the same bytes.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    Samples s(count);
    for (auto& v : s) v = static_cast<std::int16_t>(dist(random));
    return s;
}

// Our decoder limits the reconstructed signal to -8192 .. 8191, so a sample at either bound marks
// the first place where the two decoders may part.
std::size_t FirstSaturation(const Samples& ours) {
    for (std::size_t i = 0; i < ours.size(); ++i)
        if (ours[i] == -32768 || ours[i] == 32764) return i;
    return ours.size();
}

struct SignalCase {
    std::string name;
    Samples pcm;
    // Only a case marked here may reach the limits; the others fail if they do.
    bool may_saturate;
};

std::vector<SignalCase> Signals() {
    std::vector<SignalCase> cases;
    cases.push_back({"silence", Samples(16000, 0), false});
    cases.push_back({"tone_440", Tone(440, 8000, 16000), false});
    cases.push_back({"tone_1000_quiet", Tone(1000, 300, 16000), false});
    cases.push_back({"tone_3400", Tone(3400, 12000, 16000), false});
    cases.push_back({"sweep", Sweep(50, 3900, 10000, 40000), false});
    cases.push_back({"noise", Noise(6000, 40000, 7), false});
    cases.push_back({"noise_quiet", Noise(40, 16000, 11), false});
    // One second of tone, half a second of silence, then one second of loud noise, so the decoder
    // must adapt across abrupt changes.
    Samples bursts = Tone(700, 9000, 8000);
    const Samples gap(4000, 0);
    bursts.insert(bursts.end(), gap.begin(), gap.end());
    const Samples more = Noise(9000, 8000, 3);
    bursts.insert(bursts.end(), more.begin(), more.end());
    cases.push_back({"bursts", bursts, false});
    cases.push_back({"loud_square",
                     [] {
                         Samples s(16000);
                         // The sign flips every 20 samples, a 200 Hz square at ±32000, loud enough
                         // to drive the reconstructed signal to its limits.
                         for (int i = 0; i < 16000; ++i) s[i] = (i / 20) % 2 ? 32000 : -32000;
                         return s;
                     }(),
                     true});
    return cases;
}

TEST(G726Reference, MatchesSpandspOnGeneratedSignals) {
    for (const SignalCase& c : Signals()) {
        SCOPED_TRACE(c.name);
        const Bytes adpcm = ReferenceEncode(c.pcm);
        // Every case has at least 16000 samples, which is 6000 bytes, so a short result means the
        // encoder failed.
        ASSERT_GE(adpcm.size(), 3000u);
        const Samples expected = ReferenceDecode(adpcm);
        const Samples ours = Decode(adpcm);
        ASSERT_EQ(ours.size(), expected.size());
        // Past the first limited sample, the clamped value feeds the adaptation, so later samples
        // may differ from the reference.
        const std::size_t limit = FirstSaturation(ours);
        if (!c.may_saturate) {
            EXPECT_EQ(limit, ours.size()) << "unexpected saturation";
        }
        for (std::size_t i = 0; i < limit; ++i) {
            ASSERT_EQ(ours[i], expected[i]) << "sample " << i;
        }
    }
}

TEST(G726Reference, MatchesSpandspOnArbitraryCodesUntilSaturation) {
    // Random codes drive the predictor far off; compare up to the first clamp.
    std::mt19937 random(5);
    for (int run = 0; run < 20; ++run) {
        Bytes adpcm(3000);
        // Only the low byte of each 32-bit draw is kept. 3000 bytes give 8000 codes.
        for (auto& b : adpcm) b = static_cast<std::uint8_t>(random());
        const Samples expected = ReferenceDecode(adpcm);
        const Samples ours = Decode(adpcm);
        ASSERT_EQ(ours.size(), expected.size());
        const std::size_t limit = FirstSaturation(ours);
        for (std::size_t i = 0; i < limit; ++i) {
            ASSERT_EQ(ours[i], expected[i]) << "run " << run;
        }
    }
}

// The 4-bit-exponent, 6-bit-mantissa form of a reconstructed signal.
std::int16_t FloatForm(int value) {
    const int mag = value < 0 ? -value : value;
    int exp = 0;
    while (exp < 15 && (1 << exp) <= mag) ++exp;
    const int f = (exp << 6) + ((mag << 6) >> exp);
    return static_cast<std::int16_t>(value < 0 ? f - 0x400 : f);
}

TEST(G726Clamp, ReconstructedSignalIsLimitedAndAdaptedOn) {
    struct Case {
        int previous;       // last reconstructed signal, drives the estimate
        std::uint8_t code;  // largest step in the same direction
        std::int16_t sample;
        int limited;
    };
    // Codes 3 and 4 are the largest positive and largest negative steps. The expected samples are
    // the limits times four.
    const Case cases[] = {{8000, 3, 32764, 8191}, {-8000, 4, -32768, -8192}};
    for (const Case& c : cases) {
        AdpcmState s;
        // Only the first pole coefficient is set. The estimate is then mostly a[0] >> 2 times the
        // last signal, driving it towards the limit.
        s.a[0] = 15000;  // strong pole: the estimate follows the last signal
        s.sr[0] = FloatForm(c.previous);
        s.yu = 5120;  // largest scale factor: the step alone exceeds the headroom
        // yl >> 6 equals yu, and with ap at 0 the step-size mix is 0, so StepSize gives 5120
        // exactly.
        s.yl = 5120 << 6;
        EXPECT_EQ(AdpcmDecodeCode(&s, c.code), c.sample);
        // The stored signal is the limited value, not the one before clamping, and the previous
        // one has moved to sr[1].
        EXPECT_EQ(s.sr[0], FloatForm(c.limited));
        EXPECT_EQ(s.sr[1], FloatForm(c.previous));
    }
}

TEST(G726Packing, CodesAreReadLeastSignificantBitFirst) {
    // These three bytes, read least significant bit first, hold the codes 0 through 7 in order.
    const std::uint8_t bytes[] = {0x88, 0xC6, 0xFA};
    AdpcmBitReader reader;
    reader.input = bytes;
    reader.bytes_left = 3;
    for (int expected = 0; expected < 8; ++expected) EXPECT_EQ(AdpcmReadCode(&reader), expected);
    // After three bytes the reader holds no bits and has none left, so it returns 0.
    EXPECT_EQ(AdpcmReadCode(&reader), 0);  // exhausted
}

TEST(G726Packing, Log2SearchCountsPowersOfTwoNotAbove) {
    // A brute-force count over every 15-bit magnitude: 0 gives 0, and 16384 .. 32767 give 15.
    for (int magnitude = 0; magnitude < 32768; ++magnitude) {
        int count = 0;
        for (int p = 1; p <= 16384 && p <= magnitude; p <<= 1) ++count;
        ASSERT_EQ(AdpcmLog2Search(magnitude), count) << magnitude;
    }
}

TEST(G726Calls, AnySplitGivesTheSameSamplesAsOneCall) {
    const Bytes adpcm = ReferenceEncode(Sweep(100, 3500, 9000, 8000));
    const Samples whole = Decode(adpcm);
    std::mt19937 random(9);
    for (int run = 0; run < 50; ++run) {
        CG72xDecoder decoder;
        Samples pieces;
        std::size_t at = 0;
        while (at < adpcm.size()) {
            // Pieces of 0 to 10 bytes include empty pieces and every remainder modulo three, so
            // every carry combination with one and two carried bytes occurs.
            const std::size_t n = std::min<std::size_t>(random() % 11, adpcm.size() - at);
            const Samples part = Decode(decoder, Bytes(adpcm.begin() + at, adpcm.begin() + at + n));
            pieces.insert(pieces.end(), part.begin(), part.end());
            at += n;
        }
        ASSERT_EQ(pieces, whole) << "run " << run;
        // 8000 samples encode to 3000 bytes, a multiple of three, so nothing is left carried.
        EXPECT_EQ(decoder.carry_count, 0u);
    }
    // The form the frame decoder tests: 600 bytes at once or as two halves of 300.
    const Bytes first(adpcm.begin(), adpcm.begin() + 600);
    CG72xDecoder decoder;
    // 300 is a multiple of three, so this split falls on a group boundary.
    Samples halves = Decode(decoder, Bytes(first.begin(), first.begin() + 300));
    const Samples second = Decode(decoder, Bytes(first.begin() + 300, first.end()));
    halves.insert(halves.end(), second.begin(), second.end());
    EXPECT_EQ(halves, Decode(first));
}

TEST(G726Calls, OutputCountsAndCarry) {
    const Bytes adpcm = ReferenceEncode(Tone(500, 5000, 4000));
    CG72xDecoder decoder;
    // 300 bytes are 100 groups, or 800 samples.
    EXPECT_EQ(Decode(decoder, Bytes(adpcm.begin(), adpcm.begin() + 300)).size(), 800u);
    EXPECT_EQ(decoder.carry_count, 0u);

    CG72xDecoder seven;
    // Seven bytes give two groups (16 samples) and carry one. The next two bytes complete a third
    // group: 8 samples, no carry.
    EXPECT_EQ(Decode(seven, Bytes(adpcm.begin(), adpcm.begin() + 7)).size(), 16u);
    EXPECT_EQ(seven.carry_count, 1u);
    EXPECT_EQ(Decode(seven, Bytes(adpcm.begin() + 7, adpcm.begin() + 9)).size(), 8u);
    EXPECT_EQ(seven.carry_count, 0u);

    CG72xDecoder two;
    // Two bytes form no group; both are carried in input order.
    EXPECT_EQ(Decode(two, Bytes(adpcm.begin(), adpcm.begin() + 2)).size(), 0u);
    EXPECT_EQ(two.carry_count, 2u);
    EXPECT_EQ(two.carry[0], adpcm[0]);
    EXPECT_EQ(two.carry[1], adpcm[1]);
}

// Field by field: the structure has padding.
bool SameState(const AdpcmState& a, const AdpcmState& b, bool with_speed_control = true) {
    // x binds to an array, so sizeof x covers the whole array.
    auto same = [](const auto& x, const auto& y) { return std::memcmp(x, y, sizeof x) == 0; };
    return a.yl == b.yl && a.yu == b.yu && a.dms == b.dms && a.dml == b.dml &&
           (!with_speed_control || a.ap == b.ap) && same(a.a, b.a) && same(a.b, b.b) &&
           same(a.pk, b.pk) && same(a.dq, b.dq) && same(a.sr, b.sr) && a.td == b.td;
}

TEST(G726Calls, ZeroBytesOnAResetDecoderGiveSilenceAndKeepTheState) {
    // Only the speed control moves: small scale factors switch adaptation to fast, as in the
    // reference decoder.
    CG72xDecoder decoder;
    const Bytes zeros(300, 0);
    const Samples out = Decode(decoder, zeros);
    // Zero bytes hold only code 0, which decodes to silence from the initial state.
    EXPECT_EQ(out, Samples(800, 0));
    EXPECT_EQ(out, ReferenceDecode(zeros));
    EXPECT_TRUE(SameState(decoder.state, AdpcmState{}, /*with_speed_control=*/false));
}

TEST(G726Calls, RefusedCallsChangeNothing) {
    const Bytes adpcm = ReferenceEncode(Tone(900, 7000, 800));
    CG72xDecoder decoder;
    Decode(decoder, Bytes(adpcm.begin(), adpcm.begin() + 31));  // leaves a carry of 1
    const CG72xDecoder before = decoder;
    std::uint8_t out[64];
    // 77 is a sentinel: a refused call must leave the count untouched.
    std::uint32_t written = 77;
    EXPECT_EQ(DecodeAudio(&decoder, nullptr, 3, out, sizeof out, &written), 0);
    EXPECT_EQ(DecodeAudio(&decoder, adpcm.data(), 3, nullptr, sizeof out, &written), 0);
    // 1 carried + 5 new bytes need 32 bytes of output.
    EXPECT_EQ(DecodeAudio(&decoder, adpcm.data() + 31, 5, out, 31, &written), 0);
    EXPECT_EQ(written, 77u);
    EXPECT_TRUE(SameState(decoder.state, before.state));
    EXPECT_EQ(decoder.carry_count, before.carry_count);

    std::int16_t samples[8];
    EXPECT_EQ(AdpcmDecodeBlock(nullptr, 3, &decoder, samples), 1);
    EXPECT_EQ(AdpcmDecodeBlock(adpcm.data(), 3, &decoder, nullptr), 1);
    EXPECT_EQ(AdpcmDecodeBlock(adpcm.data(), 0, &decoder, samples), 1);
    // 4 is not a multiple of three.
    EXPECT_EQ(AdpcmDecodeBlock(adpcm.data(), 4, &decoder, samples), 1);
    EXPECT_TRUE(SameState(decoder.state, before.state));
}

TEST(G726Calls, DecodingNeverWritesPastTheCount) {
    const Bytes adpcm = ReferenceEncode(Noise(3000, 400, 2));
    CG72xDecoder decoder;
    // The 0xAB fill shows any byte written beyond the reported count.
    std::vector<std::uint8_t> out(200, 0xAB);
    std::uint32_t written = 0;
    // Ten bytes are three groups, 48 bytes of output with one byte carried, so a capacity of
    // exactly 48 is enough.
    ASSERT_EQ(DecodeAudio(&decoder, adpcm.data(), 10, out.data(), 48, &written), 1);
    EXPECT_EQ(written, 48u);
    for (std::size_t i = 48; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB);
}

TEST(G726State, ResetAndClearCarry) {
    const Bytes adpcm = ReferenceEncode(Tone(1200, 9000, 800));
    CG72xDecoder decoder;
    Decode(decoder, Bytes(adpcm.begin(), adpcm.begin() + 100));
    ASSERT_EQ(decoder.carry_count, 1u);
    const AdpcmState adapted = decoder.state;
    // The tone must have moved the state, or the comparisons below would prove nothing.
    ASSERT_FALSE(SameState(adapted, AdpcmState{}));

    AdpcmClearCarry(&decoder);
    EXPECT_EQ(decoder.carry_count, 0u);
    EXPECT_TRUE(SameState(decoder.state, adapted));
    // After the cleared carry, decoding resumes from the adapted state at a fresh group, as on a
    // decoder that never saw the dropped byte.
    CG72xDecoder without;
    // 99 bytes decode the same 33 groups as the first 100, without the carried byte, so both
    // decoders reach the same state.
    Decode(without, Bytes(adpcm.begin(), adpcm.begin() + 99));
    const Bytes next(adpcm.begin() + 100, adpcm.begin() + 160);
    EXPECT_EQ(Decode(decoder, next), Decode(without, next));

    AdpcmResetState(&decoder);
    EXPECT_TRUE(SameState(decoder.state, AdpcmState{}));
    EXPECT_EQ(decoder.carry_count, 0u);
    // After the reset, decoding the whole stream again must match the reference decoder from its
    // start.
    EXPECT_EQ(Decode(decoder, adpcm), ReferenceDecode(adpcm));
}

}  // namespace
