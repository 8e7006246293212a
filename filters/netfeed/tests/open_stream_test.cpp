// OpenStream: where the stream head is found and how much of it must be there, the header words,
// the media types it gives both pins byte for byte (a head without a usable picture size gets the
// card's D1 picture), and a failed call that leaves what an earlier one set.
#include <gtest/gtest.h>

#include <string>

#include "netfeed_fixture.h"
#include "zkv/packet_reader.h"

namespace {

using netfeed_test::CifHead;
using netfeed_test::CifInfo;
using netfeed_test::Receiver;

std::vector<std::uint8_t> WithWords(std::vector<std::uint8_t> head, std::size_t magic_at,
                                    std::uint32_t has_video, std::uint32_t has_audio) {
    zkv::StoreU32(head.data() + magic_at + 8, has_video);
    zkv::StoreU32(head.data() + magic_at + 12, has_audio);
    return head;
}

std::vector<std::uint8_t> HeadWith(void (*change)(ZKV_STREAM_INFO&)) {
    ZKV_STREAM_INFO info = CifInfo();
    change(info);
    return testing_support::MakeStreamHead(info);
}

struct OpenCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    BOOL answer;
    LONG has_video, has_audio;  // after a call that answered 1
};

TEST(OpenStream, FindsTheHeadOnlyWhereItFitsInTheBytesGiven) {
    const auto plain = CifHead();
    const auto prefixed = testing_support::MakeStreamHead(CifInfo(), true, true, true);
    auto missing = prefixed;
    missing[ZKV_FILE_PREFIX_SIZE] = 'X';
    auto longer = plain;
    longer.resize(200, 0xAB);
    const std::vector<OpenCase> cases = {
        {"magic at 0, 78 bytes", plain, TRUE, 1, 1},
        {"magic at 40, 118 bytes", prefixed, TRUE, 1, 1},
        {"magic at 0 with more bytes behind", longer, TRUE, 1, 1},
        {"words as they stand", WithWords(plain, 0, 0, 7), TRUE, 0, 7},
        {"words behind a prefix", WithWords(prefixed, 40, 1, 0), TRUE, 1, 0},
        {"no magic at either place", missing, FALSE, 0, 0},
        {"magic at 0, 77 bytes", {plain.begin(), plain.end() - 1}, FALSE, 0, 0},
        {"magic at 40, 117 bytes", {prefixed.begin(), prefixed.end() - 1}, FALSE, 0, 0},
        {"magic only", {'V', 'E', 'X', 'A'}, FALSE, 0, 0},
        {"three bytes", {'V', 'E', 'X'}, FALSE, 0, 0},
        // A picture size that is no size is the card's D1 picture (the stream's types).
        {"width 0", HeadWith([](ZKV_STREAM_INFO& i) { i.width = 0; }), TRUE, 1, 1},
        {"bit count 0", HeadWith([](ZKV_STREAM_INFO& i) { i.bit_count = 0; }), TRUE, 1, 1},
        {"sizes whose product overflows 32 bits", HeadWith([](ZKV_STREAM_INFO& i) {
             i.width = 0x7FFFFFFF;
             i.height = 0x7FFFFFFF;
             i.bit_count = 0xFFFF;
         }),
         TRUE, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver receiver;
        // Exactly the bytes of the case on the heap, so a read past them is caught.
        std::vector<std::uint8_t> bytes = c.bytes;
        EXPECT_EQ(receiver.net()->OpenStream(0, bytes.data(), static_cast<LONG>(bytes.size()), 0),
                  c.answer);
        EXPECT_EQ(receiver.net()->HasVideo(), c.has_video);
        EXPECT_EQ(receiver.net()->HasAudio(), c.has_audio);
    }
    Receiver receiver;
    EXPECT_EQ(receiver.net()->OpenStream(0, nullptr, 78, 0), FALSE);
    auto bytes = CifHead();
    EXPECT_EQ(receiver.net()->OpenStream(0, bytes.data(), 0, 0), FALSE);
    EXPECT_EQ(receiver.net()->OpenStream(0, bytes.data(), -78, 0), FALSE);
}

// The pin's type as a downstream pin sees it.
CMediaType OfferedType(IPin* pin) {
    IEnumMediaTypes* types = nullptr;
    CMediaType offered;
    if (FAILED(pin->EnumMediaTypes(&types))) return offered;
    AM_MEDIA_TYPE* first = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &first, &fetched) == S_OK) {
        offered.Set(*first);
        DeleteMediaType(first);
    }
    types->Release();
    return offered;
}

