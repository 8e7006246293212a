// The DVR configuration of a booted board.
#include "channel_config.h"
#include "board_sdk.h"

#include <cstring>

#include "device_manager.h"
#include "osd_clock_text.h"
#include "resolution.h"
#include "win32/clock.h"
#include "zkv/boardkit.h"
#include "zkv/driver_interface.h"
#include "zkv/dsp_commands.h"

namespace boardkit {

namespace {

namespace dsp = zkv::dsp;

constexpr DWORD kBoard = ZKV_DSP_COMMAND_BOARD;
constexpr int kBootFrameRate = 30;  // the full rate of either standard

bool VideoOn(std::uint16_t type) {
    return type == 1 || type == 3;
}
bool AudioOn(std::uint16_t type) {
    return type == 2 || type == 3;
}

}  // namespace

void DateTimeWords(const SYSTEMTIME& now, std::uint32_t words[2]) {
    words[0] = BcdDateWord(CalendarDate{now.wYear, now.wMonth, now.wDay});
    words[1] = 0x07000000u | (static_cast<std::uint32_t>(now.wHour) << 16) |
               (static_cast<std::uint32_t>(now.wMinute) << 8) | now.wSecond;
}

HRESULT ConfigureChannels(CDeviceManager& board) {
    const auto pal = static_cast<std::uint32_t>(board.Sdk().PalStandard());
    const bool raw_preview = board.Sdk().PreviewMode() == ZKV_PREVIEW_RAW;
    HRESULT hr = S_OK;
#define ZKV_STOP_ON_FAILURE(expr) \
    do {                          \
        hr = (expr);              \
        if (hr < 0) return hr;    \
    } while (0)

    ZKV_STOP_ON_FAILURE(board.SendDSPCommand(dsp::kConfig240Command, kBoard,
                                             {dsp::kConfig240Words[0], dsp::kConfig240Words[1]}));
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        ZKV_STOP_ON_FAILURE(
            board.SendDSPCommand(dsp::kStandardSetupCommand, k, {pal, dsp::kStandardSetupWord}));
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        ZKV_STOP_ON_FAILURE(board.SendDSPCommand(dsp::kStandardCommand, k, {pal}));
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        ZKV_STOP_ON_FAILURE(
            board.SendDSPCommand(dsp::kEncodeResolutionCommand, k,
                                 {DspResolutionCode(board.m_Channels[k].Settings().m_nEncodeRes)}));
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k) {
        const auto preview_code = static_cast<std::uint16_t>(
            DspResolutionCode(board.m_Channels[k].Settings().m_nPreviewFormat));
        const dsp::PreviewSlots slots{
            {0, preview_code, dsp::kPreviewSlotsWords[0], dsp::kPreviewSlotsWords[1]},
            k * ZKV_COMMON_BUFFER_CHANNEL_STRIDE,
            ZKV_COMMON_BUFFER_SLOT_SIZE};
        ZKV_STOP_ON_FAILURE(
            board.SendDSPCommand(dsp::kPreviewSlotsCommand, k, dsp::Payload().Put(slots)));
    }
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        ZKV_STOP_ON_FAILURE(
            board.SendDSPCommand(dsp::kRawPreviewCommand, k, {raw_preview ? 1u : 0u}));
    ZKV_STOP_ON_FAILURE(board.SendDSPCommand(dsp::kConfig32Command, kBoard,
                                             dsp::Payload().Put(dsp::kConfig32Payload)));
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        ZKV_STOP_ON_FAILURE(board.SendDSPCommand(dsp::kVideoOnCommand, k,
                                                 {VideoOn(board.m_StreamType[k]) ? 1u : 0u}));
    {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        std::uint32_t words[2];
        DateTimeWords(now, words);
        ZKV_STOP_ON_FAILURE(board.SendDSPCommand(dsp::kDateCommand, 0, {words[0], words[1]}));
    }
    ZKV_STOP_ON_FAILURE(board.SendDSPCommand(dsp::kConfig1Command, kBoard, dsp::Payload()));
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        ZKV_STOP_ON_FAILURE(board.SendDSPCommand(dsp::kChannelStartCommand, k, dsp::Payload()));
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        ZKV_STOP_ON_FAILURE(board.SendDSPCommand(dsp::kAudioOnCommand, k,
                                                 {AudioOn(board.m_StreamType[k]) ? 1u : 0u}));
    ZKV_STOP_ON_FAILURE(board.SendDSPCommand(dsp::kConfig8Command, 0, {dsp::kConfig8Word}));
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k) {
        board.SendDSPCommand(dsp::kFrameRateCommand, k, {kBootFrameRate});
        board.m_Channels[k].PictureLoss().SetFrameRate(kBootFrameRate);
    }
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k) {
        board.SendDSPCommand(dsp::kMotionSetupCommand, k,
                             {dsp::kMotionSetupWords[0], dsp::kMotionSetupWords[1]});
        board.SendDSPCommand(dsp::kMotionOnCommand, k, {0});
    }
    const std::uint32_t done = 1;
    board.WriteDSPMem(ZKV_DSP_CONFIG_DONE, &done, sizeof done);
    board.SendDSPCommand(dsp::kConfig7Command, kBoard, {dsp::kConfig7Word});
    ZKV_STOP_ON_FAILURE(board.SendDSPCommand(dsp::kConfigEndCommand, kBoard, dsp::Payload()));
#undef ZKV_STOP_ON_FAILURE

    const bool is_pal = pal == 1;
    for (CChannel& channel : board.m_Channels)
        channel.SetCaptureSize(CaptureSize(channel.Settings().m_nEncodeRes, is_pal));
    return S_OK;
}

}  // namespace boardkit
