// One RTSP server: it listens on its port from construction, serves its sessions' mount paths
// while started, on a thread of its own that runs the server's main loop. Its operations are
// serialised by a lock of their own and may come from any thread; Push goes to the sessions
// directly.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "session.h"
#include "settings.h"

namespace livefeed {

class Server {
  public:
    // A server bound to `port` as the settings move it; nullptr with *error set when GStreamer
    // or its elements are missing, the port is invalid or it cannot be bound, or (with a line on
    // standard error that says why) when the settings ask for a non-loopback address without
    // credentials.
    static std::unique_ptr<Server> Create(int port, const Settings& settings, int* error);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Start();
    int Stop();  // also when stopped: nothing then
    bool Running() const;
    int BoundPort() const { return port_.load(); }

    // A session at `config.path` (session ports already moved by the settings).
    std::shared_ptr<Session> AddSession(const SessionConfig& config, int* error);
    // Takes the session off the server: its clients' sessions end and its medias go down.
    void RemoveSession(const std::shared_ptr<Session>& session);
    std::string Url(const Session& session) const;
    const Settings& settings() const { return settings_; }

  private:
    Server() = default;
    // Clients must give the settings' user and password (digest authentication).
    void RequireCredentials();
    bool Bind(int* error);
    // Runs `work` on the loop's thread while it runs, else on this one, and waits for it.
    void OnLoop(const std::function<void()>& work);
    static gboolean RunCalls(gpointer self);
    struct Call {
        const std::function<void()>* work;
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
    };
    // Ends the RTSP sessions that use one of the session's medias (all when session is null),
    // takes those medias down and waits, bounded, until they went.
    void EndMedias(Session* session);

    Settings settings_;
    bool authenticated_ = false;  // clients must authenticate
    std::string service_;         // the port to bind, as GStreamer takes it
    std::atomic<int> port_{0};    // the bound port
    GstRTSPServer* server_ = nullptr;
    GstRTSPMountPoints* mounts_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GSource* source_ = nullptr;  // the listening socket's source
    std::thread thread_;

    std::mutex calls_lock_;
    std::deque<Call*> calls_;

    mutable std::mutex control_;
    bool running_ = false;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
};

}  // namespace livefeed
