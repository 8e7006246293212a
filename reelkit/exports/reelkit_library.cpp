// The playback SDK's shared library: the ZKV_Kino_* exports over the port table and its players.
// Each port export gets the port's player (creating an idle one) and answers its failure value,
// creating nothing, for a port outside 0..63; the constant, fixed-answer and stored-callback
// exports create no player.
#include <cstdio>

#include "callback_tables.h"
#include "play_port.h"
#include "port_table.h"
#include "win32/fileapi.h"
#include "win32/kernel.h"
#include "zkv/reelkit.h"

using reelkit::CPlayPort;
using reelkit::GetPlayPort;
using reelkit::PlayerPtr;
using reelkit::StoredTable;

namespace {

// Runs `work` on the port's player, or answers `fallback` when there is none to have.
template <typename Result, typename Work>
Result OnPlayer(int32_t port, Result fallback, Work work) {
    // GetPlayPort answers the port's player, creating an idle one if none exists, or null, in
    // which case `fallback` is returned untouched. The lambda's result is cast to Result, so an
    // int-returning member can serve an unsigned or float export.
    const PlayerPtr player = GetPlayPort(port);
    return player ? static_cast<Result>(work(*player)) : fallback;
}

// A null file name, or a null buffer with a nonzero size, answers 0 before any file is touched. A
// null buffer with size 0 creates an empty file. CREATE_ALWAYS replaces any existing file.
int32_t WriteBufferToFile(const uint8_t* buffer, uint32_t size, const char* fileName) {
    if (!fileName || (!buffer && size)) return 0;
    const HANDLE file = CreateFileA(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    // With size 0 the `size == 0` test short-circuits WriteFile, so `written` stays 0 and still
    // equals `size`.
    const BOOL ok = size == 0 || WriteFile(file, buffer, size, &written, nullptr);
    // The handle is closed whatever the write gave. Success needs the write, a full count and the
    // close; a short write answers 0 and leaves the partial file in place.
    const BOOL closed = CloseHandle(file);
    return ok && written == size && closed ? 1 : 0;
}

int32_t Store(StoredTable table, int32_t port, std::uintptr_t value) {
    return reelkit::StoreCallback(table, port, value) ? 1 : 0;
}

// Converts a function pointer to an integer for the callback tables; this file only stores it and
// never calls it.
template <typename Fn>
std::uintptr_t Address(Fn fn) {
    return reinterpret_cast<std::uintptr_t>(fn);
}

}  // namespace

// Open, close and play.

ZKV_EXPORT int32_t ZKV_Kino_OpenFile(int32_t port, const char* fileName) {
    // Each port export below has the same shape: fetch (or create) the port's player and forward
    // to it, or answer the failure value after the port argument.
    return OnPlayer(port, 0, [&](CPlayPort& p) { return p.OpenFile(fileName); });
}

ZKV_EXPORT int32_t ZKV_Kino_CloseFile(int32_t port) {
    return OnPlayer(port, 0, [](CPlayPort& p) { return p.CloseFile(); });
}

ZKV_EXPORT int32_t ZKV_Kino_OpenStream(int32_t port, uint8_t* head, uint32_t headSize,
                                       uint32_t bufPoolSize) {
    return OnPlayer(port, 0,
                    [&](CPlayPort& p) { return p.OpenStream(head, headSize, bufPoolSize); });
}

ZKV_EXPORT int32_t ZKV_Kino_CloseStream(int32_t port) {
    return OnPlayer(port, 0, [](CPlayPort& p) { return p.CloseStream(); });
}

ZKV_EXPORT int32_t ZKV_Kino_Play(int32_t port, HWND window) {
    return OnPlayer(port, 0, [&](CPlayPort& p) { return p.Play(window); });
}

ZKV_EXPORT int32_t ZKV_Kino_Pause(int32_t port, uint32_t pause) {
    return OnPlayer(port, 0, [&](CPlayPort& p) { return p.Pause(pause); });
}

ZKV_EXPORT int32_t ZKV_Kino_Stop(int32_t port) {
    return OnPlayer(port, 0, [](CPlayPort& p) { return p.Stop(); });
}

ZKV_EXPORT int32_t ZKV_Kino_Fast(int32_t port) {
    // Fast and Slow share one member; the flag gives the direction of the rate step.
    return OnPlayer(port, 0, [](CPlayPort& p) { return p.StepRate(true); });
}

ZKV_EXPORT int32_t ZKV_Kino_Slow(int32_t port) {
    return OnPlayer(port, 0, [](CPlayPort& p) { return p.StepRate(false); });
}

ZKV_EXPORT int32_t ZKV_Kino_OneByOne(int32_t port) {
    return OnPlayer(port, 0, [](CPlayPort& p) { return p.OneByOne(); });
}

// Position, time, frames and pictures.

ZKV_EXPORT int32_t ZKV_Kino_SetPlayPos(int32_t port, float position) {
    return OnPlayer(port, 0, [&](CPlayPort& p) { return p.SetPlayPos(position); });
}

ZKV_EXPORT float ZKV_Kino_GetPlayPos(int32_t port) {
    return OnPlayer(port, 0.0f, [](CPlayPort& p) { return p.GetPlayPos(); });
}

ZKV_EXPORT uint32_t ZKV_Kino_GetFileTime(int32_t port) {
    // Without a player this answers 0xFFFF.
    return OnPlayer(port, 0xFFFFu, [](CPlayPort& p) { return p.GetFileTime(); });
}

ZKV_EXPORT uint32_t ZKV_Kino_GetPlayedTime(int32_t port) {
    return OnPlayer(port, 0u, [](CPlayPort& p) { return p.GetPlayedTime(); });
}

ZKV_EXPORT uint32_t ZKV_Kino_GetPlayedTimeEx(int32_t port) {
    return OnPlayer(port, 0u, [](CPlayPort& p) { return p.GetPlayedTimeEx(); });
}

ZKV_EXPORT uint32_t ZKV_Kino_GetCurrentFrameNum(int32_t port) {
    // Without a player this answers 100, and GetFileTotalFrames below answers 200.
    return OnPlayer(port, 100u, [](CPlayPort& p) { return p.GetCurrentFrameNum(); });
}

ZKV_EXPORT uint32_t ZKV_Kino_GetFileTotalFrames(int32_t port) {
    return OnPlayer(port, 200u, [](CPlayPort& p) { return p.GetFileTotalFrames(); });
}

ZKV_EXPORT int32_t ZKV_Kino_GetPictureSize(int32_t port, int32_t* width, int32_t* height) {
    return OnPlayer(port, 0, [&](CPlayPort& p) { return p.GetPictureSize(width, height); });
}

ZKV_EXPORT int32_t ZKV_Kino_GetBMP(int32_t port, uint8_t* buffer, uint32_t bufferSize,
                                   uint32_t* bmpSize) {
    return OnPlayer(port, 0, [&](CPlayPort& p) { return p.GetBMP(buffer, bufferSize, bmpSize); });
}

// The three unnamed ints are ignored. The buffer must already be a complete BMP file, as GetBMP's
// output is.
ZKV_EXPORT int32_t ZKV_Kino_ConvertToBmpFile(uint8_t* buffer, uint32_t size, int32_t, int32_t,
                                             int32_t, const char* fileName) {
    return WriteBufferToFile(buffer, size, fileName);
}

// Forwards every argument to ZKV_Kino_ConvertToBmpFile, so both exports behave alike.
ZKV_EXPORT int32_t ZKV_KIno_ConvertToBmpFile(uint8_t* buffer, uint32_t size, int32_t width,
                                             int32_t height, int32_t type, const char* fileName) {
    return ZKV_Kino_ConvertToBmpFile(buffer, size, width, height, type, fileName);
}

// Sound and messages.

ZKV_EXPORT int32_t ZKV_Kino_SetVolume(int32_t port, uint16_t volume) {
    return OnPlayer(port, 0, [&](CPlayPort& p) { return p.SetVolume(volume); });
}

ZKV_EXPORT uint16_t ZKV_Kino_GetVolume(int32_t port) {
    return OnPlayer(port, uint16_t{0}, [](CPlayPort& p) { return p.GetVolume(); });
}

// A port without a player answers 0 before anything is muted. Otherwise every port is muted and
// this one turned on, leaving it the only port with sound.
ZKV_EXPORT int32_t ZKV_Kino_PlaySound(int32_t port) {
    const PlayerPtr player = GetPlayPort(port);
    if (!player) return 0;
    CPlayPort::MuteAllPorts();
    return player->SoundOn();
}

ZKV_EXPORT int32_t ZKV_Kino_PlaySoundShare(int32_t port) {
    // Turns on this port's sound and leaves every other port as it was.
    return OnPlayer(port, 0, [](CPlayPort& p) { return p.SoundOn(); });
}

ZKV_EXPORT int32_t ZKV_Kino_StopSound(void) {
    // Takes no port: it mutes every port and answers MuteAllPorts' result.
    return CPlayPort::MuteAllPorts();
}

ZKV_EXPORT int32_t ZKV_Kino_StopSoundShare(int32_t port) {
    // Mutes this port only, leaving every other port as it was.
    return OnPlayer(port, 0, [](CPlayPort& p) { return p.SoundOff(); });
}

ZKV_EXPORT int32_t ZKV_Kino_SetFileEndMsg(int32_t port, HWND window, uint32_t message) {
    return OnPlayer(port, 0, [&](CPlayPort& p) { return p.SetFileEndMsg(window, message); });
}

// Stream input and buffers.

ZKV_EXPORT int32_t ZKV_Kino_InputData(int32_t port, uint8_t* buffer, uint32_t size) {
    return OnPlayer(port, 0, [&](CPlayPort& p) { return p.InputData(buffer, size); });
}

ZKV_EXPORT int32_t ZKV_Kino_InputAudioData(int32_t port, uint8_t* buffer, uint32_t size) {
    // Audio and video input both take the same InputData path, with nothing to tell them apart.
    return ZKV_Kino_InputData(port, buffer, size);
}

ZKV_EXPORT int32_t ZKV_Kino_InputVideoData(int32_t port, uint8_t* buffer, uint32_t size) {
    return ZKV_Kino_InputData(port, buffer, size);
}

ZKV_EXPORT int32_t ZKV_Kino_ResetSourceBuffer(int32_t port) {
    return OnPlayer(port, 0, [](CPlayPort& p) { return p.ResetSourceBuffer(); });
}

ZKV_EXPORT uint32_t ZKV_Kino_GetSourceBufferRemain(int32_t port) {
    return OnPlayer(port, 0u, [](CPlayPort& p) { return p.GetSourceBufferRemain(); });
}

// Errors and callbacks.

ZKV_EXPORT uint32_t ZKV_Kino_GetLastError(int32_t port) {
    return OnPlayer(port, 0u, [](CPlayPort& p) { return p.GetLastError(); });
}

ZKV_EXPORT int32_t ZKV_Kino_SetFileRefCallBack(int32_t port, FileRefCallback fn, void* user) {
    // Stored in the callback tables by port; no player is fetched or created.
    return reelkit::SetFileRefCallback(port, fn, user) ? 1 : 0;
}

ZKV_EXPORT int32_t ZKV_Kino_SetDisplayCallBack(int32_t port, DisplayCallback fn) {
    // If the table refuses the port, this answers 0 and creates no player. Otherwise a non-null
    // callback turns the player's display-callback thread on and null turns it off.
    if (!reelkit::SetDisplayCallback(port, fn)) return 0;
    return OnPlayer(port, 0, [&](CPlayPort& p) {
        p.SetDisplayCallbackThread(fn != nullptr);
        return 1;
    });
}

// Stored settings.

ZKV_EXPORT int32_t ZKV_Kino_SetEncChangeMsg(int32_t port, HWND window, uint32_t message) {
    return OnPlayer(port, 0, [&](CPlayPort& p) { return p.SetEncChangeMsg(window, message); });
}

ZKV_EXPORT int32_t ZKV_Kino_SetTimerType(int32_t port, uint32_t type, uint32_t reserved) {
    // Setters of this shape return nothing, so the export answers 1 whenever the port has a
    // player.
    return OnPlayer(port, 0, [&](CPlayPort& p) {
        p.SetTimerType(type, reserved);
        return 1;
    });
}

ZKV_EXPORT int32_t ZKV_Kino_GetTimerType(int32_t port, uint32_t* type, uint32_t* reserved) {
    return OnPlayer(port, 0, [&](CPlayPort& p) {
        p.GetTimerType(type, reserved);
        return 1;
    });
}

ZKV_EXPORT int32_t ZKV_Kino_SetDisplayType(int32_t port, int32_t type) {
    return OnPlayer(port, 0, [&](CPlayPort& p) {
        p.SetDisplayType(type);
        return 1;
    });
}

ZKV_EXPORT int32_t ZKV_Kino_GetDisplayType(int32_t port) {
    return OnPlayer(port, 0, [](CPlayPort& p) { return p.GetDisplayType(); });
}

ZKV_EXPORT int32_t ZKV_Kino_SetOverlayMode(int32_t port, int32_t overlay, uint32_t colorKey) {
    return OnPlayer(port, 0, [&](CPlayPort& p) {
        p.SetOverlayMode(overlay, colorKey);
        return 1;
    });
}

ZKV_EXPORT int32_t ZKV_Kino_GetOverlayMode(int32_t port) {
    return OnPlayer(port, 0, [](CPlayPort& p) { return p.GetOverlayMode(); });
}

ZKV_EXPORT uint32_t ZKV_Kino_GetColorKey(int32_t port) {
    return OnPlayer(port, 0u, [](CPlayPort& p) { return p.GetColorKey(); });
}

ZKV_EXPORT int32_t ZKV_Kino_SetPicQuality(int32_t port, int32_t quality) {
    return OnPlayer(port, 0, [&](CPlayPort& p) {
        p.SetPicQuality(quality);
        return 1;
    });
}

ZKV_EXPORT int32_t ZKV_Kino_GetPictureQuality(int32_t port, int32_t* quality) {
    return OnPlayer(port, 0, [&](CPlayPort& p) {
        // The player is fetched, and created if missing, before a null `quality` makes this answer
        // 0.
        if (!quality) return 0;
        *quality = p.GetPicQuality();
        return 1;
    });
}

ZKV_EXPORT int32_t ZKV_Kino_GetKeyFramePos(int32_t port, uint32_t, uint32_t type, void*) {
    // Fills nothing: with a player, only types 1 and 2 answer 1.
    return OnPlayer(port, 0, [&](CPlayPort&) { return type == 1 || type == 2 ? 1 : 0; });
}

// Constants.

ZKV_EXPORT uint32_t ZKV_Kino_GetSdkVersion(void) {
    return ZKV_PLAY_SDK_VERSION;
}

ZKV_EXPORT uint32_t ZKV_Kino_GetFileHeadLength(void) {
    return ZKV_PLAY_FILE_HEAD_LENGTH;
}

ZKV_EXPORT uint32_t ZKV_Kino_GetCaps(void) {
    return ZKV_PLAY_CAPS;
}

// Fixed answers.

ZKV_EXPORT int32_t ZKV_Kino_GetRefValue(int32_t, uint8_t*, uint32_t* size) {
    // Reports a size of 0 and success without touching the buffer. A null `size` is allowed.
    if (size) *size = 0;
    return 1;
}

ZKV_EXPORT uint32_t ZKV_Kino_GetDisplayBuf(int32_t) {
    return 0;
}

ZKV_EXPORT uint32_t ZKV_Kino_GetStreamOpenMode(int32_t) {
    return 0;
}

ZKV_EXPORT void ZKV_Kino_ReleaseDDrawDevice(void) {}

// Answer 1 and have no effect.

ZKV_EXPORT int32_t ZKV_Kino_GetJPEG(int32_t, uint8_t*, uint32_t, uint32_t*) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_CheckDiscontinuousFrameNum(int32_t, int32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_SetDeflash(int32_t, int32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_SetJpegQuality(int32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_ConvertToJpegFile(uint8_t*, uint32_t, int32_t, int32_t, int32_t,
                                              const char*) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_GetFileSpecialAttr(int32_t, uint32_t*, uint32_t*, uint32_t*) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_GetColor(int32_t, uint32_t, int32_t*, int32_t*, int32_t*, int32_t*) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_SetColor(int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_AdjustWaveAudio(int32_t, int32_t) {
    return 1;
}
ZKV_EXPORT uint32_t ZKV_Kino_GetBufferValue(int32_t, uint32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_ResetBuffer(int32_t, uint32_t) {
    return 1;
}
// Unlike OpenStream and CloseStream, the Ex forms never reach a player, so the port's stream state
// does not change.
ZKV_EXPORT int32_t ZKV_Kino_CloseStreamEx(int32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_OpenStreamEx(int32_t, uint8_t*, uint32_t, uint32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_SetRefValue(int32_t, uint8_t*, uint32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_SetDDrawDeviceEx(int32_t, uint32_t, uint32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_RefreshPlayEx(int32_t, uint32_t) {
    return 1;
}
// Of the fixed answers, the two that take a window refuse one that names none (they keep no last
// error: they create no player).
ZKV_EXPORT int32_t ZKV_Kino_SetDisplayRegion(int32_t, uint32_t, void*, HWND window, int32_t) {
    // Null and a live window both answer 1; only a handle that IsWindow rejects, such as one
    // already destroyed, answers 0.
    return !window || IsWindow(window) ? 1 : 0;
}
ZKV_EXPORT int32_t ZKV_Kino_SetDecCBStream(int32_t, uint32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_ThrowBFrameNum(int32_t, uint32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_GetCapsEx(uint32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_GetDDrawDeviceInfo(uint32_t, char*, uint32_t, char*, uint32_t, void*) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_SetDDrawDevice(int32_t, uint32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_GetDDrawDeviceTotalNums(void) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_InitDDrawDevice(void) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_GetNextKeyFramePos(int32_t, uint32_t, uint32_t, void*) {
    return 1;
}
// The position is not changed, so GetCurrentFrameNum will not reflect the number passed here.
ZKV_EXPORT int32_t ZKV_Kino_SetCurrentFrameNum(int32_t, uint32_t) {
    return 1;
}
// No player is reached, so the picture shown does not change.
ZKV_EXPORT int32_t ZKV_Kino_OneByOneBack(int32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_SetDisplayBuf(int32_t, uint32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_ResetSourceBufFlag(int32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_RefreshPlay(int32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_SetStreamOpenMode(int32_t, uint32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_SetPlayedTimeEx(int32_t, uint32_t) {
    return 1;
}
ZKV_EXPORT uint32_t ZKV_Kino_GetCurrentFrameRate(int32_t) {
    return 1;
}
ZKV_EXPORT uint32_t ZKV_Kino_GetPlayedFrames(int32_t) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_RealeseDDraw(void) {
    return 1;
}
ZKV_EXPORT int32_t ZKV_Kino_InitDDraw(HWND window) {
    // Same test as SetDisplayRegion: null or a live window answers 1, and a dead handle answers 0.
    return !window || IsWindow(window) ? 1 : 0;
}

// Stored callbacks.

ZKV_EXPORT int32_t ZKV_Kino_SetDecCallBack(int32_t port, ZKV_PLAY_STORED_CALLBACK fn) {
    // Each stored callback is kept by port in its own table and answers 1 when the table accepts
    // the port. No player is created, and the user pointers are dropped.
    return Store(StoredTable::kDec, port, Address(fn));
}
ZKV_EXPORT int32_t ZKV_Kino_SetDecCallBackMend(int32_t port, ZKV_PLAY_STORED_CALLBACK fn, void*) {
    return Store(StoredTable::kDecMend, port, Address(fn));
}
ZKV_EXPORT int32_t ZKV_Kino_RegisterDrawFun(int32_t port, ZKV_PLAY_STORED_CALLBACK fn, void*) {
    // ZKV_Kino_RegisterDrawFun and ZKV_Kino_RigisterDrawFun write to separate tables, so neither
    // replaces the other's entry.
    return Store(StoredTable::kRegisterDraw, port, Address(fn));
}
ZKV_EXPORT int32_t ZKV_Kino_RigisterDrawFun(int32_t port, ZKV_PLAY_STORED_CALLBACK fn, void*) {
    return Store(StoredTable::kRigisterDraw, port, Address(fn));
}
ZKV_EXPORT int32_t ZKV_Kino_SetAudioCallBack(int32_t port, ZKV_PLAY_STORED_CALLBACK fn, void*) {
    return Store(StoredTable::kAudio, port, Address(fn));
}
ZKV_EXPORT int32_t ZKV_Kino_SetEncTypeChangeCallBack(int32_t port, ZKV_PLAY_STORED_CALLBACK fn,
                                                     void*) {
    return Store(StoredTable::kEncTypeChange, port, Address(fn));
}
ZKV_EXPORT int32_t ZKV_Kino_SetVerifyCallBack(int32_t port, uint32_t, uint32_t,
                                              ZKV_PLAY_STORED_CALLBACK fn, void*) {
    // Only the port and `fn` are kept; both unnamed numbers and the user pointer are ignored.
    return Store(StoredTable::kVerify, port, Address(fn));
}
ZKV_EXPORT int32_t ZKV_Kino_SetSourceBufCallBack(int32_t port, uint32_t,
                                                 ZKV_PLAY_STORED_CALLBACK fn, void*, void*) {
    return Store(StoredTable::kSourceBuf, port, Address(fn));
}
ZKV_EXPORT int32_t ZKV_Kino_GetOriginalFrameCallBack(int32_t port, int32_t, int32_t, int32_t,
                                                     int32_t, int32_t, ZKV_PLAY_STORED_CALLBACK fn,
                                                     void*) {
    return Store(StoredTable::kOriginalFrame, port, Address(fn));
}
