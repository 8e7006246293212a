// The program's table of SDK calls: the board SDK's and the playback SDK's exports.
#include "engine_api.h"

namespace cardbench {

namespace {

// Until libreelkit.so exports its ZKV_Kino_* functions, file playback fails as a missing file
// would.
std::int32_t NoOpenFile(std::int32_t, const char*) {
    return 0;
}
std::int32_t NoSetFileEndMsg(std::int32_t, HWND, std::uint32_t) {
    return 1;
}
std::int32_t NoPlay(std::int32_t, HWND) {
    return 0;
}
std::int32_t NoPort(std::int32_t) {
    return 0;
}
std::int32_t NoCloseFile(std::int32_t) {
    return 1;
}

}  // namespace

const EngineApi& SdkExports() {
    static const EngineApi api{
        .SetDefaultVideoStandard = &ZKV_SetDefaultVideoStandard,
        .SetPreviewMode = &ZKV_SetPreviewMode,
        .InitDSPs = &ZKV_InitDSPs,
        .DeInitDSPs = &ZKV_DeInitDSPs,
        .GetTotalChannels = &ZKV_GetTotalChannels,
        .ChannelOpen = &ZKV_ChannelOpen,
        .ChannelClose = &ZKV_ChannelClose,
        .StartVideoPreview = &ZKV_StartVideoPreview,
        .StopVideoPreview = &ZKV_StopVideoPreview,
        .RegisterStreamDirectReadCallback = &ZKV_RegisterStreamDirectReadCallback,
        .SetIBPMode = &ZKV_SetIBPMode,
        .SetBitrateControlMode = &ZKV_SetBitrateControlMode,
        .SetDefaultQuant = &ZKV_SetDefaultQuant,
        .StartVideoCapture = &ZKV_StartVideoCapture,
        .CaptureIFrame = &ZKV_CaptureIFrame,
        .StopVideoCapture = &ZKV_StopVideoCapture,
        .SetOsd = &ZKV_SetOsd,
        .SetOsdDisplayMode = &ZKV_SetOsdDisplayMode,
        .SetupMask = &ZKV_SetupMask,
        .StopMask = &ZKV_StopMask,
        .SetVirtualArea = &ZKV_SetVirtualArea,
        .StartMotionDetection = &ZKV_StartMotionDetection,
        .StopMotionDetection = &ZKV_StopMotionDetection,
        .SetAudioPreview = &ZKV_SetAudioPreview,
        .KinoOpenFile = &NoOpenFile,
        .KinoSetFileEndMsg = &NoSetFileEndMsg,
        .KinoPlay = &NoPlay,
        .KinoPlaySoundShare = &NoPort,
        .KinoStop = &NoPort,
        .KinoCloseFile = &NoCloseFile,
        .WriteFile = &std::fwrite,
    };
    return api;
}

}  // namespace cardbench
