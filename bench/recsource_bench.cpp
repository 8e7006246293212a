// The recording reader on recordings of 1 MiB and 256 MiB made in the run.
//  - OpenAndSeek: Load, then seeks to five times across the file, on the small and on the large
//    recording in the same iteration; counter `large_over_small` is the large file's cost over
//    the small one's (goal: at most 2, the cost independent of the file's size).
//  - DeliverAll: both pins deliver every packet of the large recording to null sinks, against a
//    raw sequential read() of the same file in the same iteration; counter `vs_raw_read` is the
//    raw read's time over the delivery's (goal: at least 0.5).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "audio_out_pin.h"
#include "file_reader.h"
#include "testing/recording_file.h"
#include "testing/temp_dir.h"
#include "video_out_pin.h"
#include "win32/strings.h"

namespace {

using Clock = std::chrono::steady_clock;

const CLSID kNullSinkClass = {
    0x6D2C7A10, 0x31F4, 0x4B8E, {0x9C, 0x11, 0x52, 0x7E, 0x0A, 0x3D, 0x44, 0x01}};

// A renderer that takes every sample and keeps nothing; it signals the end of its stream.
class NullSink : public CBaseFilter {
  public:
    class Pin : public CBaseInputPin {
      public:
        Pin(NullSink* filter, CCritSec* lock)
            : CBaseInputPin("null sink pin", filter, lock, nullptr, u"In"), owner_(filter) {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
            const HRESULT hr = CBaseInputPin::Receive(sample);
            if (hr == S_OK)
                owner_->bytes_ += static_cast<std::size_t>(sample->GetActualDataLength());
            return hr;
        }
        HRESULT STDMETHODCALLTYPE EndOfStream() override {
            std::lock_guard lock(owner_->mutex_);
            owner_->ended_ = true;
            owner_->changed_.notify_all();
            return S_OK;
        }

      private:
        NullSink* owner_;
    };

    NullSink() : CBaseFilter("null sink", nullptr, &lock_, kNullSinkClass), pin_(this, &lock_) {
        NonDelegatingAddRef();
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
    IPin* pin() { return &pin_; }

    void Reset() {
        std::lock_guard lock(mutex_);
        ended_ = false;
        bytes_ = 0;
    }
    void WaitForEnd() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ended_; });
    }
    std::atomic<std::size_t> bytes_{0};

  private:
    CCritSec lock_;
    Pin pin_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

// The two recordings, made once: 25 frames a second, a key frame every 25, 20 KiB video and
// 120 bytes of audio per frame (about 500 KiB a second).
struct Recordings {
    testing_support::TempDir dir;
    std::filesystem::path small, large;
    std::int64_t large_bytes = 0;

    Recordings() {
        const ZKV_STREAM_INFO info = testing_support::RecordingBuilder::DefaultInfo();
        constexpr std::size_t kVideo = 20 * 1024, kAudio = 120;
        constexpr int kPerMiB = (1 << 20) / (kVideo + kAudio + 2 * ZKV_FRAME_HEADER_SIZE);
        small = dir.path() / "small.vexa";
        large = dir.path() / "large.vexa";
        testing_support::WriteSteadyRecording(small, info, kPerMiB, 25, kVideo, kAudio);
        testing_support::WriteSteadyRecording(large, info, 256 * kPerMiB, 25, kVideo, kAudio);
        large_bytes = static_cast<std::int64_t>(std::filesystem::file_size(large));
    }
};

Recordings& Files() {
    static Recordings recordings;
    return recordings;
}

zkv::recsource::CZKVFileReader* NewReader() {
    HRESULT hr = S_OK;
    auto* reader = static_cast<zkv::recsource::CZKVFileReader*>(
        zkv::recsource::CZKVFileReader::CreateInstance(nullptr, &hr));
    reader->NonDelegatingAddRef();
    return reader;
}

// Load and five seeks across the file; the seconds it took.
double OpenAndSeekOnce(const std::filesystem::path& file) {
    const std::u16string name = platform::Utf8ToUtf16(file.string());
    const auto start = Clock::now();
    zkv::recsource::CZKVFileReader* reader = NewReader();
    if (reader->Load(name.c_str(), nullptr) != S_OK) std::abort();
    IMediaSeeking* seeking = nullptr;
    static_cast<IPin*>(reader->VideoPin())
        ->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    LONGLONG duration = 0;
    seeking->GetDuration(&duration);
    for (LONGLONG at : {duration / 5, duration / 2, duration * 4 / 5, duration * 2, LONGLONG{0}})
        seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                              AM_SEEKING_NoPositioning);
    seeking->Release();
    reader->NonDelegatingRelease();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void OpenAndSeek(benchmark::State& state) {
    Recordings& files = Files();
    double small = 0, large = 0;
    for (auto _ : state) {
        small += OpenAndSeekOnce(files.small);
        large += OpenAndSeekOnce(files.large);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["small_us"] = small / n * 1e6;
    state.counters["large_us"] = large / n * 1e6;
    state.counters["large_over_small"] = large / small;
}
BENCHMARK(OpenAndSeek)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Reads the whole file sequentially in 64 KiB blocks; the seconds it took.
double RawRead(const std::filesystem::path& file) {
    std::vector<char> block(64 * 1024);
    const auto start = Clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;)
        total += static_cast<std::size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void DeliverAll(benchmark::State& state) {
    Recordings& files = Files();
    const std::u16string name = platform::Utf8ToUtf16(files.large.string());
    zkv::recsource::CZKVFileReader* reader = NewReader();
    if (reader->Load(name.c_str(), nullptr) != S_OK) std::abort();
    NullSink video, audio;
    if (reader->VideoPin()->Connect(video.pin(), nullptr) != S_OK ||
        reader->AudioPin()->Connect(audio.pin(), nullptr) != S_OK)
        std::abort();
    IMediaSeeking* seeking = nullptr;
    static_cast<IPin*>(reader->VideoPin())
        ->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    double raw = 0, delivered = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        raw += RawRead(files.large);
        LONGLONG zero = 0;
        seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr,
                              AM_SEEKING_NoPositioning);
        video.Reset();
        audio.Reset();
        const auto start = Clock::now();
        video.Run(0);
        audio.Run(0);
        reader->Run(0);
        video.WaitForEnd();
        audio.WaitForEnd();
        delivered += std::chrono::duration<double>(Clock::now() - start).count();
        reader->Stop();
        video.Stop();
        audio.Stop();
        bytes += video.bytes_ + audio.bytes_;
    }
    seeking->Release();
    reader->VideoPin()->Disconnect();
    reader->AudioPin()->Disconnect();
    video.pin()->Disconnect();
    audio.pin()->Disconnect();
    reader->NonDelegatingRelease();
    const double n = static_cast<double>(state.iterations());
    state.counters["raw_read_MiBps"] = static_cast<double>(files.large_bytes) * n / raw / (1 << 20);
    state.counters["delivery_MiBps"] =
        static_cast<double>(files.large_bytes) * n / delivered / (1 << 20);
    state.counters["vs_raw_read"] = raw / delivered;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(DeliverAll)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
