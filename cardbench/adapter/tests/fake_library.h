// The test's own handle on a recording stand-in of the library, and packets as the capture
// engine delivers them (the shared packet builder's).
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_livefeed.h"
#include "testing/packet_builder.h"

namespace adapter_test {

// The test's own dlopen handle on the same library file the adapter loads. dlopen reference
// counting keeps the library, and so its recorded state, alive while the adapter unloads and
// reloads it.
class FakeLibrary {
  public:
    // RTLD_NOW resolves every symbol at open. A failed open leaves handle_ null, and ok() reports
    // it.
    explicit FakeLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW)) {
        if (!handle_) return;
        reset_ = Find<fake_livefeed_reset_fn>("fake_livefeed_reset");
        configure_ = Find<fake_livefeed_configure_fn>("fake_livefeed_configure");
        log_ = Find<fake_livefeed_log_fn>("fake_livefeed_log");
        frame_count_ = Find<fake_livefeed_frame_count_fn>("fake_livefeed_frame_count");
        frame_ = Find<fake_livefeed_frame_fn>("fake_livefeed_frame");
        bad_calls_ = Find<fake_livefeed_bad_calls_fn>("fake_livefeed_bad_calls");
        live_servers_ = Find<fake_livefeed_live_servers_fn>("fake_livefeed_live_servers");
        // Each FakeLibrary starts from an empty log, no frames, numbering from S1 and H1, and
        // success answers.
        reset_();
    }
    ~FakeLibrary() {
        if (handle_) dlclose(handle_);
    }
    FakeLibrary(const FakeLibrary&) = delete;
    FakeLibrary& operator=(const FakeLibrary&) = delete;

    bool ok() const { return handle_ != nullptr; }
    // Back to no calls, no frames and the default answers.
    void Reset() { reset_(); }
    void Configure(int construct_result, int start_result, bool null_sessions) {
        configure_(construct_result, start_result, null_sessions ? 1 : 0);
    }
    // The calls, one line each.
    std::vector<std::string> Calls() const {
        // The first call with a null buffer only measures. The buffer is one larger because the
        // log is copied only when size exceeds its length. The terminator is then dropped.
        std::string text(static_cast<std::size_t>(log_(nullptr, 0)) + 1, '\0');
        log_(text.data(), static_cast<int>(text.size()));
        text.resize(text.size() - 1);
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Every log line ends in '\n', so splitting at each newline yields the lines without a
        // trailing empty one.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    int FrameCount() const { return frame_count_(); }
    STREAMING_FRAME_INFO Frame(int i, std::vector<std::uint8_t>* payload = nullptr) const {
        STREAMING_FRAME_INFO info{};
        // The first call gets the record and the payload's length. The second copies exactly that
        // many bytes. For -1 (no such frame) the payload is left untouched and the record stays
        // zeroed.
        const int n = frame_(i, &info, nullptr, 0);
        if (payload && n >= 0) {
            payload->resize(static_cast<std::size_t>(n));
            frame_(i, &info, payload->data(), n);
        }
        return info;
    }
    int BadCalls() const { return bad_calls_(); }
    int LiveServers() const { return live_servers_(); }

  private:
    template <typename Function>
    Function Find(const char* name) {
        // dlsym gives void*; a missing name gives a null function pointer.
        return reinterpret_cast<Function>(dlsym(handle_, name));
    }
    void* handle_;
    fake_livefeed_reset_fn reset_ = nullptr;
    fake_livefeed_configure_fn configure_ = nullptr;
    fake_livefeed_log_fn log_ = nullptr;
    fake_livefeed_frame_count_fn frame_count_ = nullptr;
    fake_livefeed_frame_fn frame_ = nullptr;
    fake_livefeed_bad_calls_fn bad_calls_ = nullptr;
    fake_livefeed_live_servers_fn live_servers_ = nullptr;
};

// A video or audio packet as the capture engine delivers it.
inline std::vector<std::uint8_t> MakePacket(int type, std::uint64_t timestamp,
                                            const std::vector<std::uint8_t>& payload) {
    testing_support::PacketFields fields;
    fields.frame_type = static_cast<std::uint32_t>(type);
    fields.timestamp = timestamp;
    return testing_support::MakePacket(fields, payload);
}

}  // namespace adapter_test
