// One opened board.
#include "device_manager.h"

#include "stream_forwarder.h"
#include "win32/kernel.h"
#include "zkv/capture.h"
#include "zkv/dsp_commands.h"

namespace boardkit {

// Each channel is pointed at this board, and every stream type starts at 3, so video and audio are
// both on. The forwarder is registered with a null context each time a board is constructed.
CDeviceManager::CDeviceManager(CBoardSdk& sdk) : m_Sdk(sdk) {
    m_hDateTimer = nullptr;
    m_hDevice = INVALID_HANDLE_VALUE;
    m_hPrimaryThread = nullptr;
    m_hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_CommonBufRequest = ZKV_DEVICE_REQUEST{};
    m_hClockTimer = nullptr;
    for (CChannel& channel : m_Channels) channel.SetOwner(this);
    for (std::uint16_t& type : m_StreamType) type = 3;
    CAP_RegisterStreamDirectReadCallback(OnStreamDirectRead, nullptr);
}

CDeviceManager::~CDeviceManager() {
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
    // m_Channels are destroyed in reverse order as members.
}

CChannel* CDeviceManager::GetChannel(int k) {
    if (k < 0 || k >= ZKV_CHANNELS_PER_BOARD) return nullptr;
    return &m_Channels[k];
}

// Returns 4 as a not-found value, for nullptr as well as for channels of another board.
int CDeviceManager::GetChannelIndex(const CChannel* channel) const {
    for (int k = 0; k < ZKV_CHANNELS_PER_BOARD; ++k)
        if (channel == &m_Channels[k]) return k;
    return ZKV_CHANNELS_PER_BOARD;
}

// Nothing is sent when the 16-bit stored type is unchanged. When it changes, the video and audio
// commands are both sent, and their results are ignored.
void CDeviceManager::ApplyStreamType(const CChannel* channel, int type) {
    const int k = GetChannelIndex(channel);
    if (k >= ZKV_CHANNELS_PER_BOARD) return;
    const auto low = static_cast<std::uint16_t>(type);
    if (m_StreamType[k] == low) return;
    m_StreamType[k] = low;
    const std::uint32_t video = (type == 1 || type == 3) ? 1 : 0;
    const std::uint32_t audio = (type == 2 || type == 3) ? 1 : 0;
    SendDSPCommand(zkv::dsp::kVideoOnCommand, static_cast<DWORD>(k), {video});
    SendDSPCommand(zkv::dsp::kAudioOnCommand, static_cast<DWORD>(k), {audio});
}

}  // namespace boardkit
