// The board SDK's stored settings.
#include "registry_settings.h"
#include "board_sdk.h"

#include <cstdio>

#include "board_channel.h"
#include "device_manager.h"
#include "win32/registry.h"
#include "win32/strings.h"
#include "zkv/boardkit.h"

namespace boardkit {

std::u16string SubkeyPath(const WCHAR* subkey) {
    return std::u16string(kRegistryRoot) + u"\\" + subkey;
}

std::u16string ChannelValueName(int board_channel, const char* name) {
    char text[64];
    // Board channel 2 and "Hue" give "Chan2_Hue"; a result longer than 63 characters is cut by
    // snprintf rather than overrunning the buffer.
    std::snprintf(text, sizeof text, "Chan%d_%s", board_channel, name);
    return platform::Utf8ToUtf16(text);
}

BOOL WriteRegDword(const std::u16string& subkey_path, const std::u16string& name, DWORD value) {
    HKEY key = nullptr;
    // The key is opened first and created only when that fails; either way it is closed before
    // returning, and the result comes from the set alone.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey_path.c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS) {
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey_path.c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return 0;
    }
    const LSTATUS status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? 1 : 0;
}

DWORD ReadRegDword(const std::u16string& subkey_path, const std::u16string& name, DWORD def) {
    HKEY key = nullptr;
    bool found = false;
    DWORD value = def;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey_path.c_str(), 0, KEY_READ | KEY_CREATE_SUB_KEY,
                      &key) == ERROR_SUCCESS) {
        DWORD type = REG_NONE;
        // The size is passed in and out: a longer value fails the query and a shorter one leaves
        // size below 4, so both fall back to the default.
        DWORD size = sizeof value;
        // Only a 4-byte REG_DWORD is the setting; anything else counts as missing.
        found = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                 &size) == ERROR_SUCCESS &&
                type == REG_DWORD && size == sizeof value;
        RegCloseKey(key);
    }
    // The result of the write-back is ignored: `def` is returned even when the key cannot be
    // opened or created.
    if (!found) {
        WriteRegDword(subkey_path, name, def);
        return def;
    }
    return value;
}

namespace {

int ReadChannelValue(const std::u16string& subkey, int index, const char* name, int current) {
    // The int goes through DWORD both ways, so a current value of -1 is stored as 0xFFFFFFFF and
    // read back as -1.
    return static_cast<int>(
        ReadRegDword(subkey, ChannelValueName(index, name), static_cast<DWORD>(current)));
}

}  // namespace

// A value missing for a channel is created from its current field, so a first run stores the
// fields as they stand for every channel.
void LoadChannelSettings(CDeviceManager& board) {
    const std::u16string control = SubkeyPath(kControlSubkey);
    const std::u16string amp = SubkeyPath(kProcAmpSubkey);
    for (int k = 0; k < ZKV_CHANNELS_PER_BOARD; ++k) {
        EncoderSettings& ch = board.GetChannel(k)->Settings();
        ch.m_nEncodeRes = ReadChannelValue(control, k, "EncodeRes", ch.m_nEncodeRes);
        ch.m_nBrightness = ReadChannelValue(amp, k, "Brightness", ch.m_nBrightness);
        ch.m_nContrast = ReadChannelValue(amp, k, "Contrast", ch.m_nContrast);
        ch.m_nHue = ReadChannelValue(amp, k, "Hue", ch.m_nHue);
        ch.m_nSaturation = ReadChannelValue(amp, k, "Saturation", ch.m_nSaturation);
    }
}

void SetDefaultVideoStandard(CBoardSdk& sdk, int standard) {
    const int pal = standard == 1 ? 0 : 1;
    sdk.SetPalStandard(pal);
    WriteRegDword(SubkeyPath(kControlSubkey), u"VideoStandard", static_cast<DWORD>(pal));
}

HRESULT SetEncoderPictureFormat(CChannel* channel, int code) {
    if (!channel) return E_POINTER;
    // A channel with no owner gets ZKV_CHANNELS_PER_BOARD, which the check below refuses.
    const int index =
        channel->Owner() ? channel->Owner()->GetChannelIndex(channel) : ZKV_CHANNELS_PER_BOARD;
    if (index >= ZKV_CHANNELS_PER_BOARD) return ERROR_INVALID_PARAMETER;
    WriteRegDword(SubkeyPath(kControlSubkey), ChannelValueName(index, "EncodeRes"),
                  static_cast<DWORD>(code));
    // 0 is returned whether or not the write succeeded.
    return 0;
}

HRESULT ReadVideoPara(CChannel* channel, CDeviceManager* board, VideoPara* out) {
    if (!channel) return E_POINTER;
    // A null board also gets the out-of-range index, so `board` is dereferenced below only when it
    // is non-null.
    const int index = board ? board->GetChannelIndex(channel) : ZKV_CHANNELS_PER_BOARD;
    if (index >= ZKV_CHANNELS_PER_BOARD || !out) return ERROR_INVALID_PARAMETER;
    const std::u16string amp = SubkeyPath(kProcAmpSubkey);
    // The cached fields only serve as defaults for missing values; this read does not update them.
    const EncoderSettings& cached = channel->Settings();
    out->brightness = ReadChannelValue(amp, index, "Brightness", cached.m_nBrightness);
    out->contrast = ReadChannelValue(amp, index, "Contrast", cached.m_nContrast);
    out->hue = ReadChannelValue(amp, index, "Hue", cached.m_nHue);
    out->saturation = ReadChannelValue(amp, index, "Saturation", cached.m_nSaturation);
    // The SDK's current standard is the default, and whatever is read is pushed back into the SDK,
    // so after the call the two agree.
    out->standard = static_cast<int>(ReadRegDword(SubkeyPath(kControlSubkey), u"VideoStandard",
                                                  static_cast<DWORD>(board->Sdk().PalStandard())));
    board->Sdk().SetPalStandard(out->standard);
    return 0;
}

}  // namespace boardkit
