// Output sinks; see output_sink.h.
#include "output_sink.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace dsound_impl {
namespace {

// Discards every byte. OpenOutputSink returns it when the format has no block alignment, or when
// no ALSA device opens or accepts the format.
class SilentSink : public OutputSink {
  public:
    void Write(const std::uint8_t*, std::size_t) override {}
};

// One WAV file per process; buffers played one after another append to it. The header's sizes
// are rewritten after every write so that the file is valid whenever it is read.
class WavSink : public OutputSink {
  public:
    // Only the first WavSink of the process opens the file and fixes its format. Later ones share
    // that file and are usable only when their format matches it byte for byte, so one data chunk
    // never holds two formats. If fopen fails, this sink stays unusable and the handle stays null,
    // so the next WavSink tries the path again.
    WavSink(const char* path, const WAVEFORMATEX& format) {
        std::lock_guard guard(Lock());
        File& file = Shared();
        if (!file.handle) {
            file.handle = std::fopen(path, "wb");
            if (!file.handle) return;
            file.format = format;
            file.data_bytes = 0;
            WriteHeader(file);
        }
        usable_ = std::memcmp(&file.format, &format, sizeof format) == 0;
    }
    void Write(const std::uint8_t* bytes, std::size_t count) override {
        if (!usable_) return;
        std::lock_guard guard(Lock());
        File& file = Shared();
        if (!file.handle) return;
        // WriteHeader leaves the position just after the 44-byte header, so without this seek the
        // next bytes would overwrite earlier samples.
        std::fseek(file.handle, 0, SEEK_END);
        // Counts what fwrite took, not what was asked for, so the header's sizes match the bytes
        // actually in the file.
        file.data_bytes += static_cast<std::uint32_t>(std::fwrite(bytes, 1, count, file.handle));
        WriteHeader(file);
        // Flushing after each write lets a reader find a complete file with matching sizes at any
        // moment.
        std::fflush(file.handle);
    }

  private:
    // State of the one process-wide file, touched only while Lock() is held.
    struct File {
        std::FILE* handle = nullptr;
        WAVEFORMATEX format{};
        std::uint32_t data_bytes = 0;
    };
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static File& Shared() {
        static File file;
        return file;
    }
    // Little-endian, as WAV requires: 8000 is written as 40 1F 00 00.
    static void Put32(std::uint8_t* at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    static void Put16(std::uint8_t* at, std::uint16_t v) {
        at[0] = static_cast<std::uint8_t>(v);
        at[1] = static_cast<std::uint8_t>(v >> 8);
    }
    // Builds the 44-byte PCM header. The RIFF size is 36 + data_bytes: the file length less the 8
    // bytes of "RIFF" and the size itself. The fmt chunk is 16 bytes, and the data size is
    // data_bytes, so 3200 data bytes give 3236 and 3200.
    static void WriteHeader(File& file) {
        std::uint8_t h[44];
        std::memcpy(h, "RIFF", 4);
        Put32(h + 4, 36 + file.data_bytes);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        Put32(h + 16, 16);
        Put16(h + 20, file.format.wFormatTag);
        Put16(h + 22, file.format.nChannels);
        Put32(h + 24, file.format.nSamplesPerSec);
        Put32(h + 28, file.format.nAvgBytesPerSec);
        Put16(h + 32, file.format.nBlockAlign);
        Put16(h + 34, file.format.wBitsPerSample);
        std::memcpy(h + 36, "data", 4);
        Put32(h + 40, file.data_bytes);
        std::fseek(file.handle, 0, SEEK_SET);
        std::fwrite(h, 1, sizeof h, file.handle);
    }
    // False until the constructor finds the shared file open with this sink's format; while false,
    // Write does nothing.
    bool usable_ = false;
};

// Non-blocking ALSA playback: what the device cannot take at once is dropped, so the play cursor
// never waits for the sound card.
class AlsaSink : public OutputSink {
  public:
    explicit AlsaSink(snd_pcm_t* pcm, unsigned frame_bytes)
        : pcm_(pcm), frame_bytes_(frame_bytes) {}
    ~AlsaSink() override { snd_pcm_close(pcm_); }
    // Only whole frames are sent: with 2-byte frames, a 3201-byte count sends 1600 frames and
    // drops the last byte. In non-blocking mode a full device takes fewer frames or returns an
    // error, and the rest is lost. A negative result goes to snd_pcm_recover with its silent flag
    // set.
    void Write(const std::uint8_t* bytes, std::size_t count) override {
        snd_pcm_sframes_t frames = static_cast<snd_pcm_sframes_t>(count / frame_bytes_);
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, bytes, frames);
        if (n < 0) snd_pcm_recover(pcm_, static_cast<int>(n), 1);
    }
    // A fifth of the device's 200 ms of buffering.
    DWORD FeedPeriodMs() const override { return 40; }

  private:
    // Owned by this sink and closed by its destructor.
    snd_pcm_t* pcm_;
    // The format's nBlockAlign, never zero here, since OpenOutputSink returns a SilentSink for
    // that case before Write could divide by it.
    unsigned frame_bytes_;
};

// ALSA reports missing devices through its error handler; keep it quiet.
void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<OutputSink> OpenOutputSink(const WAVEFORMATEX& format) {
    // The WAV file takes precedence over the sound card and is chosen whatever the format; an
    // empty value counts as unset.
    if (const char* path = std::getenv("ZKV_DSOUND_WAV"); path && *path)
        return std::make_unique<WavSink>(path, format);
    if (format.nBlockAlign == 0) return std::make_unique<SilentSink>();
    // The handler is installed process-wide before opening, so a missing or busy device prints
    // nothing.
    snd_lib_error_set_handler(&SilentAlsaErrors);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return std::make_unique<SilentSink>();
    // Only 8-bit unsigned and 16-bit signed little-endian are mapped; any other sample width is
    // opened as 16-bit.
    const snd_pcm_format_t sample =
        format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // Requests interleaved access, software resampling and 200000 µs of latency. On failure the
    // device is closed here, since no sink owns it yet.
    if (snd_pcm_set_params(pcm, sample, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                           format.nSamplesPerSec, 1, 200000) < 0) {
        snd_pcm_close(pcm);
        return std::make_unique<SilentSink>();
    }
    return std::make_unique<AlsaSink>(pcm, format.nBlockAlign);
}

}  // namespace dsound_impl
