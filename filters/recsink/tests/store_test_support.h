// The recording store under test: a host whose answers a test sets, the recording folder in a
// temporary folder, a fixed local time on a virtual clock, samples in the stream relay's form,
// and recording files parsed back with the kit's packet reader.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recording_store.h"
#include "testing/debug_capture.h"
#include "testing/packed_value.h"
#include "testing/recording_file.h"
#include "testing/temp_dir.h"
#include "win32/clock.h"
#include "zkv/file_writer.h"
#include "zkv/packet_reader.h"
#include "zkv/stream_relay.h"

namespace recsink_test {

// Frame types, short, for the tables of samples.
constexpr std::uint32_t P = ZKV_FRAME_TYPE_P, I = ZKV_FRAME_TYPE_I, A = ZKV_FRAME_TYPE_AUDIO;

using testing_support::Val;

class FakeHost : public recsink::StoreHost {
  public:
    HRESULT GetStreamInfo(int channel, ZKV_STREAM_INFO* info) override {
        ++info_calls;
        if (FAILED(info_result)) return info_result;
        ZKV_STREAM_INFO out{};
        out.width = 352;
        out.height = 288;
        out.bit_count = 12;
        out.compression = ZKV_FOURCC_H264;
        out.avg_bytes_per_sec = 3000;
        out.samples_per_sec = 1500 + static_cast<std::uint32_t>(channel);
        out.channels = 1;
        out.bits_per_sample = 16;
        *info = out;
        return S_OK;
    }
    LONG UINumber() override { return ui_number; }
    void ReportFailure(int channel, HRESULT result) override {
        std::lock_guard lock(mutex);
        failures.emplace_back(channel, result);
    }
    void ReportGone(int channel, HRESULT result) override {
        std::lock_guard lock(mutex);
        gone.emplace_back(channel, result);
    }

    HRESULT info_result = S_OK;
    int info_calls = 0;
    LONG ui_number = 3;
    std::mutex mutex;
    std::vector<std::pair<int, HRESULT>> failures;
    std::vector<std::pair<int, HRESULT>> gone;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A fixed local time: 5 March 2026, 07:08:09, on a virtual clock that moves only when told.
class FixedClock {
  public:
    FixedClock()
        : clock_(std::make_shared<platform::VirtualClock>(platform::VirtualClock::Mode::kManual,
                                                          1000)) {
        SYSTEMTIME local{};
        local.wYear = 2026;
        local.wMonth = 3;
        local.wDay = 5;
        local.wHour = 7;
        local.wMinute = 8;
        local.wSecond = 9;
        clock_->SetLocalTime(local);
        previous_ = platform::SetClock(clock_);
    }
    ~FixedClock() { platform::SetClock(previous_); }
    platform::VirtualClock& clock() { return *clock_; }

  private:
    std::shared_ptr<platform::VirtualClock> clock_;
    std::shared_ptr<platform::Clock> previous_;
};

inline std::uint8_t PayloadByte(std::uint64_t seed, std::size_t i) {
    return static_cast<std::uint8_t>(seed * 31 + i * 7 + 3);
}

struct Part {
    std::uint32_t frame_type;
    std::uint64_t timestamp;
    std::uint32_t length;
};

// A sample as the stream relay builds it: video header, video, audio header, audio.
inline std::vector<BYTE> RelaySample(std::uint32_t channel, Part video, Part audio,
                                     std::uint64_t record = 1) {
    std::vector<BYTE> bytes(2 * ZKV_CHANNEL_FRAME_HEADER_SIZE + video.length + audio.length);
    std::size_t at = 0;
    for (const Part& part : {video, audio}) {
        ZKV_CHANNEL_FRAME_HEADER h{};
        h.frame.magic = ZKV_FRAME_MAGIC;
        h.frame.frame_type = part.frame_type;
        h.frame.timestamp = part.timestamp;
        h.frame.record_number = record;
        h.frame.payload_length = part.length;
        h.frame.width = 0x1234;
        h.channel = channel;
        zkv::StoreRecord(bytes.data() + at, h);
        at += ZKV_CHANNEL_FRAME_HEADER_SIZE;
        for (std::uint32_t i = 0; i < part.length; ++i)
            bytes[at + i] = PayloadByte(part.timestamp + part.frame_type, i);
        at += part.length;
    }
    return bytes;
}

inline std::vector<BYTE> Frame(std::uint32_t channel, std::uint32_t type, std::uint64_t time,
                               std::uint32_t video = 100, std::uint32_t audio = 120) {
    return RelaySample(channel, {type, time, video}, {ZKV_FRAME_TYPE_AUDIO, time, audio});
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    return testing_support::ReadFileBytes(path);
}

struct ParsedFile {
    bool has_head = false;
    ZKV_FILE_HEADER header{};
    std::vector<zkv::Packet> packets;  // payload pointers cleared: see payloads
    std::vector<std::vector<std::uint8_t>> payloads;
    zkv::FrameWalker::Status stop = zkv::FrameWalker::Status::kEnd;
    std::size_t size = 0;
};

// Every whole packet of the file, by the shared recording parser (the kit's packet reader).
inline ParsedFile ParseFile(const std::filesystem::path& path) {
    ParsedFile parsed;
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    parsed.size = bytes.size();
    const auto recording = testing_support::ParseRecording(bytes);
    if (!recording) return parsed;
    parsed.has_head = true;
    parsed.header = recording->header;
    parsed.stop = recording->stop;
    for (const auto& p : recording->packets) {
        parsed.packets.push_back(zkv::Packet{p.header, nullptr, p.offset});
        parsed.payloads.push_back(p.payload);
    }
    return parsed;
}

inline std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A store writing into a temporary recording folder at a fixed local time.
class StoreTest : public ::testing::Test {
  protected:
    StoreTest() : folder_(dir_.path() / "rec"), env_(kRecordingFolderVariable, folder_.string()) {}
    HRESULT Write(const std::vector<BYTE>& sample) {
        return store_.WriteSample(sample.data(), static_cast<LONG>(sample.size()));
    }
    std::filesystem::path FileOf(int channel) { return store_.OpenFileName(channel); }

    testing_support::TempDir dir_;
    std::filesystem::path folder_;
    ScopedEnv env_;
    FixedClock clock_;
    FakeHost host_;
    recsink::RecordingStore store_{host_};
};

}  // namespace recsink_test
