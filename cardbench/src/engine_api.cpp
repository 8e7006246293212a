// The program's table of SDK calls: the board SDK's and the playback SDK's exports.
#include "engine_api.h"

namespace cardbench {

namespace {

// The playback SDK's exports are not there yet: file playback fails as a missing file would.
BOOL NoKinoOpenFile(LONG, const char*) {
    return 0;
}
BOOL NoKinoSetFileEndMsg(LONG, HWND, UINT) {
    return 1;
}
BOOL NoKinoPort(LONG) {
    return 0;
}
BOOL NoKinoPlay(LONG, HWND) {
    return 0;
}
BOOL NoKinoCloseFile(LONG) {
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
        .KinoOpenFile = &NoKinoOpenFile,
        .KinoSetFileEndMsg = &NoKinoSetFileEndMsg,
        .KinoPlay = &NoKinoPlay,
        .KinoPlaySoundShare = &NoKinoPort,
        .KinoStop = &NoKinoPort,
        .KinoCloseFile = &NoKinoCloseFile,
        .WriteFile = &std::fwrite,
    };
    return api;
}

}  // namespace cardbench
