// The "H264 Decoder" filter between the harness's source and sink, on H.264 made by libavcodec
// at test time: every access unit gives one picture equal to libavcodec's own decode, timed
// (times passed through) or untimed (decoded on the pushing thread); decoding starts at a key
// frame and starts again at one after a flush or damaged input; pictures of another size are
// followed where downstream takes them, else cropped or padded; the types and buffers it agrees
// on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "decoder_test_support.h"
#include "h264_decoder_filter.h"

namespace {

using decoder_test::H264Type;
using decoder_test::Reference;
using decoder_test::Stream;
using testing_support::dshow::PinOf;
using testing_support::dshow::SetState;
using testing_support::dshow::TestSink;
using testing_support::dshow::TestSource;
using testing_support::dshow::VideoType;

// source -> decoder -> sink.
class DecoderChain : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(stream_->units.size(), 25u);
        HRESULT hr = S_OK;
        filter_ = static_cast<h264filter::CH264DecoderFilter*>(
            h264filter::CH264DecoderFilter::CreateInstance(nullptr, &hr));
        ASSERT_TRUE(filter_);
        filter_->NonDelegatingAddRef();
    }
    void TearDown() override {
        if (filter_) {
            filter_->Stop();
            source_.reset();
            sink_.reset();
            filter_->NonDelegatingRelease();
        }
    }
    IPin* In() { return PinOf(filter_, 0); }
    IPin* Out() { return PinOf(filter_, 1); }
    // Connects a chain announcing width x height and runs it; the sink takes pictures of any
    // size, or with `announced_only` only the type the decoder offers for the announced one.
    void Run(LONG width = 352, LONG height = 288, bool announced_only = false) {
        source_ = std::make_unique<TestSource>(std::vector<CMediaType>{H264Type(width, height)},
                                               ALLOCATOR_PROPERTIES{2, 1 << 20, 1, 0});
        ASSERT_EQ(source_->pin()->Connect(In(), nullptr), S_OK);
        std::vector<CMediaType> accepted;
        if (announced_only) {
            CMediaType offered;
            ASSERT_EQ(filter_->GetMediaType(0, &offered), S_OK);
            accepted.push_back(offered);
        }
        sink_ = std::make_unique<TestSink>(std::move(accepted));
        ASSERT_EQ(Out()->Connect(sink_->pin(), nullptr), S_OK);
        ASSERT_EQ(SetState({sink_->filter(), filter_, source_->filter()}, State_Running), S_OK);
    }
    // Pushes units [from, to) with times of 40 ms each and sync points on the key frames, as the
    // file reader delivers them.
    void PushTimed(const Stream& stream, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i) * 40 * MILLISECONDS;
            ASSERT_EQ(
                source_->Push(stream.units[i], start, start + 40 * MILLISECONDS, stream.keys[i]),
                S_OK);
        }
    }
    std::vector<std::vector<std::uint8_t>> Pictures() {
        std::vector<std::vector<std::uint8_t>> pictures;
        for (const TestSink::Received& r : sink_->Samples()) pictures.push_back(r.data);
        return pictures;
    }

    const Stream* const stream_ = &decoder_test::CifStream();
    h264filter::CH264DecoderFilter* filter_ = nullptr;
    std::unique_ptr<TestSource> source_;
    std::unique_ptr<TestSink> sink_;
};

TEST_F(DecoderChain, EveryTimedAccessUnitGivesOnePictureEqualToLibavcodecs) {
    Run();
    PushTimed(*stream_, 0, 25);
    const std::vector<TestSink::Received> samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 25u);
    const auto reference = Reference(*stream_, 0, 25);
    ASSERT_EQ(reference.size(), 25u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].data, reference[i]) << "picture " << i;
        EXPECT_EQ(samples[i].actual, 352 * 288 * 3 / 2);
        EXPECT_EQ(samples[i].time_result, S_OK);
        EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 40 * MILLISECONDS);
        EXPECT_EQ(samples[i].stop, static_cast<REFERENCE_TIME>(i + 1) * 40 * MILLISECONDS);
        EXPECT_TRUE(samples[i].sync_point);  // every decoded picture stands alone
    }

    AM_MEDIA_TYPE type{};
    ASSERT_EQ(sink_->pin()->ConnectionMediaType(&type), S_OK);
    EXPECT_TRUE(type.subtype == MEDIASUBTYPE_IYUV);
    const std::optional<VIDEOINFOHEADER> info = ReadVideoInfo(&type);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bmiHeader.biWidth, 352);
    EXPECT_EQ(info->bmiHeader.biHeight, 288);
    EXPECT_EQ(info->bmiHeader.biBitCount, 12);
    EXPECT_EQ(info->bmiHeader.biSizeImage, 152064u);
    EXPECT_EQ(info->rcSource.right, 352);
    FreeMediaType(type);
}

