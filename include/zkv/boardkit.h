/* The board SDK's C interface (library boardkit; pkg-config zkv-boardkit, CMake zkv::boardkit):
 * boards up and down, channels, live preview into the application's windows, every channel's
 * encoded stream through one callback, and the encoder, picture, mask, OSD, motion and GPIO
 * settings. Usable from C and C++; records are packed and little-endian.
 *
 * Order of use: set the process-wide settings the boot reads (ZKV_SetDefaultVideoStandard,
 * ZKV_SetPreviewMode), ZKV_InitDSPs, ZKV_ChannelOpen per channel, ZKV_StartVideoPreview into a
 * window (zkv/window.h makes one), ZKV_RegisterStreamDirectReadCallback and
 * ZKV_StartVideoCapture; at the end stop every preview and capture before ZKV_DeInitDSPs.
 *
 * Defaults, until an application sets otherwise: NTSC (ZKV_SetDefaultVideoStandard), raw preview
 * (ZKV_PREVIEW_RAW), encoding resolution code 0 (352 x 240 NTSC, 352 x 288 PAL), bit-rate mode
 * ZKV_BITRATE_BY_QUANT, picture brightness 134, contrast 80, hue 138, saturation 128.
 * Settings that persist: the video standard (ZKV_SetDefaultVideoStandard), each board channel
 * position's encoding resolution (ZKV_SetEncoderPictureFormat) and picture settings
 * (ZKV_SetVideoPara) are kept in the user's registry file ($ZKV_REGISTRY_PATH, else
 * $XDG_CONFIG_HOME/zkv/registry or ~/.config/zkv/registry), shared by every program of the user
 * and read again at every ZKV_InitDSPs; the values are per board channel position 0 to 3, so the
 * same position of every board shares them.
 *
 * Threads: the exports may be called from any thread; the application serialises the calls
 * that concern one channel. The stream callback runs on the capture engine's one delivery thread
 * (see ZKV_RegisterStreamDirectReadCallback). */
#ifndef ZKV_BOARDKIT_H
#define ZKV_BOARDKIT_H

#include <stdint.h>

#include "zkv/capture.h"
#include "zkv/export.h"
#include "zkv/win32_types.h"

/* Result codes. Most channel exports answer ZKV_OK whatever the board answered; those that can
 * fail say so below. */
#define ZKV_OK 0
#define ZKV_ERR_FAILED 1         /* the operation failed */
#define ZKV_ERR_SETTING_FAILED 2 /* a setting could not be made */
/* A channel handle that is no live channel (NULL, ZKV_NO_CHANNEL, stale), or a board index out
 * of range. */
#define ZKV_ERR_INVALID_HANDLE ((int)0xC0000002u)

#define ZKV_CHANNELS_PER_BOARD 4
#define ZKV_MAX_BOARDS 16

/* ZKV_VIDEO_STANDARD: NTSC is 1; 2, and any value other than 1, is PAL. */
#define ZKV_STANDARD_NTSC 1
#define ZKV_STANDARD_PAL 2

/* ZKV_PREVIEW_MODE. */
#define ZKV_PREVIEW_RAW 0
#define ZKV_PREVIEW_DECODED 1

/* ZKV_PICTURE_FORMAT: a channel's stored encoding resolution code, 0 (352 wide: 352 x 240 NTSC,
 * 352 x 288 PAL) or 1 to 3 (704 wide: 704 x 480 NTSC, 704 x 576 PAL); other values count as 0. */

/* The board SDK's interface version (ZKV_GetSDKVersion), not the kit's (zkv/version.h). */
#define ZKV_SDK_VERSION 0x00090903u

#pragma pack(push, 1)

/* Board information (ZKV_GetBoardInfo); the bytes depend only on the channel number asked for. */
typedef struct ZKV_BOARD_INFO {
    uint8_t bytes[12];
} ZKV_BOARD_INFO;

/* The board's capabilities (ZKV_GetCapability): three fixed bytes. */
typedef struct ZKV_CAPABILITY {
    uint8_t bytes[3];
} ZKV_CAPABILITY;

