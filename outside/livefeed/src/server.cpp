// The RTSP server over GStreamer's RTSP server library.
#include "server.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "media_factory.h"

namespace livefeed {
namespace {

// How long taking a media down may take before the server goes on without waiting.
constexpr int kTeardownMs = 10000;

// The role that the credentials give and that every session's factory admits.
constexpr char kViewerRole[] = "viewer";

// True when both UDP ports of the pair from `port` can be bound now.
bool UdpPairFree(int port) {
    for (int p = port; p <= port + 1; ++p) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(p));
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (!bound) return false;
    }
    return true;
}

void OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data) {
    auto session = Session::Find(reinterpret_cast<std::uintptr_t>(data));
    if (!session) return;
    const bool video = session->Attach(media);
    const SessionConfig& config = session->config();
    // GStreamer takes a stream's RTP port only from an even port of its pool: an odd session port
    // (an odd port offset) would leave it none, and every UDP client refused (461).
    const int rtp_port = RtpPortPair(config.rtp_port);
    if (rtp_port == 0 || !video) return;
    // A session port that another program holds would leave UDP clients refused (461): the
    // system picks the ports then, as for a session port of 0.
    if (!UdpPairFree(rtp_port)) return;
    // The video stream's RTP and RTCP ports; the audio's are the system's choice.
    GstRTSPStream* stream = gst_rtsp_media_get_stream(media, 0);
    if (!stream) return;
    GstRTSPAddressPool* pool = gst_rtsp_address_pool_new();
    gst_rtsp_address_pool_add_range(pool, GST_RTSP_ADDRESS_POOL_ANY_IPV4,
                                    GST_RTSP_ADDRESS_POOL_ANY_IPV4, static_cast<guint16>(rtp_port),
                                    static_cast<guint16>(rtp_port + 1), 0);
    gst_rtsp_stream_set_address_pool(stream, pool);
    g_object_unref(pool);
}

struct MediaSet {
    bool all = false;
    std::set<const void*> medias;
};

GstRTSPFilterResult EndSessionsOf(GstRTSPSessionPool*, GstRTSPSession* session, gpointer data) {
    const auto* wanted = static_cast<const MediaSet*>(data);
    if (wanted->all) return GST_RTSP_FILTER_REMOVE;
    bool uses = false;
    GList* medias = gst_rtsp_session_filter(session, nullptr, nullptr);
    for (GList* item = medias; item; item = item->next) {
        auto* session_media = static_cast<GstRTSPSessionMedia*>(item->data);
        if (wanted->medias.count(gst_rtsp_session_media_get_media(session_media))) uses = true;
    }
    g_list_free_full(medias, g_object_unref);
    return uses ? GST_RTSP_FILTER_REMOVE : GST_RTSP_FILTER_KEEP;
}

std::string HostOf(const std::string& address) {
    // Every interface: the machine's name, which the network knows it by.
    if (address.empty() || address == "0.0.0.0" || address == "::") return g_get_host_name();
    if (address.find(':') != std::string::npos) return "[" + address + "]";
    return address;
}

}  // namespace

std::unique_ptr<Server> Server::Create(int port, const Settings& settings, int* error) {
    if (!GstReady()) {
        *error = STREAMING_ERR_MEDIA;
        return nullptr;
    }
    const auto moved = MovePort(port, settings.port_offset);
    if (!moved) {
        *error = STREAMING_ERR_ARGUMENT;
        return nullptr;
    }
    if (const std::string refusal = ServeRefusal(settings); !refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        *error = STREAMING_ERR_AUTH;
        return nullptr;
    }
    std::unique_ptr<Server> server(new Server);
    server->settings_ = settings;
    server->service_ = std::to_string(*moved);
    server->server_ = gst_rtsp_server_new();
    server->mounts_ = gst_rtsp_server_get_mount_points(server->server_);
    gst_rtsp_server_set_address(server->server_, settings.address.c_str());
    if (HasCredentials(settings)) server->RequireCredentials();
    server->context_ = g_main_context_new();
    server->loop_ = g_main_loop_new(server->context_, FALSE);
    if (!server->Bind(error)) return nullptr;
    // A restart binds the same port, also when the system chose it.
    server->service_ = std::to_string(server->port_.load());
    return server;
}

void Server::RequireCredentials() {
    // Digest authentication: the password does not cross the network. A client without the
    // credentials is answered 401 and reaches no session.
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
    GstRTSPToken* token =
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kViewerRole, nullptr);
    gst_rtsp_auth_add_digest(auth, settings_.user.c_str(), settings_.password.c_str(), token);
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(server_, auth);
    g_object_unref(auth);
    authenticated_ = true;
}

bool Server::Bind(int* error) {
    gst_rtsp_server_set_service(server_, service_.c_str());
    GError* failure = nullptr;
    source_ = gst_rtsp_server_create_source(server_, nullptr, &failure);
    if (!source_) {
        // Said where a person running the program sees it: why, and how to move the port (one
        // below 1024 needs privileges that an ordinary user lacks).
        const int port = std::atoi(service_.c_str());
        std::fprintf(stderr,
                     "livefeed: the RTSP server cannot listen on %s port %s: %s%s; "
                     "ZKV_LIVEFEED_PORT_OFFSET moves its ports (for instance "
                     "ZKV_LIVEFEED_PORT_OFFSET=8000 listens on port %d)\n",
                     settings_.address.c_str(), service_.c_str(),
                     failure && failure->message ? failure->message : "the system refused it",
                     port > 0 && port < 1024 ? " (a port below 1024 needs root)" : "",
                     port > 0 ? (port - settings_.port_offset + 8000) : 8554);
        if (failure) g_error_free(failure);
        *error = STREAMING_ERR_NETWORK;
        return false;
    }
    port_ = gst_rtsp_server_get_bound_port(server_);
    return true;
}

