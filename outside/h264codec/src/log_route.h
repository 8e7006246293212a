// libavcodec's own messages ("[h264 @ 0x...] error while decoding MB ...") routed into the
// debugger output instead of the application's standard error: errors only, and at most
// kLinesPerWindow of them in each window of kWindowMs, the rest counted and summed up in one
// line when the next window opens, so that a damaged stream cannot flood the output. Any thread;
// libavcodec calls the route from every thread that decodes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zkv::h264 {

// Routes libavcodec's messages through LogRoute for the rest of the process (once; later calls
// do nothing). The library that holds the route stays loaded from then on.
void RouteLibavLog();

// The rules of the route, apart from libavcodec, so that they can be tested alone.
class LogRoute {
  public:
    static constexpr int kLinesPerWindow = 8;
    static constexpr std::uint64_t kWindowMs = 1000;

    // `write` gets each line that goes out; `now_ms` tells the time.
    LogRoute(std::function<void(const std::string&)> write, std::function<std::uint64_t()> now_ms);
    // One message of libavcodec at its level (AV_LOG_*), already formatted as one line.
    void Message(int level, const std::string& line);

  private:
    std::function<void(const std::string&)> write_;
    std::function<std::uint64_t()> now_ms_;
    std::uint64_t window_start_ = 0;
    int written_ = 0;    // lines written in the current window
    long left_out_ = 0;  // lines held back since the last summary
    bool started_ = false;
};

}  // namespace zkv::h264