/* Version record: only sdk_version is written, every other byte is left as it was. */
typedef struct ZKV_VERSION_INFO {
    uint8_t reserved0[16];
    uint32_t sdk_version; /* ZKV_SDK_VERSION */
    uint8_t reserved1[12];
} ZKV_VERSION_INFO;

#pragma pack(pop)

ZKV_STATIC_ASSERT(sizeof(ZKV_BOARD_INFO) == 12, "ZKV_BOARD_INFO is 12 bytes");
ZKV_STATIC_ASSERT(sizeof(ZKV_CAPABILITY) == 3, "ZKV_CAPABILITY is 3 bytes");
ZKV_STATIC_ASSERT(sizeof(ZKV_VERSION_INFO) == 32, "ZKV_VERSION_INFO is 32 bytes");

/* Stream delivery, preview mode and GPIO. */

/* ZKV_FRAME_KIND: what ZKV_GetFrameInfo found a packet to be. */
#define ZKV_FRAME_KIND_UNKNOWN 0
#define ZKV_FRAME_KIND_VIDEO 1
#define ZKV_FRAME_KIND_AUDIO 2
#define ZKV_FRAME_KIND_MOTION 3
#define ZKV_FRAME_KIND_HEADER 4

/* ZKV_OSD_CLOCK: the clock fields of an OSD line (ZKV_SetOsdDisplayMode). */
typedef enum ZKV_OSD_CLOCK {
    ZKV_OSD_YEAR4 = 0x9000,        /* 2010 */
    ZKV_OSD_YEAR2 = 0x9001,        /* 10; 9 for 2009 */
    ZKV_OSD_MONTH_NAME = 0x9002,   /* the month's name */
    ZKV_OSD_MONTH = 0x9003,        /* 01 to 12 */
    ZKV_OSD_DAY = 0x9004,          /* 01 to 31 */
    ZKV_OSD_WEEKDAY = 0x9005,      /* the weekday's name */
    ZKV_OSD_WEEKDAY_BIG5 = 0x9006, /* the weekday's name, in Big5 */
    ZKV_OSD_HOUR = 0x9007,         /* 00 to 23 */
    ZKV_OSD_HOUR12 = 0x9008,       /* AM00 to AM12, PM01 to PM11 */
    ZKV_OSD_MINUTE = 0x9009,       /* 00 to 59 */
    ZKV_OSD_SECOND = 0x900A        /* 00 to 59 */
} ZKV_OSD_CLOCK;

/* GPIO levels and directions. */
#define ZKV_GPIO_LOW 0
#define ZKV_GPIO_HIGH 1
#define ZKV_GPIO_OUTPUT 0
#define ZKV_GPIO_INPUT 1

#pragma pack(push, 1)
typedef struct ZKV_FRAME_INFO {
    uint32_t kind;         /* ZKV_FRAME_KIND_* */
    uint32_t type;         /* the packet's ZKV_FRAME_TYPE */
    uint32_t width;        /* picture width (video and stream header), else 0 */
    uint32_t height;       /* picture height (video and stream header), else 0 */
    uint64_t timestamp_ms; /* the packet's time stamp in milliseconds; 0 for a stream header */
} ZKV_FRAME_INFO;
#pragma pack(pop)
ZKV_STATIC_ASSERT(sizeof(ZKV_FRAME_INFO) == 24, "ZKV_FRAME_INFO is 24 bytes");

