/* The playback SDK's C interface: 64 numbered playback ports (0 to ZKV_PLAY_MAX_PORTS - 1) that
 * play recording files and pushed live packet streams in the caller's windows, with seeking,
 * rate, sound, frame counts, snapshots, stored settings and callbacks. BOOL results are 1 for
 * success and 0 for failure. A port number outside 0..63 is refused by every export that works
 * on a port's player or a per-port table: nothing is created or stored for it, BOOL exports
 * answer 0 and value exports their stated fall-back (the constant and fixed-answer exports
 * answer as always).
 * Exports may be called from any thread; nothing serialises two calls on one port but the
 * caller. Playback needs the kit's filters registered in the user's registry (regsvr, see the
 * README); a graph that cannot be built shows a message box whose second line, and the debugger
 * output, say which class, filter or file failed. Library reelkit; pkg-config zkv-reelkit, CMake
 * zkv::reelkit. Usable from C and C++. */
#ifndef ZKV_REELKIT_H
#define ZKV_REELKIT_H

#include <stdint.h>

#include "zkv/export.h"
#include "zkv/win32_types.h"

/* Ports 0..63; the size of every per-port table. */
#define ZKV_PLAY_MAX_PORTS 64
/* Graph events of port p reach the library's notification window as message 1044 + p. */
#define ZKV_PLAY_NOTIFY_BASE 1044

/* ZKV_PLAY_ERR: last-error codes (ZKV_Kino_GetLastError); 0 is none. */
#define ZKV_PLAY_ERR_NONE 0
#define ZKV_PLAY_ERR_OPEN_FILE 7    /* ZKV_Kino_OpenFile: the graph object cannot be created */
#define ZKV_PLAY_ERR_OPEN_STREAM 8  /* ZKV_Kino_OpenStream: the graph object cannot be created */
#define ZKV_PLAY_ERR_BUFFER_FULL 11 /* the live stream's input buffer had no room */
/* A window handle that is neither NULL nor a live window (ZKV_Kino_Play, ZKV_Kino_SetFileEndMsg,
 * ZKV_Kino_SetEncChangeMsg); the value of Win32's ERROR_INVALID_WINDOW_HANDLE. */
#define ZKV_PLAY_ERR_INVALID_WINDOW 1400
#define ZKV_PLAY_ERR_FILE_NAME 12 /* ZKV_Kino_OpenFile: the name is 260 bytes or longer */

/* Constant answers. */
#define ZKV_PLAY_SDK_VERSION 0x00090005u
#define ZKV_PLAY_FILE_HEAD_LENGTH 78
#define ZKV_PLAY_CAPS 0x1FFu
/* The image type that DisplayCallback is given: a BMP file image of 32-bit pixels. */
#define ZKV_PLAY_IMAGE_BMP 7

/* Called once per successful ZKV_Kino_OpenFile, on the caller's thread before it returns, with
 * the port and the user value given to ZKV_Kino_SetFileRefCallBack. It must not close the port. */
typedef void (*FileRefCallback)(int32_t port, void* user);
/* Called on the port's own display-callback thread for every picture it reads (about every
 * millisecond while a picture is there): image is a BMP file image (14-byte file header, then a
 * 32-bit bitmap) of size bytes, valid only during the call (copy what is kept); width and height
 * are the video's native size; reserved1 and reserved2 are 0, type is ZKV_PLAY_IMAGE_BMP. It must
 * return quickly and must not call ZKV_Kino_SetDisplayCallBack or close the port. */
typedef void (*DisplayCallback)(int32_t port, uint8_t* image, int32_t size, int32_t width,
                                int32_t height, int32_t reserved1, int32_t type, int32_t reserved2);
/* A callback that is only stored (the library never calls it); callers cast their own. */
typedef void (*ZKV_PLAY_STORED_CALLBACK)(void);

