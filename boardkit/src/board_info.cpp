// The board-level information records.
#include "board_info.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zkv/boardkit.h"

namespace boardkit {

ZKV_BOARD_INFO BoardInfo(int channel_no) {
    ZKV_BOARD_INFO info = {{0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x09}};
    static const std::uint8_t kTails[4][5] = {{0x07, 0x08, 0x04, 0x09, 0x02},
                                              {0x07, 0x08, 0x04, 0x09, 0x04},
                                              {0x07, 0x08, 0x04, 0x09, 0x01},
                                              {0x00, 0x03, 0x09, 0x00, 0x03}};
    const int group = channel_no / ZKV_CHANNELS_PER_BOARD;  // truncates toward zero: -1 gives 0
    // Channels 0 to 11 (groups 0 to 2) pick their own row. Channel 9 gives row 2, while 12 or any
    // later channel gives row 3.
    const int row = group >= 0 && group <= 2 ? group : 3;
    std::memcpy(info.bytes + 7, kTails[row], 5);
    return info;
}

ZKV_CAPABILITY Capability() {
    return ZKV_CAPABILITY{{1, 0, 0}};
}

void StoreSdkVersion(ZKV_VERSION_INFO* info) {
    const std::uint32_t version = ZKV_SDK_VERSION;
    // Only the bytes of sdk_version at its offset are written; the rest of the caller's record is
    // left as it was.
    std::memcpy(reinterpret_cast<unsigned char*>(info) + offsetof(ZKV_VERSION_INFO, sdk_version),
                &version, sizeof version);
}

}  // namespace boardkit
