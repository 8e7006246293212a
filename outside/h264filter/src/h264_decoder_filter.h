// CH264DecoderFilter, the "H264 Decoder" transform filter: input Video 'h264' (or 'H264') with
// a VIDEOINFOHEADER that gives the picture size, one Annex-B access unit per sample, timed or
// untimed; output IYUV of that size (Y, U, V planes, rows packed), one picture per access unit.
// Decoding goes through the shared libavcodec adapter (outside/h264codec, no frame threading),
// which holds pictures back in a stream with B-frames: each picture goes out with the earliest
// input time not yet given to a picture (for inputs in decoding order, the time of the picture's
// place in the stream), and the pictures still held at the end of the stream go out before the
// end passes on; a flush discards them. Decoding starts at a key access unit; after a flush, a
// restart or damaged input it waits for the next one and begins with a fresh decoder, dropping
// what comes before. A stream whose pictures change size (a pushed stream from CIF to D1) is
// followed: the pictures go out at their own size, the new type on the first sample of it, when
// downstream accepts the type and the output buffers (sized for a D1 picture at least) hold
// them; otherwise they are cropped or padded with black to the size going out. Nothing is ever
// written past the output sample.
//
// Threads: Transform and the end-of-stream drain run on the upstream streaming thread (for a
// pushed stream, the pushing thread) under the base class's receive lock, which guards the
// decoder and the pending times; flushes only set a flag that the next Transform (or drain)
// acts on.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "dshow/base_classes.h"
#include "h264codec/h264_decoder.h"

namespace h264filter {

class CH264DecoderFilter final : public CTransformFilter {
  public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);

    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT StartStreaming() override;
    HRESULT EndFlush() override;
    bool HoldsOutput() override;
    HRESULT DrainOutput(IMediaSample* out) override;

    // Access units dropped so far (before a key access unit, or damaged).
    long Dropped() const { return dropped_; }

  private:
    explicit CH264DecoderFilter(LPUNKNOWN outer);

    // Bytes of one output picture of the announced size.
    std::size_t PictureBytes() const;
    // The output type for pictures of `width` x `height`.
    void FillOutputType(int width, int height, CMediaType* type) const;
    // Pictures of the decoder's size go out from `out` on, when downstream takes them.
    void FollowPictureSize(IMediaSample* out, int width, int height);
    // Copies the decoder's picture into `out` at the announced size.
    bool CopyPicture(std::uint8_t* out, std::size_t size);
    // Fills `out` with the decoder's picture and the earliest pending input time.
    HRESULT DeliverPicture(IMediaSample* out);
    // A decoder that starts afresh: nothing is held, no time is pending.
    void FreshStart();

    // The times of an access unit fed to the decoder whose picture has not gone out yet.
    struct PendingTime {
        bool timed;
        bool stop_valid;
        REFERENCE_TIME start, stop;
    };

    // The announced picture (from the input type), under the filter lock.
    int width_ = 0;
    int height_ = 0;
    REFERENCE_TIME frame_time_ = 0;

    // Under the receive lock.
    int out_width_ = 0;  // the size of the pictures going out
    int out_height_ = 0;
    std::unique_ptr<zkv::h264::Decoder> decoder_;
    bool wait_for_key_ = true;
    bool decoder_used_ = false;          // the decoder has seen an access unit since it was opened
    std::vector<std::uint8_t> scratch_;  // a picture of another size, before cropping
    std::vector<PendingTime> pending_;   // at most kMaxPending, the oldest dropped beyond
    std::atomic<bool> restart_{false};   // a flush asks for a fresh decoder at the next key
    std::atomic<long> dropped_{0};
};

}  // namespace h264filter
