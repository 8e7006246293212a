// libavcodec's messages into the debugger output; see log_route.h.
#include "log_route.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "win32/clock.h"
#include "win32/debug.h"
#include "win32/module.h"

extern "C" {
#include <libavutil/log.h>
}

namespace zkv::h264 {

namespace {

constexpr char kTag[] = "[libavcodec]";

std::mutex& RouteLock() {
    static auto* lock = new std::mutex;  // libavcodec may call late in the process's exit
    return *lock;
}

LogRoute& Route() {
    static auto* route =
        new LogRoute([](const std::string& line) { OutputDebugStringA(line.c_str()); },
                     [] { return static_cast<std::uint64_t>(GetTickCount64()); });
    return *route;
}

void OnLibavMessage(void* context, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;  // only errors are wanted, and formatting costs
    char text[512];
    int print_prefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(context, level, format, copy, text, sizeof text, &print_prefix);
    va_end(copy);
    std::lock_guard lock(RouteLock());
    Route().Message(level, text);
}

}  // namespace

LogRoute::LogRoute(std::function<void(const std::string&)> write,
                   std::function<std::uint64_t()> now_ms)
    : write_(std::move(write)), now_ms_(std::move(now_ms)) {}

void LogRoute::Message(int level, const std::string& line) {
    if (level > AV_LOG_ERROR) return;
    const std::uint64_t now = now_ms_();
    if (!started_ || now - window_start_ >= kWindowMs) {
        started_ = true;
        window_start_ = now;
        written_ = 0;
        if (left_out_ > 0) {
            write_(std::string(kTag) + " " + std::to_string(left_out_) +
                   " more messages left out\n");
            left_out_ = 0;
        }
    }
    if (written_ >= kLinesPerWindow) {
        ++left_out_;
        return;
    }
    ++written_;
    std::string out = std::string(kTag) + line;
    if (out.empty() || out.back() != '\n') out += '\n';
    write_(out);
}

void RouteLibavLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        // libavcodec keeps the route for the rest of the process: the library that holds it
        // must not be unloaded under it, so it takes a reference that is never given back.
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&OnLibavMessage), &self);
        av_log_set_callback(&OnLibavMessage);
    });
}

}  // namespace zkv::h264
