// The ADPCM decode filter between the harness's pins: the types it takes and gives, how input
// samples frame the output (carried bytes, discontinuities), that the output always matches one
// decode of the whole stream and stays within the output sample, and where the stream starts
// over.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "adpcm_decoder.h"
#include "testing/dshow/filter_harness.h"

namespace {

using testing_support::dshow::AudioType;
using testing_support::dshow::TestSink;
using testing_support::dshow::TestSource;
using voxfilter::CADPCMDecoder;

// The system's ADPCM audio as the source filters announce it (format tag 0).
CMediaType AdpcmType(REFGUID subtype = MEDIASUBTYPE_G723_ADPCM, WORD channels = 1,
                     DWORD samples_per_sec = 1500, DWORD bytes_per_sec = 3000, WORD bits = 16) {
    // The defaults match the card's header as the source filters announce it: one channel, 1500
    // samples and 3000 bytes a second, 16 bits.
    return AudioType(subtype, channels, samples_per_sec, bytes_per_sec, bits);
}

CMediaType Pcm(WORD channels = 1, DWORD rate = 8000, WORD bits = 16) {
    CMediaType type(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    // Block align and byte rate are derived, so Pcm() with no arguments matches OutputFormat's 2
    // and 16000.
    const WORD align = static_cast<WORD>(channels * bits / 8);
    // Aggregate order: format tag, channels, rate, byte rate, block align, bits, cbSize.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
    type.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
    return type;
}

std::vector<BYTE> AdpcmBytes(std::size_t bytes, std::uint32_t seed) {
    // A fixed seed per call makes the bytes repeatable, so a reference decoder can be fed the same
    // data.
    std::mt19937 rng(seed);
    std::vector<BYTE> data(bytes);
    for (auto& b : data) b = static_cast<BYTE>(rng());
    return data;
}

// source -> decoder -> sink.
struct Decoder {
    // The source's allocator holds one buffer of 4096 bytes, aligned to 1, with no prefix. The
    // decoder sizes its output from it: 21856 bytes.
    explicit Decoder(CMediaType input = AdpcmType(),
                     ALLOCATOR_PROPERTIES source_buffers = {1, 4096, 1, 0})
        : source({std::move(input)}, source_buffers), sink({Pcm()}) {
        HRESULT hr = S_OK;
        filter = static_cast<CADPCMDecoder*>(CADPCMDecoder::CreateInstance(nullptr, &hr));
        // The test holds the only reference, released in the destructor after Stop.
        filter->NonDelegatingAddRef();
    }
    ~Decoder() {
        filter->Stop();
        filter->NonDelegatingRelease();
    }
    HRESULT Connect() {
        // The input is connected first, because GetMediaType returns E_UNEXPECTED until then and
        // DecideBufferSize reads the upstream allocator.
        const HRESULT hr = source.pin()->Connect(filter->GetPin(0), nullptr);
        return FAILED(hr) ? hr : filter->GetPin(1)->Connect(sink.pin(), nullptr);
    }
    // Sets the sink first and the source last, from downstream to upstream.
    HRESULT Run() {
        return testing_support::dshow::SetState({sink.filter(), filter, source.filter()},
                                                State_Running);
    }
    HRESULT Push(const std::vector<BYTE>& data, bool discontinuity = false) {
        TestSource::Sample sample;
        sample.data = data;
        sample.discontinuity = discontinuity;
        return source.Push(sample);
    }

    TestSource source;
    TestSink sink;
    CADPCMDecoder* filter;
};

struct TypeCase {
    std::string name;
    CMediaType input;
    bool accepted;
};

TEST(DecoderTypes, TakesTheCardsAdpcmAndAlwaysGivesMono16BitPcmAt8000Hz) {
    // short_block is 10 bytes, less than an 18-byte WAVEFORMATEX.
    auto short_block = AdpcmType();
    short_block.ReallocFormatBuffer(10);
    auto no_block = AdpcmType();
    no_block.ResetFormatBuffer();
    auto video = AdpcmType();
    video.SetType(&MEDIATYPE_Video);
    // 'other rates and channels' is accepted because the input block is checked only for presence
    // and size.
    const std::vector<TypeCase> cases = {
        {"the system's audio type", AdpcmType(), true},
        {"the 0x0002 tag", AdpcmType(MEDIASUBTYPE_ADPCM), true},
        {"other rates and channels in the block",
         AdpcmType(MEDIASUBTYPE_G723_ADPCM, 2, 44100, 9000, 8), true},
        {"PCM", Pcm(), false},
        {"a video major type", video, false},
        {"a block shorter than a WAVEFORMATEX", short_block, false},
        {"no format block", no_block, false},
    };
    const CMediaType expected = Pcm();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // CheckInputType needs no connection, so a bare filter answers it.
        CADPCMDecoder filter(nullptr);
        EXPECT_EQ(filter.CheckInputType(&c.input), c.accepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED);
        if (!c.accepted) continue;
        // Each accepted type must also connect and yield the same fixed output type.
        Decoder decoder(c.input);
        ASSERT_EQ(decoder.Connect(), S_OK);
        CMediaType out;
        ASSERT_EQ(decoder.filter->GetMediaType(0, &out), S_OK);
        // CMediaType equality compares the GUIDs and the format blocks, so the offered type is
        // exactly Pcm().
        EXPECT_TRUE(out == expected);
        EXPECT_FALSE(out.IsTemporalCompressed());
        const auto format = ReadWaveFormat(&out);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->nSamplesPerSec, 8000u);
        EXPECT_EQ(format->nChannels, 1);
        EXPECT_EQ(format->wBitsPerSample, 16);
        EXPECT_EQ(format->nBlockAlign, 2);
        EXPECT_EQ(format->nAvgBytesPerSec, 16000u);
        EXPECT_EQ(format->cbSize, 0);
        // Only position 0 exists.
        EXPECT_EQ(decoder.filter->GetMediaType(1, &out), VFW_S_NO_MORE_ITEMS);
        EXPECT_EQ(decoder.filter->GetMediaType(-1, &out), E_INVALIDARG);
    }
    // This filter is never connected, so GetMediaType refuses. CheckTransform below still answers,
    // as it ignores the input.
    CADPCMDecoder unconnected(nullptr);
    CMediaType out;
    EXPECT_EQ(unconnected.GetMediaType(0, &out), E_UNEXPECTED);

