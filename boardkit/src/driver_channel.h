// The command channel of one board: the primitive requests the board SDK sends to the card's
// driver on the board's device handle (read a DSP word, write DSP memory, send a DSP command, map
// the common buffer, reset the DSP, control requests 38, 80 and 81). Each request travels in a
// heap buffer of its own, so calls from several threads share no memory; the channel keeps only
// the device handle, which its owner opens and closes, and the common-buffer request. Values the
// device hands back are taken only from requests that completed in full.
#pragma once

#include <cstdint>
#include <optional>

#include "win32/mapped_memory.h"
#include "win32/windows.h"
#include "zkv/driver_interface.h"
#include "zkv/dsp_commands.h"

namespace boardkit {

class DriverChannel {
  public:
    DriverChannel() = default;
    DriverChannel(const DriverChannel&) = delete;
    DriverChannel& operator=(const DriverChannel&) = delete;

    // The word at `address`, or nothing when the read failed.
    std::optional<DWORD> ReadDSPMem(DWORD address);
    // Writes `length` bytes (rounded up to a multiple of 4, padded with 0) at `address`; 1 or 0.
    BOOL WriteDSPMem(DWORD address, const void* data, DWORD length);
    // S_OK when the driver accepted the command, else E_FAIL.
    HRESULT SendDSPCommand(DWORD command, DWORD channel, const void* payload, DWORD length);
    // The same with a built payload; E_FAIL, with nothing sent, for one that overflowed.
    HRESULT SendDSPCommand(DWORD command, DWORD channel, const zkv::dsp::Payload& payload) {
        if (!payload.ok()) return E_FAIL;
        return SendDSPCommand(command, channel, payload.data(), payload.size());
    }
    // 1 when the driver mapped the common buffer and its address resolves to at least
    // ZKV_COMMON_BUFFER_SIZE bytes; the view is then CommonBuffer().
    BOOL MapCommonbuf();
    // Resets the DSP; 1 when the identification word then reads ZKV_DSP_ID_VALUE.
    BOOL ResetDSP();
    // Control request 38, 80 or 81: the driver's `value` when the request succeeded (for 38: with
    // status 0), else nothing.
    std::optional<DWORD> SendControlRequest(DWORD code);

    // Forgets the common buffer (the device was closed).
    void ForgetCommonBuffer();
    const platform::MappedView& CommonBuffer() const { return m_CommonBuffer; }

    HANDLE m_hDevice = INVALID_HANDLE_VALUE;
    ZKV_DEVICE_REQUEST m_CommonBufRequest{};

  private:
    bool DeviceMissing() const { return m_hDevice == nullptr || m_hDevice == INVALID_HANDLE_VALUE; }
    platform::MappedView m_CommonBuffer;
};

}  // namespace boardkit
