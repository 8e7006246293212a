// The simulated board's encoder, one source per channel. It accepts the channel's settings as the
// board's DSP commands leave them and produces, frame after frame, an H.264 access unit with its
// picture kind, the frame's share of 24 kbit/s G.726 audio, a 22 x 18 motion bitmap and a raw UYVY
// preview picture of a moving test pattern. Video is encoded ahead, a loop of whole closed GOPs
// per distinct settings, kept in a cache (process-wide unless a source is given another) and
// replayed; the encode runs in Configure or, for a source that asks for it, on the cache's own
// encoder threads. A source is used by one thread (the board's thread), the cache by any number.
#ifndef CARDSIM_MEDIA_SOURCE_H
#define CARDSIM_MEDIA_SOURCE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace cardsim::media {

// Bytes of G.726 at 24 kbit/s per second of sound.
inline constexpr int kAudioBytesPerSecond = 3000;
// The device clock of the capture records' ticks.
inline constexpr int kTicksPerSecond = 32768;
inline constexpr int kMotionColumns = 22;
inline constexpr int kMotionRows = 18;

// Capture record picture kinds (video_kind).
inline constexpr uint8_t kVideoKindI = 0;
inline constexpr uint8_t kVideoKindP = 2;
inline constexpr uint8_t kVideoKindB = 3;

struct PictureSize {
    int width = 0;
    int height = 0;
};

// Size of the stored resolution code (registry value / channel setting): 1 to 3 are 704 wide,
// every other value 352; lines by the standard.
PictureSize SizeOfStoredResolution(int stored_code, bool pal);
// Size of the DSP resolution code of the configuration command: 1 is 352 wide, 0, 2 and 3 are
// 704 wide, any other value counts as 1.
PictureSize SizeOfDspResolution(uint32_t dsp_code, bool pal);
// A rectangle of a picture's pixels; right and bottom exclusive.
struct PictureRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const PictureRect&) const = default;
};
// Where the test pattern of `pattern_id` puts its channel badge ("CH n", dark on a grey field)
// in a width x height picture: the top right corner, clear of the top left, where applications
// put the OSD lines.
PictureRect ChannelBadgeRect(int pattern_id, int width, int height);

// Full frame rate of the standard: 25 PAL, 30 NTSC.
inline int FullFrameRate(bool pal) {
    return pal ? 25 : 30;
}

// Stream type values as the channel keeps them: 1 video, 2 audio, 3 both.
enum class StreamKind : int { kVideo = 1, kAudio = 2, kBoth = 3 };
enum class BitrateMode : int { kByRate = 0, kByQuant = 1 };

// Picture settings as the picture command carries them. Neutral: brightness 128, contrast 64,
// saturation 64, hue 128; brightness moves the luma by (value - 128), contrast and saturation
// scale by value / 64, hue turns the chroma by (value - 128) x 180 / 128 degrees.
struct PictureAdjust {
    int brightness = 128;
    int contrast = 64;
    int saturation = 64;
    int hue = 128;
    bool operator==(const PictureAdjust&) const = default;
};

// A privacy mask in the DSP's picture coordinates: 704 wide, 576 (PAL) or 480 (NTSC) lines,
// right and bottom exclusive. Only masks that are enabled belong in the settings.
struct MaskRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const MaskRect&) const = default;
};

struct MediaSettings {
    // Chooses the pattern (bar order, channel number "CH n+1") and the tone. Use the board channel
    // 0 to 3: boards with equal settings then share their encodes.
    int pattern_id = 0;
    int width = 352;
    int height = 288;
    bool pal = true;
    // Frames per second; 0 or anything above the standard's full rate gives the full rate.
    int frame_rate = 0;
    StreamKind stream = StreamKind::kBoth;
    BitrateMode bitrate_mode = BitrateMode::kByRate;
    // kbit/s, by rate only; limited to 64..8192, peak at least the rate.
    uint32_t bitrate_kbps = 1024;
    uint32_t peak_kbps = 1024;
    // H.264 quantisers of I, P and B pictures, by quant only; limited to 1..51.
    int quant_i = 26;
    int quant_p = 28;
    int quant_b = 30;
    // Pictures from one key frame to the next; 0 gives one key frame per second. Limited to 600.
    int key_frame_interval = 0;
    // B pictures between anchors, 0 to 3.
    int b_frames = 0;
    PictureAdjust picture;
    std::vector<MaskRect> masks;
    bool motion_detection = false;
    // Static OSD text (plain ASCII, digits not swapped) at (osd_x, osd_y) in DSP coordinates.
    bool osd_text_on = false;
    std::string osd_text;
    int osd_x = 0;
    int osd_y = 0;
    // Raw preview pictures (DSP preview on) and their format: 0 gives 352 wide, progressive; any
    // other value 704 wide with the two fields one after the other.
    bool preview = true;
    int preview_format = 0;
};

// The size of the raw preview pictures of the settings.
PictureSize PreviewSizeOf(const MediaSettings& settings);

