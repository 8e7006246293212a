// The board SDK's stream callback (placeholder until the stream reader and forwarder exist).
#include "stream_forwarder.h"

namespace boardkit {

extern "C" int OnStreamDirectRead(int, std::uint8_t*, int, int, void*) {
    return 0;
}

}  // namespace boardkit
