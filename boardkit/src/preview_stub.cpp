// The channel's preview drawing hooks until the preview renderer provides them: both draw
// nothing.
#include "board_channel.h"

namespace boardkit {

HRESULT CChannel::RenderPreviewFrame(const BYTE*) {
    return 0;
}

HRESULT CChannel::DecodePreviewFrame(const BYTE*, int, int) {
    return 0;
}

}  // namespace boardkit