Server::~Server() {
    Stop();
    std::map<std::string, std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(control_);
        sessions.swap(sessions_);
    }
    for (auto& [path, session] : sessions) {
        gst_rtsp_mount_points_remove_factory(mounts_, path.c_str());
        EndMedias(session.get());
    }
    if (source_) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    if (mounts_) g_object_unref(mounts_);
    if (server_) g_object_unref(server_);
    if (loop_) g_main_loop_unref(loop_);
    if (context_) g_main_context_unref(context_);
}

void Server::OnLoop(const std::function<void()>& work) {
    if (!thread_.joinable()) {
        work();
        return;
    }
    // The work and its end are handed over under locks of this library, so that the hand-over
    // through GLib's queue is seen by the thread checker too.
    Call call;
    call.work = &work;
    {
        std::lock_guard lock(calls_lock_);
        calls_.push_back(&call);
    }
    g_main_context_invoke(context_, &Server::RunCalls, this);
    std::unique_lock lock(call.lock);
    call.finished.wait(lock, [&] { return call.done; });
}

gboolean Server::RunCalls(gpointer self) {
    auto* server = static_cast<Server*>(self);
    while (true) {
        Call* call = nullptr;
        {
            std::lock_guard lock(server->calls_lock_);
            if (server->calls_.empty()) break;
            call = server->calls_.front();
            server->calls_.pop_front();
        }
        (*call->work)();
        std::lock_guard lock(call->lock);
        call->done = true;
        call->finished.notify_all();
    }
    return G_SOURCE_REMOVE;
}

int Server::Start() {
    std::lock_guard lock(control_);
    if (running_) return STREAMING_ERR_STATE;
    if (!source_) {
        int error = STREAMING_OK;
        if (!Bind(&error)) return error;
    }
    g_source_attach(source_, context_);
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "rtsp server");
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    running_ = true;
    return STREAMING_OK;
}

int Server::Stop() {
    std::lock_guard lock(control_);
    if (!running_) return STREAMING_OK;
    OnLoop([this] {
        g_source_destroy(source_);
        g_source_unref(source_);
        source_ = nullptr;
        gst_rtsp_server_client_filter(
            server_,
            [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; },
            nullptr);
    });
    EndMedias(nullptr);
    g_main_loop_quit(loop_);
    thread_.join();
    running_ = false;
    return STREAMING_OK;
}

bool Server::Running() const {
    std::lock_guard lock(control_);
    return running_;
}

void Server::EndMedias(Session* session) {
    std::vector<Session*> sessions;
    if (session) {
        sessions.push_back(session);
    } else {
        for (auto& [path, s] : sessions_) sessions.push_back(s.get());
    }
    OnLoop([&] {
        MediaSet wanted;
        wanted.all = session == nullptr;
        std::vector<GstRTSPMedia*> medias;
        for (Session* s : sessions)
            for (GstRTSPMedia* media : s->Medias()) {
                medias.push_back(media);
                wanted.medias.insert(media);
            }
        GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server_);
        gst_rtsp_session_pool_filter(pool, EndSessionsOf, &wanted);
        g_object_unref(pool);
        for (GstRTSPMedia* media : medias) {
            gst_rtsp_media_unprepare(media);
            g_object_unref(media);
        }
    });
    for (Session* s : sessions) s->WaitDetached(kTeardownMs);
}

std::shared_ptr<Session> Server::AddSession(const SessionConfig& config, int* error) {
    std::lock_guard lock(control_);
    if (sessions_.count(config.path)) {
        *error = STREAMING_ERR_EXISTS;
        return nullptr;
    }
    if (config.audio && !GstAudioReady()) {
        *error = STREAMING_ERR_MEDIA;
        return nullptr;
    }
    auto session = Session::Create(config);
    GstRTSPMediaFactory* factory = NewSessionFactory(session->id());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    if (authenticated_)
        gst_rtsp_media_factory_add_role(factory, kViewerRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                        G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                        G_TYPE_BOOLEAN, TRUE, nullptr);
    g_signal_connect(factory, "media-configure", G_CALLBACK(OnMediaConfigure),
                     reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(session->id())));
    gst_rtsp_mount_points_add_factory(mounts_, config.path.c_str(), factory);  // takes it
    sessions_.emplace(config.path, session);
    *error = STREAMING_OK;
    return session;
}

void Server::RemoveSession(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(control_);
    auto it = sessions_.find(session->config().path);
    if (it == sessions_.end() || it->second != session) return;
    sessions_.erase(it);
    gst_rtsp_mount_points_remove_factory(mounts_, session->config().path.c_str());
    EndMedias(session.get());
}

std::string Server::Url(const Session& session) const {
    return "rtsp://" + HostOf(settings_.address) + ":" + std::to_string(port_.load()) +
           session.config().path;
}

}  // namespace livefeed
