// The nine exported entry points of liblivefeed.so.
#include "handles.h"
#include "zkv/livefeed.h"

// Each export forwards its arguments unchanged to livefeed. That layer checks them against its
// handle tables before any server or session is touched.
int streaming_server_construct(STREAMING_SERVER* server, int port) {
    return livefeed::ServerConstruct(server, port);
}

int streaming_server_destruct(STREAMING_SERVER* server) {
    return livefeed::ServerDestruct(server);
}

int streaming_server_start(STREAMING_SERVER* server) {
    return livefeed::ServerStart(server);
}

// The mount path is "/session" followed by the index, so index 3 serves "/session3". A negative
// index is refused.
STREAMING_SESSION streaming_new_session(STREAMING_SERVER* server, int index, int port, int flags,
                                        int* status, int has_video, int has_audio) {
    return livefeed::NewSession(server, index, port, flags, status, has_video, has_audio);
}

// The path must pass ValidPath, or the call fails and *status gets the argument error.
STREAMING_SESSION streaming_new_session2(STREAMING_SERVER* server, const char* path, int port,
                                         int flags, int* status, int has_video, int has_audio) {
    return livefeed::NewSession2(server, path, port, flags, status, has_video, has_audio);
}

int streaming_del_session(STREAMING_SERVER* server, STREAMING_SESSION session) {
    return livefeed::DelSession(server, session);
}

int streaming_send_data(STREAMING_SESSION session, const STREAMING_FRAME_INFO* frame) {
    return livefeed::SendData(session, frame);
}

// Returns the URL's length without the terminator, or an error code.
int streaming_get_session_url(STREAMING_SESSION session, char* url, int size) {
    return livefeed::GetSessionUrl(session, url, size);
}

int streaming_server_stop(STREAMING_SERVER* server) {
    return livefeed::ServerStop(server);
}