// A stream with B-frames: the decoder holds pictures back, and the last ones come out at the end
// of the stream, before the end passes on; every picture in display order, each with the time
// of its place in the stream (the units' times are given in decoding order).
TEST_F(DecoderChain, PicturesHeldBackGoOutAtTheEndOfTheStreamInOrder) {
    const Stream bframes = decoder_test::Fixture("bframes_qcif.h264", 176, 144);
    ASSERT_EQ(bframes.units.size(), 30u);
    const auto reference = Reference(bframes, 0, 30);  // without the end: the held ones missing
    ASSERT_GE(reference.size(), 26u);
    ASSERT_LT(reference.size(), 30u);
    Run(176, 144);
    PushTimed(bframes, 0, 30);
    EXPECT_EQ(sink_->Samples().size(), reference.size());
    EXPECT_EQ(source_->EndOfStream(), S_OK);

    const auto samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 30u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        if (i < reference.size()) {
            EXPECT_EQ(samples[i].data, reference[i]);
        }
        if (i > 0) {
            EXPECT_NE(samples[i].data, samples[i - 1].data);
        }
        EXPECT_EQ(samples[i].time_result, S_OK);
        EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 40 * MILLISECONDS);
        EXPECT_EQ(samples[i].stop, static_cast<REFERENCE_TIME>(i + 1) * 40 * MILLISECONDS);
        EXPECT_EQ(samples[i].actual, 176 * 144 * 3 / 2);
    }
    const auto events = sink_->Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().notice, TestSink::Notice::kEndOfStream);
    EXPECT_EQ(sink_->Count(TestSink::Notice::kEndOfStream), 1);

    // A second end holds nothing more; after a flush what the decoder held is discarded.
    EXPECT_EQ(source_->EndOfStream(), S_OK);
    EXPECT_EQ(sink_->Samples().size(), 30u);
    ASSERT_EQ(source_->BeginFlush(), S_OK);
    ASSERT_EQ(source_->EndFlush(), S_OK);
    sink_->Clear();
    PushTimed(bframes, 0, 10);
    const std::size_t before_flush = sink_->Samples().size();
    ASSERT_EQ(source_->BeginFlush(), S_OK);
    ASSERT_EQ(source_->EndFlush(), S_OK);
    EXPECT_EQ(source_->EndOfStream(), S_OK);
    EXPECT_EQ(sink_->Samples().size(), before_flush);
    EXPECT_EQ(sink_->Count(TestSink::Notice::kEndOfStream), 1);

    // And the next stream from its key frame plays whole again.
    const auto second_key = std::find(bframes.keys.begin() + 1, bframes.keys.end(), true);
    ASSERT_NE(second_key, bframes.keys.end());
    const auto from = static_cast<std::size_t>(second_key - bframes.keys.begin());
    sink_->Clear();
    PushTimed(bframes, from, 30);
    EXPECT_EQ(source_->EndOfStream(), S_OK);
    EXPECT_EQ(sink_->Samples().size(), 30u - from);
}

// libx264's stream with an access unit delimiter in front of every unit: every picture, equal to
// libavcodec's decode of the units without their delimiters.
TEST_F(DecoderChain, UnitsWithDelimitersDecodeAsWithout) {
    const Stream delimited = decoder_test::Fixture("aud_cif.h264", 352, 288);
    ASSERT_EQ(delimited.units.size(), 60u);
    Stream plain = delimited;
    for (auto& unit : plain.units)
        unit = testing_support::WithoutNalType(unit, testing_support::kNalDelimiter);
    const auto reference = Reference(plain, 0, 60);
    ASSERT_EQ(reference.size(), 60u);
    Run();
    PushTimed(delimited, 0, 60);
    EXPECT_EQ(source_->EndOfStream(), S_OK);
    EXPECT_EQ(Pictures(), reference);
    EXPECT_EQ(filter_->Dropped(), 0);
}

