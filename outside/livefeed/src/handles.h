// The library's entry points behind the exports: tables of the servers and sessions it gave out,
// by handle values that are never reused, so that a stale or made-up slot or handle is refused
// instead of followed. Callable from any thread.
#pragma once

#include "zkv/livefeed.h"

namespace livefeed {

int ServerConstruct(STREAMING_SERVER* server, int port);
int ServerDestruct(STREAMING_SERVER* server);
int ServerStart(STREAMING_SERVER* server);
int ServerStop(STREAMING_SERVER* server);
STREAMING_SESSION NewSession(STREAMING_SERVER* server, int index, int port, int flags, int* status,
                             int has_video, int has_audio);
STREAMING_SESSION NewSession2(STREAMING_SERVER* server, const char* path, int port, int flags,
                              int* status, int has_video, int has_audio);
int DelSession(STREAMING_SERVER* server, STREAMING_SESSION session);
int SendData(STREAMING_SESSION session, const STREAMING_FRAME_INFO* frame);
int GetSessionUrl(STREAMING_SESSION session, char* url, int size);

// A mount path that new_session2 takes.
bool ValidPath(const char* path);

}  // namespace livefeed
