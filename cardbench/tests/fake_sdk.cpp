// The recorder behind the fake SDK table.
#include "fake_sdk.h"

#include <cstdio>
#include <sstream>

namespace cardbench_test {

namespace {

using cardbench::EngineApi;

// Shorthand for the one process-wide recorder that every function of the table below writes into.
FakeSdk& S() {
    return FakeSdk::Get();
}

// Formats a rectangle as "left top right bottom", so {0, 0, 160, 120} becomes "0 0 160 120". A
// null pointer is written as "null".
std::string Rect(const RECT* r) {
    if (!r) return "null";
    std::ostringstream out;
    out << r->left << ' ' << r->top << ' ' << r->right << ' ' << r->bottom;
    return out.str();
}

// Joins `count` rectangles with "; ". A count of zero or less gives an empty string, while a null
// array gives "null".
std::string Rects(const RECT* rects, int count) {
    if (!rects) return "null";
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "; " : "") + Rect(&rects[i]);
    return text;
}

// An OSD line as its words: "x y" then each code, characters as themselves.
std::string Line(const std::uint16_t* line) {
    // Reads words from `line` until a zero word after the first two, so the caller's line must end
    // in a zero. Printable ASCII from 0x20 to 0x7E is kept as text, and any other code becomes hex
    // in angle brackets, so 0x263A is written as "<263a>".
    if (!line) return "null";
    std::ostringstream out;
    out << line[0] << ' ' << line[1] << ' ';
    for (const std::uint16_t* c = line + 2; *c; ++c) {
        if (*c >= 0x20 && *c < 0x7F)
            out << static_cast<char>(*c);
        else
            out << '<' << std::hex << *c << std::dec << '>';
    }
    return out.str();
}

// Names a handle the way the log shows it: "none", "bad" or "h<channel>".
std::string H(ZKV_CHANNEL_HANDLE h) {
    return S().Name(h);
}

// Every table function that takes a handle answers through this. A handle outside the fake range
// gets ZKV_ERR_INVALID_HANDLE, so a test can see an invalid handle rejected.
int Handled(ZKV_CHANNEL_HANDLE h) {
    return S().Channel(h) < 0 ? ZKV_ERR_INVALID_HANDLE : ZKV_OK;
}

// Uses a fold expression to stream each argument, with `n` counting so that only the first
// argument has no ", " before it. For example, Join("h0", 1, 2) gives "h0, 1, 2".
template <typename... Args>
std::string Join(const Args&... args) {
    std::ostringstream out;
    int n = 0;
    ((out << (n++ ? ", " : "") << args), ...);
    return out.str();
}

// Each entry is a captureless lambda, so it converts to a plain function pointer. The form `return
// S().Note(...), x;` uses the comma operator: it records the line first and then returns `x`, the
// answer the test set.
const EngineApi kApi{
    .SetDefaultVideoStandard =
        [](int s) { return S().Note("SetDefaultVideoStandard(" + std::to_string(s) + ")"), 0; },
    .SetPreviewMode =
        [](int m) { return S().Note("SetPreviewMode(" + std::to_string(m) + ")"), 0; },
    .InitDSPs = [] { return S().Note("InitDSPs"), S().init_result; },
    .DeInitDSPs = [] { return S().Note("DeInitDSPs"), 0; },
    .GetTotalChannels = [] { return S().total_channels; },
    .ChannelOpen =
        [](unsigned c) {
            S().Note("ChannelOpen(" + std::to_string(c) + ")");
            // The attempt is logged even when it is refused. A channel that is not refused gets
            // its fake handle, so channel 3 gets 0x103.
            if (S().refused_open.count(static_cast<int>(c))) return ZKV_NO_CHANNEL;
            return FakeSdk::HandleOf(static_cast<int>(c));
        },
    .ChannelClose =
        [](ZKV_CHANNEL_HANDLE h) { return S().Note("ChannelClose(" + H(h) + ")"), Handled(h); },
    .StartVideoPreview =
        [](ZKV_CHANNEL_HANDLE h, HWND, const RECT* r, std::uint8_t a, int b, int c) {
            // The `uint8_t` is widened to `int` so that Join prints it as a number rather than as
            // a character.
            S().Note("StartVideoPreview(" + H(h) + ", " + Rect(r) + ", " + Join(int(a), b, c) +
                     ")");
            // The refusal is checked before handle validity. An invalid handle looks up channel -1
            // here.
            if (S().refused_preview.count(S().Channel(h))) return ZKV_ERR_FAILED;
            return Handled(h);
        },
    .StopVideoPreview =
        [](ZKV_CHANNEL_HANDLE h) { return S().Note("StopVideoPreview(" + H(h) + ")"), Handled(h); },
    .RegisterStreamDirectReadCallback =
        [](StreamDirectReadCallback fn, void* user) {
            // A function pointer cannot be printed usefully, so the log records only whether one
            // was passed.
            S().Note(fn ? "RegisterStreamDirectReadCallback(engine)"
                        : "RegisterStreamDirectReadCallback(null)");
            S().SetCallback(fn, user);
            return 0;
        },
    .SetIBPMode =
        [](ZKV_CHANNEL_HANDLE h, int a, int b, int c, int d) {
            return S().Note("SetIBPMode(" + Join(H(h), a, b, c, d) + ")"), Handled(h);
        },
    .SetBitrateControlMode =
        [](ZKV_CHANNEL_HANDLE h, int m) {
            return S().Note("SetBitrateControlMode(" + Join(H(h), m) + ")"), Handled(h);
        },
    .SetDefaultQuant =
        [](ZKV_CHANNEL_HANDLE h, int a, int b, int c) {
            return S().Note("SetDefaultQuant(" + Join(H(h), a, b, c) + ")"), Handled(h);
        },
    .StartVideoCapture =
        [](ZKV_CHANNEL_HANDLE h) {
            S().Note("StartVideoCapture(" + H(h) + ")");
            if (S().refused_capture.count(S().Channel(h))) return ZKV_ERR_FAILED;
            return Handled(h);
        },
    .CaptureIFrame =
        [](ZKV_CHANNEL_HANDLE h) { return S().Note("CaptureIFrame(" + H(h) + ")"), Handled(h); },
    .StopVideoCapture =
        [](ZKV_CHANNEL_HANDLE h) { return S().Note("StopVideoCapture(" + H(h) + ")"), Handled(h); },
    .SetOsd = [](ZKV_CHANNEL_HANDLE h,
                 int32_t on) { return S().Note("SetOsd(" + Join(H(h), on) + ")"), Handled(h); },
    .SetOsdDisplayMode =
        [](ZKV_CHANNEL_HANDLE h, int a, int b, int c, const std::uint16_t* l1,
           const std::uint16_t* l2) {
            return S().Note("SetOsdDisplayMode(" + Join(H(h), a, b, c, Line(l1), Line(l2)) + ")"),
                   Handled(h);
        },
    .SetupMask =
        [](ZKV_CHANNEL_HANDLE h, const RECT* r, int n) {
            return S().Note("SetupMask(" + Join(H(h), Rects(r, n), n) + ")"), Handled(h);
        },
    .StopMask = [](ZKV_CHANNEL_HANDLE h) { return S().Note("StopMask(" + H(h) + ")"), Handled(h); },
    .SetVirtualArea =
        [](ZKV_CHANNEL_HANDLE h, const RECT* r, int n, int sel) {
            return S().Note("SetVirtualArea(" + Join(H(h), Rects(r, n), n, sel) + ")"), Handled(h);
        },
    .StartMotionDetection =
        [](ZKV_CHANNEL_HANDLE h) {
            return S().Note("StartMotionDetection(" + H(h) + ")"), Handled(h);
        },
    .StopMotionDetection =
        [](ZKV_CHANNEL_HANDLE h) {
            return S().Note("StopMotionDetection(" + H(h) + ")"), Handled(h);
        },
    .SetAudioPreview =
        [](ZKV_CHANNEL_HANDLE h, int32_t on) {
            return S().Note("SetAudioPreview(" + Join(H(h), on) + ")"), Handled(h);
        },
    .KinoOpenFile =
        [](std::int32_t port, const char* name) {
            // A null name is written as "null", because streaming a null `char*` is undefined
            // behaviour.
            return S().Note("KinoOpenFile(" + Join(port, name ? name : "null") + ")"),
                   S().kino_open_result;
        },
    .KinoSetFileEndMsg =
        [](std::int32_t port, HWND w, std::uint32_t m) {
            return S().Note("KinoSetFileEndMsg(" + Join(port, w ? "window" : "null", m) + ")"),
                   std::int32_t{1};
        },
    .KinoPlay =
        [](std::int32_t port, HWND w) {
            return S().Note("KinoPlay(" + Join(port, w ? "window" : "null") + ")"),
                   S().kino_play_result;
        },
    .KinoPlaySoundShare =
        [](std::int32_t port) {
            return S().Note("KinoPlaySoundShare(" + std::to_string(port) + ")"), std::int32_t{1};
        },
    .KinoStop =
        [](std::int32_t port) {
            return S().Note("KinoStop(" + std::to_string(port) + ")"), std::int32_t{1};
        },
    .KinoCloseFile =
        [](std::int32_t port) {
            return S().Note("KinoCloseFile(" + std::to_string(port) + ")"), std::int32_t{1};
        },
    .KinoGetLastError =
        [](std::int32_t port) {
            return S().Note("KinoGetLastError(" + std::to_string(port) + ")"), S().kino_last_error;
        },
    .WriteFile = [](const void* d, std::size_t s, std::size_t n,
                    std::FILE* f) { return S().Write(d, s, n, f); },
};

}  // namespace

