// CVideoOutPin, "VideoOutput": delivers the payload of every video packet (frame types 1, 2, 4)
// from the first key frame to the last complete video packet, one sample per packet, with the
// sync-point flag on key frames and times relative to the key frame delivery started from. It
// chooses every position of the file: a seek estimates the byte offset of the time asked,
// settles on a key frame there (or the latest one before the end) and moves the whole graph
// there through the graph's IMediaSeeking; a damaged header met while delivering moves the graph
// to the next key frame behind it. The audio pin follows the position published here.
// Streaming thread: FillBuffer; application threads: Load, seeks, rate, the counts. The pin's
// lock is taken before the audio pin's.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "reader_pin.h"

namespace zkv::recsource {

class CVideoOutPin : public CReaderPin {
  public:
    CVideoOutPin(HRESULT* result, CZKVFileReader* filter);
    ~CVideoOutPin() override;

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // IVEXAFileReader's counts (no lock: the values are atomic).
    int TotalFrames() const { return m_nTotalFrames; }
    int CurrentFrameNumber();

    // For the audio pin: whether it is to follow the position chosen last (the flag is cleared),
    // and that position.
    bool TakeAudioFollow() { return m_bAudioFollow.exchange(false); }
    std::int64_t FollowPosition() const { return m_nFollowPos; }
    REFERENCE_TIME FollowStart() const { return m_rtFollowStart; }

    // The offset a time corresponds to in a file whose packets end at `end`, or nothing when the
    // duration cannot be used.
    static std::optional<std::int64_t> EstimateOffset(std::int64_t end, REFERENCE_TIME start,
                                                      REFERENCE_TIME duration);

  protected:
    FrameTypeFilter LastPacketType() const override { return VideoFrameType; }
    bool BuildMediaType(const ZKV_STREAM_INFO& info, CMediaType* type, LONG* buffer_size) override;
    void OnLoaded() override;

    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT ChangeStart() override;

  private:
    // Under m_Lock. The key frame a seek to byte `target` lands on, or nothing.
    std::optional<PacketAt> SeekToKeyFrameAt(std::int64_t target);
    // Back along key_offset from `packet` to a key frame, strictly backward, never before the
    // first key frame; nothing when the chain breaks.
    std::optional<PacketAt> StepBackToKeyFrame(PacketAt packet);
    // On the streaming thread under m_Lock: the next key frame behind a damaged header becomes
    // the next packet and the graph moves there. False when none is left.
    bool ResyncAfterBadPacket(std::int64_t offset);
    // Moves the whole graph to `start` (the time of the next packet, published with its
    // position for the audio pin), then makes sure the audio pin followed.
    void MoveGraph(REFERENCE_TIME start);
    // StampSample, the sync-point flag, and the packet's number for the frame count.
    void StampVideo(IMediaSample* sample, const PacketAt& packet, const PacketAt& next);

    std::atomic<bool> m_bAudioFollow{false};
    std::atomic<std::int64_t> m_nFollowPos{-1};
    std::atomic<REFERENCE_TIME> m_rtFollowStart{0};
    // The pin whose graph move this thread is making: the seek that comes back to that pin on
    // this thread is the move's own echo.
    static thread_local const CVideoOutPin* t_moving;
    std::atomic<std::uint32_t> m_nFirstSequence{0};
    std::atomic<std::uint32_t> m_nCurSequence{0};
    std::atomic<int> m_nTotalFrames{0};
    std::atomic<int> m_nCurrentFrame{0};
};

}  // namespace zkv::recsource
