// Handle tables and the checks of every argument before the server or session is reached.
#include "handles.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server.h"
#include "session.h"

namespace livefeed {
namespace {

// Sessions appear here under their server and also in Tables::sessions under the same handle.
// Removal must erase them from both.
struct ServerEntry {
    std::shared_ptr<Server> server;
    std::map<std::uintptr_t, std::shared_ptr<Session>> sessions;
};

// A single mutex guards both maps and the handle counter.
struct Tables {
    std::mutex lock;
    std::map<std::uintptr_t, ServerEntry> servers;
    std::map<std::uintptr_t, std::shared_ptr<Session>> sessions;  // every server's
    // Servers and sessions draw from the same counter: 0x1F5E000, then 0x1F5E010, and so on. A
    // value is never handed out twice, is never null, and is never both a server and a session.
    std::uintptr_t next = 0x1F5E000;
    std::uintptr_t NewHandle() {
        const std::uintptr_t value = next;
        next += 0x10;
        return value;
    }
};

Tables& HandleTables() {
    static auto* tables = new Tables;  // never destroyed: callers may stop late in the exit
    return *tables;
}

std::uintptr_t ValueOf(const void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

// The slot is the caller's variable, and *slot is its handle. Returning a shared_ptr keeps the
// server alive for the call even if another thread destructs it.
std::shared_ptr<Server> FindServer(const STREAMING_SERVER* slot) {
    if (!slot) return nullptr;
    std::lock_guard lock(HandleTables().lock);
    auto it = HandleTables().servers.find(ValueOf(*slot));
    return it == HandleTables().servers.end() ? nullptr : it->second.server;
}

std::shared_ptr<Session> FindSession(STREAMING_SESSION handle) {
    std::lock_guard lock(HandleTables().lock);
    auto it = HandleTables().sessions.find(ValueOf(handle));
    return it == HandleTables().sessions.end() ? nullptr : it->second;
}

void SetStatus(int* status, int value) {
    if (status) *status = value;
}

// The arguments are checked first, then the server lookup and the port. AddSession runs outside
// the table lock, so the server entry is looked up again afterwards.
STREAMING_SESSION MakeSession(STREAMING_SERVER* slot, std::string path, int port, int flags,
                              int* status, int has_video, int has_audio) {
    if (flags != 0 || (!has_video && !has_audio)) {
        SetStatus(status, STREAMING_ERR_ARGUMENT);
        return nullptr;
    }
    auto server = FindServer(slot);
    if (!server) {
        SetStatus(status, STREAMING_ERR_HANDLE);
        return nullptr;
    }
    // An empty result from MovePort becomes the argument error.
    const auto rtp_port = MovePort(port, server->settings().port_offset, 2);
    if (!rtp_port) {
        SetStatus(status, STREAMING_ERR_ARGUMENT);
        return nullptr;
    }
    SessionConfig config;
    config.path = std::move(path);
    config.rtp_port = *rtp_port;
    config.video = has_video != 0;
    config.audio = has_audio != 0;
    int error = STREAMING_OK;
    auto session = server->AddSession(config, &error);
    if (!session) {
        SetStatus(status, error);
        return nullptr;
    }
    std::lock_guard lock(HandleTables().lock);
    auto entry = HandleTables().servers.find(ValueOf(*slot));
    // A server destructed, or destructed and reconstructed, while AddSession ran fails this check.
    // The new session then enters no table and gets no handle.
    if (entry == HandleTables().servers.end() || entry->second.server != server) {
        // The server was destructed meanwhile.
        SetStatus(status, STREAMING_ERR_HANDLE);
        return nullptr;
    }
    const std::uintptr_t handle = HandleTables().NewHandle();
    entry->second.sessions.emplace(handle, session);
    HandleTables().sessions.emplace(handle, session);
    SetStatus(status, STREAMING_OK);
    return reinterpret_cast<STREAMING_SESSION>(handle);
}

}  // namespace

// "/cam-1/main" passes. "/" fails, being shorter than 2 characters. "/a/" ends with a slash,
// "/a//b" and "/a..b" contain a refused pair, and "/a b" has a space. Paths over 64 characters
// also fail.
bool ValidPath(const char* path) {
    if (!path || path[0] != '/') return false;
    const std::size_t length = std::strlen(path);
    if (length < 2 || length > 64) return false;
    if (std::strstr(path, "..") || std::strstr(path, "//")) return false;
    for (const char* p = path; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '/';
        if (!ok) return false;
    }
    return path[length - 1] != '/';
}

int ServerConstruct(STREAMING_SERVER* slot, int port) {
    if (!slot) return STREAMING_ERR_ARGUMENT;
    *slot = nullptr;
    int error = STREAMING_OK;
    std::shared_ptr<Server> server = Server::Create(port, ReadSettings(), &error);
    if (!server) return error;
    std::lock_guard lock(HandleTables().lock);
    const std::uintptr_t handle = HandleTables().NewHandle();
    HandleTables().servers.emplace(handle, ServerEntry{std::move(server), {}});
    *slot = reinterpret_cast<STREAMING_SERVER>(handle);
    return STREAMING_OK;
}

// The server and all its sessions leave both maps under the lock, so no other call can find them
// afterwards. Clearing, stopping and releasing happen after the lock is dropped, so other calls
// are not held up meanwhile.
int ServerDestruct(STREAMING_SERVER* slot) {
    if (!slot) return STREAMING_ERR_ARGUMENT;
    ServerEntry entry;
    {
        std::lock_guard lock(HandleTables().lock);
        auto it = HandleTables().servers.find(ValueOf(*slot));
        if (it == HandleTables().servers.end()) return STREAMING_ERR_HANDLE;
        entry = std::move(it->second);
        HandleTables().servers.erase(it);
        for (auto& [handle, session] : entry.sessions) HandleTables().sessions.erase(handle);
    }
    *slot = nullptr;
    // The last reference goes here unless a call on another thread still holds it.
    entry.sessions.clear();
    entry.server->Stop();
    entry.server.reset();
    return STREAMING_OK;
}

int ServerStart(STREAMING_SERVER* slot) {
    auto server = FindServer(slot);
    // A null slot is an argument error; an unknown handle is a handle error.
    return server ? server->Start() : (slot ? STREAMING_ERR_HANDLE : STREAMING_ERR_ARGUMENT);
}

int ServerStop(STREAMING_SERVER* slot) {
    auto server = FindServer(slot);
    return server ? server->Stop() : (slot ? STREAMING_ERR_HANDLE : STREAMING_ERR_ARGUMENT);
}

STREAMING_SESSION NewSession(STREAMING_SERVER* slot, int index, int port, int flags, int* status,
                             int has_video, int has_audio) {
    if (index < 0) {
        SetStatus(status, STREAMING_ERR_ARGUMENT);
        return nullptr;
    }
    return MakeSession(slot, "/session" + std::to_string(index), port, flags, status, has_video,
                       has_audio);
}

STREAMING_SESSION NewSession2(STREAMING_SERVER* slot, const char* path, int port, int flags,
                              int* status, int has_video, int has_audio) {
    if (!ValidPath(path)) {
        SetStatus(status, STREAMING_ERR_ARGUMENT);
        return nullptr;
    }
    return MakeSession(slot, path, port, flags, status, has_video, has_audio);
}

// The session has to belong to this server. Another server's session handle gets
// STREAMING_ERR_HANDLE, and both tables are left unchanged.
int DelSession(STREAMING_SERVER* slot, STREAMING_SESSION handle) {
    if (!slot) return STREAMING_ERR_ARGUMENT;
    std::shared_ptr<Server> server;
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(HandleTables().lock);
        auto entry = HandleTables().servers.find(ValueOf(*slot));
        if (entry == HandleTables().servers.end()) return STREAMING_ERR_HANDLE;
        auto it = entry->second.sessions.find(ValueOf(handle));
        if (it == entry->second.sessions.end()) return STREAMING_ERR_HANDLE;
        server = entry->second.server;
        session = std::move(it->second);
        entry->second.sessions.erase(it);
        HandleTables().sessions.erase(ValueOf(handle));
    }
    server->RemoveSession(session);
    return STREAMING_OK;
}

// Looks only in the all-servers session map, so no server handle is needed.
int SendData(STREAMING_SESSION handle, const STREAMING_FRAME_INFO* frame) {
    if (!frame) return STREAMING_ERR_ARGUMENT;
    auto session = FindSession(handle);
    if (!session) return STREAMING_ERR_HANDLE;
    return session->Push(*frame);
}

int GetSessionUrl(STREAMING_SESSION handle, char* url, int size) {
    if (!url || size <= 0) return STREAMING_ERR_ARGUMENT;
    // Written first, so every failure after this point leaves an empty string in the buffer.
    url[0] = '\0';
    std::shared_ptr<Server> server;
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(HandleTables().lock);
        // The search walks each server's sessions, because Url needs the owning server as well as
        // the session.
        for (auto& [value, entry] : HandleTables().servers) {
            auto it = entry.sessions.find(ValueOf(handle));
            if (it == entry.sessions.end()) continue;
            server = entry.server;
            session = it->second;
            break;
        }
    }
    if (!session) return STREAMING_ERR_HANDLE;
    const std::string text = server->Url(*session);
    // The size must cover the terminator. A 20-character URL needs size 21; at size 20 this
    // returns STREAMING_ERR_SPACE.
    if (text.size() + 1 > static_cast<std::size_t>(size)) return STREAMING_ERR_SPACE;
    std::memcpy(url, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

}  // namespace livefeed