FakeSdk::FakeSdk() = default;

FakeSdk& FakeSdk::Get() {
    // The recorder is never deleted, so no destructor tears it down while another thread might
    // still call the table at exit.
    static FakeSdk* sdk = new FakeSdk;  // lives to the end of the process
    return *sdk;
}

const EngineApi& FakeSdk::Api() {
    return kApi;
}

std::string FakeSdk::LivefeedPath() {
    return ZKV_FAKE_LIVEFEED;
}

adapter_test::FakeLibrary& FakeSdk::livefeed() {
    std::lock_guard lock(lock_);
    if (!livefeed_) livefeed_ = std::make_unique<adapter_test::FakeLibrary>(LivefeedPath());
    return *livefeed_;
}

void FakeSdk::Reset() {
    // This runs before `lock_` is taken, because livefeed() locks `lock_` itself and `std::mutex`
    // is not recursive.
    livefeed();  // loaded once, then only reset
    std::lock_guard lock(lock_);
    livefeed_->Reset();
    livefeed_seen_ = 0;
    calls_.clear();
    callback_ = nullptr;
    callback_user_ = nullptr;
    written_ = 0;
    init_result = 8;
    total_channels = 8;
    refused_open.clear();
    refused_preview.clear();
    refused_capture.clear();
    kino_open_result = 1;
    kino_play_result = 1;
    kino_last_error = 0;
    write_budget = -1;
}

