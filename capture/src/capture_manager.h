// The capture engine's manager: the channel table (a channel is created by the first use of its
// number and lives until the manager goes), the channel count the delivery thread serves, the
// live-audio state and the delivery thread. It is the sink its channels push to (IChannelSink) and
// the source of channels its delivery thread serves (IChannelSource). The exports wrap one process
// instance; tests make their own. Every method is safe from any thread; the destructor stops
// delivery and waits for the delivery thread before the channels go.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "audio_preview_seam.h"
#include "capture_channel.h"
#include "channel_sink.h"
#include "channel_source.h"
#include "stream_delivery.h"
#include "win32/types.h"
#include "zkv/capture.h"

namespace capture {

class CCaptureManager final : public IChannelSink, public IChannelSource {
  public:
    // `audio_factory` makes the live-audio player; null: there is none (audio stays off).
    explicit CCaptureManager(AudioPreviewFactory audio_factory = nullptr);
    ~CCaptureManager();
    CCaptureManager(const CCaptureManager&) = delete;
    CCaptureManager& operator=(const CCaptureManager&) = delete;

    // Lookup-or-create; null only when memory for a new channel runs out.
    CChannel* GetChannel(int number) final;
    // The channel when it has been made and has a number below 256, without a lock; else null.
    CChannel* KnownChannel(int number) const final {
        if (number < 0 || static_cast<std::size_t>(number) >= kDirectChannels) return nullptr;
        return direct_[static_cast<std::size_t>(number)].load(std::memory_order_acquire);
    }
    // The count BeginCapture set.
    int ChannelCount() const final { return channel_count_.load(); }

    // The bodies of the exports, one each.
    int BeginCapture(int channels);
    int StartVideoPreview(int channel, HWND window);
    int StopVideoPreview(int channel);
    int SetStreamType(int channel, int type);
    int StartVideoCapture(int channel, const ZKV_STREAM_INFO* info);
    int StopVideoCapture(int channel);
    // Takes a record of which `available` bytes may be read (the fixed part and, inside them,
    // what its record_length covers). 1 when the channel cannot be had, is not capturing or
    // the fixed part does not fit.
    int OnCaptureNew(int channel, const std::uint8_t* record, std::size_t available);
    // As the export: a record handed in by pointer, bounded by TrustedRecordLength.
    int OnCaptureNew(int channel, const ZKV_CAPTURE_RECORD* record);
    int RegisterStreamDirectReadCallback(StreamDirectReadCallback fn, void* user);
    int GetFramesStatistics(int channel, ZKV_FRAMES_STATISTICS* stats);
    int SetupMotionDetection(int channel, const ZKV_MOTION_REGION* regions, int count);
    int SetMotionDetection(int channel, bool on);
    int MotionAnalyzer(int channel, const ZKV_MOTION_BITMAP* bitmap, int* hits);
    int SetAudioPreview(int channel, BOOL on);

    // Live audio. Switching runs under the audio lock: off stops and destroys the player
    // whatever channel asked; on with a window and another channel replaces it.
    void SwitchAudioPreview(HWND window, int channel, BOOL on);
    // The feed of one record's audio bytes, on the board's reader thread.
    void FeedAudio(int channel, const BYTE* data, DWORD length) final;
    bool audio_on() const;
    int audio_channel() const;

    // A block was queued on some channel: the delivery thread is woken, or, inside a read
    // block of the calling thread (BeginReadBlock), at its end.
    void NotifyPacketQueued() final;
    void BeginReadBlock();
    void EndReadBlock();
    CStreamDelivery& delivery() { return delivery_; }

  private:
    void StopAudioLocked();

    // The channels of numbers 0 to kDirectChannels - 1, published once made, so the lookups of
    // the reader and delivery threads take no lock; the table still owns them.
    static constexpr std::size_t kDirectChannels = 256;
    std::array<std::atomic<CChannel*>, kDirectChannels> direct_{};

    std::mutex table_lock_;
    std::map<int, std::unique_ptr<CChannel>> channels_;  // guarded by table_lock_
    std::atomic<int> channel_count_{0};

    const AudioPreviewFactory audio_factory_;
    mutable std::mutex audio_lock_;  // guards the three below
    int audio_channel_ = -1;
    // Also read without the lock by the feed, which skips the lock while audio is off.
    std::atomic<bool> audio_on_{false};
    std::unique_ptr<IAudioPreview> audio_player_;

    // Declared last: its thread reads the table, so it is stopped before anything else goes.
    CStreamDelivery delivery_;
};

}  // namespace capture
