// The recording stand-in for liblivefeed.so. One lock guards its state: the adapter's tests call
// it from several threads.
#include "fake_livefeed.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Gives each exported function C linkage and default visibility, so a lookup by its plain name
// (the adapter's, or FakeLibrary's dlsym) finds it in the built library.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Limits on what is kept. Past them the calls still run and still answer, but no more log lines or
// frames are stored. This bounds memory in tests that send packets in a loop.
constexpr std::size_t kMaxLogLines = 4000;
constexpr std::size_t kMaxFrames = 4000;

// One packet as the library received it. The record is copied by value and its payload is copied
// out, because the record's payload pointer points into the caller's packet, which the caller may
// overwrite once send_data returns.
struct Frame {
    STREAMING_FRAME_INFO info;
    std::vector<unsigned char> payload;
};

// All recorded state, guarded by `lock`. `slots` numbers slot addresses. `servers` and `sessions`
// hold only live handles, so a handle erased by destruct or del_session later names as S? or H?.
// The `*_made` counters only grow until reset, so a rebuilt server becomes S2 rather than reusing
// S1.
struct State {
    std::mutex lock;
    std::string log;
    std::size_t lines = 0;
    std::map<const void*, int> slots;
    std::map<std::uintptr_t, int> servers;   // live server value -> number
    std::map<std::uintptr_t, int> sessions;  // live session handle -> number
    int servers_made = 0;
    int sessions_made = 0;
    int bad_calls = 0;
    int construct_result = 0;
    int start_result = 0;
    bool null_sessions = false;
    std::vector<Frame> frames;
};

// Each exported function takes S().lock before touching anything here; the helpers below assume
// the caller already holds it.
State& S() {
    static State state;  // goes when the library is unloaded
    return state;
}

std::string SlotName(const void* slot) {
    if (!slot) return "null";
    // The map's size is read before emplace inserts, so a new slot gets the count of earlier
    // slots: the first is 0, the next 1. Emplace keeps an existing entry, so the same address
    // always maps to the same number.
    auto [it, added] = S().slots.emplace(slot, static_cast<int>(S().slots.size()));
    return std::to_string(it->second);
}

// "S3": a letter and a number, appended (GCC 12 at -O3 warns falsely of overlapping copies in
// `"S" + std::to_string(n)`).
std::string Named(char letter, int number) {
    std::string name(1, letter);
    name += std::to_string(number);
    return name;
}

// Null gives S0. A handle not in the live map (never built, or already destructed) gives S?.
// Otherwise the name is S plus the handle's build number.
std::string ServerName(STREAMING_SERVER server) {
    if (!server) return "S0";
    auto it = S().servers.find(reinterpret_cast<std::uintptr_t>(server));
    if (it == S().servers.end()) return "S?";
    return Named('S', it->second);
}

std::string SessionName(STREAMING_SESSION session) {
    if (!session) return "H0";
    auto it = S().sessions.find(reinterpret_cast<std::uintptr_t>(session));
    if (it == S().sessions.end()) return "H?";
    return Named('H', it->second);
}

// Once kMaxLogLines lines are stored, further lines are dropped silently. The call itself still
// runs.
void Log(const std::string& line) {
    if (S().lines >= kMaxLogLines) return;
    ++S().lines;
    S().log += line + "\n";
}

// Logs "<name> slot=N server=Sn" and counts a call on a server that is not live.
std::string ServerCall(const char* name, STREAMING_SERVER* slot) {
    std::string line = std::string(name) + " slot=" + SlotName(slot);
    // A null slot is counted as bad and is never dereferenced; its line has no server= part.
    if (!slot) {
        ++S().bad_calls;
        return line;
    }
    const std::string server = ServerName(*slot);
    // S0 and S? are exactly the not-live cases, so comparing names counts both a null server and
    // one already destructed, such as a second destruct.
    if (server == "S0" || server == "S?") ++S().bad_calls;
    return line + " server=" + server;
}

}  // namespace

#ifndef FAKE_LIVEFEED_OMIT_server_construct
FAKE_EXPORT int streaming_server_construct(STREAMING_SERVER* slot, int port) {
    std::lock_guard lock(S().lock);
    // The call is logged before any check, so a refused or failing construct still shows in the
    // log.
    Log("construct slot=" + SlotName(slot) + " port=" + std::to_string(port));
    if (!slot) return -1;
    // A configured failure returns before a number is taken, so the next successful construct
    // still builds S1, and the slot keeps whatever it held.
    if (S().construct_result != 0) return S().construct_result;
    const int number = ++S().servers_made;
    // A nonzero handle distinct for each build number. It is never reused, because servers_made
    // only grows.
    const std::uintptr_t value = 0x5E000 + 0x10 * static_cast<std::uintptr_t>(number);
    S().servers[value] = number;
    *slot = reinterpret_cast<STREAMING_SERVER>(value);
    return 0;
}
#endif

FAKE_EXPORT int streaming_server_destruct(STREAMING_SERVER* slot) {
    std::lock_guard lock(S().lock);
    Log(ServerCall("destruct", slot));
    // Only a live handle is erased, so fake_livefeed_live_servers counts the servers built and not
    // yet destructed. A null or already erased one is just logged, and counted as bad by
    // ServerCall.
    if (slot && *slot) S().servers.erase(reinterpret_cast<std::uintptr_t>(*slot));
    return 0;
}

FAKE_EXPORT int streaming_server_start(STREAMING_SERVER* slot) {
    std::lock_guard lock(S().lock);
    Log(ServerCall("start", slot));
    // Changes no state; a failing start leaves the server live until it is destructed.
    return S().start_result;
}

