// A stand-in for the SDK calls the test engine makes (an EngineApi of plain functions over one
// process-wide recorder): each call becomes a line of the log, such as "ChannelOpen(3)" or
// "StartVideoPreview(h0, 0 0 160 120)", with handles named h<channel>; the streaming library's
// calls (the adapter's recording stand-in) are merged into the same log, in order, as
// "livefeed:<entry point>". Answers and failures are set by the test. Safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine_api.h"
#include "fake_library.h"

namespace cardbench_test {

class FakeSdk {
  public:
    // The one recorder behind FakeSdk::Api(), reset for a test.
    static FakeSdk& Get();
    static const cardbench::EngineApi& Api();
    static ZKV_CHANNEL_HANDLE HandleOf(int channel) {
        return reinterpret_cast<ZKV_CHANNEL_HANDLE>(static_cast<std::intptr_t>(0x100 + channel));
    }

    // Back to the defaults below, the log and the streaming stand-in's log emptied.
    void Reset();

    std::vector<std::string> Calls();
    // The calls whose line starts with `prefix`.
    std::vector<std::string> CallsStartingWith(const std::string& prefix);
    void ClearCalls();

    // The callback the engine registered last (null when none).
    StreamDirectReadCallback callback();
    void* callback_user();

    // Answers.
    int init_result = 8;            // InitDSPs
    int total_channels = 8;         // GetTotalChannels
    std::set<int> refused_open;     // channels ChannelOpen refuses
    std::set<int> refused_preview;  // channels whose StartVideoPreview fails
    std::set<int> refused_capture;  // channels whose StartVideoCapture fails
    std::int32_t kino_open_result = 1;
    std::int32_t kino_play_result = 1;
    std::uint32_t kino_last_error = 0;  // KinoGetLastError
    // The record file's writes (on the record writer's thread): after this many bytes every
    // write writes only part of its block and fails (negative: never).
    std::atomic<long long> write_budget{-1};

    // The streaming stand-in the engine loads, and its library path.
    adapter_test::FakeLibrary& livefeed();
    static std::string LivefeedPath();

    // For the plain functions of the table.
    std::string Note(const std::string& call);
    int Channel(ZKV_CHANNEL_HANDLE handle) const;  // -1 for one that is no fake handle
    std::string Name(ZKV_CHANNEL_HANDLE handle) const;
    void SetCallback(StreamDirectReadCallback fn, void* user);
    std::size_t Write(const void* data, std::size_t size, std::size_t count, std::FILE* file);

  private:
    FakeSdk();
    void MergeLivefeedLocked();

    std::mutex lock_;
    std::vector<std::string> calls_;
    std::size_t livefeed_seen_ = 0;
    StreamDirectReadCallback callback_ = nullptr;
    void* callback_user_ = nullptr;
    long long written_ = 0;
    std::unique_ptr<adapter_test::FakeLibrary> livefeed_;
};

}  // namespace cardbench_test
