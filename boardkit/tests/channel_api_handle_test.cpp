// The channel exports: handle checks, ZKV_ChannelOpen's range and board mapping, the counts,
// and that a closed channel reaches no capture engine.
#include <cstring>
#include <functional>
#include <string>

#include "board_fixture.h"
#include "channel_handle.h"
#include "win32/types.h"
#include "zkv/boardkit.h"

namespace boardkit_test {
namespace {

constexpr int kInvalid = ZKV_ERR_INVALID_HANDLE;

// One exported call wrapped so it takes only a handle, with the result expected for a null handle,
// for ZKV_NO_CHANNEL and for a stale handle; the address of any other object is expected to get
// the stale result too.
struct ExportCase {
    const char* name;
    std::function<int(ZKV_CHANNEL_HANDLE)> call;
    int on_null;
    int on_none;
    int on_stale;
};

// Most rows expect ZKV_ERR_INVALID_HANDLE, but some exports have their own codes:
// StartVideoCapture and StopVideoCapture give ZKV_ERR_FAILED for null, StopVideoCapture gives
// ZKV_OK for ZKV_NO_CHANNEL, SetStreamType gives ZKV_OK for null, and GetVideoSignal and
// GetVideoPara give ZKV_E_FAIL for all three.
std::vector<ExportCase> Cases() {
    // Static so the capture-free lambdas can reach it and it outlives each call to Cases.
    static RECT rect{0, 0, 16, 16};
    // A short zero-ended word array, passed as both OSD lines so neither line argument is null.
    static const WORD line[] = {'A', 0};
    return {
        {"ChannelClose", [](ZKV_CHANNEL_HANDLE h) { return ZKV_ChannelClose(h); }, kInvalid,
         kInvalid, kInvalid},
        {"StartVideoPreview",
         [](ZKV_CHANNEL_HANDLE h) {
             // A non-null window value and the static rectangle keep the other arguments usable,
             // so a refusal here reflects the handle alone.
             return ZKV_StartVideoPreview(h, reinterpret_cast<HWND>(1), &rect, 0, 0, 0);
         },
         kInvalid, kInvalid, kInvalid},
        {"StopVideoPreview", [](ZKV_CHANNEL_HANDLE h) { return ZKV_StopVideoPreview(h); }, kInvalid,
         kInvalid, kInvalid},
        {"StartVideoCapture", [](ZKV_CHANNEL_HANDLE h) { return ZKV_StartVideoCapture(h); },
         ZKV_ERR_FAILED, kInvalid, kInvalid},
        {"StopVideoCapture", [](ZKV_CHANNEL_HANDLE h) { return ZKV_StopVideoCapture(h); },
         ZKV_ERR_FAILED, ZKV_OK, kInvalid},
        {"SetStreamType", [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetStreamType(h, 1); }, ZKV_OK,
         kInvalid, kInvalid},
        {"GetStreamType",
         [](ZKV_CHANNEL_HANDLE h) {
             // Real output storage matters: NullOutputPointersAreReportedAsFailures shows that a
             // null output fails on its own, which would mask what the handle check returns.
             short t = 0;
             return ZKV_GetStreamType(h, &t);
         },
         kInvalid, kInvalid, kInvalid},
        {"GetVideoSignal", [](ZKV_CHANNEL_HANDLE h) { return ZKV_GetVideoSignal(h); }, ZKV_E_FAIL,
         ZKV_E_FAIL, ZKV_E_FAIL},
        {"SetAudioPreview", [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetAudioPreview(h, 1); },
         kInvalid, kInvalid, kInvalid},
        {"GetFramesStatistics",
         [](ZKV_CHANNEL_HANDLE h) {
             ZKV_FRAMES_STATISTICS s{};
             return ZKV_GetFramesStatistics(h, &s);
         },
         kInvalid, kInvalid, kInvalid},
        {"SetupMotionDetection",
         [](ZKV_CHANNEL_HANDLE h) {
             ZKV_MOTION_REGION r{};
             return ZKV_SetupMotionDetection(h, &r, 1);
         },
         kInvalid, kInvalid, kInvalid},
        {"MotionAnalyzer",
         [](ZKV_CHANNEL_HANDLE h) {
             ZKV_MOTION_BITMAP b{};
             int hits = 0;
             return ZKV_MotionAnalyzer(h, &b, 0, &hits);
         },
         kInvalid, kInvalid, kInvalid},
        {"StartMotionDetection", [](ZKV_CHANNEL_HANDLE h) { return ZKV_StartMotionDetection(h); },
         kInvalid, kInvalid, kInvalid},
        {"StopMotionDetection", [](ZKV_CHANNEL_HANDLE h) { return ZKV_StopMotionDetection(h); },
         kInvalid, kInvalid, kInvalid},
        {"CaptureIFrame", [](ZKV_CHANNEL_HANDLE h) { return ZKV_CaptureIFrame(h); }, kInvalid,
         kInvalid, kInvalid},
        {"SetIBPMode", [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetIBPMode(h, 25, 2, 0, 25); },
         kInvalid, kInvalid, kInvalid},
        {"SetBitrateControlMode",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetBitrateControlMode(h, 0); }, kInvalid, kInvalid,
         kInvalid},
        {"SetupBitrateControl",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetupBitrateControl(h, 2000, 1000); }, kInvalid,
         kInvalid, kInvalid},
        {"SetDefaultQuant", [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetDefaultQuant(h, 1, 2, 3); },
         kInvalid, kInvalid, kInvalid},
        {"SetVideoPara", [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetVideoPara(h, 1, 2, 3, 4); },
         kInvalid, kInvalid, kInvalid},
        {"GetVideoPara",
         [](ZKV_CHANNEL_HANDLE h) {
             int v[5] = {};
             return ZKV_GetVideoPara(h, &v[0], &v[1], &v[2], &v[3], &v[4]);
         },
         ZKV_E_FAIL, ZKV_E_FAIL, ZKV_E_FAIL},
        {"SetEncoderPictureFormat",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetEncoderPictureFormat(h, 1); }, kInvalid, kInvalid,
         kInvalid},
        {"SetVideoStandard", [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetVideoStandard(h, 1); },
         kInvalid, kInvalid, kInvalid},
        {"SetupMask", [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetupMask(h, &rect, 1); }, kInvalid,
         kInvalid, kInvalid},
        {"StopMask", [](ZKV_CHANNEL_HANDLE h) { return ZKV_StopMask(h); }, kInvalid, kInvalid,
         kInvalid},
        {"SetVirtualArea", [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetVirtualArea(h, &rect, 1, 0); },
         kInvalid, kInvalid, kInvalid},
        {"SetOsd", [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetOsd(h, 1); }, kInvalid, kInvalid,
         kInvalid},
        {"SetOsdDisplayMode",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetOsdDisplayMode(h, 0, 0, 0, line, line); },
         kInvalid, kInvalid, kInvalid},
        {"GetOriginalImage",
         [](ZKV_CHANNEL_HANDLE h) {
             BYTE buffer[4];
             int size = 0;
             return ZKV_GetOriginalImage(h, buffer, &size);
         },
         kInvalid, kInvalid, kInvalid},
    };
}

