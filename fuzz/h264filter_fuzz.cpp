// The "H264 Decoder" filter's receive path (through the shared libavcodec adapter) on untrusted
// access units, between the harness's source and a sink that checks every picture's size (the
// connection's, or the one the decoder announces on a sample when the stream changes size). The
// first byte chooses the input's use: cut into access units as they are, or as damage (bytes
// changed, units cut short or dropped) done to a valid stream made with libavcodec at start-up,
// so that the decoder is driven deep into real pictures. Every input ends with a flush, so the
// next one starts from a clean state.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dshow/base_classes.h"
#include "dshow/media_type.h"
#include "fuzz_harness.h"
#include "h264_decoder_filter.h"
#include "testing/h264/h264_test_encoder.h"
#include "testing/dshow/filter_harness.h"

namespace {

constexpr int kWidth = 96, kHeight = 64;
constexpr LONG kPictureBytes = kWidth * kHeight * 3 / 2;

// The size of the pictures last announced: the connection's, until the decoder meets pictures of
// another size and announces their type on the first sample of that size.
LONG g_picture_bytes = kPictureBytes;

// Traps on a picture that is not exactly one announced picture inside its buffer.
void CheckPicture(IMediaSample* sample) {
    AM_MEDIA_TYPE* type = nullptr;
    if (sample->GetMediaType(&type) == S_OK && type) {
        const bool video_info =
            type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER);
        zkv::fuzz::Check(video_info, "a new picture type without a video format");
        const auto& header = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
        const long long width = header.biWidth, height = header.biHeight;
        zkv::fuzz::Check(width > 0 && height > 0 && width <= 8192 && height <= 8192,
                         "a new picture type of no sensible size");
        g_picture_bytes = static_cast<LONG>(width * height * 3 / 2);
        DeleteMediaType(type);
    }
    zkv::fuzz::Check(
        sample->GetActualDataLength() == g_picture_bytes && sample->GetSize() >= g_picture_bytes,
        "a picture that is not one whole picture inside its buffer");
}

struct Chain {
    testing_support::dshow::TestSource source{
        {testing_support::dshow::VideoType(MEDIASUBTYPE_h264, kWidth, kHeight, 12,
                                           MAKEFOURCC('H', '2', '6', '4'))},
        {2, 1 << 18, 1, 0}};
    h264filter::CH264DecoderFilter* filter = nullptr;
    testing_support::dshow::CountingSink sink{&CheckPicture};
    std::vector<std::vector<std::uint8_t>> stream;  // a valid one, key frame every 4 pictures

    Chain() {
        HRESULT hr = S_OK;
        filter = static_cast<h264filter::CH264DecoderFilter*>(
            h264filter::CH264DecoderFilter::CreateInstance(nullptr, &hr));
        filter->NonDelegatingAddRef();
        source.pin()->Connect(filter->GetPin(0), nullptr);
        filter->GetPin(1)->Connect(sink.pin(), nullptr);
        testing_support::dshow::SetState({sink.filter(), filter, source.filter()}, State_Running);
        if (auto encoder = zkv::h264::testing::Encoder::Open(kWidth, kHeight, 4))
            for (int n = 0; n < 12; ++n)
                stream.push_back(encoder->Encode(zkv::h264::testing::Pattern(kWidth, kHeight, n)));
    }
    void Push(const std::uint8_t* data, std::size_t size) {
        testing_support::dshow::TestSource::Sample sample;
        sample.data.assign(data, data + size);
        sample.sync_point = true;
        source.Push(sample);
    }
};

Chain& TheChain() {
    static Chain* chain = new Chain;  // lives for the process
    return *chain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zkv::fuzz::SizeWithin(size, 2, 1u << 18)) return 0;
    zkv::fuzz::Input input(data, size);
    Chain& chain = TheChain();
    if (input.Byte() % 2 == 0 || chain.stream.empty()) {
        // The bytes as access units: 1 to 4 pieces.
        const std::size_t pieces = 1 + input.Byte() % 4;
        zkv::fuzz::ForEachPiece(input.rest_view(), pieces, [&](const zkv::fuzz::Bytes& unit) {
            chain.Push(unit.data(), unit.size());
        });
    } else {
        // Damage to the valid stream: each 4-byte group (unit, position, value, how) changes one
        // access unit before the stream is pushed.
        std::vector<std::vector<std::uint8_t>> units = chain.stream;
        zkv::fuzz::ForEachStep(input, 4, SIZE_MAX, [&](zkv::fuzz::Input& in) {
            std::vector<std::uint8_t>& unit = units[in.Byte() % units.size()];
            const std::uint8_t position = in.Byte(), value = in.Byte(), how = in.Byte();
            if (unit.empty()) return;
            const std::size_t at = (static_cast<std::size_t>(position) * 131) % unit.size();
            switch (how % 4) {
                case 0:
                    unit[at] ^= value;
                    break;
                case 1:
                    unit.resize(at);  // cut short
                    break;
                case 2:
                    unit.insert(unit.begin() + static_cast<std::ptrdiff_t>(at), value);
                    break;
                case 3:
                    unit.clear();  // lost
                    break;
            }
        });
        for (const auto& unit : units) chain.Push(unit.data(), unit.size());
    }
    chain.source.BeginFlush();
    chain.source.EndFlush();
    return 0;
}
