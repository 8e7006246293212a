// The original-image handshake of a board channel: an application thread asks for the next
// preview picture drawn, as it was received (ZKV_GetOriginalImage), and waits; the drawing side
// copies the picture it draws into the caller's buffer while a request is pending. The drawing
// side moves a request to "copying" while it writes the buffer, so neither a withdrawal (the
// channel's reset) nor the request's time limit can end the request, and free the buffer, under
// the copy. The limit is real time, not the platform clock: it guards the caller against a
// preview that never draws, whatever the clock does. Owned by the channel; the state is the one
// thing the asking and the drawing threads share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "win32/types.h"

namespace boardkit {

// The handshake's states.
enum OriginalImageState : int {
    kOriginalIdle = 0,
    kOriginalRequested = 1,
    kOriginalCopied = 2,
    kOriginalCopying = 3,
};

class OriginalImageRequest {
  public:
    enum class Outcome {
        kCopied,     // a picture was copied into the buffer
        kWithdrawn,  // a reset withdrew the request; nothing was copied
        kTimedOut,   // no picture came within the limit; nothing was copied
    };
    // Asks for the next picture drawn into `buffer` and waits for it, at most the time limit;
    // `copied()` runs once a picture is in the buffer, before the handshake goes back to idle.
    template <typename Copied>
    Outcome Await(BYTE* buffer, Copied copied);
    // The drawing side: copies `bytes` of `picture` into the buffer of a pending request.
    void Serve(const BYTE* picture, std::size_t bytes);
    // A pending request is withdrawn; one being copied completes first.
    void Withdraw();

    int state() const { return m_nOriginalImageState.load(); }
    // How long a request waits for a picture (5000 ms unless set).
    void SetTimeLimit(int milliseconds) { m_nOriginalImageWaitMs = milliseconds; }

  private:
    std::atomic<int> m_nOriginalImageState{kOriginalIdle};
    // The caller's buffer of the pending request: stored before the request is made, read by
    // the drawing side only once it took the request.
    BYTE* m_pOriginalImage = nullptr;
    int m_nOriginalImageWaitMs = 5000;
};

template <typename Copied>
OriginalImageRequest::Outcome OriginalImageRequest::Await(BYTE* buffer, Copied copied) {
    m_pOriginalImage = buffer;
    m_nOriginalImageState.store(kOriginalRequested);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nOriginalImageWaitMs);
    for (;;) {
        const int state = m_nOriginalImageState.load();
        if (state == kOriginalCopied) {
            copied();
            m_nOriginalImageState.store(kOriginalIdle);
            return Outcome::kCopied;
        }
        if (state == kOriginalIdle) return Outcome::kWithdrawn;
        // Past the limit a request no frame took is withdrawn; one being copied is waited for.
        int requested = kOriginalRequested;
        if (std::chrono::steady_clock::now() >= deadline &&
            m_nOriginalImageState.compare_exchange_strong(requested, kOriginalIdle))
            return Outcome::kTimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace boardkit