// Two boards give 8 channels; channel 5 is opened and the DSPs are then torn down, so the handle
// points at a channel of a board that is no longer open.
TEST_F(BoardFixture, EveryChannelExportRefusesNullNoChannelAndStaleHandles) {
    Boards(2);
    ASSERT_EQ(Init(), 8);
    ZKV_CHANNEL_HANDLE stale = ZKV_ChannelOpen(5);
    ASSERT_NE(stale, ZKV_NO_CHANNEL);
    ASSERT_EQ(boardkit::ProcessSdk().DeInitDSPs(), 0);
    // A second bring-up may place the boards elsewhere; the old handle must stay refused
    // whether or not an address is reused, so it is checked with no boards open.
    const std::size_t commands0 = CommandRequestCount(0);
    // Each export gets four handles: null, the no-channel value, the stale one and the address of
    // a local int that was never a channel.
    for (const ExportCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(nullptr), c.on_null);
        EXPECT_EQ(c.call(ZKV_NO_CHANNEL), c.on_none);
        EXPECT_EQ(c.call(stale), c.on_stale);
        int arbitrary = 0;
        EXPECT_EQ(c.call(&arbitrary), c.on_stale);
    }
    // No DSP command request reached board 0 during the loop, so none of the refused calls talked
    // to the board.
    EXPECT_EQ(CommandRequestCount(0), commands0);
}

