// The frame decoder's frame record keeps its field order with natural alignment, in C as in C++.
#include <gtest/gtest.h>

#include <cstddef>

#include "zkv/framegate.h"

extern "C" int zkv_c_sizeof_std_frame(void);

namespace {

TEST(FramegateHeader, FrameRecordLayout) {
    EXPECT_EQ(zkv_c_sizeof_std_frame(), static_cast<int>(sizeof(ZKV_STD_FRAME)));
    EXPECT_EQ(sizeof(ZKV_STD_FRAME), 72u);
    EXPECT_EQ(offsetof(ZKV_STD_FRAME, kind), 0u);
    EXPECT_EQ(offsetof(ZKV_STD_FRAME, data), 8u);
    EXPECT_EQ(offsetof(ZKV_STD_FRAME, width), 16u);
    EXPECT_EQ(offsetof(ZKV_STD_FRAME, height), 20u);
    EXPECT_EQ(offsetof(ZKV_STD_FRAME, rate), 24u);
    EXPECT_EQ(offsetof(ZKV_STD_FRAME, data_size), 28u);
    EXPECT_EQ(offsetof(ZKV_STD_FRAME, frame_index), 32u);
    EXPECT_EQ(offsetof(ZKV_STD_FRAME, elapsed), 36u);
    EXPECT_EQ(offsetof(ZKV_STD_FRAME, reserved), 40u);
    EXPECT_EQ(offsetof(ZKV_STD_FRAME, time), 56u);
}

}  // namespace
