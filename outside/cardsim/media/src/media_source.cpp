// One channel's source: takes its loops from the cache, replays them frame by frame and switches
// to new settings at the next key frame. In the background mode a loop the cache lacks is
// awaited through a request, polled on the source's own thread.
#include "cardsim/media_source.h"

#include <algorithm>
#include <cstring>

#include "encode_cache.h"
#include "test_pattern.h"

namespace cardsim::media {
namespace {

// Caps the GOP at 600 frames.
constexpr int kMaxKeyFrameInterval = 600;
constexpr int kMinLoopSeconds = 2;
// G.726 at 24 kbit/s packs eight 3-bit codes into each group of three bytes.
constexpr size_t kG726GroupBytes = 3;
// 3000 bytes a second come to 1000 groups, which are shared out among the frames.
constexpr int kAudioGroupsPerSecond = kAudioBytesPerSecond / 3;

bool HasVideo(StreamKind s) {
    return s == StreamKind::kVideo || s == StreamKind::kBoth;
}
bool HasAudio(StreamKind s) {
    return s == StreamKind::kAudio || s == StreamKind::kBoth;
}

// Brings every field into range so that equal intents give equal keys. Width and height are made
// even and kept within 16..4096, so 705 becomes 704. Frame rate, stream kind and bitrate mode fall
// back to defaults, the peak is at least the average rate, and quantisers stay within H.264's
// 1..51.
MediaSettings Normalised(MediaSettings s) {
    s.width = std::clamp(s.width & ~1, 16, 4096);
    s.height = std::clamp(s.height & ~1, 16, 4096);
    const int full = FullFrameRate(s.pal);
    if (s.frame_rate <= 0 || s.frame_rate > full) s.frame_rate = full;
    if (s.stream != StreamKind::kVideo && s.stream != StreamKind::kAudio)
        s.stream = StreamKind::kBoth;
    if (s.bitrate_mode != BitrateMode::kByQuant) s.bitrate_mode = BitrateMode::kByRate;
    s.bitrate_kbps = std::clamp<uint32_t>(s.bitrate_kbps, 64, 8192);
    s.peak_kbps = std::clamp<uint32_t>(std::max(s.peak_kbps, s.bitrate_kbps), 64, 8192);
    s.quant_i = std::clamp(s.quant_i, 1, 51);
    s.quant_p = std::clamp(s.quant_p, 1, 51);
    s.quant_b = std::clamp(s.quant_b, 1, 51);
    // A missing key frame interval becomes one second of frames; B-frames are allowed only in GOPs
    // longer than one picture.
    if (s.key_frame_interval <= 0) s.key_frame_interval = s.frame_rate;
    s.key_frame_interval = std::min(s.key_frame_interval, kMaxKeyFrameInterval);
    s.b_frames = s.key_frame_interval > 1 ? std::clamp(s.b_frames, 0, 3) : 0;
    s.picture.brightness = std::clamp(s.picture.brightness, 0, 255);
    s.picture.contrast = std::clamp(s.picture.contrast, 0, 127);
    s.picture.saturation = std::clamp(s.picture.saturation, 0, 127);
    s.picture.hue = std::clamp(s.picture.hue, 0, 255);
    // Hidden OSD text is cleared so that it stays out of the video key and cannot force a new
    // encode.
    if (!s.osd_text_on) {
        s.osd_text.clear();
        s.osd_x = s.osd_y = 0;
    }
    return s;
}

// Whole GOPs covering at least two seconds; an even count when every picture is a key frame, so
// that the key frames' alternating identifiers stay alternating across the loop's end.
int LoopFrames(const MediaSettings& s) {
    // Examples: 25 fps with gop 25 gives 2 GOPs, 50 frames; 30 fps with gop 40 gives ceil(60/40) =
    // 2 GOPs, 80 frames; gop 600 at 25 fps gives one GOP of 600 frames.
    const int gop = s.key_frame_interval;
    int count = std::max(1, (kMinLoopSeconds * s.frame_rate + gop - 1) / gop);
    if (gop == 1 && count % 2 != 0) ++count;
    return gop * count;
}

// loop_frames comes from LoopFrames, so it is a multiple of the GOP, as EncodeVideoLoop requires.
PatternParams PatternOf(const MediaSettings& s) {
    PatternParams p;
    p.pattern_id = s.pattern_id;
    p.width = s.width;
    p.height = s.height;
    p.pal = s.pal;
    p.loop_frames = LoopFrames(s);
    p.picture = s.picture;
    p.masks = s.masks;
    p.osd_text_on = s.osd_text_on;
    p.osd_text = s.osd_text;
    p.osd_x = s.osd_x;
    p.osd_y = s.osd_y;
    return p;
}

VideoLoopParams VideoParamsOf(const MediaSettings& s) {
    VideoLoopParams v;
    v.pattern = PatternOf(s);
    v.fps = s.frame_rate;
    v.mode = s.bitrate_mode;
    v.bitrate_kbps = s.bitrate_kbps;
    v.peak_kbps = s.peak_kbps;
    v.quant_i = s.quant_i;
    v.quant_p = s.quant_p;
    v.quant_b = s.quant_b;
    v.gop = s.key_frame_interval;
    v.b_frames = s.b_frames;
    return v;
}

// Everything a source needs for one set of settings.
struct Programme {
    MediaSettings settings;
    std::string video_key;
    std::shared_ptr<const VideoLoop> video;  // null while the stream has no video
    // Set only in background mode, and only until the loop arrives or fails.
    std::unique_ptr<VideoRequest> request;   // the loop awaited from the encoder threads
    // The pattern without masks or OSD, used for motion values and shared by the preview when the
    // sizes match.
    std::shared_ptr<const TestPattern> motion_pattern;
    std::shared_ptr<const TestPattern> preview_pattern;
    // Frame slots in the loop; position wraps at this count.
    int loop_frames = 1;
};

}  // namespace

PictureSize PreviewSizeOf(const MediaSettings& s) {
    if (s.preview_format == 0) return {352, s.pal ? 288 : 240};
    return {704, s.pal ? 576 : 480};
}

// Codes 1 to 3 give the full 704 width; every other code, including out-of-range ones, gives 352.
PictureSize SizeOfStoredResolution(int stored_code, bool pal) {
    if (stored_code >= 1 && stored_code <= 3) return {704, pal ? 576 : 480};
    return {352, pal ? 288 : 240};
}

// DSP codes 0, 2 and 3 give the full size; every other code gives 352.
PictureSize SizeOfDspResolution(uint32_t dsp_code, bool pal) {
    if (dsp_code == 0 || dsp_code == 2 || dsp_code == 3) return {704, pal ? 576 : 480};
    return {352, pal ? 288 : 240};
}

struct ChannelMediaSource::State {
    std::shared_ptr<EncodeCache> cache;
    bool background = false;
    std::function<void()> ready;
    uint64_t failures = 0;
    bool configured = false;
    Programme active;
    bool has_pending = false;
    Programme pending;
    bool force_key = false;
    std::shared_ptr<const std::vector<uint8_t>> audio;
    int audio_pattern = -1;

