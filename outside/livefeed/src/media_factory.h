// The media factory of a session: it builds each new media from what the session carries at
// that moment (Session::LaunchDescription), found by the session's number.
#pragma once

#include <gst/rtsp-server/rtsp-media-factory.h>

#include <cstdint>

namespace livefeed {

// A new factory (one reference, the caller's) for the session of that number.
GstRTSPMediaFactory* NewSessionFactory(std::uint64_t session_id);

}  // namespace livefeed