    // Only PCM in the offered format is an output.
    auto not_pcm = Pcm();
    not_pcm.SetSubtype(&MEDIASUBTYPE_G723_ADPCM);
    auto pcm_video = Pcm();
    pcm_video.SetType(&MEDIATYPE_Video);
    auto pcm_without_block = Pcm();
    pcm_without_block.ResetFormatBuffer();
    const CMediaType in = AdpcmType();
    // Each refused output differs from Pcm() in one respect.
    for (const auto& [output, accepted] :
         std::vector<std::pair<CMediaType, bool>>{{Pcm(), true},
                                                  {Pcm(2, 8000, 16), false},
                                                  {Pcm(1, 44100, 16), false},
                                                  {Pcm(1, 8000, 8), false},
                                                  {not_pcm, false},
                                                  {pcm_video, false},
                                                  {pcm_without_block, false}})
        EXPECT_EQ(unconnected.CheckTransform(&in, &output),
                  accepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED);
}

// Decodes `bytes` on `decoder`, as one call of the filter would.
std::vector<BYTE> ReferenceDecode(CG72xDecoder* decoder, const std::vector<BYTE>& bytes) {
    const auto length = static_cast<std::uint32_t>(bytes.size());
    std::vector<BYTE> pcm(AdpcmOutputBytes(*decoder, length) + 1);  // never empty
    const BYTE none = 0;
    std::uint32_t written = 0;
    DecodeAudio(decoder, bytes.empty() ? &none : bytes.data(), length, pcm.data(),
                static_cast<std::uint32_t>(pcm.size()), &written);
    pcm.resize(written);
    return pcm;
}

// One input sample: its length and discontinuity flag, the output expected (-1 when the filter
// delivers nothing), and the reference's carried bytes afterwards.
struct Piece {
    std::size_t length;
    bool discontinuity;
    long long output;  // bytes of the output sample; -1: none
    std::uint32_t carry_after;
};

struct FramingCase {
    std::string name;
    std::vector<Piece> pieces;
};

