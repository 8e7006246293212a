// The recording reader over whole files: load, deliver everything both pins give to collecting
// sinks, seek twice while running (each seek delivers to the end again), then stop, seek and
// run once more. A pin that loops or hangs ends the run (every wait is bounded).
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio_out_pin.h"
#include "file_reader.h"
#include "fuzz_harness.h"
#include "testing/dshow/com_ref.h"
#include "testing/dshow/filter_harness.h"
#include "video_out_pin.h"
#include "win32/strings.h"

namespace {

using testing_support::dshow::Detach;
using testing_support::dshow::SetState;
using testing_support::dshow::TestSink;

constexpr std::chrono::seconds kWait{20};

// Both streams have ended `ends` times.
void WaitForEnd(TestSink& video, TestSink& audio, int ends) {
    zkv::fuzz::Check(video.WaitFor(TestSink::Notice::kEndOfStream, ends, kWait) &&
                         audio.WaitFor(TestSink::Notice::kEndOfStream, ends, kWait),
                     "a stream did not end");
}

void SeekTo(IMediaSeeking* seeking, LONGLONG at) {
    seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

// The file each input is written to (in the temporary folder), removed when the run ends.
struct InputFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("recsource_fuzz_" + std::to_string(::getpid()) + ".vexa");
    std::u16string name = platform::Utf8ToUtf16(path.string());
    ~InputFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const InputFile& Input() {
    static const InputFile file;
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zkv::fuzz::SizeWithin(size, 0)) return 0;
    {
        std::ofstream out(Input().path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    HRESULT hr = S_OK;
    auto* reader = static_cast<zkv::recsource::CZKVFileReader*>(
        zkv::recsource::CZKVFileReader::CreateInstance(nullptr, &hr));
    reader->NonDelegatingAddRef();
    if (reader->Load(Input().name.c_str(), nullptr) == S_OK) {
        reader->GetFileTotalFrames();
        {
            TestSink video, audio;
            IPin* video_pin = reader->VideoPin();
            IPin* audio_pin = reader->AudioPin();
            if (video_pin->Connect(video.pin(), nullptr) == S_OK &&
                audio_pin->Connect(audio.pin(), nullptr) == S_OK) {
                SetState({video.filter(), audio.filter(), reader}, State_Running);
                WaitForEnd(video, audio, 1);
                IMediaSeeking* seeking = nullptr;
                video_pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
                LONGLONG duration = 0;
                seeking->GetDuration(&duration);
                // Seeks after the end of the streams restart both from the key frame chosen.
                SeekTo(seeking, duration / 3);
                WaitForEnd(video, audio, 2);
                SeekTo(seeking, duration);
                WaitForEnd(video, audio, 3);
                SetState({reader, video.filter(), audio.filter()}, State_Stopped);
                SeekTo(seeking, 0);
                video.Clear();
                audio.Clear();
                SetState({video.filter(), audio.filter(), reader}, State_Running);
                WaitForEnd(video, audio, 1);
                seeking->Release();
                reader->GetCurrentFrameNum();
            }
            SetState({reader, video.filter(), audio.filter()}, State_Stopped);
            Detach(video_pin);
            Detach(audio_pin);
        }
    }
    reader->NonDelegatingRelease();
    return 0;
}
