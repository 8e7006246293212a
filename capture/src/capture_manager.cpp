/*
 * Carries out the capture exports by looking up or creating the numbered channel and forwarding
 * each call to it, and runs live audio for at most one channel at a time. Channels live in a map
 * under table_lock_; those numbered below kDirectChannels are also published to an atomic array,
 * so the reader and delivery threads find them without a lock. A channel's notice that it queued a
 * packet either wakes the delivery thread at once or, inside the calling thread's read block,
 * waits for EndReadBlock. Audio switching and feeding share audio_lock_.
 */
#include "capture_manager.h"

#include <new>

#include "capture_record.h"

namespace capture {

// delivery_ receives the manager as its channel source; being the last member, it is built after
// the table and audio state it reads.
CCaptureManager::CCaptureManager(AudioPreviewFactory audio_factory)
    : audio_factory_(audio_factory), delivery_(*this) {}

// Teardown order: audio stops under its lock, then the delivery thread stops so nothing reads the
// table, then the lock-free slots are cleared before the map frees the channels they point to.
CCaptureManager::~CCaptureManager() {
    {
        std::lock_guard lock(audio_lock_);
        StopAudioLocked();
    }
    delivery_.Stop();
    std::lock_guard lock(table_lock_);
    for (auto& slot : direct_) slot.store(nullptr);
    channels_.clear();  // in table order
}

CChannel* CCaptureManager::GetChannel(int number) {
    if (CChannel* known = KnownChannel(number)) return known;
    const bool direct = number >= 0 && static_cast<std::size_t>(number) < kDirectChannels;
    std::lock_guard lock(table_lock_);
    // Checked again under the lock, so two callers racing on a new number make only one channel.
    auto found = channels_.find(number);
    if (found != channels_.end()) return found->second.get();
    // With nothrow new, a failed allocation gives null instead of throwing; the map insert below
    // catches its own node allocation failure, and either failure returns null.
    std::unique_ptr<CChannel> channel(new (std::nothrow) CChannel(*this, number));
    if (!channel) return nullptr;
    CChannel* result = channel.get();
    try {
        channels_.emplace(number, std::move(channel));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The channel is published only after the map owns it, with a release store paired with
    // KnownChannel's acquire load, so a lock-free reader sees a fully built channel; numbers
    // outside 0 to 255 are found through the map only.
    if (direct) direct_[static_cast<std::size_t>(number)].store(result, std::memory_order_release);
    return result;
}

int CCaptureManager::BeginCapture(int channels) {
    channel_count_.store(channels);
    return 0;
}

int CCaptureManager::StartVideoPreview(int channel, HWND window) {
    if (CChannel* c = GetChannel(channel)) c->SetPreview(true, window);
    return 0;
}

int CCaptureManager::StopVideoPreview(int channel) {
    if (CChannel* c = GetChannel(channel)) c->SetPreview(false, nullptr);
    // Audio preview switches off whichever channel it is playing, not only this one.
    SwitchAudioPreview(nullptr, channel, FALSE);
    return 0;
}

int CCaptureManager::SetStreamType(int channel, int type) {
    if (CChannel* c = GetChannel(channel)) c->SetStreamType(type);
    return 0;
}

int CCaptureManager::StartVideoCapture(int channel, const ZKV_STREAM_INFO* info) {
    CChannel* c = GetChannel(channel);
    if (c == nullptr) return -1;
    return c->StartCapture(*info);
}

int CCaptureManager::StopVideoCapture(int channel) {
    if (CChannel* c = GetChannel(channel)) c->StopCapture();
    return 0;
}

namespace {

// The calling reader thread's read block: inside one, wakes of the delivery thread wait for its
// end.
struct ReadBlockState {
    bool open = false;
    CCaptureManager* queued = nullptr;  // the manager whose delivery thread is owed a wake
};
thread_local ReadBlockState t_read_block;

}  // namespace

void CCaptureManager::NotifyPacketQueued() {
    // Only one manager's wake can be held per read block: the first manager to queue claims it,
    // and a different manager queuing in the same block is woken at once.
    if (t_read_block.open && (t_read_block.queued == nullptr || t_read_block.queued == this)) {
        t_read_block.queued = this;
        return;
    }
    delivery_.NotifyQueued();
}

void CCaptureManager::BeginReadBlock() {
    t_read_block.open = true;
}

void CCaptureManager::EndReadBlock() {
    CCaptureManager* const queued = t_read_block.queued;
    // The state is cleared before the wake, so the next block starts empty; any number of packets
    // queued in one block produce a single wake.
    t_read_block = ReadBlockState{};
    if (queued) queued->delivery_.NotifyQueued();
}

int CCaptureManager::OnCaptureNew(int channel, const std::uint8_t* record, std::size_t available) {
    CChannel* c = GetChannel(channel);
    if (c == nullptr) return 1;
    CaptureRecordView view;
    if (!ReadCaptureRecord(record, available, view)) return 1;
    return c->OnCaptureNew(view);
}

int CCaptureManager::OnCaptureNew(int channel, const ZKV_CAPTURE_RECORD* record) {
    if (record == nullptr) return 1;
    return OnCaptureNew(channel, reinterpret_cast<const std::uint8_t*>(record),
                        TrustedRecordLength(record));
}

int CCaptureManager::RegisterStreamDirectReadCallback(StreamDirectReadCallback fn, void* user) {
    return delivery_.Register(fn, user);
}

int CCaptureManager::GetFramesStatistics(int channel, ZKV_FRAMES_STATISTICS* stats) {
    if (CChannel* c = GetChannel(channel)) c->statistics().Query(*stats);
    return 0;
}

int CCaptureManager::SetupMotionDetection(int channel, const ZKV_MOTION_REGION* regions,
                                          int count) {
    if (CChannel* c = GetChannel(channel)) c->motion_regions().Setup(regions, count);
    return 0;
}

int CCaptureManager::SetMotionDetection(int channel, bool on) {
    if (CChannel* c = GetChannel(channel)) c->SetMotionOn(on);
    return 0;
}

int CCaptureManager::MotionAnalyzer(int channel, const ZKV_MOTION_BITMAP* bitmap, int* hits) {
    if (CChannel* c = GetChannel(channel)) c->motion_regions().Analyze(*bitmap, hits);
    return 0;
}

int CCaptureManager::SetAudioPreview(int channel, BOOL on) {
    CChannel* c = GetChannel(channel);
    if (c == nullptr) return 0;
    const HWND window = c->preview_window();
    // Turning audio on requires the channel's video preview to be on with a window, which becomes
    // the player's window; turning it off goes through regardless of preview state.
    if ((c->preview_on() && window != nullptr) || on == FALSE)
        SwitchAudioPreview(window, channel, on);
    return 0;
}

void CCaptureManager::StopAudioLocked() {
    audio_on_ = false;
    if (audio_player_) {
        audio_player_->Stop();
        audio_player_.reset();
    }
    audio_channel_ = -1;
}

void CCaptureManager::SwitchAudioPreview(HWND window, int channel, BOOL on) {
    std::lock_guard lock(audio_lock_);
    if (on == FALSE) {
        StopAudioLocked();
        return;
    }
    // A repeat request for the already selected channel keeps the current player, even one whose
    // start failed.
    if (window == nullptr || channel == audio_channel_) return;
    if (audio_player_) {
        audio_player_->Stop();
        audio_player_.reset();
    }
    if (audio_factory_ != nullptr) audio_player_ = audio_factory_();
    audio_on_ = audio_player_ && audio_player_->Start(window) == 0;
    // Also after a failed start: the player stays, takes no audio, and goes at the next switch.
    audio_channel_ = channel;
}

void CCaptureManager::FeedAudio(int channel, const BYTE* data, DWORD length) {
    // This relaxed check without the lock lets the reader thread skip the lock while audio is off;
    // the flag is checked again under the lock because a switch may run in between.
    if (!audio_on_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(audio_lock_);
    if (audio_on_ && audio_channel_ == channel && audio_player_)
        audio_player_->InputAudio(data, length);
}

bool CCaptureManager::audio_on() const {
    std::lock_guard lock(audio_lock_);
    return audio_on_;
}

int CCaptureManager::audio_channel() const {
    std::lock_guard lock(audio_lock_);
    return audio_channel_;
}

}  // namespace capture
