// The hand-over of preview pictures from the thread that has them (the board's stream reader in
// raw mode, the capture engine's delivery thread in decoded mode) to the channel's preview thread,
// which draws. It holds the newest picture only: a picture offered before the one ahead of it was
// taken replaces it, and the replaced one is counted as skipped: a picture is skipped only when
// drawing really fell behind. Offering copies the picture into one of three buffers and never
// waits for the drawing side (the two exchange buffers with one atomic swap, no lock, so a
// preview thread that the system holds back never holds back the stream); the drawing side holds
// its buffer until it takes the next one. Owned by its channel; Open and Close come from the
// preview thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "win32/owned_handle.h"
#include "win32/types.h"

namespace boardkit {

class PreviewMailbox {
  public:
    PreviewMailbox();
    ~PreviewMailbox();
    PreviewMailbox(const PreviewMailbox&) = delete;
    PreviewMailbox& operator=(const PreviewMailbox&) = delete;

    // Makes room for pictures of up to `bytes` each and starts taking them; false when the
    // memory cannot be had (nothing is taken then).
    bool Open(std::size_t bytes);
    // Stops taking pictures and frees the buffers; a picture not drawn by then is dropped
    // without being counted.
    void Close();

    // Copies `bytes` of `picture` in as the newest picture, marked `decoded` (4:2:0) or raw
    // (UYVY). False, with nothing counted, while the mailbox is closed or the picture is larger
    // than its buffers.
    bool Offer(const BYTE* picture, std::size_t bytes, bool decoded);

    struct Picture {
        const BYTE* data = nullptr;  // valid until the next Take or Close
        bool decoded = false;
    };
    // The drawing side: the newest picture not taken yet, or none (data NULL).
    Picture Take();

    // Auto-reset event set whenever a picture is offered; the preview thread waits on it.
    HANDLE ready_event() const { return ready_event_.get(); }

    // Since construction.
    std::uint64_t offered() const { return offered_.load(); }
    std::uint64_t skipped() const { return skipped_.load(); }

  private:
    // The buffer between the two sides: its index, and whether it holds a picture not taken yet
    // (and of which kind).
    static constexpr unsigned kIndexMask = 3u;
    static constexpr unsigned kFresh = 4u;
    static constexpr unsigned kDecoded = 8u;

    const platform::OwnedEvent ready_event_{false};
    // Held by an offer for its whole copy, and by Open and Close: offers never overlap each
    // other or the buffers' lifetime. The drawing side never takes it.
    std::mutex offer_lock_;
    std::unique_ptr<BYTE[]> buffers_[3];
    std::size_t capacity_ = 0;  // under offer_lock_
    bool open_ = false;         // under offer_lock_
    // The three buffers' roles, as indices: the offering side's (under offer_lock_), the
    // drawing side's (its picture stays valid until the next Take; the preview thread's own),
    // and the one between them, which each side swaps its own for.
    unsigned writing_ = 0;
    std::atomic<unsigned> middle_{1};
    unsigned drawing_ = 2;
    std::atomic<std::uint64_t> offered_{0};
    std::atomic<std::uint64_t> skipped_{0};
};

}  // namespace boardkit