#ifdef __cplusplus
extern "C" {
#endif

/* From the next packet on, every packet of every channel goes to fn with user as its last
 * argument (fn NULL: none). Once the call returns the previous pair is never called again; called
 * from inside the callback it takes effect from the next packet. Returns 0.
 * The callback runs on the capture engine's one delivery thread, for every channel in turn, one
 * packet per channel per pass: it must return quickly and must not block (a callback that waits
 * holds up every channel, whose queues then overflow: a channel holding more than 1000 packets
 * drops them all, said in the debugger output as "[WDM]packet queue overflow"). The packet is
 * valid only during the call: copy what is kept. In decoded preview mode the previews are drawn
 * on this thread too. It must not call ZKV_DeInitDSPs. Its arguments: the global channel number,
 * the packet, its length in bytes, its ZKV_FRAME_TYPE (zkv/packet_stream.h).
 * A channel's stream begins, after every ZKV_StartVideoCapture, with its 78-byte stream header
 * (type ZKV_FRAME_TYPE_FILE_HEADER), then a key frame. A playable recording file is those
 * packets of one channel back to back: the stream header, then the video (1, 2, 4) and audio (8)
 * packets, each a ZKV_FRAME_HEADER and its payload. Motion packets (type 16) are a bare 72-byte
 * ZKV_MOTION_BITMAP without a frame header, delivered while motion detection is on: they are not
 * part of a recording. */
ZKV_EXPORT int ZKV_RegisterStreamDirectReadCallback(StreamDirectReadCallback fn, void* user);
/* ZKV_PREVIEW_RAW (the board's own uncompressed pictures, drawn with the masks, virtual areas
 * and OSD; shown whether or not the channel captures), ZKV_PREVIEW_DECODED (the encoded stream
 * decoded on the delivery thread, without overlays; shown only while the channel captures), or
 * any other value for no preview; the DSP takes it at the next ZKV_InitDSPs. Default raw.
 * Returns 0. */
ZKV_EXPORT int ZKV_SetPreviewMode(int mode);
/* Describes one delivered packet (length bytes at packet); never fails, an unrecognised packet
 * gives kind and type 0. Returns 0. */
ZKV_EXPORT int ZKV_GetFrameInfo(const uint8_t* packet, uint32_t length, ZKV_FRAME_INFO* info);

/* GPIO of opened board `board` (0 to boards - 1), pin p being bit p mod 32. Each returns 0,
 * ZKV_ERR_INVALID_HANDLE for a board index outside the opened boards (no register access), or
 * ZKV_ERR_FAILED when an out pointer is NULL or a register access failed; a failed read writes
 * nothing, neither to the register nor to the caller. Setting a direction takes at least 30 ms,
 * writing a level at least 10 ms. */
ZKV_EXPORT int ZKV_SetGPIODirection(int board, int pin, int direction);
ZKV_EXPORT int ZKV_GetGPIODirection(int board, int pin, int* direction);
ZKV_EXPORT int ZKV_WriteGPIO(int board, int pin, int level);
ZKV_EXPORT int ZKV_ReadGPIO(int board, int pin, int* level);

/* Finds, opens and boots every board (the DSP firmware from share/zkv/firmware of the kit);
 * returns the channel count (4 per opened board), 0 when no board opened (the reason is one line
 * on standard error) or the capture engine refused it. A second call without ZKV_DeInitDSPs only
 * returns the count. Takes a few seconds per board. */
ZKV_EXPORT int ZKV_InitDSPs(void);
/* Closes and deletes every board; returns 0. Stop every preview first: the channel handles
 * become invalid. */
ZKV_EXPORT int ZKV_DeInitDSPs(void);
/* Fills *info with the board information of global channel channelNo; reserved is not used.
 * Returns 0. */
ZKV_EXPORT int ZKV_GetBoardInfo(int channelNo, uint32_t* reserved, ZKV_BOARD_INFO* info);
/* Fills *caps; reserved is not used. Returns 0. */
ZKV_EXPORT int ZKV_GetCapability(int reserved, ZKV_CAPABILITY* caps);
/* Writes ZKV_SDK_VERSION into info->sdk_version (nothing else). Returns 0. */
ZKV_EXPORT int ZKV_GetSDKVersion(ZKV_VERSION_INFO* info);
/* ZKV_STANDARD_NTSC or ZKV_STANDARD_PAL (any other value) for the next ZKV_InitDSPs, kept in the
 * user's registry too; returns 0. */
ZKV_EXPORT int ZKV_SetDefaultVideoStandard(int standard);

#ifdef __cplusplus
}
#endif

/* Channel functions. A channel handle comes from ZKV_ChannelOpen and stays valid until
 * ZKV_DeInitDSPs; ZKV_NO_CHANNEL means no channel. A handle that is not one of the live
 * channels (NULL, ZKV_NO_CHANNEL, stale or arbitrary) is refused with ZKV_ERR_INVALID_HANDLE
 * unless stated otherwise, and is never dereferenced. */
