// The board SDK's exported stream delivery, preview mode and packet description functions.
#include "frame_info.h"
#include "board_sdk.h"
#include "stream_forwarder.h"
#include "zkv/boardkit.h"

ZKV_EXPORT int ZKV_RegisterStreamDirectReadCallback(StreamDirectReadCallback fn, void* user) {
    return boardkit::RegisterStreamCallback(fn, user);
}

ZKV_EXPORT int ZKV_SetPreviewMode(int mode) {
    boardkit::ProcessSdk().SetPreviewMode(mode);
    return 0;
}

ZKV_EXPORT int ZKV_GetFrameInfo(const uint8_t* packet, uint32_t length, ZKV_FRAME_INFO* info) {
    boardkit::GetFrameInfo(packet, length, info);
    return 0;
}
