// The board SDK's stream callback, registered with the capture engine by every board object,
// and the application's callback pair behind it. OnStreamDirectRead runs on the capture
// engine's delivery thread: it passes every packet to the application's callback and, in
// decoded preview mode, has the channel's video packets decoded for its preview. The pair is
// replaced as one unit under a lock that is also held around each call of the application's
// callback, so once RegisterStreamCallback returns the old pair is never called again (a
// registration from inside the callback itself takes effect from the next packet).
#pragma once

#include <cstdint>

#include "zkv/capture.h"

namespace boardkit {

extern "C" int OnStreamDirectRead(int channel, std::uint8_t* packet, int length, int packetType,
                                  void* user);

// Stores fn and user as the application's callback (fn NULL: none). Always 0.
int RegisterStreamCallback(StreamDirectReadCallback fn, void* user);

}  // namespace boardkit
