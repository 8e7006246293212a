// The capture filter on the simulated card's media sources: its settings in the registry, its
// announced type, the samples it delivers (head fields, real H.264 and G.726, times a frame
// period apart, the status bit), pacing on the platform clock, and its live-source state.
#include <gtest/gtest.h>

#include <memory>

#include "capture_filter.h"
#include "testing/dshow/filter_harness.h"
#include "testing/packed_value.h"
#include "testing/temp_registry.h"
#include "win32/clock.h"
#include "zkv/packet_reader.h"

namespace {

using testing_support::Val;
using testing_support::dshow::SetState;
using testing_support::dshow::TestSink;

class CaptureFilterTest : public ::testing::Test {
  protected:
    // Holds one reference on the new filter for the whole test; control_ and simulation_ are plain
    // pointers into it and add none.
    void SetUp() override {
        HRESULT hr = S_OK;
        filter_ = static_cast<capturefilter::CCaptureFilter*>(
            capturefilter::CCaptureFilter::CreateInstance(nullptr, &hr));
        ASSERT_EQ(hr, S_OK);
        filter_->NonDelegatingAddRef();
        control_ = filter_;
        simulation_ = filter_;
    }
    void TearDown() override {
        // Stops sink and filter together before the sink is destroyed, and only when the test
        // connected one.
        if (sink_) {
            SetState({sink_->filter(), filter_}, State_Stopped);
            sink_.reset();
        }
        filter_->NonDelegatingRelease();
    }
    IPin* pin() { return testing_support::dshow::PinOf(filter_, 0); }
    void ConnectSink() {
        sink_ = std::make_unique<TestSink>();
        ASSERT_EQ(pin()->Connect(sink_->pin(), nullptr), S_OK);
    }
    static ZKV_CAPTURE_SAMPLE HeadOf(const TestSink::Received& r) {
        return zkv::LoadRecord<ZKV_CAPTURE_SAMPLE>(r.data.data());
    }

    testing_support::TempRegistry registry_;
    capturefilter::CCaptureFilter* filter_ = nullptr;
    ICaptureDeviceControl* control_ = nullptr;
    ICaptureSimulation* simulation_ = nullptr;
    std::unique_ptr<TestSink> sink_;
};

TEST_F(CaptureFilterTest, SettingsLiveInTheRegistryPerBoard) {
    DWORD value = 77;
    // No value is set for board 0 yet: the read fails and leaves value at 77.
    EXPECT_TRUE(FAILED(control_->ReadSetting(&value, kCaptureSettingsSection, kSettingUINumber)));
    EXPECT_EQ(value, 77u);
    ASSERT_EQ(control_->WriteSetting(5, kCaptureSettingsSection, kSettingUINumber), S_OK);
    ASSERT_EQ(control_->ReadSetting(&value, kCaptureSettingsSection, kSettingUINumber), S_OK);
    EXPECT_EQ(value, 5u);
    DWORD board = 9;
    ASSERT_EQ(control_->GetDeviceValue(kDeviceValueBoard, &board, 0, 0, 0), S_OK);
    // The board defaults to 0, and code 3 is refused with E_INVALIDARG.
    EXPECT_EQ(board, 0u);
    EXPECT_EQ(control_->GetDeviceValue(3, &board, 0, 0, 0), E_INVALIDARG);
    // Another board has settings of its own.
    ASSERT_EQ(control_->SetDeviceValue(kDeviceValueBoard, 1, 0, 0, 0), S_OK);
    ASSERT_EQ(control_->GetDeviceValue(kDeviceValueBoard, &board, 0, 0, 0), S_OK);
    EXPECT_EQ(board, 1u);
    value = 0;
    // The 5 written for board 0 is not seen from board 1.
    EXPECT_TRUE(FAILED(control_->ReadSetting(&value, kCaptureSettingsSection, kSettingUINumber)));
    EXPECT_EQ(control_->ReadSetting(nullptr, kCaptureSettingsSection, kSettingUINumber), E_POINTER);
    DWORD count = 0;
    ASSERT_EQ(control_->GetChannelCount(&count), S_OK);
    EXPECT_EQ(count, 4u);
    // With four channels the valid numbers are 0 to 3, so 4 is refused.
    EXPECT_EQ(control_->SetChannelStatus(4, 1), E_INVALIDARG);
}

TEST_F(CaptureFilterTest, AnnouncesUyvyVideoInfoWithFixedSamples) {
    CMediaType type;
    ASSERT_EQ(static_cast<CBasePin*>(pin())->GetMediaType(0, &type), S_OK);
    EXPECT_EQ(*type.Type(), MEDIATYPE_Video);
    EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_UYVY);
    EXPECT_EQ(*type.FormatType(), FORMAT_VideoInfo);
    EXPECT_TRUE(type.IsFixedSize());
    EXPECT_EQ(type.GetSampleSize(), kCaptureSampleSize);
    const auto info = ReadVideoInfo(&type);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bmiHeader.biCompression, ZKV_FOURCC_H264);
    EXPECT_EQ(info->bmiHeader.biBitCount, 12);
    // 400000 units of 100 ns are 40 ms, one frame period at 25 frames per second.
    EXPECT_EQ(info->AvgTimePerFrame, 400000);
    // Position 0 is the only type offered.
    EXPECT_EQ(static_cast<CBasePin*>(pin())->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
}

