// Debugger output: one process-wide sink, silent unless a test captures it or
// ZKV_DEBUG_OUTPUT=stderr asks for it.
#include "win32/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "win32/strings.h"

namespace platform {

namespace {

struct SinkState {
    std::mutex lock;
    DebugSink sink;
};

SinkState& State() {
    static auto* state = new SinkState;
    return *state;
}

bool StderrRequested() {
    // Read once, at the first output without a sink; later changes to the environment are not
    // seen.
    static const bool requested = [] {
        const char* value = std::getenv("ZKV_DEBUG_OUTPUT");
        return value && std::strcmp(value, "stderr") == 0;
    }();
    return requested;
}

// The sink runs while the lock is held, so outputs from different threads never interleave, and a
// sink that calls OutputDebugString or SetDebugSink would lock the same mutex again.
void Emit(std::string_view text) {
    SinkState& state = State();
    std::lock_guard lock(state.lock);
    if (state.sink) {
        state.sink(text);
    } else if (StderrRequested()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

}  // namespace

// An empty sink falls back to stderr or silence; the previous sink is answered so that a test can
// restore it.
DebugSink SetDebugSink(DebugSink sink) {
    SinkState& state = State();
    std::lock_guard lock(state.lock);
    DebugSink previous = std::move(state.sink);
    state.sink = std::move(sink);
    return previous;
}

}  // namespace platform

void OutputDebugStringA(LPCSTR text) {
    if (text) platform::Emit(text);
}

void OutputDebugStringW(LPCWSTR text) {
    if (text)
        platform::Emit(
            platform::Utf16ToUtf8(std::u16string_view(text, platform::WideLength(text))));
}
