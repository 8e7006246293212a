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
#include "zkv/boardkit.h"
#include "zkv/driver_interface.h"

namespace boardkit {

class CBoardSdk;
// The process's board SDK (board_sdk.h).
CBoardSdk& ProcessSdk();

// The SDK's channels of a board are the DSP's channels of the driver interface.
static_assert(ZKV_CHANNELS_PER_BOARD == ZKV_DSP_CHANNELS);

class CDeviceManager : public DriverChannel {
  public:
    // A board of `sdk`, which outlives it. Constructs the four channels, creates the stop event
    // and registers the stream forwarder with the capture engine.
    explicit CDeviceManager(CBoardSdk& sdk = ProcessSdk());
    // Destroys the channels in reverse order. The device must have been closed (CloseDevice).
    ~CDeviceManager();

    // The board SDK whose standard, preview mode and firmware folder this board follows.
    CBoardSdk& Sdk() const { return m_Sdk; }
    // Board channel k (0 to 3), else nullptr.
    CChannel* GetChannel(int k);
    // The position 0 to 3 of `channel` in this board, or 4 when it is not one of its channels.
    int GetChannelIndex(const CChannel* channel) const;
    // Stores a channel's stream type and, when it changed, tells the DSP (commands 33 and 49).
    void ApplyStreamType(const CChannel* channel, int type);

    // A channel's run-time settings as DSP commands of its board channel (channel_commands.cpp).
    // Each gives E_POINTER for a NULL channel and ERROR_INVALID_PARAMETER (nothing sent) for one
    // that is not one of this board's four; otherwise the result of the send (S_OK or E_FAIL)
    // unless the operation says otherwise.
    // Command 5 with the clamped values, which also go to the registry (PROC_AMP) whatever the
    // command did; the channel's cached settings stay.
    HRESULT SetVideoPara(CChannel* channel, int brightness, int contrast, int saturation, int hue);
    // Commands 36 and 34, the OR of their results; ERROR_INVALID_PARAMETER for bFrames -1.
    HRESULT SetIBPMode(CChannel* channel, int keyFrameInterval, int bFrames, int reserved,
                       int frameRate);
    // Command 37; ERROR_INVALID_PARAMETER for a mode other than 0 and 1. m_nBitrateMode takes the
    // mode when the command succeeded.
    HRESULT SetBitrateControlMode(CChannel* channel, int mode);
    // Command 39 with the clamped peak and rate; S_OK and nothing sent unless the channel's mode
    // is by rate.
    HRESULT SetupBitrateControl(CChannel* channel, int maxRate, int rate);
    // Command 38; S_OK and nothing sent unless the channel's mode is by quantiser.
    HRESULT SetDefaultQuant(CChannel* channel, int q1, int q2, int q3);
    // Command 40.
    HRESULT CaptureIFrame(CChannel* channel);
    // Up to five masks (a larger or negative count gives five): commands 67, 66, 67; 0 or E_FAIL;
    // E_POINTER for NULL rects with a count that is not 0. On success the preview quads and the
    // mask count follow.
    HRESULT SetupMask(CChannel* channel, const RECT* rects, int count);
    // Mask count and rectangles cleared, then command 67 with one 0 word.
    HRESULT StopMask(CChannel* channel);
    // Command 65 {enable, enable}; the OSD flags follow on success.
    HRESULT SetOsd(CChannel* channel, BOOL enable);
    // Commands 65 and 64 from two OSD lines (NULL: an empty line); 0, or E_FAIL when a command
    // fails, the static text has 40 bytes or more, or the clock line has more than 122 codes (that
    // one before anything is sent). The channel's OSD state and the board's clock format change
    // only on success.
    HRESULT SetOsdDisplayMode(CChannel* channel, int colour, int boxMode, int reserved,
                              const WORD* line1, const WORD* line2);
    // Commands 68 and 69 {1}; E_FAIL (and no 69) when 68 fails.
    HRESULT StartMotionDetection(CChannel* channel);
    // Command 69 {0}.
    HRESULT StopMotionDetection(CChannel* channel);

    HANDLE m_hDateTimer = nullptr;
    HANDLE m_hPrimaryThread = nullptr;
    HANDLE m_hStopEvent = nullptr;
    CChannel m_Channels[ZKV_CHANNELS_PER_BOARD];
    HANDLE m_hClockTimer = nullptr;
    // m_OsdClockFormat and m_OsdClockText are written and read on different threads: both are
    // reached under m_OsdClockLock (board_clock.h).
    std::mutex m_OsdClockLock;
    std::uint16_t m_OsdClockFormat[125] = {};
    WCHAR m_OsdClockText[125] = {};
    std::uint16_t m_StreamType[ZKV_CHANNELS_PER_BOARD] = {3, 3, 3, 3};

  private:
    CBoardSdk& m_Sdk;
};

}  // namespace boardkit
