// The original-image handshake of a board channel.
#include "original_image.h"

#include <cstring>

namespace boardkit {

void OriginalImageRequest::Serve(const BYTE* picture, std::size_t bytes) {
    int requested = kOriginalRequested;
    // The buffer pointer is read only after the request is taken: it was stored before it.
    if (m_nOriginalImageState.compare_exchange_strong(requested, kOriginalCopying)) {
        std::memcpy(m_pOriginalImage, picture, bytes);
        m_nOriginalImageState.store(kOriginalCopied);
    }
}

void OriginalImageRequest::Withdraw() {
    int requested = kOriginalRequested;
    m_nOriginalImageState.compare_exchange_strong(requested, kOriginalIdle);
}

}  // namespace boardkit