void FakeSdk::MergeLivefeedLocked() {
    if (!livefeed_) return;
    const std::vector<std::string> lines = livefeed_->Calls();
    for (; livefeed_seen_ < lines.size(); ++livefeed_seen_) {
        const std::string& line = lines[livefeed_seen_];
        // Keeps the text before the first space. A line with no space is kept whole, because
        // `find` returns npos and `substr` takes everything.
        const std::string name = line.substr(0, line.find(' '));
        if (name == "send_data") continue;  // packets are looked at by the tests that send them
        calls_.push_back("livefeed:" + name);
    }
}

std::string FakeSdk::Note(const std::string& call) {
    std::lock_guard lock(lock_);
    MergeLivefeedLocked();
    calls_.push_back(call);
    return call;
}

std::vector<std::string> FakeSdk::Calls() {
    std::lock_guard lock(lock_);
    MergeLivefeedLocked();
    return calls_;
}

std::vector<std::string> FakeSdk::CallsStartingWith(const std::string& prefix) {
    std::vector<std::string> chosen;
    // `rfind(prefix, 0) == 0` is a starts-with test, and an empty prefix matches every line.
    for (const std::string& call : Calls())
        if (call.rfind(prefix, 0) == 0) chosen.push_back(call);
    return chosen;
}

void FakeSdk::ClearCalls() {
    std::lock_guard lock(lock_);
    // Merging before clearing advances `livefeed_seen_`, so the lines cleared now are not merged
    // back in later.
    MergeLivefeedLocked();
    calls_.clear();
}

int FakeSdk::Channel(ZKV_CHANNEL_HANDLE handle) const {
    const auto value = reinterpret_cast<std::intptr_t>(handle);
    // Fake handles run from 0x100 to 0x13F, which covers channels 0 to 63. So 0x105 gives 5, while
    // 0x140 or a null handle gives -1.
    if (value < 0x100 || value >= 0x100 + 64) return -1;
    return static_cast<int>(value - 0x100);
}

std::string FakeSdk::Name(ZKV_CHANNEL_HANDLE handle) const {
    // This check comes first so that the "no channel" value is named "none" rather than "bad".
    if (handle == ZKV_NO_CHANNEL) return "none";
    const int channel = Channel(handle);
    return channel < 0 ? "bad" : "h" + std::to_string(channel);
}

void FakeSdk::SetCallback(StreamDirectReadCallback fn, void* user) {
    std::lock_guard lock(lock_);
    callback_ = fn;
    callback_user_ = user;
}

StreamDirectReadCallback FakeSdk::callback() {
    std::lock_guard lock(lock_);
    return callback_;
}

void* FakeSdk::callback_user() {
    std::lock_guard lock(lock_);
    return callback_user_;
}

std::size_t FakeSdk::Write(const void* data, std::size_t size, std::size_t count, std::FILE* file) {
    // The block's length in bytes is computed as `size * count` in `size_t`, then converted to
    // `long long` to compare with the budget.
    const long long wanted = static_cast<long long>(size * count);
    long long part = -1;  // all of it
    {
        // Not held across the write, which may block (a FIFO nobody reads).
        std::lock_guard lock(lock_);
        const long long budget = write_budget.load();
        // A negative budget means no limit. Otherwise the write fits when the running total, with
        // this write added, stays at or under the budget.
        if (budget < 0 || written_ + wanted <= budget) {
            written_ += wanted;
        } else {
            // This handles a write that crosses the budget. With a budget of 100, 90 bytes written
            // and 20 wanted, 10 bytes go out and the total sticks at 100, so every later write
            // gets 0.
            part = std::max(0LL, budget - written_);
            written_ = budget;
        }
    }
    // Within budget, the real `fwrite` runs and its item count is returned.
    if (part < 0) return std::fwrite(data, size, count, file);
    // What a full disk does: part of the block goes out, and the write fails.
    if (part > 0) std::fwrite(data, 1, static_cast<std::size_t>(part), file);
    // Reporting zero items tells the caller the write failed, even though a partial block may have
    // reached the file.
    return 0;
}

}  // namespace cardbench_test
