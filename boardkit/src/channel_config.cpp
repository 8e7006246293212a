// The DVR configuration of a booted board.
#include "channel_config.h"
#include "board_sdk.h"

#include <cstring>
#include <vector>

#include "device_manager.h"
#include "osd_clock_text.h"
#include "resolution.h"
#include "win32/clock.h"
#include "zkv/boardkit.h"
#include "zkv/driver_interface.h"

namespace boardkit {

namespace {

constexpr DWORD kBoard = ZKV_DSP_COMMAND_BOARD;
constexpr int kBootFrameRate = 30;  // the full rate of either standard

// Little-endian payload words.
class Payload {
  public:
    Payload& U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<BYTE>(v >> (8 * i)));
        return *this;
    }
    Payload& U16(std::uint16_t v) {
        bytes_.push_back(static_cast<BYTE>(v));
        bytes_.push_back(static_cast<BYTE>(v >> 8));
        return *this;
    }
    const BYTE* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    DWORD size() const { return static_cast<DWORD>(bytes_.size()); }

  private:
    std::vector<BYTE> bytes_;
};

HRESULT Send(CDeviceManager& board, DWORD command, DWORD channel, const Payload& payload) {
    return board.SendDSPCommand(command, channel, payload.data(), payload.size());
}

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

    ZKV_STOP_ON_FAILURE(Send(board, 240, kBoard, Payload().U32(0x3E0).U32(0x3F10000)));
    for (DWORD k = 0; k < 4; ++k)
        ZKV_STOP_ON_FAILURE(Send(board, 2, k, Payload().U32(pal).U32(0x3F10000)));
    for (DWORD k = 0; k < 4; ++k) ZKV_STOP_ON_FAILURE(Send(board, 0, k, Payload().U32(pal)));
    for (DWORD k = 0; k < 4; ++k)
        ZKV_STOP_ON_FAILURE(
            Send(board, 4, k,
                 Payload().U32(DspResolutionCode(board.m_Channels[k].Settings().m_nEncodeRes))));
    for (DWORD k = 0; k < 4; ++k) {
        const auto preview_code = static_cast<std::uint16_t>(
            DspResolutionCode(board.m_Channels[k].Settings().m_nPreviewFormat));
        ZKV_STOP_ON_FAILURE(Send(board, 3, k,
                                 Payload()
                                     .U16(0)
                                     .U16(preview_code)
                                     .U16(8)
                                     .U16(1)
                                     .U32(k * ZKV_COMMON_BUFFER_CHANNEL_STRIDE)
                                     .U32(ZKV_COMMON_BUFFER_SLOT_SIZE)));
    }
    for (DWORD k = 0; k < 4; ++k)
        ZKV_STOP_ON_FAILURE(Send(board, 16, k, Payload().U32(raw_preview ? 1 : 0)));
    ZKV_STOP_ON_FAILURE(Send(board, 32, kBoard, Payload().U32(0x1E00C900).U16(4).U16(4)));
    for (DWORD k = 0; k < 4; ++k)
        ZKV_STOP_ON_FAILURE(
            Send(board, 33, k, Payload().U32(VideoOn(board.m_StreamType[k]) ? 1 : 0)));
    {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        std::uint32_t words[2];
        DateTimeWords(now, words);
        ZKV_STOP_ON_FAILURE(Send(board, 244, 0, Payload().U32(words[0]).U32(words[1])));
    }
    ZKV_STOP_ON_FAILURE(Send(board, 1, kBoard, Payload()));
    for (DWORD k = 0; k < 4; ++k) ZKV_STOP_ON_FAILURE(Send(board, 48, k, Payload()));
    for (DWORD k = 0; k < 4; ++k)
        ZKV_STOP_ON_FAILURE(
            Send(board, 49, k, Payload().U32(AudioOn(board.m_StreamType[k]) ? 1 : 0)));
    ZKV_STOP_ON_FAILURE(Send(board, 8, 0, Payload().U32(1)));
    for (DWORD k = 0; k < 4; ++k) {
        Send(board, 34, k, Payload().U32(kBootFrameRate));
        board.m_Channels[k].PictureLoss().SetFrameRate(kBootFrameRate);
    }
    for (DWORD k = 0; k < 4; ++k) {
        Send(board, 68, k, Payload().U32(0x4000).U32(2));
        Send(board, 69, k, Payload().U32(0));
    }
    const std::uint32_t done = 1;
    board.WriteDSPMem(ZKV_DSP_CONFIG_DONE, &done, sizeof done);
    Send(board, 7, kBoard, Payload().U32(1));
    ZKV_STOP_ON_FAILURE(Send(board, 241, kBoard, Payload()));
#undef ZKV_STOP_ON_FAILURE

    const bool is_pal = pal == 1;
    for (CChannel& channel : board.m_Channels)
        channel.SetCaptureSize(CaptureSize(channel.Settings().m_nEncodeRes, is_pal));
    return S_OK;
}

}  // namespace boardkit
