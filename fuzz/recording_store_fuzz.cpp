// The recording writer's store over arbitrary samples. The first byte sets the host's answers
// (bit 0: no stream relay upstream); the rest is a run of records, each a flags byte (bit 0: the
// switch timer fires first), a 16-bit length and that many bytes handed to WriteSample as one
// sample. Every file the store leaves behind must read back, with the kit's packet reader, as a
// stream header followed by whole packets only.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_harness.h"
#include "recording_store.h"
#include "relay_sample.h"
#include "testing/recording_file.h"
#include "win32/debug.h"
#include "zkv/file_writer.h"

namespace {

using zkv::fuzz::Check;

// Samples one input may write: each one can switch files, so the cap bounds the files too.
constexpr std::size_t kMaxSamples = 1024;

class Host : public recsink::StoreHost {
  public:
    HRESULT GetStreamInfo(int, ZKV_STREAM_INFO* info) override {
        if (!relay) return E_NOINTERFACE;
        *info = ZKV_STREAM_INFO{352, 288, 12, ZKV_FOURCC_H264, 1024000, 3000, 1500, 1, 16};
        return S_OK;
    }
    LONG UINumber() override { return 7; }
    void ReportFailure(int, HRESULT) override {}
    bool relay = true;
};

// The recording folder of this process, removed at exit: in memory where the system has such a
// folder, since every input creates, syncs and removes files.
std::filesystem::path FolderBase() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

struct Folder {
    Folder() {
        std::filesystem::create_directories(path);
        setenv(kRecordingFolderVariable, path.c_str(), 1);
        platform::SetDebugSink([](std::string_view) {});
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path =
        FolderBase() / ("recording_store_fuzz_" + std::to_string(::getpid()));
};

const Folder& TheFolder() {
    static const Folder folder;
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Folder& folder = TheFolder();
    if (!zkv::fuzz::SizeWithin(size, 1)) return 0;
    zkv::fuzz::Input input(data, size);
    Host host;
    host.relay = (input.Byte() & 1) == 0;
    {
        recsink::RecordingStore store(host);
        zkv::fuzz::ForEachStep(input, 3, kMaxSamples, [&](zkv::fuzz::Input& in) {
            const std::uint8_t flags = in.Byte();
            // Exactly the sample's bytes, so that any read past them is caught.
            const zkv::fuzz::Bytes sample = in.Record(2);
            const std::size_t n = sample.size();
            if (flags & 1) store.RequestSwitchAll();
            const BYTE* bytes = sample.empty() ? nullptr : sample.data();
            std::string why;
            const auto parsed = recsink::ParseRelaySample(bytes, static_cast<LONG>(n), &why);
            if (parsed)
                Check(parsed->audio_at + ZKV_CHANNEL_FRAME_HEADER_SIZE +
                              parsed->audio.frame.payload_length <=
                          n,
                      "a parsed sample reaches past its bytes");
            const HRESULT hr = store.WriteSample(bytes, static_cast<LONG>(n));
            if (!parsed) Check(hr == S_FALSE, "a malformed sample was stored");
        });
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path, error)) {
        const auto bytes = testing_support::ReadFileBytes(entry.path());
        const auto recording = testing_support::ParseRecording(bytes);
        Check(recording.has_value(), "a file without its header", entry.path().string());
        Check(recording->stop == zkv::FrameWalker::Status::kEnd &&
                  recording->stop_offset == bytes.size(),
              "a file that does not end with a whole packet", entry.path().string());
        std::filesystem::remove(entry.path(), error);
    }
    return 0;
}
