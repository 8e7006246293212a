// What the adapter takes: the format of a media type, the geometry it accepts, and the
// conversions it connects.
#include <gtest/gtest.h>

#include <string>

#include "testing/dshow/filter_harness.h"
#include "uyvy_transfer.h"

namespace {

using chromashift::ClassifyYuvType;
using chromashift::ReadYuvGeometry;
using chromashift::YuvFormatId;
using testing_support::dshow::VideoType;

// A test input: a label for the trace, a media type, and the format the classifier should report
// for it.
struct ClassifyCase {
    std::string name;
    CMediaType type;
    YuvFormatId expected;
};

// Each helper takes the type by value and returns the altered copy, so one base type yields many
// variants while the original stays unchanged.
CMediaType WithFormatLength(CMediaType type, ULONG length) {
    type.ReallocFormatBuffer(length);
    return type;
}

CMediaType WithoutFormat(CMediaType type) {
    type.ResetFormatBuffer();
    return type;
}

CMediaType WithFormatType(CMediaType type, const GUID& format_type) {
    type.SetFormatType(&format_type);
    return type;
}

CMediaType WithMajor(CMediaType type, const GUID& major) {
    type.SetType(&major);
    return type;
}

// A type is classified only when subtype and bit count agree: UYVY and YUY2 at 16 bits, IYUV and
// YV12 at 12. A wrong major type, a wave format block, a missing block, or a block of 87 bytes
// (one short of the 88 a VIDEOINFOHEADER takes) each give YUV_FORMAT_NONE.
TEST(ClassifyYuvType, NamesTheFourFormatsByTheirSubtypeAndBitCount) {
    const auto uyvy = VideoType(MEDIASUBTYPE_UYVY, 352, 288, 16);
    const std::vector<ClassifyCase> cases = {
        {"UYVY at 16 bits", uyvy, chromashift::YUV_FORMAT_UYVY},
        {"YUY2 at 16 bits", VideoType(MEDIASUBTYPE_YUY2, 352, 288, 16),
         chromashift::YUV_FORMAT_YUY2},
        {"IYUV at 12 bits", VideoType(MEDIASUBTYPE_IYUV, 352, 288, 12),
         chromashift::YUV_FORMAT_IYUV},
        {"YV12 at 12 bits", VideoType(MEDIASUBTYPE_YV12, 352, 288, 12),
         chromashift::YUV_FORMAT_YV12},
        {"UYVY at 12 bits", VideoType(MEDIASUBTYPE_UYVY, 352, 288, 12),
         chromashift::YUV_FORMAT_NONE},
        {"YV12 at 16 bits", VideoType(MEDIASUBTYPE_YV12, 352, 288, 16),
         chromashift::YUV_FORMAT_NONE},
        {"RGB32", VideoType(MEDIASUBTYPE_RGB32, 352, 288, 32), chromashift::YUV_FORMAT_NONE},
        {"h264", VideoType(MEDIASUBTYPE_h264, 352, 288, 12), chromashift::YUV_FORMAT_NONE},
        {"an audio major type", WithMajor(uyvy, MEDIATYPE_Audio), chromashift::YUV_FORMAT_NONE},
        {"a wave format block", WithFormatType(uyvy, FORMAT_WaveFormatEx),
         chromashift::YUV_FORMAT_NONE},
        {"a block of 87 bytes", WithFormatLength(uyvy, 87), chromashift::YUV_FORMAT_NONE},
        {"no format block", WithoutFormat(uyvy), chromashift::YUV_FORMAT_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClassifyYuvType(&c.type), c.expected);
    }
    // A null type pointer is refused rather than dereferenced.
    EXPECT_EQ(ClassifyYuvType(nullptr), chromashift::YUV_FORMAT_NONE);
}

// `width` and `height` default to 0 and are read only when `accepted` is true.
struct GeometryCase {
    std::string name;
    CMediaType type;
    bool accepted;
    LONG width = 0, height = 0;
};

// The width must be positive, and the height is taken by its magnitude, so -288 (top-down) gives
// 288. 4:2:0 formats need even sizes, while packed YUY2 may be 7x5. INT32_MIN has no positive
// counterpart, so it is refused. A 16384x16384 frame is past the bound, and INT32_MAX squared
// overflows; both are refused.
TEST(ReadYuvGeometry, AcceptsPositiveSizesEvenFor420AndFramesWithinTheBound) {
    const std::vector<GeometryCase> cases = {
        {"CIF UYVY", VideoType(MEDIASUBTYPE_UYVY, 352, 288, 16), true, 352, 288},
        {"top-down: the height's size", VideoType(MEDIASUBTYPE_YV12, 352, -288, 12), true, 352,
         288},
        {"packed with an odd width", VideoType(MEDIASUBTYPE_YUY2, 7, 5, 16), true, 7, 5},
        {"width 0", VideoType(MEDIASUBTYPE_UYVY, 0, 288, 16), false},
        {"negative width", VideoType(MEDIASUBTYPE_UYVY, -352, 288, 16), false},
        {"height 0", VideoType(MEDIASUBTYPE_IYUV, 352, 0, 12), false},
        {"the most negative height", VideoType(MEDIASUBTYPE_IYUV, 352, INT32_MIN, 12), false},
        {"4:2:0 with an odd width", VideoType(MEDIASUBTYPE_IYUV, 351, 288, 12), false},
        {"4:2:0 with an odd height", VideoType(MEDIASUBTYPE_YV12, 352, 287, 12), false},
        {"a frame beyond the bound", VideoType(MEDIASUBTYPE_UYVY, 16384, 16384, 16), false},
        {"sizes whose product overflows", VideoType(MEDIASUBTYPE_UYVY, INT32_MAX, INT32_MAX, 16),
         false},
        {"not a YUV type", VideoType(MEDIASUBTYPE_RGB32, 352, 288, 32), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto geometry = ReadYuvGeometry(&c.type);
        // ASSERT rather than EXPECT, so a mismatch stops the test before an empty optional is
        // dereferenced.
        ASSERT_EQ(geometry.has_value(), c.accepted);
        if (!geometry) continue;
        EXPECT_EQ(geometry->width, c.width);
        EXPECT_EQ(geometry->height, c.height);
    }
}

// Checks the adapter's type rules without a graph: every pairing of the four YUV formats, then the
// output geometry, then damaged format blocks.
TEST(CheckTransform, CopiesEachFormatAndTurnsIyuvIntoYv12Only) {
    chromashift::CUYVYTransfer filter(nullptr);
    const GUID subtypes[] = {MEDIASUBTYPE_UYVY, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_IYUV,
                             MEDIASUBTYPE_YV12};
    const WORD bits[] = {16, 16, 12, 12};
    // Rows: input; columns: output.
    const bool connects[4][4] = {
        {true, false, false, false},
        {false, true, false, false},
        {false, false, true, true},
        {false, false, false, true},
    };
    for (int in = 0; in < 4; ++in)
        for (int out = 0; out < 4; ++out) {
            SCOPED_TRACE("input " + std::to_string(in) + ", output " + std::to_string(out));
            const auto input = VideoType(subtypes[in], 352, 288, bits[in]);
            const auto output = VideoType(subtypes[out], 352, 288, bits[out]);
            EXPECT_EQ(filter.CheckTransform(&input, &output),
                      connects[in][out] ? S_OK : VFW_E_TYPE_NOT_ACCEPTED);
        }
    // The output must hold the whole picture: as tall and at least as wide.
    const auto input = VideoType(MEDIASUBTYPE_YV12, 352, 288, 12);
    const auto wider = VideoType(MEDIASUBTYPE_YV12, 384, 288, 12);
    const auto narrower = VideoType(MEDIASUBTYPE_YV12, 320, 288, 12);
    const auto shorter = VideoType(MEDIASUBTYPE_YV12, 352, 240, 12);
    const auto top_down = VideoType(MEDIASUBTYPE_YV12, 352, -288, 12);
    EXPECT_EQ(filter.CheckTransform(&input, &wider), S_OK);
    EXPECT_EQ(filter.CheckTransform(&input, &top_down), S_OK);
    EXPECT_EQ(filter.CheckTransform(&input, &narrower), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(filter.CheckTransform(&input, &shorter), VFW_E_TYPE_NOT_ACCEPTED);
    // A 40-byte format block is refused whether it sits on the input side or the output side.
    const auto damaged = WithFormatLength(input, 40);
    EXPECT_EQ(filter.CheckTransform(&damaged, &input), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(filter.CheckTransform(&input, &damaged), VFW_E_TYPE_NOT_ACCEPTED);
    // Input types: S_FALSE refuses, as the base pin reads it.
    EXPECT_EQ(filter.CheckInputType(&input), S_OK);
    EXPECT_EQ(filter.CheckInputType(&damaged), S_FALSE);
    const auto rgb = VideoType(MEDIASUBTYPE_RGB32, 352, 288, 32);
    EXPECT_EQ(filter.CheckInputType(&rgb), S_FALSE);
}

}  // namespace