TEST_F(DecoderChain, UntimedAccessUnitsAreDecodedOnThePushingThread) {
    Run();
    std::thread::id pushing;
    std::thread pusher([&] {
        pushing = std::this_thread::get_id();
        for (const auto& unit : stream_->units) {
            TestSource::Sample sample;
            sample.data = unit;
            sample.sync_point = true;  // as the net receiver marks every sample
            ASSERT_EQ(source_->Push(sample), S_OK);
        }
    });
    pusher.join();
    const std::vector<TestSink::Received> samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 25u);
    const auto reference = Reference(*stream_, 0, 25);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].data, reference[i]) << "picture " << i;
        EXPECT_EQ(samples[i].time_result, VFW_E_SAMPLE_TIME_NOT_SET);
        EXPECT_EQ(samples[i].thread, pushing);
    }
}

TEST_F(DecoderChain, DecodingStartsAtTheFirstKeyFrame) {
    Run();
    PushTimed(*stream_, 3, 25);  // 3 to 9 refer to pictures never sent
    EXPECT_EQ(Pictures(), Reference(*stream_, 10, 25));
    EXPECT_EQ(filter_->Dropped(), 7);
}

TEST_F(DecoderChain, AfterAFlushDecodingWaitsForTheNextKeyFrame) {
    Run();
    PushTimed(*stream_, 0, 15);
    sink_->Clear();
    ASSERT_EQ(source_->BeginFlush(), S_OK);
    ASSERT_EQ(source_->EndFlush(), S_OK);
    ASSERT_EQ(source_->NewSegment(0, MAX_TIME, 1.0), S_OK);
    PushTimed(*stream_, 15, 25);  // a seek that did not land on a key frame
    EXPECT_EQ(Pictures(), Reference(*stream_, 20, 25));
    EXPECT_EQ(sink_->Count(TestSink::Notice::kBeginFlush), 1);
    EXPECT_EQ(sink_->Count(TestSink::Notice::kEndFlush), 1);
    EXPECT_EQ(sink_->Count(TestSink::Notice::kNewSegment), 1);

    // After a stop and a run the decoder starts at a key frame again.
    ASSERT_EQ(SetState({sink_->filter(), filter_, source_->filter()}, State_Stopped), S_OK);
    ASSERT_EQ(SetState({sink_->filter(), filter_, source_->filter()}, State_Running), S_OK);
    sink_->Clear();
    PushTimed(*stream_, 5, 15);
    EXPECT_EQ(Pictures(), Reference(*stream_, 10, 15));
}

TEST_F(DecoderChain, DamagedInputIsDroppedAndDecodingResumesAtTheNextKeyFrame) {
    const std::vector<std::uint8_t>& p5 = stream_->units[5];
    std::vector<std::uint8_t> flipped(p5);
    for (std::size_t i = 8; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
    std::vector<std::uint8_t> garbage(3000);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 97 + 5);
    std::vector<std::uint8_t> fake_idr = {0, 0, 0, 1, 0x65, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 3};
    std::vector<std::uint8_t> key_cut(stream_->units[0].begin(),
                                      stream_->units[0].begin() + stream_->units[0].size() / 3);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"bits flipped in a P frame", flipped},
        {"a truncated P frame", std::vector<std::uint8_t>(p5.begin(), p5.begin() + p5.size() / 2)},
        {"bytes that are no H.264", garbage},
        {"an IDR slice header with nothing behind it", fake_idr},
        {"a third of the key frame", key_cut},
        {"start codes only", {0, 0, 1, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run();
        PushTimed(*stream_, 0, 5);
        ASSERT_EQ(source_->Push(c.bytes, 5 * 40 * MILLISECONDS, 6 * 40 * MILLISECONDS, false),
                  S_OK);
        PushTimed(*stream_, 6, 25);
        const auto pictures = Pictures();
        ASSERT_GE(pictures.size(), 5u + 15u);
        ASSERT_LE(pictures.size(), 25u);
        // What came before the damage and what follows the next key frame are libavcodec's.
        const auto before = Reference(*stream_, 0, 5);
        const auto after = Reference(*stream_, 10, 25);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), pictures.begin()));
        EXPECT_TRUE(std::equal(after.begin(), after.end(), pictures.end() - 15));
        for (const auto& picture : pictures) EXPECT_EQ(picture.size(), 152064u);
        ASSERT_EQ(SetState({sink_->filter(), filter_, source_->filter()}, State_Stopped), S_OK);
        // The harness's pins break their connections as they go.
        source_.reset();
        sink_.reset();
    }
}