typedef void* ZKV_CHANNEL_HANDLE;
#define ZKV_NO_CHANNEL ((ZKV_CHANNEL_HANDLE)(intptr_t)-1)
#define ZKV_E_FAIL ((int)0x80004005u)

/* ZKV_BITRATE_CONTROL_MODE. */
#define ZKV_BITRATE_BY_RATE 0
#define ZKV_BITRATE_BY_QUANT 1

#ifdef __cplusplus
extern "C" {
#endif

/* Opens global channel channelNo (channel channelNo % 4 of board channelNo / 4); ZKV_NO_CHANNEL
 * when it is not below ZKV_GetTotalChannels(). */
ZKV_EXPORT ZKV_CHANNEL_HANDLE ZKV_ChannelOpen(unsigned channelNo);
/* Stops the channel's preview and capture and closes it; the handle stays valid until
 * ZKV_DeInitDSPs, and ZKV_ChannelOpen opens the channel again. What was sent to the board
 * (encoder, OSD, masks, motion) stays there. */
ZKV_EXPORT int ZKV_ChannelClose(ZKV_CHANNEL_HANDLE handle);
/* Shows the channel's live picture in window wnd, scaled into dest (in wnd's client area, in
 * pixels), from the channel's preview thread; the three reserved values are kept and not used.
 * ZKV_ERR_FAILED when the preview cannot start: a NULL rectangle, or a window handle that names
 * no live window (NULL, destroyed, or an X11 window id cast to one: use ZKV_CreateWindowInX11),
 * which also sets the last error ERROR_INVALID_WINDOW_HANDLE (GetLastError, zkv/window.h). A
 * channel previews into one window at a time: stop the preview before another start, and before
 * the window is destroyed. */
ZKV_EXPORT int ZKV_StartVideoPreview(ZKV_CHANNEL_HANDLE handle, HWND wnd, const RECT* dest,
                                     uint8_t reserved1, int reserved2, int reserved3);
/* Stops the preview and waits for its thread; ZKV_OK also when none ran. */
ZKV_EXPORT int ZKV_StopVideoPreview(ZKV_CHANNEL_HANDLE handle);
/* Starts delivering the channel's stream to the callback (stream header first, then from a key
 * frame on). ZKV_ERR_FAILED for NULL, a closed channel or a refusal of the capture engine. */
ZKV_EXPORT int ZKV_StartVideoCapture(ZKV_CHANNEL_HANDLE handle);
/* As ZKV_StartVideoCapture, but ZKV_NO_CHANNEL gives 0 without effect. */
ZKV_EXPORT int ZKV_StopVideoCapture(ZKV_CHANNEL_HANDLE handle);
/* ZKV_STREAM_TYPE_VIDEO, _AUDIO or _BOTH: which packets the channel's stream carries; NULL gives
 * 0 without effect. */
ZKV_EXPORT int ZKV_SetStreamType(ZKV_CHANNEL_HANDLE handle, int type);
/* *type := the channel's stream type. ZKV_ERR_FAILED when type is NULL. */
ZKV_EXPORT int ZKV_GetStreamType(ZKV_CHANNEL_HANDLE handle, short* type);
/* The channel's last reported video signal word (1 before the first capture record);
 * ZKV_E_FAIL for an invalid handle. */
ZKV_EXPORT int ZKV_GetVideoSignal(ZKV_CHANNEL_HANDLE handle);
/* on non-zero: the channel's live sound plays through the sound device while its preview runs;
 * 0: off. */
ZKV_EXPORT int ZKV_SetAudioPreview(ZKV_CHANNEL_HANDLE handle, int32_t on);
/* Fills *stats (the records with video and with audio since the channel's last capture stop,
 * the video bit rate in bits per second since the last call) and starts a new bit-rate interval.
 * ZKV_ERR_FAILED when stats is NULL; stats untouched on a closed channel. */
ZKV_EXPORT int ZKV_GetFramesStatistics(ZKV_CHANNEL_HANDLE handle, ZKV_FRAMES_STATISTICS* stats);
/* Keeps up to ZKV_MOTION_MAX_REGIONS (32) regions for ZKV_MotionAnalyzer (count 0 or less: none).
 * The regions are in motion-grid units: the grid of a ZKV_MOTION_BITMAP has 22 x 18 cells of 22
 * x 18 units, 484 x 324 units in all; a region's fields are left, y_max, right, y_min. */
ZKV_EXPORT int ZKV_SetupMotionDetection(ZKV_CHANNEL_HANDLE handle, const ZKV_MOTION_REGION* regions,
                                        int count);
/* For each kept region i, hits[i] := 1 when a cell inside it is set in bitmap (a motion packet's
 * 72 bytes), else 0: hits holds as many ints as regions were set. reserved is not read.
 * ZKV_ERR_FAILED when bitmap or hits is NULL. */
ZKV_EXPORT int ZKV_MotionAnalyzer(ZKV_CHANNEL_HANDLE handle, const ZKV_MOTION_BITMAP* bitmap,
                                  int reserved, int* hits);
/* Motion detection on or off: while on, the stream carries a motion packet (type 16) with each
 * picture that has one. */
ZKV_EXPORT int ZKV_StartMotionDetection(ZKV_CHANNEL_HANDLE handle);
ZKV_EXPORT int ZKV_StopMotionDetection(ZKV_CHANNEL_HANDLE handle);
/* Asks the encoder for a key frame now. */
ZKV_EXPORT int ZKV_CaptureIFrame(ZKV_CHANNEL_HANDLE handle);
/* The encoder's picture structure: a key frame every keyFrameInterval pictures, with bFrames
 * B-frames between anchors (0 or more; -1 is not allowed), and frameRate pictures a second (the
 * standard's 25 PAL or 30 NTSC at most), both passed to the encoder as given; reserved is not
 * used. Takes effect on the running stream. */
ZKV_EXPORT int ZKV_SetIBPMode(ZKV_CHANNEL_HANDLE handle, int keyFrameInterval, int bFrames,
                              int reserved, int frameRate);
/* ZKV_BITRATE_BY_RATE (0: constant bit rate, ZKV_SetupBitrateControl) or ZKV_BITRATE_BY_QUANT
 * (1, the default: fixed quantisers, ZKV_SetDefaultQuant); other values change nothing. */
ZKV_EXPORT int ZKV_SetBitrateControlMode(ZKV_CHANNEL_HANDLE handle, int mode);
/* Bit rates in kbit/s, each clamped to 64..8192 (a negative value counts as 8192): the peak is
 * the larger of the two. 0 without effect unless the mode is ZKV_BITRATE_BY_RATE;
 * ZKV_ERR_FAILED when the command fails. */
ZKV_EXPORT int ZKV_SetupBitrateControl(ZKV_CHANNEL_HANDLE handle, int maxRate, int rate);
/* The quantisers of I, P and B pictures, passed to the encoder as given. Without effect unless
 * the mode is ZKV_BITRATE_BY_QUANT. */
ZKV_EXPORT int ZKV_SetDefaultQuant(ZKV_CHANNEL_HANDLE handle, int q1, int q2, int q3);
/* Picture settings of the channel: brightness and hue 0..255, contrast and saturation 0..127
 * (values outside are clamped); kept in the user's registry for the channel's board position. */
ZKV_EXPORT int ZKV_SetVideoPara(ZKV_CHANNEL_HANDLE handle, int brightness, int contrast,
                                int saturation, int hue);
/* The stored picture settings and *standard: 1 PAL, 0 NTSC (not the ZKV_VIDEO_STANDARD coding);
 * the standard read becomes the one of the next ZKV_InitDSPs. ZKV_E_FAIL for an invalid
 * handle. */
ZKV_EXPORT int ZKV_GetVideoPara(ZKV_CHANNEL_HANDLE handle, int* standard, int* brightness,
                                int* contrast, int* saturation, int* hue);
/* The encoding resolution code (ZKV_PICTURE_FORMAT) of the channel's board position, kept in the
 * user's registry; it takes effect at the next ZKV_InitDSPs. */
ZKV_EXPORT int ZKV_SetEncoderPictureFormat(ZKV_CHANNEL_HANDLE handle, int format);
/* Changes nothing (the standard is process-wide: ZKV_SetDefaultVideoStandard). */
ZKV_EXPORT int ZKV_SetVideoStandard(ZKV_CHANNEL_HANDLE handle, int standard);
/* Privacy masks: up to 5 rectangles (more, or a negative count, give 5) blacked out in the
 * encoded picture and in the raw preview, in the encoder's 704-wide picture coordinates (704 x
 * 480 NTSC, 704 x 576 PAL, whatever the encoding resolution); left and right are widened to
 * multiples of 16 pixels, top and bottom to one line past multiples of 20. A RECT is four
 * 32-bit LONGs (zkv/win32_types.h). ZKV_ERR_FAILED when the mask commands fail. */
ZKV_EXPORT int ZKV_SetupMask(ZKV_CHANNEL_HANDLE handle, const RECT* rects, int count);
/* Every mask off. ZKV_ERR_FAILED when the command fails. */
ZKV_EXPORT int ZKV_StopMask(ZKV_CHANNEL_HANDLE handle);
/* Up to 5 outlines drawn over the raw preview only (not encoded), in the same 704-wide
 * coordinates as the masks: the one numbered selected white, the others red; count 0 removes
 * them. */
ZKV_EXPORT int ZKV_SetVirtualArea(ZKV_CHANNEL_HANDLE handle, const RECT* rects, int count,
                                  int selected);
/* The on-screen display (the text and clock lines of ZKV_SetOsdDisplayMode) on or off. */
ZKV_EXPORT int ZKV_SetOsd(ZKV_CHANNEL_HANDLE handle, int32_t enable);
/* The OSD lines (neither may be NULL): WORD x, WORD y (in the 704-wide picture coordinates, made
 * even), then WORD codes up to a 0 code. A code ZKV_OSD_YEAR4 to ZKV_OSD_SECOND is a clock field
 * that the board fills in every second; any other code is one character, its low byte (a
 * single-byte code page such as Latin-1: there is no other text encoding). The line with a clock
 * code is the clock line, the other one the static text, at most 39 characters. A line whose x, y
 * and first code are all 0 is not shown. colour: 1 to 40 (clamped), a palette index (1 near black,
 * 40 white); boxMode 0 draws the text on a white box. reserved is not used. ZKV_ERR_SETTING_FAILED
 * when the OSD setup fails (a static text of 40 characters or more). */
ZKV_EXPORT int ZKV_SetOsdDisplayMode(ZKV_CHANNEL_HANDLE handle, int colour, int boxMode,
                                     int reserved, const uint16_t* line1, const uint16_t* line2);
/* Copies the next picture the preview draws into buffer, waiting at most 5 seconds: preview
 * width x height x 2 bytes (352 x 288 x 2 = 202752 PAL, 352 x 240 x 2 = 168960 NTSC), the raw
 * preview's UYVY picture (ZKV_PREVIEW_RAW) or the first bytes of the decoded planar 4:2:0
 * picture (ZKV_PREVIEW_DECODED); *size := the bytes written. The buffer must hold them.
 * ZKV_ERR_FAILED when buffer or size is NULL, no frame was drawn in time (no preview running) or
 * a close withdrew the request (*size then untouched). */
ZKV_EXPORT int ZKV_GetOriginalImage(ZKV_CHANNEL_HANDLE handle, uint8_t* buffer, int* size);

/* Board interfaces found by the last discovery. */
ZKV_EXPORT int ZKV_GetBoardCount(void);
/* Channels of the opened boards (4 per board); 0 before ZKV_InitDSPs. Both are the same. */
ZKV_EXPORT int ZKV_GetTotalChannels(void);
ZKV_EXPORT int ZKV_GetEncodeChannelCount(void);
/* Writes a width x height UYVY picture (as ZKV_GetOriginalImage gives it in raw preview mode) to
 * fileName as a 24-bit BMP file. ZKV_ERR_FAILED when the file was not written. */
ZKV_EXPORT int ZKV_SaveYUVToBmpFile(const char* fileName, const uint8_t* uyvy, int width,
                                    int height);

#ifdef __cplusplus
}
#endif

#endif /* ZKV_BOARDKIT_H */