std::vector<BYTE> FormatBytes(const CMediaType& type) {
    return {type.Format(), type.Format() + type.FormatLength()};
}

TEST(OpenStream, GivesBothPinsTheirTypesByteForByte) {
    Receiver receiver;
    ASSERT_EQ(receiver.Open(CifHead()), TRUE);

    const CMediaType video = OfferedType(receiver.video());
    EXPECT_TRUE(*video.Type() == MEDIATYPE_Video);
    EXPECT_TRUE(*video.Subtype() == MediaSubtypeFromFourCC(0x34363268));  // 'h264'
    EXPECT_TRUE(*video.FormatType() == FORMAT_VideoInfo);
    EXPECT_TRUE(video.IsFixedSize());
    EXPECT_EQ(video.GetSampleSize(), 1u);
    EXPECT_FALSE(video.IsTemporalCompressed());
    // VIDEOINFOHEADER: zero but dwBitRate (32), biWidth (52), biHeight (56), biBitCount (62),
    // biCompression (64) and biSizeImage (68).
    std::vector<BYTE> expected_video(88, 0);
    zkv::StoreU32(&expected_video[32], 0x01020304);
    zkv::StoreU32(&expected_video[52], 352);
    zkv::StoreU32(&expected_video[56], 288);
    zkv::StoreU16(&expected_video[62], 12);
    zkv::StoreU32(&expected_video[64], ZKV_FOURCC_H264);
    zkv::StoreU32(&expected_video[68], 152064);
    EXPECT_EQ(FormatBytes(video), expected_video);

    const CMediaType audio = OfferedType(receiver.audio());
    EXPECT_TRUE(*audio.Type() == MEDIATYPE_Audio);
    EXPECT_TRUE(*audio.Subtype() == MediaSubtypeFromWaveTag(0x0014));
    EXPECT_TRUE(*audio.FormatType() == FORMAT_WaveFormatEx);
    EXPECT_TRUE(audio.IsFixedSize());
    EXPECT_EQ(audio.GetSampleSize(), 1u);
    // WAVEFORMATEX: tag, block alignment and cbSize 0; channels (2), rate word (4), bytes per
    // second (8) and bits (14) from the head.
    std::vector<BYTE> expected_audio(18, 0);
    zkv::StoreU16(&expected_audio[2], 1);
    zkv::StoreU32(&expected_audio[4], 1500);
    zkv::StoreU32(&expected_audio[8], 3000);
    zkv::StoreU16(&expected_audio[14], 16);
    EXPECT_EQ(FormatBytes(audio), expected_audio);

    // D1 at 12 bits.
    ASSERT_EQ(
        receiver.Open(testing_support::MakeStreamHead(testing_support::CardStreamInfo(704, 576))),
        TRUE);
    const CMediaType d1 = OfferedType(receiver.video());
    EXPECT_EQ(VideoInfoOf(&d1)->bmiHeader.biSizeImage, 608256u);
}

TEST(OpenStream, AFailedCallKeepsTheEarlierTypesAndWords) {
    Receiver receiver;
    EXPECT_EQ(receiver.net()->HasVideo(), 0);
    EXPECT_FALSE(OfferedType(receiver.video()).IsValid());  // nothing before a head

    ASSERT_EQ(receiver.Open(WithWords(CifHead(), 0, 1, 0)), TRUE);
    const CMediaType video = OfferedType(receiver.video());
    const CMediaType audio = OfferedType(receiver.audio());
    auto broken = testing_support::MakeStreamHead(testing_support::CardStreamInfo(704, 576));
    broken[0] = 'W';
    EXPECT_EQ(receiver.Open(broken), FALSE);
    EXPECT_TRUE(OfferedType(receiver.video()) == video);
    EXPECT_TRUE(OfferedType(receiver.audio()) == audio);
    EXPECT_EQ(receiver.net()->HasVideo(), 1);
    EXPECT_EQ(receiver.net()->HasAudio(), 0);

    // A second good head replaces them.
    ASSERT_EQ(receiver.Open(testing_support::MakeStreamHead(
                  testing_support::CardStreamInfo(704, 576), false, true)),
              TRUE);
    const CMediaType replaced = OfferedType(receiver.video());
    EXPECT_EQ(VideoInfoOf(&replaced)->bmiHeader.biWidth, 704);
    EXPECT_EQ(receiver.net()->HasVideo(), 0);
    EXPECT_EQ(receiver.net()->HasAudio(), 1);
}

}  // namespace
