// Live-audio requests between a preview's start and the moment the capture engine learns of it.
#include "live_audio.h"

#include <mutex>
#include <type_traits>

#include "board_channel.h"
#include "zkv/capture.h"

namespace boardkit {

namespace {

struct LiveAudio {
    std::mutex lock;
    CChannel* kept = nullptr;
};

// Constant-initialised, with nothing to destroy: the channels of boards still open at exit drop
// their requests here whatever the order of destruction.
constinit LiveAudio state;
static_assert(std::is_trivially_destructible_v<LiveAudio>);

}  // namespace

int RequestLiveAudio(CChannel& channel, int capture_index, BOOL on) {
    std::lock_guard guard(state.lock);
    if (!on) {
        state.kept = nullptr;
        return CAP_SetAudioPreview(capture_index, 0);
    }
    if (channel.PreviewAnnounced()) {
        state.kept = nullptr;  // the engine switches to this channel
        return CAP_SetAudioPreview(capture_index, on);
    }
    // Without a preview the engine does nothing, as before; a request kept for another channel
    // stays.
    if (!channel.PreviewStarted()) return CAP_SetAudioPreview(capture_index, on);
    state.kept = &channel;
    return 0;
}

void AnnouncePreview(CChannel& channel, int capture_index, HWND window) {
    if (capture_index == -1) return;
    std::lock_guard guard(state.lock);
    CAP_StartVideoPreview(capture_index, window);
    channel.SetPreviewAnnounced(true);
    if (state.kept != &channel) return;
    state.kept = nullptr;
    CAP_SetAudioPreview(capture_index, 1);
}

void WithdrawPreview(CChannel& channel, int capture_index) {
    std::lock_guard guard(state.lock);
    channel.SetPreviewAnnounced(false);
    if (capture_index == -1) return;
    CAP_StopVideoPreview(capture_index);
    state.kept = nullptr;
}

void DropLiveAudioRequest(const CChannel& channel) {
    std::lock_guard guard(state.lock);
    if (state.kept == &channel) state.kept = nullptr;
}

const CChannel* KeptLiveAudioRequest() {
    std::lock_guard guard(state.lock);
    return state.kept;
}

}  // namespace boardkit
