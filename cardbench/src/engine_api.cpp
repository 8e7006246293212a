// The program's table of SDK calls: the board SDK's and the playback SDK's exports.
#include "engine_api.h"

namespace cardbench {

// Builds the table once, on the first call, as a function-local static, so its construction is
// guarded against concurrent first calls and every caller gets a reference to the same object; a
// test copies it and replaces single members.
const EngineApi& SdkExports() {
    // The designated initializers must name the members in EngineApi's declaration order, and each
    // export's signature must match its pointer's type exactly, or this does not compile.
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
        .KinoOpenFile = &ZKV_Kino_OpenFile,
        .KinoSetFileEndMsg = &ZKV_Kino_SetFileEndMsg,
        .KinoPlay = &ZKV_Kino_Play,
        .KinoPlaySoundShare = &ZKV_Kino_PlaySoundShare,
        .KinoStop = &ZKV_Kino_Stop,
        .KinoCloseFile = &ZKV_Kino_CloseFile,
        .KinoGetLastError = &ZKV_Kino_GetLastError,
        .WriteFile = &std::fwrite,
    };
    // Nothing writes the table after it is built, so a kept reference always sees the same
    // pointers.
    return api;
}

}  // namespace cardbench