    int64_t position = 0;  // frame slot within the active loop
    // Stays -1 until the first frame, which keeps WritePreview from drawing before any frame was
    // delivered.
    int64_t preview_position = -1;
    size_t audio_read = 0;  // within the one-second audio loop
    // Audio groups carried over, scaled by the frame rate; below frame_rate after each frame.
    int audio_remainder = 0;
    // Bytes handed out so far; it becomes each frame's audio_position.
    uint64_t audio_timeline = 0;
    uint64_t frames = 0;
    MediaFrame frame;
    std::vector<uint8_t> audio_bytes;
    std::string error;

    // In background mode the loop is requested, and taken at once only when the request is already
    // done; otherwise Poll collects it later. In foreground mode the encode happens here, and a
    // failure fails the whole Build.
    bool Build(const MediaSettings& s, Programme& out) {
        out.settings = s;
        const VideoLoopParams params = VideoParamsOf(s);
        out.video_key = params.Key();
        out.loop_frames = params.pattern.loop_frames;
        if (HasVideo(s.stream) && background) {
            out.request = cache->Request(params, ready);
            if (out.request->Done()) {
                out.video = out.request->Loop();
                out.request.reset();
            }
        } else if (HasVideo(s.stream)) {
            std::string reason;
            out.video = cache->Video(params, reason);
            if (!out.video) {
                error = reason;
                return false;
            }
        }
        // Masks and OSD text affect neither the motion values nor the preview.
        PatternParams motion = params.pattern;
        motion.masks.clear();
        motion.osd_text_on = false;
        out.motion_pattern = std::make_shared<const TestPattern>(motion);
        PatternParams preview = motion;
        const PictureSize size = PreviewSizeOf(s);
        preview.width = size.width;
        preview.height = size.height;
        // A preview of the encoded size shows the same pattern.
        out.preview_pattern = size.width == motion.width && size.height == motion.height
                                  ? out.motion_pattern
                                  : std::make_shared<const TestPattern>(preview);
        return true;
    }

    // The tone is loaded once per pattern id; a new tone restarts reading at its start.
    bool LoadAudio(int pattern_id) {
        if (audio && audio_pattern == pattern_id) return true;
        auto bytes = cache->Audio(pattern_id);
        if (!bytes || bytes->empty()) {
            error = "the G.726 encoder failed";
            return false;
        }
        audio = std::move(bytes);
        audio_pattern = pattern_id;
        audio_read = 0;
        return true;
    }

