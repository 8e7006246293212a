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

// Channel argument for commands sent to the whole board rather than to one DSP channel.
constexpr DWORD kBoard = ZKV_DSP_COMMAND_BOARD;
constexpr int kBootFrameRate = 30;  // the full rate of either standard

// Stream types 1 and 3 turn video on, and 2 and 3 turn audio on. The constructor's default of 3
// therefore enables both, and any other value enables neither.
bool VideoOn(std::uint16_t type) {
    return type == 1 || type == 3;
}
bool AudioOn(std::uint16_t type) {
    return type == 2 || type == 3;
}

}  // namespace

// For example, 13:05:09 gives hour 0x0D in bits 16 to 23, minute 0x05 in bits 8 to 15 and second
// 0x09 in the low byte, so words[1] is 0x070D0509.
void DateTimeWords(const SYSTEMTIME& now, std::uint32_t words[2]) {
    words[0] = BcdDateWord(CalendarDate{now.wYear, now.wMonth, now.wDay});
    words[1] = 0x07000000u | (static_cast<std::uint32_t>(now.wHour) << 16) |
               (static_cast<std::uint32_t>(now.wMinute) << 8) | now.wSecond;
}

// Each checked send stops the sequence at the first failure and returns its HRESULT, so later
// commands are never sent. The frame-rate, motion, config-done and command-7 steps ignore their
// results. Capture sizes are set only after the final command succeeds.
HRESULT ConfigureChannels(CDeviceManager& board) {
    // The standard value is sent as-is in the setup and standard commands, and compared with 1 at
    // the end to choose capture sizes.
    const auto pal = static_cast<std::uint32_t>(board.Sdk().PalStandard());
    const bool raw_preview = board.Sdk().PreviewMode() == ZKV_PREVIEW_RAW;
    HRESULT hr = S_OK;
    if (FAILED(hr = board.SendDSPCommand(dsp::kConfig240Command, kBoard,
                                         {dsp::kConfig240Words[0], dsp::kConfig240Words[1]})))
        return hr;
    // Each phase loops over every DSP channel before the next phase starts, so a failure on
    // channel k leaves channels above k unconfigured for that phase and all later phases.
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        if (FAILED(hr = board.SendDSPCommand(dsp::kStandardSetupCommand, k,
                                             {pal, dsp::kStandardSetupWord})))
            return hr;
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        if (FAILED(hr = board.SendDSPCommand(dsp::kStandardCommand, k, {pal}))) return hr;
    // Each channel's encode resolution comes from its cached settings, converted to the DSP's
    // resolution code.
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        if (FAILED(hr = board.SendDSPCommand(
                       dsp::kEncodeResolutionCommand, k,
                       {DspResolutionCode(board.m_Channels[k].Settings().m_nEncodeRes)})))
            return hr;
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k) {
        const auto preview_code = static_cast<std::uint16_t>(
            DspResolutionCode(board.m_Channels[k].Settings().m_nPreviewFormat));
        // Channel k's preview slots start k strides into the common buffer, each slot being
        // ZKV_COMMON_BUFFER_SLOT_SIZE bytes; for example, channel 2 starts at 2 *
        // ZKV_COMMON_BUFFER_CHANNEL_STRIDE.
        const dsp::PreviewSlots slots{
            {0, preview_code, dsp::kPreviewSlotsWords[0], dsp::kPreviewSlotsWords[1]},
            k * ZKV_COMMON_BUFFER_CHANNEL_STRIDE,
            ZKV_COMMON_BUFFER_SLOT_SIZE};
        // If the built payload overflowed, SendDSPCommand returns E_FAIL without sending anything,
        // and the sequence stops here.
        if (FAILED(
                hr = board.SendDSPCommand(dsp::kPreviewSlotsCommand, k, dsp::Payload().Put(slots))))
            return hr;
    }
    // The raw-preview flag is the same for all channels: 1 only when the SDK's preview mode is
    // ZKV_PREVIEW_RAW.
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        if (FAILED(hr = board.SendDSPCommand(dsp::kRawPreviewCommand, k, {raw_preview ? 1u : 0u})))
            return hr;
    if (FAILED(hr = board.SendDSPCommand(dsp::kConfig32Command, kBoard,
                                         dsp::Payload().Put(dsp::kConfig32Payload))))
        return hr;
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        if (FAILED(hr = board.SendDSPCommand(dsp::kVideoOnCommand, k,
                                             {VideoOn(board.m_StreamType[k]) ? 1u : 0u})))
            return hr;
    {
        // The local time is read once and sent on channel 0 as the BCD date word and the time
        // word.
        SYSTEMTIME now{};
        GetLocalTime(&now);
        std::uint32_t words[2];
        DateTimeWords(now, words);
        if (FAILED(hr = board.SendDSPCommand(dsp::kDateCommand, 0, {words[0], words[1]})))
            return hr;
    }
    if (FAILED(hr = board.SendDSPCommand(dsp::kConfig1Command, kBoard, dsp::Payload()))) return hr;
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        if (FAILED(hr = board.SendDSPCommand(dsp::kChannelStartCommand, k, dsp::Payload())))
            return hr;
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k)
        if (FAILED(hr = board.SendDSPCommand(dsp::kAudioOnCommand, k,
                                             {AudioOn(board.m_StreamType[k]) ? 1u : 0u})))
            return hr;
    if (FAILED(hr = board.SendDSPCommand(dsp::kConfig8Command, 0, {dsp::kConfig8Word}))) return hr;
    // These results are ignored. Picture-loss detection is set to 30 frames per second even when
    // the DSP send failed.
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k) {
        board.SendDSPCommand(dsp::kFrameRateCommand, k, {kBootFrameRate});
        board.m_Channels[k].PictureLoss().SetFrameRate(kBootFrameRate);
    }
    // Each channel gets the motion setup words, and motion detection is then switched off with
    // {0}. Both results are ignored.
    for (DWORD k = 0; k < ZKV_DSP_CHANNELS; ++k) {
        board.SendDSPCommand(dsp::kMotionSetupCommand, k,
                             {dsp::kMotionSetupWords[0], dsp::kMotionSetupWords[1]});
        board.SendDSPCommand(dsp::kMotionOnCommand, k, {0});
    }
    const std::uint32_t done = 1;
    // Writes 1 to the config-done word. The write's result is not checked, and neither is command
    // 7's.
    board.WriteDSPMem(ZKV_DSP_CONFIG_DONE, &done, sizeof done);
    board.SendDSPCommand(dsp::kConfig7Command, kBoard, {dsp::kConfig7Word});
    if (FAILED(hr = board.SendDSPCommand(dsp::kConfigEndCommand, kBoard, dsp::Payload())))
        return hr;

    // Only standard value 1 gives the PAL capture sizes; every other value gives the other
    // standard's sizes.
    const bool is_pal = pal == 1;
    for (CChannel& channel : board.m_Channels)
        channel.SetCaptureSize(CaptureSize(channel.Settings().m_nEncodeRes, is_pal));
    return S_OK;
}

}  // namespace boardkit
