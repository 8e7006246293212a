// The board SDK's stored settings: DWORD values under HKEY_LOCAL_MACHINE
// "Software\Vexal4720\DVR", subkeys VEXALCONTROL (video standard, encoding resolution codes) and
// PROC_AMP (picture settings). A value that is missing, or is not a 4-byte value, is written back
// with the reader's default. No operation locks; they run on the calling thread.
#pragma once

#include <string>

#include "win32/types.h"

namespace boardkit {

class CChannel;
class CBoardSdk;
class CDeviceManager;

inline constexpr const WCHAR* kRegistryRoot = u"Software\\Vexal4720\\DVR";
inline constexpr const WCHAR* kControlSubkey = u"VEXALCONTROL";
inline constexpr const WCHAR* kProcAmpSubkey = u"PROC_AMP";

// "Software\Vexal4720\DVR\<subkey>".
std::u16string SubkeyPath(const WCHAR* subkey);
// "Chan<board channel>_<name>".
std::u16string ChannelValueName(int board_channel, const char* name);

// 1 when the value was stored as REG_DWORD, else 0.
BOOL WriteRegDword(const std::u16string& subkey_path, const std::u16string& name, DWORD value);
// The stored value; when the key or the value is missing or the value is not 4 bytes, `def`
// (which is then written back).
DWORD ReadRegDword(const std::u16string& subkey_path, const std::u16string& name, DWORD def);

// Each channel's resolution code and four picture settings, read with its current fields as the
// defaults (the boot sends no picture command).
void LoadChannelSettings(CDeviceManager& board);
// The SDK's standard becomes 0 for ZKV_STANDARD_NTSC (1), else 1; stored as VideoStandard.
void SetDefaultVideoStandard(CBoardSdk& sdk, int standard);
// 0, E_POINTER for no channel, ERROR_INVALID_PARAMETER for a channel without a position in its
// board. The code is stored as given.
HRESULT SetEncoderPictureFormat(CChannel* channel, int code);

struct VideoPara {
    int brightness = 0;
    int contrast = 0;
    int hue = 0;
    int saturation = 0;
    int standard = 0;  // the stored VideoStandard: 1 PAL, 0 NTSC
};
// Reads the channel's four picture values and the video standard (the board SDK's standard takes
// it); 0, E_POINTER or ERROR_INVALID_PARAMETER.
HRESULT ReadVideoPara(CChannel* channel, CDeviceManager* board, VideoPara* out);

}  // namespace boardkit
