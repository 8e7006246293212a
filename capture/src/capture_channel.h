// The capture engine's channel: its packetizer (capture records in, packet-stream blocks out
// through admission into its packet queue), its statistics, motion settings and preview state.
// Each record's audio bytes and the news of each queued block go to the channel's sink (the
// manager that made it). Records arrive on the board's reader thread; start and stop come from
// application threads; the delivery thread pops the queue. The state lock guards the packetizer
// state.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "capture_queue.h"
#include "capture_record.h"
#include "channel_sink.h"
#include "frame_statistics.h"
#include "motion_regions.h"
#include "win32/types.h"
#include "zkv/capture.h"

namespace capture {

class CChannel {
  public:
    // `sink` takes the channel's audio feed and queue news; it outlives the channel.
    CChannel(IChannelSink& sink, int index);
    ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // Starts capture and queues the 78-byte stream header block; -1 when its memory runs out.
    int StartCapture(const ZKV_STREAM_INFO& info);
    void StopCapture();
    // Takes one capture record; 1 when the channel is not capturing, else 0.
    int OnCaptureNew(const CaptureRecordView& record);

    void UpdateStatistics(const CaptureRecordView& record);
    std::uint64_t ConvertTime(std::uint64_t tick, int extra_bytes);
    // Admission: nothing but a key frame passes while a stream header waits for one, except
    // audio when the record's stream type carries no video.
    void AdmitPacket(PacketPtr node, int stream_type);
    bool EnqueuePacket(PacketPtr node);
    void QueueMotionPacket(const ZKV_MOTION_BITMAP& bitmap);

    int index() const { return index_; }
    void SetStreamType(int type) { stream_type_.store(type & 0xFFFF); }
    int stream_type() const { return stream_type_.load(); }
    bool capturing() const { return capturing_.load(); }
    bool motion_on() const { return motion_on_.load(); }
    void SetMotionOn(bool on) { motion_on_.store(on); }
    void SetPreview(bool on, HWND window);
    bool preview_on() const { return preview_on_.load(); }
    HWND preview_window() const { return preview_window_.load(); }

    CCaptureQueue& queue() { return queue_; }
    CFrameStatistics& statistics() { return statistics_; }
    CMotionRegions& motion_regions() { return motion_regions_; }

  private:
    static constexpr std::uint64_t kNoAudioTick = ~std::uint64_t{0};

    void BuildVideo(const CaptureRecordView& record, std::int32_t recno, int stream_type);
    void BuildAudio(const CaptureRecordView& record, std::int32_t recno, int stream_type);
    // One audio packet of `length` bytes, timed `extra_bytes` after the audio part's start.
    void QueueAudioPacket(const std::uint8_t* data, std::uint32_t length, std::uint32_t tick,
                          int extra_bytes, std::int32_t recno, int stream_type);
    std::int32_t NextSequence();
    // A block was queued: tells the delivery thread now, or at the end of the record in hand.
    void NotifyQueued();

    IChannelSink& sink_;
    const int index_;
    std::atomic<int> stream_type_{ZKV_STREAM_TYPE_BOTH};
    // Guarded by state_lock_.
    std::uint32_t record_counter_ = 0;
    std::uint32_t packet_counter_ = 0;
    int last_admitted_type_ = 0;
    std::uint32_t key_offset_count_ = 0;
    std::uint64_t last_audio_tick_ = kNoAudioTick;
    std::uint64_t last_raw_tick_ = 0;
    std::uint32_t wrap_count_ = 0;
    bool motion_was_empty_ = false;
    bool in_record_ = false;         // OnCaptureNew is cutting a record
    bool queued_in_record_ = false;  // and has queued a block of it
    int width_ = 352;
    int height_ = 240;

    std::atomic<bool> capturing_{false};
    std::atomic<bool> motion_on_{false};
    std::atomic<bool> preview_on_{false};
    std::atomic<HWND> preview_window_{nullptr};
    std::mutex state_lock_;
    CCaptureQueue queue_{"capture queue"};
    CFrameStatistics statistics_;
    CMotionRegions motion_regions_;
};

}  // namespace capture
