// Every copy routine against the index-formula reference, on tiny pictures and at CIF with a
// wider stride; output buffers are exactly one frame, so a write past the frame is caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "yuv_copy.h"
#include "yuv_reference.h"

namespace {

using chromashift_test::Layout;

struct CopyCase {
    LONG width, height, stride;
};

// Every width, height and stride is even, as the planar copies require. The cases with stride
// equal to width take the single whole-block copy in CopyRows; the wider ones take the row-by-row
// path. For example, 8x4 at stride 12 gives chroma planes of 4 bytes per row at a pitch of 6.
const CopyCase kGeometries[] = {
    {8, 4, 8}, {8, 4, 12}, {16, 6, 16}, {16, 6, 20}, {16, 6, 32}, {352, 288, 384},
};

std::string Describe(const CopyCase& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " at stride " +
           std::to_string(c.stride);
}

// The output starts filled with kUntouched and sized for one frame at the stride. Comparing the
// whole vector therefore also checks that the padding bytes are left alone. Seeding the picture
// with width + stride gives each case different content.
void Check(Layout layout, const CopyCase& c, void (*copy)(const BYTE*, BYTE*, LONG, LONG, LONG)) {
    const auto input = chromashift_test::TestPicture(
        chromashift_test::FrameSize(layout, c.width, c.height), c.width + c.stride);
    std::vector<BYTE> output(chromashift_test::FrameSize(layout, c.stride, c.height),
                             chromashift_test::kUntouched);
    copy(input.data(), output.data(), c.width, c.height, c.stride);
    EXPECT_EQ(output, chromashift_test::ReferenceFrame(layout, input, c.width, c.height, c.stride));
}

TEST(CopyRoutines, PackedRowsGoToTheirStride) {
    for (const auto& c : kGeometries) {
        SCOPED_TRACE(Describe(c));
        Check(Layout::kPacked, c, &chromashift::CopyPackedStrided);
    }
}

TEST(CopyRoutines, PlanarPlanesGoToTheirStrideInTheirOrder) {
    for (const auto& c : kGeometries) {
        SCOPED_TRACE(Describe(c));
        Check(Layout::kPlanar, c, &chromashift::CopyPlanarStrided);
    }
}

TEST(CopyRoutines, SwappedPlanesGoToTheirStride) {
    for (const auto& c : kGeometries) {
        SCOPED_TRACE(Describe(c));
        Check(Layout::kPlanarSwapped, c, &chromashift::CopyPlanarSwapUVStrided);
    }
}

TEST(CopyRoutines, SwappedPlanesAtTheNaturalStride) {
    for (const auto& c : kGeometries) {
        // CopyPlanarSwapUV takes no stride, so only the natural-stride cases apply. The
        // captureless lambda drops the stride argument so it fits Check's function-pointer type.
        if (c.stride != c.width) continue;
        SCOPED_TRACE(Describe(c));
        Check(Layout::kPlanarSwapped, c, [](const BYTE* in, BYTE* out, LONG w, LONG h, LONG) {
            chromashift::CopyPlanarSwapUV(in, out, w, h);
        });
    }
    // CIF: V from 126720 lands at 101376 and U from 101376 at 126720.
    const auto input = chromashift_test::TestPicture(152064, 3);
    // At 352x288 the luma plane is 101376 bytes and each chroma plane is 25344 bytes, so the
    // planes start at 0, 101376 and 126720.
    std::vector<BYTE> output(152064);
    chromashift::CopyPlanarSwapUV(input.data(), output.data(), 352, 288);
    EXPECT_TRUE(std::equal(input.begin(), input.begin() + 101376, output.begin()));
    EXPECT_TRUE(std::equal(input.begin() + 126720, input.end(), output.begin() + 101376));
    EXPECT_TRUE(
        std::equal(input.begin() + 101376, input.begin() + 126720, output.begin() + 126720));
}

}  // namespace
