// The board-level information records: board info by channel number, the capability record and
// the SDK version. Fixed data; any thread.
#pragma once

#include "zkv/boardkit.h"

namespace boardkit {

ZKV_BOARD_INFO BoardInfo(int channel_no);
ZKV_CAPABILITY Capability();
// Writes only the version word of the caller's record.
void StoreSdkVersion(ZKV_VERSION_INFO* info);

}  // namespace boardkit