#ifdef __cplusplus
extern "C" {
#endif

/* Open, close and play. */

/* Opens a recording file (narrow name, at most 259 bytes; a ".vexa" file as the board SDK's
 * stream callback writes it: the stream header, then video and audio packets). 0 with last error
 * ZKV_PLAY_ERR_FILE_NAME, the port untouched, for a longer name; 0 with last error
 * ZKV_PLAY_ERR_OPEN_FILE when the graph object cannot be created (the filters are not registered:
 * the debugger output names the class), 0 without one when the file graph cannot be built (a
 * message box says why). A port that already has a file or stream open is closed first. */
ZKV_EXPORT int32_t ZKV_Kino_OpenFile(int32_t port, const char* fileName);
/* Stops and releases the graph, gives the display window back and deletes the port's player;
 * 1 (also for a port with nothing open). */
ZKV_EXPORT int32_t ZKV_Kino_CloseFile(int32_t port);
/* Opens a live stream: head is the stream's 78-byte file header, or the 118-byte form behind a
 * file prefix; bufPoolSize sizes the buffers (at least 512 KiB; 0 starts feeding at once). 0
 * with last error ZKV_PLAY_ERR_OPEN_STREAM when the graph object cannot be created; 0 without
 * one for a bad header or a failed build (the player is then deleted), and for a port that is
 * already streaming. */
ZKV_EXPORT int32_t ZKV_Kino_OpenStream(int32_t port, uint8_t* head, uint32_t headSize,
                                       uint32_t bufPoolSize);
/* Stops the stream threads, then as ZKV_Kino_CloseFile; 1. */
ZKV_EXPORT int32_t ZKV_Kino_CloseStream(int32_t port);
/* Binds window (NULL: none) and runs the graph, muted (ZKV_Kino_PlaySound turns the sound on):
 * the picture is scaled to the window's client area and follows its size. On a running graph it
 * only resets the rate to 1. 0, with last error ZKV_PLAY_ERR_INVALID_WINDOW, for a handle that is
 * neither NULL nor a live window (zkv/window.h makes windows, ZKV_CreateWindowInX11 one inside an
 * X11 window of the application); 0 also without an open file or stream. */
ZKV_EXPORT int32_t ZKV_Kino_Play(int32_t port, HWND window);
/* pause 1 pauses, any other value runs; 0 without an open file or stream. */
ZKV_EXPORT int32_t ZKV_Kino_Pause(int32_t port, uint32_t pause);
/* 1 when the graph is stopped afterwards (or was); 0 without a graph. */
ZKV_EXPORT int32_t ZKV_Kino_Stop(int32_t port);
/* One step up (Fast) or down (Slow) the rate ladder 0.25, 0.5, 1, 2, 4; 0 at its end. */
ZKV_EXPORT int32_t ZKV_Kino_Fast(int32_t port);
ZKV_EXPORT int32_t ZKV_Kino_Slow(int32_t port);
/* Steps one video frame; 0 when the graph cannot step. */
ZKV_EXPORT int32_t ZKV_Kino_OneByOne(int32_t port);

/* Position, time, frames and pictures. */

/* Seeks to position (0..1; NaN and values above 1 count as 1, negative ones as 0) of the
 * duration read by the last ZKV_Kino_GetFileTime. */
ZKV_EXPORT int32_t ZKV_Kino_SetPlayPos(int32_t port, float position);
/* The position as a fraction of the duration read by ZKV_Kino_GetFileTime; 0.5 when it cannot
 * be read, 0 while that duration is not positive. */
ZKV_EXPORT float ZKV_Kino_GetPlayPos(int32_t port);
/* Whole seconds of the media; 0xFFFF when it cannot be read. */
ZKV_EXPORT uint32_t ZKV_Kino_GetFileTime(int32_t port);
/* Current position in whole seconds, or in milliseconds (Ex); 0 when it cannot be read. */
ZKV_EXPORT uint32_t ZKV_Kino_GetPlayedTime(int32_t port);
ZKV_EXPORT uint32_t ZKV_Kino_GetPlayedTimeEx(int32_t port);
/* The file reader's frame numbers; 100 and 200 when the graph has no file reader. */
ZKV_EXPORT uint32_t ZKV_Kino_GetCurrentFrameNum(int32_t port);
ZKV_EXPORT uint32_t ZKV_Kino_GetFileTotalFrames(int32_t port);
/* The video's native size, 0 x 0 without a picture; 0 when a pointer is NULL. */
ZKV_EXPORT int32_t ZKV_Kino_GetPictureSize(int32_t port, int32_t* width, int32_t* height);
/* The current picture as a BMP file image; 1 when it fits in bufferSize. *bmpSize is set to the
 * image's size whenever the picture was read. 0 when buffer or bmpSize is NULL. */
ZKV_EXPORT int32_t ZKV_Kino_GetBMP(int32_t port, uint8_t* buffer, uint32_t bufferSize,
                                   uint32_t* bmpSize);
/* Writes size bytes of buffer to fileName (created or truncated); width, height and type are
 * not used. 0 when the file cannot be created or written (a file written only in part is
 * removed). */
ZKV_EXPORT int32_t ZKV_Kino_ConvertToBmpFile(uint8_t* buffer, uint32_t size, int32_t width,
                                             int32_t height, int32_t type, const char* fileName);
ZKV_EXPORT int32_t ZKV_KIno_ConvertToBmpFile(uint8_t* buffer, uint32_t size, int32_t width,
                                             int32_t height, int32_t type, const char* fileName);

/* Sound and messages. */

/* volume 0 is silent, 0xFFFF full; applied while the port's sound is on. 1. */
ZKV_EXPORT int32_t ZKV_Kino_SetVolume(int32_t port, uint16_t volume);
/* The volume last set, or the renderer's volume as ZKV_Kino_Play found it. */
ZKV_EXPORT uint16_t ZKV_Kino_GetVolume(int32_t port);
/* Sound on for this port only (every other port is switched off). */
ZKV_EXPORT int32_t ZKV_Kino_PlaySound(int32_t port);
/* Sound on for this port; the other ports keep theirs. */
ZKV_EXPORT int32_t ZKV_Kino_PlaySoundShare(int32_t port);
/* Sound off for every port; 1. */
ZKV_EXPORT int32_t ZKV_Kino_StopSound(void);
ZKV_EXPORT int32_t ZKV_Kino_StopSoundShare(int32_t port);
/* At the end of the media, message is sent (SendMessage) to window with wParam = port and
 * lParam = 0, from the library's notification thread: the window's procedure runs on the
 * window's own thread, which must be taking messages (GetMessage), and may close the port. A NULL
 * window or a message 0 sends nothing. 1; 0, with last error ZKV_PLAY_ERR_INVALID_WINDOW, for a
 * handle that is neither NULL nor a live window. */
ZKV_EXPORT int32_t ZKV_Kino_SetFileEndMsg(int32_t port, HWND window, uint32_t message);

/* Stream input and buffers. */

/* Appends size bytes of the stream (its packets as the board SDK's callback delivers them, after
 * the header given to ZKV_Kino_OpenStream) to the port's input buffer, in any chunking. 0 with last
 * error ZKV_PLAY_ERR_BUFFER_FULL when they do not fit (nothing is stored); 0 on a port without
 * an open stream, or for NULL data with a size. The three are the same. */
ZKV_EXPORT int32_t ZKV_Kino_InputData(int32_t port, uint8_t* buffer, uint32_t size);
ZKV_EXPORT int32_t ZKV_Kino_InputAudioData(int32_t port, uint8_t* buffer, uint32_t size);
ZKV_EXPORT int32_t ZKV_Kino_InputVideoData(int32_t port, uint8_t* buffer, uint32_t size);
/* Empties the stream buffers; 1. */
ZKV_EXPORT int32_t ZKV_Kino_ResetSourceBuffer(int32_t port);
/* Starts feeding; the bytes waiting in the audio and video buffers. */
ZKV_EXPORT uint32_t ZKV_Kino_GetSourceBufferRemain(int32_t port);

/* Errors and callbacks. */

/* The port's last error (ZKV_PLAY_ERR), which is then cleared. */
ZKV_EXPORT uint32_t ZKV_Kino_GetLastError(int32_t port);
/* The function (NULL: none) and user value called after each successful ZKV_Kino_OpenFile of the
 * port (FileRefCallback above); kept for the life of the process. 1. */
ZKV_EXPORT int32_t ZKV_Kino_SetFileRefCallBack(int32_t port, FileRefCallback fn, void* user);
/* A function starts the port's display-callback thread (one per port), which hands it every
 * picture (DisplayCallback above); NULL ends the calls at once and lets the thread end. 1. */
ZKV_EXPORT int32_t ZKV_Kino_SetDisplayCallBack(int32_t port, DisplayCallback fn);

/* Stored settings: kept by the port's player until the port is closed; nothing reads them.
 * ZKV_Kino_SetEncChangeMsg refuses a window as ZKV_Kino_SetFileEndMsg does. */

ZKV_EXPORT int32_t ZKV_Kino_SetEncChangeMsg(int32_t port, HWND window, uint32_t message);
ZKV_EXPORT int32_t ZKV_Kino_SetTimerType(int32_t port, uint32_t type, uint32_t reserved);
/* Each value is written only through a non-NULL pointer; a new port has type 1, reserved 0. */
ZKV_EXPORT int32_t ZKV_Kino_GetTimerType(int32_t port, uint32_t* type, uint32_t* reserved);
ZKV_EXPORT int32_t ZKV_Kino_SetDisplayType(int32_t port, int32_t type);
ZKV_EXPORT int32_t ZKV_Kino_GetDisplayType(int32_t port);
ZKV_EXPORT int32_t ZKV_Kino_SetOverlayMode(int32_t port, int32_t overlay, uint32_t colorKey);
ZKV_EXPORT int32_t ZKV_Kino_GetOverlayMode(int32_t port);
ZKV_EXPORT uint32_t ZKV_Kino_GetColorKey(int32_t port);
ZKV_EXPORT int32_t ZKV_Kino_SetPicQuality(int32_t port, int32_t quality);
/* 0 when quality is NULL. */
ZKV_EXPORT int32_t ZKV_Kino_GetPictureQuality(int32_t port, int32_t* quality);
/* 1 when type is 1 or 2, else 0; writes nothing. */
ZKV_EXPORT int32_t ZKV_Kino_GetKeyFramePos(int32_t port, uint32_t value, uint32_t type, void* out);

/* Constants (no port). */

ZKV_EXPORT uint32_t ZKV_Kino_GetSdkVersion(void);     /* ZKV_PLAY_SDK_VERSION */
ZKV_EXPORT uint32_t ZKV_Kino_GetFileHeadLength(void); /* ZKV_PLAY_FILE_HEAD_LENGTH */
ZKV_EXPORT uint32_t ZKV_Kino_GetCaps(void);           /* ZKV_PLAY_CAPS */

/* Fixed answers; they create nothing. */

/* 1; writes a 32-bit 0 through size when it is not NULL. */
ZKV_EXPORT int32_t ZKV_Kino_GetRefValue(int32_t port, uint8_t* buffer, uint32_t* size);
ZKV_EXPORT uint32_t ZKV_Kino_GetDisplayBuf(int32_t port);     /* 0 */
ZKV_EXPORT uint32_t ZKV_Kino_GetStreamOpenMode(int32_t port); /* 0 */
ZKV_EXPORT void ZKV_Kino_ReleaseDDrawDevice(void);

/* These answer 1 and have no effect (the README lists them); ZKV_Kino_SetDisplayRegion and
 * ZKV_Kino_InitDDraw answer 0 for a window handle that is neither NULL nor a live window. */
ZKV_EXPORT int32_t ZKV_Kino_GetJPEG(int32_t port, uint8_t* buffer, uint32_t bufferSize,
                                    uint32_t* jpegSize);
ZKV_EXPORT int32_t ZKV_Kino_CheckDiscontinuousFrameNum(int32_t port, int32_t check);
ZKV_EXPORT int32_t ZKV_Kino_SetDeflash(int32_t port, int32_t deflash);
ZKV_EXPORT int32_t ZKV_Kino_SetJpegQuality(int32_t quality);
ZKV_EXPORT int32_t ZKV_Kino_ConvertToJpegFile(uint8_t* buffer, uint32_t size, int32_t width,
                                              int32_t height, int32_t type, const char* fileName);
ZKV_EXPORT int32_t ZKV_Kino_GetFileSpecialAttr(int32_t port, uint32_t* time, uint32_t* date,
                                               uint32_t* reserved);
ZKV_EXPORT int32_t ZKV_Kino_GetColor(int32_t port, uint32_t region, int32_t* brightness,
                                     int32_t* contrast, int32_t* saturation, int32_t* hue);
ZKV_EXPORT int32_t ZKV_Kino_SetColor(int32_t port, uint32_t region, int32_t brightness,
                                     int32_t contrast, int32_t saturation, int32_t hue);
ZKV_EXPORT int32_t ZKV_Kino_AdjustWaveAudio(int32_t port, int32_t coefficient);
ZKV_EXPORT uint32_t ZKV_Kino_GetBufferValue(int32_t port, uint32_t type);
ZKV_EXPORT int32_t ZKV_Kino_ResetBuffer(int32_t port, uint32_t type);
ZKV_EXPORT int32_t ZKV_Kino_CloseStreamEx(int32_t port);
ZKV_EXPORT int32_t ZKV_Kino_OpenStreamEx(int32_t port, uint8_t* head, uint32_t headSize,
                                         uint32_t bufPoolSize);
ZKV_EXPORT int32_t ZKV_Kino_SetRefValue(int32_t port, uint8_t* buffer, uint32_t size);
ZKV_EXPORT int32_t ZKV_Kino_SetDDrawDeviceEx(int32_t port, uint32_t region, uint32_t device);
ZKV_EXPORT int32_t ZKV_Kino_RefreshPlayEx(int32_t port, uint32_t region);
ZKV_EXPORT int32_t ZKV_Kino_SetDisplayRegion(int32_t port, uint32_t region, void* rect, HWND window,
                                             int32_t enable);
ZKV_EXPORT int32_t ZKV_Kino_SetDecCBStream(int32_t port, uint32_t stream);
ZKV_EXPORT int32_t ZKV_Kino_ThrowBFrameNum(int32_t port, uint32_t count);
ZKV_EXPORT int32_t ZKV_Kino_GetCapsEx(uint32_t device);
ZKV_EXPORT int32_t ZKV_Kino_GetDDrawDeviceInfo(uint32_t device, char* description,
                                               uint32_t descriptionSize, char* name,
                                               uint32_t nameSize, void* monitor);
ZKV_EXPORT int32_t ZKV_Kino_SetDDrawDevice(int32_t port, uint32_t device);
ZKV_EXPORT int32_t ZKV_Kino_GetDDrawDeviceTotalNums(void);
ZKV_EXPORT int32_t ZKV_Kino_InitDDrawDevice(void);
ZKV_EXPORT int32_t ZKV_Kino_GetNextKeyFramePos(int32_t port, uint32_t value, uint32_t type,
                                               void* out);
ZKV_EXPORT int32_t ZKV_Kino_SetCurrentFrameNum(int32_t port, uint32_t frame);
ZKV_EXPORT int32_t ZKV_Kino_OneByOneBack(int32_t port);
ZKV_EXPORT int32_t ZKV_Kino_SetDisplayBuf(int32_t port, uint32_t count);
ZKV_EXPORT int32_t ZKV_Kino_ResetSourceBufFlag(int32_t port);
ZKV_EXPORT int32_t ZKV_Kino_RefreshPlay(int32_t port);
ZKV_EXPORT int32_t ZKV_Kino_SetStreamOpenMode(int32_t port, uint32_t mode);
ZKV_EXPORT int32_t ZKV_Kino_SetPlayedTimeEx(int32_t port, uint32_t milliseconds);
ZKV_EXPORT uint32_t ZKV_Kino_GetCurrentFrameRate(int32_t port);
ZKV_EXPORT uint32_t ZKV_Kino_GetPlayedFrames(int32_t port);
ZKV_EXPORT int32_t ZKV_Kino_RealeseDDraw(void);
ZKV_EXPORT int32_t ZKV_Kino_InitDDraw(HWND window);

/* Stored callbacks: each keeps its function (or the value named) per port, for the life of the
 * process; the library never calls them and creates no player. 1; 0 for a port outside
 * 0..63. */
ZKV_EXPORT int32_t ZKV_Kino_SetDecCallBack(int32_t port, ZKV_PLAY_STORED_CALLBACK fn);
ZKV_EXPORT int32_t ZKV_Kino_SetDecCallBackMend(int32_t port, ZKV_PLAY_STORED_CALLBACK fn,
                                               void* user);
ZKV_EXPORT int32_t ZKV_Kino_RegisterDrawFun(int32_t port, ZKV_PLAY_STORED_CALLBACK fn, void* user);
ZKV_EXPORT int32_t ZKV_Kino_RigisterDrawFun(int32_t port, ZKV_PLAY_STORED_CALLBACK fn, void* user);
ZKV_EXPORT int32_t ZKV_Kino_SetAudioCallBack(int32_t port, ZKV_PLAY_STORED_CALLBACK fn, void* user);
ZKV_EXPORT int32_t ZKV_Kino_SetEncTypeChangeCallBack(int32_t port, ZKV_PLAY_STORED_CALLBACK fn,
                                                     void* user);
/* Stores fn. */
ZKV_EXPORT int32_t ZKV_Kino_SetVerifyCallBack(int32_t port, uint32_t begin, uint32_t end,
                                              ZKV_PLAY_STORED_CALLBACK fn, void* user);
/* Stores fn. */
ZKV_EXPORT int32_t ZKV_Kino_SetSourceBufCallBack(int32_t port, uint32_t threshold,
                                                 ZKV_PLAY_STORED_CALLBACK fn, void* user,
                                                 void* reserved);
/* Stores fn. */
ZKV_EXPORT int32_t ZKV_Kino_GetOriginalFrameCallBack(int32_t port, int32_t isChange,
                                                     int32_t normalSpeed, int32_t startFrame,
                                                     int32_t startStandardTime,
                                                     int32_t startFrameTime,
                                                     ZKV_PLAY_STORED_CALLBACK fn, void* user);

#ifdef __cplusplus
}
#endif

#endif /* ZKV_REELKIT_H */
