// CAudioOutPin, "AudioOutput": delivers the payload of every audio packet (frame type 8) from the
// first key frame of the file to the last complete packet of any type, one sample per packet,
// with times relative to the first audio packet delivered since the last reposition. It never
// chooses a position itself: each seek or resynchronisation of the video pin moves it to the
// first audio packet at or behind the video pin's key frame. A damaged header is passed over by
// scanning forward for the next valid one. Streaming thread: FillBuffer; the thread of the
// video pin's reposition: ChangeStart and FollowVideo. Its lock comes after the video pin's.
#pragma once

#include <atomic>
#include <cstdint>

#include "reader_pin.h"

namespace zkv::recsource {

class CAudioOutPin : public CReaderPin {
  public:
    CAudioOutPin(HRESULT* result, CZKVFileReader* filter);
    ~CAudioOutPin() override;

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // Moves delivery to the first audio packet at or behind the packet at `pos` (the video pin's
    // key frame), times starting again, and restarts the streaming thread with a flush.
    void FollowVideo(std::int64_t pos, REFERENCE_TIME start);

  protected:
    FrameTypeFilter LastPacketType() const override { return AnyFrameType; }
    bool BuildMediaType(const ZKV_STREAM_INFO& info, CMediaType* type, LONG* buffer_size) override;
    void OnLoaded() override { m_rtFollowed = 0; }

    HRESULT FillBuffer(IMediaSample* sample) override;
    // Each time the thread starts delivering: the segment downstream.
    HRESULT OnThreadStartPlay() override;
    // Acts only on the video pin's repositioning; every other seek is answered S_FALSE and
    // leaves the position as it was.
    HRESULT ChangeStart() override;

  private:
    std::atomic<REFERENCE_TIME> m_rtFollowed{0};  // the start of the position followed last
};

}  // namespace zkv::recsource