    // Position 0 is the loop's first unit, which CheckLoop requires to be a key frame.
    void Activate(Programme&& p) {
        active = std::move(p);
        position = 0;
    }

    // Takes the loops the encoder threads have made since the last call.
    void Poll() {
        // A loop that arrives late starts at its key frame; a failure leaves the active programme
        // without video and is counted.
        if (active.request && active.request->Done()) {
            active.video = active.request->Loop();
            if (active.video) {
                position = 0;  // video starts with the loop's key frame
            } else {
                error = active.request->Error();
                failures++;
            }
            active.request.reset();
        }
        // A pending programme whose loop failed is dropped, and the active one plays on. A
        // finished request is released either way, and NextFrame and Restart test for that before
        // switching.
        if (has_pending && pending.request && pending.request->Done()) {
            pending.video = pending.request->Loop();
            if (!pending.video) {
                error = pending.request->Error();
                failures++;
                pending = Programme{};
                has_pending = false;
            }
            pending.request.reset();
        }
    }

    // Rounds position up to a GOP start and wraps at the loop's end. Example: gop 25 in a loop of
    // 50: position 26 goes to 50, then to 0; position 25 stays 25.
    int64_t NextGopStart() const {
        if (!active.video) return position;
        const int64_t gop = active.video->gop;
        const int64_t next = (position + gop - 1) / gop * gop;
        return next % active.loop_frames;
    }
};

ChannelMediaSource::ChannelMediaSource(std::shared_ptr<EncodeCache> cache)
    : state_(std::make_unique<State>()) {
    // A null cache falls back to the shared one.
    state_->cache = cache ? std::move(cache) : EncodeCache::Shared();
}

ChannelMediaSource::~ChannelMediaSource() = default;

bool ChannelMediaSource::Configure(const MediaSettings& requested) {
    State& st = *state_;
    const MediaSettings s = Normalised(requested);
    // Audio is loaded first; if it fails, nothing else changes.
    if (!st.LoadAudio(s.pattern_id)) return false;

    const std::string key = VideoParamsOf(s).Key();
    // The target the new settings compare with: what will be in force once pending ones apply.
    st.Poll();
    Programme& target = st.has_pending ? st.pending : st.active;
    // Settings that keep the video key and the preview size need no new loop or patterns, so only
    // the other settings are taken over. The preview size is compared on its own because it is not
    // part of the key.
    const bool same_pictures =
        st.configured && key == target.video_key &&
        (target.video != nullptr || target.request != nullptr || !HasVideo(s.stream)) &&
        PreviewSizeOf(s).width == PreviewSizeOf(target.settings).width &&
        PreviewSizeOf(s).height == PreviewSizeOf(target.settings).height;
    if (same_pictures) {
        const bool video_back = !HasVideo(st.active.settings.stream) && HasVideo(s.stream);
        target.settings = s;
        if (st.has_pending) {
            // Stream kind, motion and preview act at once also while pictures wait.
            st.active.settings.stream = s.stream;
            st.active.settings.motion_detection = s.motion_detection;
            st.active.settings.preview = s.preview;
        }
        // When video is switched back on, the next frame jumps to a GOP start, so the stream
        // resumes at a key frame.
        if (video_back) st.force_key = true;
        return true;
    }

    Programme next;
    // On failure the active and pending programmes stay as they were.
    if (!st.Build(s, next)) return false;
    // While video plays, new pictures wait in pending for a key frame, so the stream never
    // switches inside a GOP; otherwise they apply at once.
    const bool video_now = st.configured && st.active.video != nullptr && HasVideo(s.stream);
    if (!video_now) {
        // No video is running (first settings, or video was off): nothing to wait for.
        st.Activate(std::move(next));
        st.has_pending = false;
        st.force_key = false;
        st.configured = true;
        return true;
    }
    st.pending = std::move(next);
    st.has_pending = true;
    st.active.settings.stream = s.stream;
    st.active.settings.motion_detection = s.motion_detection;
    st.active.settings.preview = s.preview;
    return true;
}

void ChannelMediaSource::EncodeInBackground(std::function<void()> ready) {
    state_->background = true;
    state_->ready = std::move(ready);
}

bool ChannelMediaSource::Waiting() {
    State& st = *state_;
    st.Poll();
    // True only while video is wanted, no loop is present and a request is outstanding.
    return st.configured && HasVideo(st.active.settings.stream) && !st.active.video &&
           st.active.request != nullptr;
}

uint64_t ChannelMediaSource::EncoderFailures() const {
    return state_->failures;
}

void ChannelMediaSource::ForceKeyFrame() {
    state_->force_key = true;
}

void ChannelMediaSource::Restart() {
    State& st = *state_;
    st.Poll();
    // A pending programme whose loop is ready applies at once; one still encoding stays pending.
    if (st.has_pending && !st.pending.request) {
        st.Activate(std::move(st.pending));
        st.has_pending = false;
    }
    // Position 0 is a key frame, so no forced jump is needed.
    st.position = 0;
    st.force_key = false;
}

const MediaFrame& ChannelMediaSource::NextFrame() {
    State& st = *state_;
    st.Poll();
    if (!st.configured) {
        st.frame = MediaFrame{};
        return st.frame;
    }
    // With no video, every frame counts as a key frame, so pending settings apply at the next
    // frame.
    const bool at_key =
        !st.active.video || st.active.video->units[static_cast<size_t>(st.position)].key;
    // Switches only once the pending request has been released, and only at a key frame or when
    // one was forced; activation sets position 0, so the force is cleared as well.
    if (st.has_pending && !st.pending.request && (at_key || st.force_key)) {
        st.Activate(std::move(st.pending));
        st.has_pending = false;
        st.force_key = false;
    }
    if (st.force_key) {
        // Frames before the next GOP start are skipped; at a GOP start nothing is skipped.
        st.position = st.NextGopStart();
        st.force_key = false;
    }

    const MediaSettings& s = st.active.settings;
    MediaFrame& f = st.frame;
    f.frame_index = st.frames++;
    f.frames_per_second = s.frame_rate;
    f.width = s.width;
    f.height = s.height;

    f.has_video = HasVideo(s.stream) && st.active.video != nullptr;
    if (f.has_video) {
        const auto& unit = st.active.video->units[static_cast<size_t>(st.position)];
        f.video = st.active.video->Unit(static_cast<size_t>(st.position));
        f.video_kind = unit.kind;
        f.key_frame = unit.key;
    } else {
        f.video = {};
        f.video_kind = kVideoKindI;
        f.key_frame = false;
    }

    f.motion_present = s.motion_detection;
    if (s.motion_detection) {
        f.motion = st.active.motion_pattern->MotionAt(st.position);
    } else {
        f.motion.fill(0);
    }

    // The frame's share of the audio timeline in whole groups of three bytes (eight codes),
    // carried over frames so every second has 3000 bytes: each record's audio then starts at a
    // group, so a decoder that starts at any record decodes the tone (at 30 frames a second the
    // shares are 99, 99 and 102 bytes, not 100).
    st.audio_remainder += kAudioGroupsPerSecond;
    // At 25 fps: 1000 / 25 = 40 groups, 120 bytes a frame, with nothing carried over.
    const size_t count = kG726GroupBytes * static_cast<size_t>(st.audio_remainder / s.frame_rate);
    st.audio_remainder %= s.frame_rate;
    const std::vector<uint8_t>& tone = *st.audio;
    st.audio_bytes.resize(count);
    // The tone is read and the timeline advanced even when the stream has no audio, so both keep
    // moving while audio is off.
    for (size_t i = 0; i < count; ++i) {
        st.audio_bytes[i] = tone[st.audio_read];
        if (++st.audio_read == tone.size()) st.audio_read = 0;
    }
    f.has_audio = HasAudio(s.stream);
    f.audio = f.has_audio ? std::span<const uint8_t>(st.audio_bytes) : std::span<const uint8_t>();
    f.audio_position = st.audio_timeline;
    st.audio_timeline += count;

    // The preview shows the picture just delivered, before position moves on.
    st.preview_position = st.position;
    st.position = (st.position + 1) % st.active.loop_frames;
    return f;
}

PictureSize ChannelMediaSource::PreviewSize() const {
    return PreviewSizeOf(state_->active.settings);
}

size_t ChannelMediaSource::PreviewBytes() const {
    const PictureSize size = PreviewSize();
    // Two bytes per pixel (UYVY); for example, 352 x 288 gives 202752 bytes.
    return static_cast<size_t>(size.width) * size.height * 2;
}

bool ChannelMediaSource::WritePreview(std::span<uint8_t> dst) const {
    const State& st = *state_;
    // Fails before the first frame, while previews are off, or when dst is too small.
    if (!st.configured || st.preview_position < 0 || !st.active.settings.preview) return false;
    if (dst.size() < PreviewBytes()) return false;
    st.active.preview_pattern->RenderUyvy(st.preview_position, dst.data(),
                                          st.active.settings.preview_format != 0);
    return true;
}

const MediaSettings& ChannelMediaSource::Settings() const {
    return state_->active.settings;
}

bool ChannelMediaSource::Configured() const {
    return state_->configured;
}

const std::string& ChannelMediaSource::LastError() const {
    return state_->error;
}

}  // namespace cardsim::media