struct MediaFrame {
    // Frames produced by this source since its creation.
    uint64_t frame_index = 0;
    int frames_per_second = 25;
    int width = 0;
    int height = 0;

    bool has_video = false;
    // One H.264 access unit (Annex B, parameter sets in front of every key frame); valid until
    // the next NextFrame or Configure of this source.
    std::span<const uint8_t> video;
    uint8_t video_kind = kVideoKindI;
    bool key_frame = false;

    bool has_audio = false;
    // The frame's share of the channel's continuous G.726 byte stream, codes packed least
    // significant bit first; valid like video.
    std::span<const uint8_t> audio;
    // Position of audio's first byte on the channel's audio timeline (3000 bytes per second,
    // advancing also while audio is off): the audio tick is position x 32768 / 3000.
    uint64_t audio_position = 0;

    bool motion_present = false;
    // Bit n of row m is set when the moving box covers a pixel of cell (n, m).
    std::array<uint32_t, kMotionRows> motion{};
};

// Encoded loops shared by sources; thread-safe. Every source uses the process-wide one unless
// it is given another (a test that wants to count its own encodes, or a card that keeps its
// encoder's threads and files apart).
class EncodeCache;
struct EncodeCacheOptions {
    size_t capacity = 32;
    // A folder where made loops are kept as files, looked up by every process before it encodes
    // (created when missing). Empty: none.
    std::string folder;
    // Runs each encoder thread of the cache by calling `body` (for instance inside an account of
    // the owner's threads). Empty: the thread runs `body` alone.
    std::function<void(const std::function<void()>& body)> thread;
};
std::shared_ptr<EncodeCache> MakeEncodeCache(size_t capacity = 32);
std::shared_ptr<EncodeCache> MakeEncodeCache(EncodeCacheOptions options);
// Video loops made by the cache so far (its misses).
uint64_t VideoEncodeCount(const EncodeCache& cache);
// For tests: while held, the cache's encoder threads start making no loop but those that
// AllowEncodes lets through, so that loops take as long as a test wants. Released, every loop is
// made as it comes.
void HoldEncodes(EncodeCache& cache, bool held);
void AllowEncodes(EncodeCache& cache, int count);
// Loops asked of the encoder threads and not made yet.
int WaitingEncodes(const EncodeCache& cache);
// Waits (real time) until no loop asked of the encoder threads is left to make and the sources
// waiting for them have been told; false when `timeout_ms` passed first.
bool WaitForEncodes(const EncodeCache& cache, int timeout_ms);
// Drops the loops the cache has made (files in its folder stay), so that the next request for
// them goes to the encoder threads again.
void ForgetLoops(EncodeCache& cache);
// Waits (real time) until the cache's encoder threads have ended, as they do once no request is
// left; false when `timeout_ms` passed first.
bool WaitForEncoderThreads(const EncodeCache& cache, int timeout_ms);

class ChannelMediaSource {
  public:
    // Uses the process-wide cache unless one is given.
    explicit ChannelMediaSource(std::shared_ptr<EncodeCache> cache = nullptr);
    ~ChannelMediaSource();
    ChannelMediaSource(const ChannelMediaSource&) = delete;
    ChannelMediaSource& operator=(const ChannelMediaSource&) = delete;

    // Takes new settings. The first call applies them at once; later changes that alter the
    // pictures take effect at the next key frame, the stream kind, motion detection and preview
    // at once (video that comes back on starts with a key frame). Encodes when the cache lacks
    // the settings. False (and the settings in force kept) when the encoder fails.
    // With background encoding, a loop the cache lacks is encoded on its encoder threads and
    // Configure returns at once: the source goes on with what is in force (the first settings'
    // video waits, see Waiting) and takes the new pictures at the first key frame once the loop
    // is made; a failed encode keeps the settings in force and counts in EncoderFailures.
    bool Configure(const MediaSettings& settings);
    // Encodes in the background from now on. `ready` runs on an encoder thread whenever a loop
    // this source waits for is made or has failed; it must not call the source, which may be
    // gone by then. Call before the first Configure.
    void EncodeInBackground(std::function<void()> ready);
    // The settings ask for video and none is in force yet: its first loop is being encoded.
    bool Waiting();
    // Background encodes that failed so far.
    uint64_t EncoderFailures() const;
    // The next frame is a key frame; pending settings take effect with it.
    void ForceKeyFrame();
    // The next video frame starts the loop over: a key frame, the box at its start.
    void Restart();

    // Produces the next frame. Before the first successful Configure: an empty frame.
    const MediaFrame& NextFrame();

    // Size and byte count of the raw preview picture of the settings in force.
    PictureSize PreviewSize() const;
    size_t PreviewBytes() const;
    // Writes the UYVY preview of the frame last returned into dst; false when dst is too small,
    // preview is off or no frame was produced.
    bool WritePreview(std::span<uint8_t> dst) const;

    const MediaSettings& Settings() const;
    bool Configured() const;
    const std::string& LastError() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cardsim::media

#endif  // CARDSIM_MEDIA_SOURCE_H
