// The capture engine's stream callback of the board SDK, registered by every board object. It
// runs on the capture engine's delivery thread. This is the seam the stream reader work fills
// in: for now it passes nothing on and returns 0.
#pragma once

#include <cstdint>

namespace boardkit {

extern "C" int OnStreamDirectRead(int channel, std::uint8_t* packet, int length, int packetType,
                                  void* user);

}  // namespace boardkit
