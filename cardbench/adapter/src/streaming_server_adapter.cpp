// The streaming adapter over liblivefeed.so's entry points.
#include "streaming_server_adapter.h"

#include <cstring>

#include "win32/module.h"
#include "zkv/packet_reader.h"
#include "zkv/packet_stream.h"

#ifndef ZKV_PRIVATEDIR_FROM_BINDIR
// Path from the program folder to the installed private library folder, used when no library sits
// beside the program.
#define ZKV_PRIVATEDIR_FROM_BINDIR "../lib/zkv"
#endif

namespace {

// Fetches one export into its slot; ResolveEntryPoints counts a null slot as missing.
template <typename Function>
void Look(HMODULE library, const char* name, Function* slot) {
    // Through the generic function type, which any function pointer converts to and from.
    *slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

}  // namespace

// Asks for the running program's own path, doubling the buffer from 260 characters while the
// result fills it. A result of 0 gives an empty path, which Load refuses.
std::filesystem::path StreamingServerAdapter::ProgramFolder() {
    std::u16string path(260, u'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);  // truncated: try a longer buffer
    }
    return std::filesystem::path(path).parent_path();
}

std::filesystem::path StreamingServerAdapter::DefaultLibraryPath() {
    const std::filesystem::path folder = ProgramFolder();
    if (folder.empty()) return {};
    return LibraryPathIn(folder);
}

// The library beside the program comes first, then the installed copy under
// ZKV_PRIVATEDIR_FROM_BINDIR; if neither exists, the beside path is returned so Load fails on it.
// The error_code overload keeps exists from throwing, and an error counts as absent.
std::filesystem::path StreamingServerAdapter::LibraryPathIn(
    const std::filesystem::path& program_folder) {
    const std::filesystem::path beside = program_folder / kLibraryName;
    std::error_code error;
    if (std::filesystem::exists(beside, error)) return beside;
    const std::filesystem::path installed =
        (program_folder / ZKV_PRIVATEDIR_FROM_BINDIR / kLibraryName).lexically_normal();
    return std::filesystem::exists(installed, error) ? installed : beside;
}

StreamingServerAdapter::StreamingServerAdapter() : StreamingServerAdapter(DefaultLibraryPath()) {}

StreamingServerAdapter::StreamingServerAdapter(std::filesystem::path library)
    : library_path_(std::move(library)) {
    // The lock is taken here too, since Load changes the same state that Start and Release use.
    std::lock_guard lock(lock_);
    Load();
}

StreamingServerAdapter::~StreamingServerAdapter() {
    Release();
}

void StreamingServerAdapter::Load() {
    // An empty or relative path is not loaded; Start retries Load on each call while loaded_ is
    // false.
    if (library_path_.empty() || !library_path_.is_absolute()) return;
    library_ = LoadLibraryW(reinterpret_cast<LPCWSTR>(library_path_.u16string().c_str()));
    if (!library_) return;
    // streaming_new_session2 is looked up but not required; the other eight entry points must all
    // resolve.
    loaded_ = ResolveEntryPoints() != 0;
    if (!loaded_) Unload();  // a library the adapter cannot fully drive is not kept
}

void StreamingServerAdapter::Unload() {
    if (library_) FreeLibrary(library_);
    library_ = nullptr;
    resolved_ = false;
    loaded_ = false;
    // Clearing the entry points leaves no pointer into the freed library.
    entry_ = {};
}

int StreamingServerAdapter::ResolveEntryPoints() {
    EntryPoints& e = entry_;
    Look(library_, "streaming_server_construct", &e.server_construct);
    Look(library_, "streaming_server_destruct", &e.server_destruct);
    Look(library_, "streaming_server_start", &e.server_start);
    Look(library_, "streaming_new_session", &e.new_session);
    Look(library_, "streaming_new_session2", &e.new_session2);
    Look(library_, "streaming_del_session", &e.del_session);
    Look(library_, "streaming_send_data", &e.send_data);
    Look(library_, "streaming_get_session_url", &e.get_session_url);
    Look(library_, "streaming_server_stop", &e.server_stop);
    resolved_ = e.server_construct && e.server_destruct && e.server_start && e.new_session &&
                e.del_session && e.send_data && e.get_session_url && e.server_stop;
    return resolved_ ? 1 : 0;
}

bool StreamingServerAdapter::Start() {
    std::lock_guard lock(lock_);
    if (!loaded_) Load();
    if (!loaded_ || !resolved_) return false;
    // session_count_ is non-zero only while started, so either check refuses a second Start.
    if (started_ || session_count_ != 0) return false;  // already started

    server_ = nullptr;
    if (entry_.server_construct(&server_, kRtspPort) != 0) {
        server_ = nullptr;  // nothing was built: nothing to take down
        return false;
    }
    // started_ is set before the sessions are made, so that if server_start fails, StopLocked
    // takes the sessions down too.
    started_ = true;
    session_count_ = kSessionCount;
    sessions_.assign(kSessionCount, nullptr);
    urls_.assign(kSessionCount, std::string());
    for (int i = 0; i < kSessionCount; ++i) {
        int status = 0;
        // Session i gets port kFirstSessionPort + 2i, so sessions 0, 1 and 2 sit at offsets 0, 2
        // and 4. A failed session stays null with an empty URL and does not fail Start.
        sessions_[i] = entry_.new_session(&server_, i, kFirstSessionPort + 2 * i, 0, &status, 1, 1);
        if (!sessions_[i]) continue;
        char url[kUrlSize] = {};
        if (entry_.get_session_url(sessions_[i], url, kUrlSize) >= 0) {
            // The last byte is forced to zero so the copy into urls_ ends inside the buffer.
            url[kUrlSize - 1] = '\0';
            urls_[i] = url;
        }
    }
    if (entry_.server_start(&server_) != 0) {
        StopLocked();  // built but not serving: taken down again
        return false;
    }
    return true;
}

bool StreamingServerAdapter::BuildFrameInfo(const BYTE* packet, int length, int type, int index,
                                            STREAMING_FRAME_INFO* info) {
    // Type and length first: the header is read only from a packet that holds one.
    std::uint32_t media = 0;
    std::uint32_t kind = 0;
    // Only audio and I, P and B frames map to a streaming kind; every other type returns false
    // before the packet is read.
    switch (type) {
        case ZKV_FRAME_TYPE_AUDIO:
            media = STREAMING_MEDIA_AUDIO;
            kind = STREAMING_FRAME_AUDIO;
            break;
        case ZKV_FRAME_TYPE_I:
            media = STREAMING_MEDIA_VIDEO;
            kind = STREAMING_FRAME_I;
            break;
        case ZKV_FRAME_TYPE_P:
            media = STREAMING_MEDIA_VIDEO;
            kind = STREAMING_FRAME_P;
            break;
        case ZKV_FRAME_TYPE_B:
            media = STREAMING_MEDIA_VIDEO;
            kind = STREAMING_FRAME_B;
            break;
        default:
            return false;
    }
    if (!packet || !info || length < ZKV_FRAME_HEADER_SIZE) return false;
    const ZKV_FRAME_HEADER header = zkv::LoadRecord<ZKV_FRAME_HEADER>(packet);
    *info = STREAMING_FRAME_INFO{};
    info->session = static_cast<std::uint32_t>(index);
    info->media = media;
    info->frame_kind = kind;
    // The length counts only the payload after the frame header, and payload points into the
    // packet rather than into a copy.
    info->length = static_cast<std::uint32_t>(length - ZKV_FRAME_HEADER_SIZE);
    info->reserved = 0;
    // 100-ns units to milliseconds: the low 32 bits wrap after 49 days instead of 43 ms.
    info->time_ms = static_cast<std::uint32_t>(header.timestamp / 10000u);
    info->payload = packet + ZKV_FRAME_HEADER_SIZE;
    return true;
}

bool StreamingServerAdapter::SendFrame(const BYTE* packet, int index, int type, int length) {
    // SendFrame never waits: while Start, Stop or another send holds the lock, it returns false at
    // once.
    std::unique_lock lock(lock_, std::try_to_lock);
    if (!lock.owns_lock()) return false;  // Start or Stop runs: the packet is dropped
    // session_count_ is 0 while stopped, so every index is refused then.
    if (index < 0 || index >= session_count_) return false;
    if (!sessions_[index]) return true;  // a session the library did not make: nothing to do
    STREAMING_FRAME_INFO info;
    if (!BuildFrameInfo(packet, length, type, index, &info)) return false;
    entry_.send_data(sessions_[index], &info);
    return true;
}

// Caller holds lock_. The server is stopped first, then each session is deleted, then the server
// is destructed; afterwards Start may build it again.
bool StreamingServerAdapter::StopLocked() {
    if (!started_) return true;  // never built, or already taken down: nothing to destruct
    entry_.server_stop(&server_);
    for (int i = 0; i < session_count_; ++i)
        if (sessions_[i]) entry_.del_session(&server_, sessions_[i]);
    sessions_.clear();
    urls_.clear();
    entry_.server_destruct(&server_);
    server_ = nullptr;
    started_ = false;
    session_count_ = 0;
    return true;
}

bool StreamingServerAdapter::Stop() {
    std::lock_guard lock(lock_);
    return StopLocked();
}

// Also run by the destructor: it stops the server, then frees the library.
void StreamingServerAdapter::Release() {
    std::lock_guard lock(lock_);
    StopLocked();
    Unload();
}

bool StreamingServerAdapter::Loaded() const {
    std::lock_guard lock(lock_);
    return loaded_;
}

bool StreamingServerAdapter::Started() const {
    std::lock_guard lock(lock_);
    return started_;
}

std::string StreamingServerAdapter::SessionUrl(int index) const {
    std::lock_guard lock(lock_);
    // urls_ is empty after Stop, so any index gives an empty string then; a session that failed to
    // open has an empty URL too.
    if (index < 0 || index >= static_cast<int>(urls_.size())) return {};
    return urls_[index];
}
