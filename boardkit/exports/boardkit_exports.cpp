// The board SDK's exported bring-up, information and settings functions.
#include "board_info.h"
#include "board_sdk.h"
#include "registry_settings.h"
#include "zkv/boardkit.h"

// Returns the count that the process SDK's InitDSPs reports; the test expects it to equal the
// number of channels across all boards.
ZKV_EXPORT int ZKV_InitDSPs(void) {
    return boardkit::ProcessSdk().InitDSPs();
}

ZKV_EXPORT int ZKV_DeInitDSPs(void) {
    return boardkit::ProcessSdk().DeInitDSPs();
}

// Writes zero to *reserved and the channel's board information to *info, and returns 0 whatever
// BoardInfo finds for channelNo.
ZKV_EXPORT int ZKV_GetBoardInfo(int channelNo, uint32_t* reserved, ZKV_BOARD_INFO* info) {
    *reserved = 0;
    *info = boardkit::BoardInfo(channelNo);
    return 0;
}

ZKV_EXPORT int ZKV_GetCapability(int, ZKV_CAPABILITY* caps) {
    *caps = boardkit::Capability();
    return 0;
}

ZKV_EXPORT int ZKV_GetSDKVersion(ZKV_VERSION_INFO* info) {
    boardkit::StoreSdkVersion(info);
    return 0;
}

// Sets the process-wide default standard and always returns 0.
ZKV_EXPORT int ZKV_SetDefaultVideoStandard(int standard) {
    boardkit::SetDefaultVideoStandard(boardkit::ProcessSdk(), standard);
    return 0;
}
