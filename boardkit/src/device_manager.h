// One opened board (CDeviceManager): its device and command channel, its four channels, its
// primary thread and stop event, its timers, the OSD clock line and text, and the stream type of
// each board channel. Created and deleted by the thread that runs ZKV_InitDSPs and
// ZKV_DeInitDSPs; its channels are reached from the threads listed in board_channel.h.
#pragma once

#include <cstdint>
#include <mutex>

#include "board_channel.h"
#include "driver_channel.h"
#include "win32/types.h"

namespace boardkit {

class CDeviceManager : public DriverChannel {
  public:
    // Constructs the four channels, creates the stop event and registers the stream forwarder
    // with the capture engine.
    CDeviceManager();
    // Destroys the channels in reverse order. The device must have been closed (CloseDevice).
    virtual ~CDeviceManager();

    // Board channel k (0 to 3), else nullptr.
    CChannel* GetChannel(int k);
    // The position 0 to 3 of `channel` in this board, or 4 when it is not one of its channels.
    int GetChannelIndex(const CChannel* channel) const;
    // Stores a channel's stream type and, when it changed, tells the DSP (commands 33 and 49).
    void ApplyStreamType(const CChannel* channel, int type);

    HANDLE m_hDateTimer = nullptr;
    HANDLE m_hPrimaryThread = nullptr;
    HANDLE m_hStopEvent = nullptr;
    CChannel m_Channels[4];
    HANDLE m_hClockTimer = nullptr;
    // m_OsdClockFormat and m_OsdClockText are written and read on different threads: both are
    // reached under m_OsdClockLock (board_clock.h).
    std::mutex m_OsdClockLock;
    std::uint16_t m_OsdClockFormat[125] = {};
    WCHAR m_OsdClockText[125] = {};
    std::uint16_t m_StreamType[4] = {3, 3, 3, 3};
};

}  // namespace boardkit