TEST(DecoderFraming, SamplesGiveWholeGroupsAndCarryTheRest) {
    // 100 bytes are 33 groups (528 bytes) plus one carried byte; 101 more plus that byte make 34
    // groups (544). After a discontinuity, 120 bytes stand alone: 40 groups, 640. 100 bytes
    // flagged as a discontinuity are no whole number of groups, so no sample is delivered, and the
    // next 3 bytes start fresh. Single bytes build up the carry until the third completes a group.
    const std::vector<FramingCase> cases = {
        {"120 bytes", {{120, false, 640, 0}}},
        {"3000 bytes", {{3000, false, 16000, 0}}},
        {"100 then 101", {{100, false, 528, 1}, {101, false, 544, 0}}},
        {"a discontinuity drops the carried byte", {{100, false, 528, 1}, {120, true, 640, 0}}},
        {"a discontinuity off a group boundary gives nothing",
         {{100, false, 528, 1}, {100, true, -1, 0}, {3, false, 16, 0}}},
        {"one byte", {{1, false, 0, 1}, {1, false, 0, 2}, {1, false, 16, 0}}},
        {"an empty sample", {{0, false, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder decoder;
        ASSERT_EQ(decoder.Connect(), S_OK);
        ASSERT_EQ(decoder.Run(), S_OK);
        // The reference: one decoder over the same bytes, its carry dropped where the filter's is.
        CG72xDecoder reference;
        std::size_t expected_samples = 0;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const Piece& piece = c.pieces[i];
            SCOPED_TRACE("piece " + std::to_string(i));
            // Seeded by index, so each piece differs but every run repeats.
            const auto bytes = AdpcmBytes(piece.length, static_cast<std::uint32_t>(i + 1));
            ASSERT_EQ(decoder.Push(bytes, piece.discontinuity), S_OK);
            // Mirrors the filter dropping its carry at the flag, before its length check.
            if (piece.discontinuity) AdpcmClearCarry(&reference);
            const auto samples = decoder.sink.Samples();
            // A skipped sample is neither delivered nor fed to the reference.
            if (piece.output < 0) {
                EXPECT_EQ(samples.size(), expected_samples);
                continue;
            }
            // A sample that completes no group is still delivered, with 0 bytes.
            ASSERT_EQ(samples.size(), ++expected_samples);
            const auto expected = ReferenceDecode(&reference, bytes);
            EXPECT_EQ(samples.back().actual, piece.output);
            EXPECT_EQ(samples.back().data, expected);
            // The carry is checked on the reference, which follows the filter's decode of the same
            // bytes.
            EXPECT_EQ(reference.carry_count, piece.carry_after);
        }
    }
}

// The whole stream decoded in one call.
std::vector<BYTE> DecodeWhole(const std::vector<BYTE>& stream) {
    CG72xDecoder decoder;
    return ReferenceDecode(&decoder, stream);
}

std::vector<BYTE> Joined(const std::vector<TestSink::Received>& samples) {
    std::vector<BYTE> all;
    for (const auto& sample : samples)
        all.insert(all.end(), sample.data.begin(), sample.data.end());
    return all;
}

TEST(DecoderFraming, RandomCutsDecodeToOneDecodeOfTheWhole) {
    // A fixed seed makes the cuts repeat from run to run.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Decoder decoder;
        ASSERT_EQ(decoder.Connect(), S_OK);
        ASSERT_EQ(decoder.Run(), S_OK);
        const auto stream = AdpcmBytes(20000 + rng() % 3000, rng());
        std::size_t at = 0;
        while (at < stream.size()) {
            // Cuts of 1 to 3000 bytes fit the source's 4096-byte buffer and mostly end off group
            // boundaries.
            const std::size_t cut = std::min<std::size_t>(1 + rng() % 3000, stream.size() - at);
            ASSERT_EQ(decoder.Push({stream.begin() + at, stream.begin() + at + cut}), S_OK);
            at += cut;
        }
        // The carries across samples must make the joined output equal to a single decode of the
        // whole stream.
        EXPECT_EQ(Joined(decoder.sink.Samples()), DecodeWhole(stream));
    }
}

TEST(DecoderFraming, ALargeSampleStaysWithinTheOutputSample) {
    // The output buffer follows the largest sample the upstream allocator holds.
    Decoder decoder;
    ASSERT_EQ(decoder.Connect(), S_OK);
    ASSERT_EQ(decoder.Run(), S_OK);
    // 4000 bytes make 1333 groups and one carried byte, 21328 output bytes, within the 21856-byte
    // buffer.
    const auto stream = AdpcmBytes(4000, 11);
    ASSERT_EQ(decoder.Push(stream), S_OK);
    const auto samples = decoder.sink.Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_LE(samples[0].actual, samples[0].size);
    EXPECT_EQ(samples[0].data, DecodeWhole(stream));
    // 4098 / 3 = 1366 groups x 16. For 3000 bytes, 1000 x 16 = 16000 is raised to the minimum.
    EXPECT_EQ(CADPCMDecoder::OutputBufferFor(4096), 21856);
    EXPECT_EQ(CADPCMDecoder::OutputBufferFor(3000), 16384);

    // A sample larger than the output sample, handed to Transform directly: the whole groups that
    // fit are decoded and nothing is written past the sample.
    CADPCMDecoder filter(nullptr);
    IMemAllocator *in_pool = nullptr, *out_pool = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&in_pool), S_OK);
    ASSERT_EQ(CreateMemoryAllocator(&out_pool), S_OK);
    // 8000 input bytes make 2666 whole groups, 42656 bytes, far more than the 16384-byte output
    // sample.
    ALLOCATOR_PROPERTIES in_props{1, 8000, 1, 0}, out_props{1, 16384, 1, 0}, actual{};
    ASSERT_EQ(in_pool->SetProperties(&in_props, &actual), S_OK);
    ASSERT_EQ(out_pool->SetProperties(&out_props, &actual), S_OK);
    ASSERT_EQ(in_pool->Commit(), S_OK);
    ASSERT_EQ(out_pool->Commit(), S_OK);
    IMediaSample *in = nullptr, *out = nullptr;
    ASSERT_EQ(in_pool->GetBuffer(&in, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(out_pool->GetBuffer(&out, nullptr, nullptr, 0), S_OK);
    const auto big = AdpcmBytes(8000, 12);
    BYTE* data = nullptr;
    in->GetPointer(&data);
    std::copy(big.begin(), big.end(), data);
    in->SetActualDataLength(8000);
    ASSERT_EQ(filter.Transform(in, out), S_OK);
    EXPECT_EQ(out->GetActualDataLength(), 16384);
    BYTE* pcm = nullptr;
    out->GetPointer(&pcm);
    // Exactly the first 3072 input bytes, 1024 groups, are decoded, filling the sample to the
    // byte.
    EXPECT_EQ(std::vector<BYTE>(pcm, pcm + 16384), DecodeWhole({big.begin(), big.begin() + 3072}));
    in->Release();
    out->Release();
    in_pool->Release();
    out_pool->Release();
}

TEST(DecoderFraming, TheStreamStartsOverAtAFlushAndAtARestart) {
    Decoder decoder;
    ASSERT_EQ(decoder.Connect(), S_OK);
    ASSERT_EQ(decoder.Run(), S_OK);
    const auto first = AdpcmBytes(301, 13);  // leaves one byte carried
    // 301 bytes from a fresh decoder give 100 groups, 1600 bytes; every later push of them must
    // give the same.
    const auto fresh = DecodeWhole(first);
    ASSERT_EQ(decoder.Push(first), S_OK);
    // EndFlush resets the decoder, dropping the carried byte and the adaptive state.
    ASSERT_EQ(decoder.source.BeginFlush(), S_OK);
    ASSERT_EQ(decoder.source.EndFlush(), S_OK);
    ASSERT_EQ(decoder.Push(first), S_OK);
    // Stopping and running again resets the decoder through StartStreaming.
    ASSERT_EQ(testing_support::dshow::SetState(
                  {decoder.sink.filter(), decoder.filter, decoder.source.filter()}, State_Stopped),
              S_OK);
    ASSERT_EQ(decoder.Run(), S_OK);
    ASSERT_EQ(decoder.Push(first), S_OK);
    const auto samples = decoder.sink.Samples();
    ASSERT_EQ(samples.size(), 3u);
    // Without a reset, the carried byte would join the next push and shift all its groups.
    for (const auto& sample : samples) EXPECT_EQ(sample.data, fresh);
}

}  // namespace
