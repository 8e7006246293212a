// Shared by the decoder filter's tests: H.264 made with libavcodec at test time (a moving
// pattern) or by libx264 through the committed fixtures' script, libavcodec's own decode of it
// as the reference, and the source filters' media type.
#pragma once

#include <cstdint>
#include <vector>

#include "dshow/dshow.h"
#include "testing/h264/h264_test_encoder.h"
#include "testing/dshow/filter_harness.h"
#include "testing/h264_stream.h"

namespace decoder_test {

struct Stream {
    int width = 0, height = 0;
    std::vector<std::vector<std::uint8_t>> units;  // one access unit per picture
    std::vector<bool> keys;
};

inline Stream Encode(int width, int height, int count, int key_interval) {
    Stream stream;
    stream.width = width;
    stream.height = height;
    auto encoder = zkv::h264::testing::Encoder::Open(width, height, key_interval);
    if (!encoder) return stream;
    for (int n = 0; n < count; ++n) {
        bool key = false;
        std::vector<std::uint8_t> unit =
            encoder->Encode(zkv::h264::testing::Pattern(width, height, n), &key);
        if (unit.empty()) return Stream{};
        stream.units.push_back(std::move(unit));
        stream.keys.push_back(key);
    }
    return stream;
}

// A committed fixture (testing/data), one access unit per delimiter.
inline Stream Fixture(const std::string& name, int width, int height) {
    Stream stream;
    stream.width = width;
    stream.height = height;
    stream.units = testing_support::SplitAtDelimiters(testing_support::ReadH264Fixture(name));
    for (const auto& unit : stream.units)
        stream.keys.push_back(testing_support::HasNalType(unit, testing_support::kNalIdrSlice));
    return stream;
}

// libavcodec's pictures of units [from, to), decoded from a fresh decoder.
inline std::vector<std::vector<std::uint8_t>> Reference(const Stream& stream, std::size_t from,
                                                        std::size_t to) {
    const auto decoder = zkv::h264::testing::ReferenceDecoder::Open();
    std::vector<std::vector<std::uint8_t>> pictures;
    if (!decoder) return pictures;
    for (std::size_t i = from; i < to; ++i)
        if (decoder->Decode(stream.units[i])) pictures.push_back(decoder->picture());
    return pictures;
}

// The CIF stream most tests use: 25 pictures, a key frame every 10, made once.
inline const Stream& CifStream() {
    static const Stream stream = Encode(352, 288, 25, 10);
    return stream;
}

// The video type the source filters announce: 'h264' with an 88-byte VIDEOINFOHEADER.
inline CMediaType H264Type(LONG width, LONG height, REFGUID subtype = MEDIASUBTYPE_h264) {
    CMediaType type = testing_support::dshow::VideoType(subtype, width, height, 12,
                                                        MAKEFOURCC('H', '2', '6', '4'));
    type.SetTemporalCompression(TRUE);
    return type;
}

}  // namespace decoder_test
