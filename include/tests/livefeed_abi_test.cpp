// The streaming library's frame record: six 32-bit words and a pointer at offset 24, the same
// from C and C++.
#include <gtest/gtest.h>

#include <cstddef>

#include "zkv/livefeed.h"

extern "C" int zkv_c_sizeof_streaming_frame_info(void);
extern "C" int zkv_c_offsetof_streaming_payload(void);

namespace {

TEST(LivefeedAbiRecord, LayoutOfTheFrameRecord) {
    EXPECT_EQ(offsetof(STREAMING_FRAME_INFO, session), 0u);
    EXPECT_EQ(offsetof(STREAMING_FRAME_INFO, media), 4u);
    EXPECT_EQ(offsetof(STREAMING_FRAME_INFO, frame_kind), 8u);
    EXPECT_EQ(offsetof(STREAMING_FRAME_INFO, length), 12u);
    EXPECT_EQ(offsetof(STREAMING_FRAME_INFO, reserved), 16u);
    EXPECT_EQ(offsetof(STREAMING_FRAME_INFO, time_ms), 20u);
    EXPECT_EQ(offsetof(STREAMING_FRAME_INFO, payload), 24u);
    EXPECT_EQ(sizeof(STREAMING_FRAME_INFO), 32u);
    EXPECT_EQ(zkv_c_sizeof_streaming_frame_info(), 32);
    EXPECT_EQ(zkv_c_offsetof_streaming_payload(), 24);
    EXPECT_EQ(sizeof(STREAMING_SERVER), sizeof(void*));
    EXPECT_EQ(sizeof(STREAMING_SESSION), sizeof(void*));
}

}  // namespace