// Downstream takes only the announced size: a picture of another is cropped or padded to it.
TEST_F(DecoderChain, APictureOfAnotherSizeIsCroppedOrPadded) {
    const Stream small = decoder_test::Encode(176, 144, 3, 10);
    ASSERT_EQ(small.units.size(), 3u);
    const auto reference = Reference(small, 0, 3);
    struct Case {
        LONG width, height;
    };
    for (const Case& c : {Case{352, 288}, Case{160, 128}, Case{200, 100}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Run(c.width, c.height, true);
        PushTimed(small, 0, 3);
        const auto pictures = Pictures();
        ASSERT_EQ(pictures.size(), 3u);
        // The expected picture: the decoded one at the top left, black around it.
        const auto expect = [&](const std::vector<std::uint8_t>& decoded) {
            std::vector<std::uint8_t> out;
            const int widths[3] = {176, 88, 88}, heights[3] = {144, 72, 72};
            const int cw[3] = {c.width, c.width / 2, c.width / 2};
            const int ch[3] = {c.height, c.height / 2, c.height / 2};
            std::size_t offset = 0;
            for (int plane = 0; plane < 3; ++plane) {
                for (int y = 0; y < ch[plane]; ++y)
                    for (int x = 0; x < cw[plane]; ++x)
                        out.push_back(x < widths[plane] && y < heights[plane]
                                          ? decoded[offset + y * widths[plane] + x]
                                          : (plane ? 128 : 16));
                offset += static_cast<std::size_t>(widths[plane]) * heights[plane];
            }
            return out;
        };
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pictures[i], expect(reference[i])) << i;
        ASSERT_EQ(SetState({sink_->filter(), filter_, source_->filter()}, State_Stopped), S_OK);
        source_.reset();
        sink_.reset();
    }
}

// Downstream that takes any size: a stream whose pictures change size is followed, each
// picture at its own size, equal to libavcodec's.
TEST_F(DecoderChain, AStreamThatChangesSizeIsFollowed) {
    const Stream small = decoder_test::Encode(176, 144, 3, 3);
    Run();
    PushTimed(*stream_, 0, 10);
    PushTimed(small, 0, 3);
    PushTimed(*stream_, 10, 13);  // at a key frame: back to the announced size
    const auto pictures = Pictures();
    ASSERT_EQ(pictures.size(), 16u);
    const auto cif = Reference(*stream_, 0, 13);
    const auto qcif = Reference(small, 0, 3);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(pictures[i], cif[i]) << i;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pictures[10 + i], qcif[i]) << i;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pictures[13 + i], cif[10 + i]) << i;
}

TEST_F(DecoderChain, TypesItTakesAndGives) {
    struct Case {
        const char* what;
        CMediaType type;
        bool accepted;
    };
    CMediaType no_block = H264Type(352, 288);
    no_block.ResetFormatBuffer();
    const Case cases[] = {
        {"h264", H264Type(352, 288), true},
        {"H264", H264Type(704, 576, MEDIASUBTYPE_H264), true},
        {"negative height", H264Type(352, -288), true},
        {"odd width", H264Type(351, 288), false},
        {"zero height", H264Type(352, 0), false},
        {"too large", H264Type(16384, 288), false},
        {"no format block", no_block, false},
        {"IYUV", VideoType(MEDIASUBTYPE_IYUV, 352, 288, 12, MAKEFOURCC('I', 'Y', 'U', 'V')), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(In()->QueryAccept(&c.type), c.accepted ? S_OK : S_FALSE) << c.what;

    CMediaType offered;
    EXPECT_EQ(filter_->GetMediaType(0, &offered), E_UNEXPECTED);  // before the input connects
    Run();
    ASSERT_EQ(filter_->GetMediaType(0, &offered), S_OK);
    EXPECT_TRUE(*offered.Subtype() == MEDIASUBTYPE_IYUV);
    EXPECT_EQ(offered.GetSampleSize(), 152064u);
    CMediaType second;
    EXPECT_EQ(filter_->GetMediaType(1, &second), VFW_S_NO_MORE_ITEMS);
    // Rows are written packed: a proposal of wider rows is refused.
    CMediaType wider = offered;
    reinterpret_cast<VIDEOINFOHEADER*>(wider.Format())->bmiHeader.biWidth = 384;
    EXPECT_EQ(Out()->QueryAccept(&wider), S_FALSE);
    EXPECT_EQ(Out()->QueryAccept(&offered), S_OK);
}

}  // namespace