TEST_F(CaptureFilterTest, DeliversTheChosenChannelsFrameByFrame) {
    // Mask 0x5 selects channels 0 and 2: six frames of two channels give twelve samples,
    // alternating channel 0 and channel 2, with sample i belonging to frame i / 2.
    ASSERT_EQ(simulation_->SetRealTime(FALSE), S_OK);
    ASSERT_EQ(simulation_->SetFrameLimit(6), S_OK);
    ASSERT_EQ(simulation_->SetChannelMask(0x5), S_OK);
    // Only channel 2 has its status set, and that shows in each of its heads.
    ASSERT_EQ(control_->SetChannelStatus(2, 1), S_OK);
    ConnectSink();
    ASSERT_EQ(SetState({sink_->filter(), filter_}, State_Running), S_OK);
    // End of stream follows once the frame limit is reached.
    ASSERT_TRUE(sink_->WaitFor(TestSink::Notice::kEndOfStream));
    const auto samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 12u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto head = HeadOf(samples[i]);
        const std::uint32_t channel = i % 2 == 0 ? 0 : 2;
        EXPECT_EQ(Val(head.channel), channel);
        EXPECT_EQ(Val(head.frame_number), i / 2);
        EXPECT_EQ(Val(head.status), channel == 2 ? 1 : 0);
        // Video starts at byte 48 and audio right after it, so the sample's actual length ends
        // with the audio.
        EXPECT_EQ(Val(head.video_offset), 48u);
        EXPECT_EQ(Val(head.audio_offset), 48u + head.video_length);
        EXPECT_EQ(samples[i].actual, static_cast<LONG>(48 + head.video_length + head.audio_length));
        EXPECT_EQ(Val(head.audio_length), 120u);  // 3000 bytes per second at 25 frames
        EXPECT_GT(Val(head.video_length), 4u);
        // An Annex B access unit.
        const BYTE* video = samples[i].data.data() + head.video_offset;
        // Three leading zero bytes fit only the four-byte start code 00 00 00 01.
        EXPECT_EQ(video[0] | video[1] | video[2], 0);
        if (i >= 2) {
            // Samples two apart are the same channel one frame later, so their times differ by one
            // 40 ms period.
            EXPECT_EQ(Val(head.time - HeadOf(samples[i - 2]).time), 400000u);
        }
    }
    // The stream opens with a key frame, and channel 0's second frame is a P picture.
    EXPECT_EQ(Val(HeadOf(samples[0]).kind), ZKV_CAPTURE_KIND_I);
    EXPECT_EQ(Val(HeadOf(samples[2]).kind), ZKV_CAPTURE_KIND_P);
    EXPECT_TRUE(samples[0].sync_point);
    DWORD frames = 0;
    ASSERT_EQ(simulation_->GetFramesDelivered(&frames), S_OK);
    // Frames are counted once per frame period, not per channel sample: 6, not 12.
    EXPECT_EQ(frames, 6u);
}

TEST_F(CaptureFilterTest, PacesFramesOnThePlatformClockAndCannotCue) {
    // Swaps in a manual virtual clock standing at 1000 ms, so frames come only as the test
    // advances it; the previous clock is put back at the end.
    auto clock =
        std::make_shared<platform::VirtualClock>(platform::VirtualClock::Mode::kManual, 1000);
    auto previous = platform::SetClock(clock);
    // Mask 0x2 leaves channel 1 alone, one sample per frame.
    ASSERT_EQ(simulation_->SetChannelMask(0x2), S_OK);
    ConnectSink();
    ASSERT_EQ(SetState({sink_->filter(), filter_}, State_Paused), S_OK);
    FILTER_STATE state;
    // While paused, a live source reports VFW_S_CANT_CUE with the state still Paused.
    EXPECT_EQ(filter_->GetState(0, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(SetState({sink_->filter(), filter_}, State_Running), S_OK);
    // Frame 0 is due at the run's start, before the clock moves.
    ASSERT_TRUE(sink_->WaitForSamples(1));
    // Advancing three 40 ms periods makes frames 1 to 3 due, four samples in all.
    clock->Advance(3 * 40);
    ASSERT_TRUE(sink_->WaitForSamples(4));
    // The clock stands: the fifth frame is not due.
    const auto samples = sink_->Samples();
    EXPECT_EQ(samples.size(), 4u);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_EQ(Val(HeadOf(samples[i]).time - HeadOf(samples[i - 1]).time), 400000u);
        // The media sample start times step by the same 400000 as the head times.
        EXPECT_EQ(samples[i].start - samples[i - 1].start, 400000);
    }
    ASSERT_EQ(SetState({sink_->filter(), filter_}, State_Stopped), S_OK);
    platform::SetClock(previous);
}

}  // namespace