// Global channel n maps to board n / 4, channel n % 4; for example 6 maps to board 1, channel 2,
// with capture index 6. Before Init and after DeInitDSPs the total is 0 and opening channel 0
// fails.
TEST_F(BoardFixture, ChannelOpenMapsGlobalChannelsOntoTheBoardsInOrder) {
    EXPECT_EQ(ZKV_GetTotalChannels(), 0);
    EXPECT_EQ(ZKV_ChannelOpen(0), ZKV_NO_CHANNEL);
    Boards(2);
    ASSERT_EQ(Init(), 8);
    EXPECT_EQ(ZKV_GetBoardCount(), 2);
    EXPECT_EQ(ZKV_GetTotalChannels(), 8);
    EXPECT_EQ(ZKV_GetEncodeChannelCount(), 8);
    EXPECT_EQ(ZKV_ChannelOpen(8), ZKV_NO_CHANNEL);
    // -1 converts to the largest unsigned value, far past the 8 channels.
    EXPECT_EQ(ZKV_ChannelOpen(static_cast<unsigned>(-1)), ZKV_NO_CHANNEL);
    for (unsigned n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        auto* channel = static_cast<boardkit::CChannel*>(ZKV_ChannelOpen(n));
        ASSERT_EQ(channel,
                  boardkit::ProcessSdk().BoardAt(static_cast<int>(n / 4))->GetChannel(n % 4));
        EXPECT_EQ(channel->CaptureIndex(), static_cast<int>(n));
        // ResolveChannel hands back the pointer unchanged for a live channel of the process's
        // boards.
        EXPECT_EQ(boardkit::ResolveChannel(boardkit::ProcessSdk(), channel), channel);
    }
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(6);
    // Closing sets the capture index to -1; the object still sits in board 1's channel array, so
    // it can be read afterwards.
    EXPECT_EQ(ZKV_ChannelClose(h), ZKV_OK);
    EXPECT_EQ(static_cast<boardkit::CChannel*>(h)->CaptureIndex(), -1);
    EXPECT_EQ(boardkit::ProcessSdk().DeInitDSPs(), 0);
    EXPECT_EQ(ZKV_GetTotalChannels(), 0);
    EXPECT_EQ(ZKV_ChannelOpen(0), ZKV_NO_CHANNEL);
}

// A closed channel is still accepted as a handle: the query exports return ZKV_OK without writing
// their outputs, while capture start and stop fail with ZKV_ERR_FAILED.
TEST_F(BoardFixture, AClosedChannelReachesNoCaptureEngine) {
    Boards(1);
    ASSERT_EQ(Init(), 4);
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(2);
    ASSERT_EQ(ZKV_ChannelClose(h), ZKV_OK);
    // Stats stay as they were: no engine call wrote them.
    ZKV_FRAMES_STATISTICS stats;
    // Filled with 0xAB so any byte written by a capture engine would show.
    std::memset(&stats, 0xAB, sizeof stats);
    EXPECT_EQ(ZKV_GetFramesStatistics(h, &stats), ZKV_OK);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&stats);
    for (std::size_t i = 0; i < sizeof stats; ++i) EXPECT_EQ(bytes[i], 0xAB);
    ZKV_MOTION_BITMAP bitmap{};
    // hits starts non-zero so that any count written back would show.
    int hits = 12345;
    EXPECT_EQ(ZKV_MotionAnalyzer(h, &bitmap, 0, &hits), ZKV_OK);
    EXPECT_EQ(hits, 12345);
    EXPECT_EQ(ZKV_SetAudioPreview(h, 1), ZKV_OK);
    ZKV_MOTION_REGION region{};
    EXPECT_EQ(ZKV_SetupMotionDetection(h, &region, 1), ZKV_OK);
    EXPECT_EQ(ZKV_StartVideoCapture(h), ZKV_ERR_FAILED);
    EXPECT_EQ(ZKV_StopVideoCapture(h), ZKV_ERR_FAILED);
    EXPECT_EQ(ZKV_SetStreamType(h, 1), ZKV_OK);
    EXPECT_EQ(boardkit::ProcessSdk().DeInitDSPs(), 0);
}

// With a valid open channel, a null output pointer fails with ZKV_ERR_FAILED, except GetVideoPara,
// which uses ZKV_E_FAIL as it does for bad handles; SaveYUVToBmpFile needs no channel and refuses
// null buffers the same way.
TEST_F(BoardFixture, NullOutputPointersAreReportedAsFailures) {
    Boards(1);
    ASSERT_EQ(Init(), 4);
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(0);
    int v = 0;
    EXPECT_EQ(ZKV_GetStreamType(h, nullptr), ZKV_ERR_FAILED);
    EXPECT_EQ(ZKV_GetFramesStatistics(h, nullptr), ZKV_ERR_FAILED);
    EXPECT_EQ(ZKV_MotionAnalyzer(h, nullptr, 0, &v), ZKV_ERR_FAILED);
    EXPECT_EQ(ZKV_GetOriginalImage(h, nullptr, &v), ZKV_ERR_FAILED);
    EXPECT_EQ(ZKV_GetVideoPara(h, nullptr, &v, &v, &v, &v), ZKV_E_FAIL);
    EXPECT_EQ(ZKV_SaveYUVToBmpFile(nullptr, nullptr, 16, 16), ZKV_ERR_FAILED);
    EXPECT_EQ(boardkit::ProcessSdk().DeInitDSPs(), 0);
}

}  // namespace
}  // namespace boardkit_test