FAKE_EXPORT STREAMING_SESSION streaming_new_session(STREAMING_SERVER* slot, int index, int port,
                                                    int flags, int* status, int has_video,
                                                    int has_audio) {
    std::lock_guard lock(S().lock);
    Log(ServerCall("new_session", slot) + " index=" + std::to_string(index) +
        " port=" + std::to_string(port) + " flags=" + std::to_string(flags) +
        " status=" + (status ? std::to_string(*status) : std::string("null")) +
        " video=" + std::to_string(has_video) + " audio=" + std::to_string(has_audio));
    // With null_sessions set, no number is taken and NULL is returned; the adapter then has no
    // session to send to or delete.
    if (S().null_sessions) return nullptr;
    const int number = ++S().sessions_made;
    const std::uintptr_t value = 0xA5000 + 0x10 * static_cast<std::uintptr_t>(number);
    S().sessions[value] = number;
    return reinterpret_cast<STREAMING_SESSION>(value);
}

#ifndef FAKE_LIVEFEED_OMIT_new_session2
FAKE_EXPORT STREAMING_SESSION streaming_new_session2(STREAMING_SERVER* slot, const char*, int, int,
                                                     int*, int, int) {
    std::lock_guard lock(S().lock);
    Log(ServerCall("new_session2", slot));
    // Always NULL; only the call is recorded.
    return nullptr;
}
#endif

#ifndef FAKE_LIVEFEED_OMIT_del_session
FAKE_EXPORT int streaming_del_session(STREAMING_SERVER* slot, STREAMING_SESSION session) {
    std::lock_guard lock(S().lock);
    const std::string name = SessionName(session);
    Log(ServerCall("del_session", slot) + " session=" + name);
    // Deleting a null or unknown session counts as bad; erase of an absent handle does nothing.
    if (name == "H0" || name == "H?") ++S().bad_calls;
    S().sessions.erase(reinterpret_cast<std::uintptr_t>(session));
    return 0;
}
#endif

#ifndef FAKE_LIVEFEED_OMIT_send_data
FAKE_EXPORT int streaming_send_data(STREAMING_SESSION session, const STREAMING_FRAME_INFO* info) {
    std::lock_guard lock(S().lock);
    const std::string name = SessionName(session);
    Log("send_data session=" + name);
    // A send to a null or unknown session, or without a record, answers -1 and copies nothing.
    if (name == "H0" || name == "H?" || !info) {
        ++S().bad_calls;
        return -1;
    }
    // The payload is copied now, while the caller's packet is still valid. After kMaxFrames
    // frames, sends still answer 0 but are not kept.
    if (S().frames.size() < kMaxFrames) {
        Frame frame{*info, {}};
        frame.payload.assign(info->payload, info->payload + info->length);
        S().frames.push_back(std::move(frame));
    }
    return 0;
}
#endif

FAKE_EXPORT int streaming_get_session_url(STREAMING_SESSION session, char* url, int size) {
    std::lock_guard lock(S().lock);
    const std::string name = SessionName(session);
    Log("get_session_url session=" + name + " size=" + std::to_string(size));
    const std::string text = "rtsp://fake/" + name;
    if (!url || size < static_cast<int>(text.size()) + 1) return -7;
    std::memcpy(url, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

#ifndef FAKE_LIVEFEED_OMIT_server_stop
FAKE_EXPORT int streaming_server_stop(STREAMING_SERVER* slot) {
    std::lock_guard lock(S().lock);
    Log(ServerCall("stop", slot));
    return 0;
}
#endif

// Clears everything, including the numbering, so the next slot is slot=0 and the next server S1;
// the configured answers go back to success.
FAKE_EXPORT void fake_livefeed_reset(void) {
    std::lock_guard lock(S().lock);
    S().log.clear();
    S().lines = 0;
    S().slots.clear();
    S().servers.clear();
    S().sessions.clear();
    S().servers_made = S().sessions_made = S().bad_calls = 0;
    S().construct_result = S().start_result = 0;
    S().null_sessions = false;
    S().frames.clear();
}

FAKE_EXPORT void fake_livefeed_configure(int construct_result, int start_result,
                                         int null_sessions) {
    std::lock_guard lock(S().lock);
    S().construct_result = construct_result;
    S().start_result = start_result;
    S().null_sessions = null_sessions != 0;
}

FAKE_EXPORT int fake_livefeed_log(char* out, int size) {
    std::lock_guard lock(S().lock);
    const int length = static_cast<int>(S().log.size());
    // Copies only when size exceeds the log's length, leaving room for the terminator; a
    // 100-character log needs size 101. A null buffer just measures, since the length is always
    // returned.
    if (out && size > length) std::memcpy(out, S().log.c_str(), S().log.size() + 1);
    return length;
}

FAKE_EXPORT int fake_livefeed_frame_count(void) {
    std::lock_guard lock(S().lock);
    return static_cast<int>(S().frames.size());
}

FAKE_EXPORT int fake_livefeed_frame(int i, STREAMING_FRAME_INFO* info, unsigned char* payload,
                                    int capacity) {
    std::lock_guard lock(S().lock);
    if (i < 0 || i >= static_cast<int>(S().frames.size())) return -1;
    const Frame& frame = S().frames[static_cast<std::size_t>(i)];
    if (info) *info = frame.info;
    const int n = static_cast<int>(frame.payload.size());
    // At most capacity bytes are copied, but the full length is returned, so a caller can size a
    // buffer first and copy in a second call.
    if (payload && capacity > 0) std::memcpy(payload, frame.payload.data(), std::min(n, capacity));
    return n;
}

FAKE_EXPORT int fake_livefeed_bad_calls(void) {
    std::lock_guard lock(S().lock);
    return S().bad_calls;
}

FAKE_EXPORT int fake_livefeed_live_servers(void) {
    std::lock_guard lock(S().lock);
    return static_cast<int>(S().servers.size());
}
