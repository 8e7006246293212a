// The interfaces an application drives a graph with: state control, events, positions in
// seconds, the audio and video renderers' controls forwarded by the graph manager, and single
// frame steps. LONG parameters are 32-bit; OAHWND carries a window handle as an integer.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "dshow/interfaces.h"
#include "dshow/types.h"
#include "win32/types.h"

// {FEC007B6-64EA-4F87-9F07-15E53727FBA8}
inline constexpr IID IID_IMediaControl = {
    0xFEC007B6, 0x64EA, 0x4F87, {0x9F, 0x07, 0x15, 0xE5, 0x37, 0x27, 0xFB, 0xA8}};
// {431DE500-DA6A-4ACA-8A2A-C537A5D66503}
inline constexpr IID IID_IMediaEvent = {
    0x431DE500, 0xDA6A, 0x4ACA, {0x8A, 0x2A, 0xC5, 0x37, 0xA5, 0xD6, 0x65, 0x03}};
// {51C67F94-4C2E-4451-B677-FE7365E2325D}
inline constexpr IID IID_IMediaEventEx = {
    0x51C67F94, 0x4C2E, 0x4451, {0xB6, 0x77, 0xFE, 0x73, 0x65, 0xE2, 0x32, 0x5D}};
// {5F8349C0-8D3A-4862-A8F7-5FAFF2B46DEB}
inline constexpr IID IID_IMediaPosition = {
    0x5F8349C0, 0x8D3A, 0x4862, {0xA8, 0xF7, 0x5F, 0xAF, 0xF2, 0xB4, 0x6D, 0xEB}};
// {FC477B4B-9233-4074-900C-08FC51E84885}
inline constexpr IID IID_IBasicAudio = {
    0xFC477B4B, 0x9233, 0x4074, {0x90, 0x0C, 0x08, 0xFC, 0x51, 0xE8, 0x48, 0x85}};
// {C570E721-2ECB-4158-B005-A8EBFF5CF94B}
inline constexpr IID IID_IBasicVideo = {
    0xC570E721, 0x2ECB, 0x4158, {0xB0, 0x05, 0xA8, 0xEB, 0xFF, 0x5C, 0xF9, 0x4B}};
// {3D9E29CB-00D5-493D-AC24-A2B4CEC24CCB}
inline constexpr IID IID_IVideoWindow = {
    0x3D9E29CB, 0x00D5, 0x493D, {0xAC, 0x24, 0xA2, 0xB4, 0xCE, 0xC2, 0x4C, 0xCB}};
// {7CB98612-5034-49ED-8E5A-ED92091B2B6E}
inline constexpr IID IID_IVideoFrameStep = {
    0x7CB98612, 0x5034, 0x49ED, {0x8E, 0x5A, 0xED, 0x92, 0x09, 0x1B, 0x2B, 0x6E}};

// IMediaEventEx::SetNotifyFlags: no window messages are posted.
#define AM_MEDIAEVENT_NONOTIFY 0x01

struct IMediaControl : public IUnknown {
    // Run from stopped pauses first.
    virtual HRESULT STDMETHODCALLTYPE Run() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // `state` receives a FILTER_STATE; VFW_S_STATE_INTERMEDIATE when the wait timed out during a
    // transition, VFW_S_CANT_CUE when a filter cannot cue.
    virtual HRESULT STDMETHODCALLTYPE GetState(LONG timeout_ms, OAFilterState* state) = 0;
    // Pauses, then stops once every filter has paused.
    virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;

  protected:
    ~IMediaControl() = default;
};

// The graph's event queue.
struct IMediaEvent : public IUnknown {
    // A manual-reset event handle, signalled while events wait.
    virtual HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* event) = 0;
    // The next event, waiting up to `timeout_ms` (E_ABORT on time-out). Free its parameters
    // with FreeEventParams.
    virtual HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2,
                                               LONG timeout_ms) = 0;
    virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG timeout_ms, LONG* code) = 0;
    virtual HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG code) = 0;
    virtual HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG code) = 0;
    virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG code, LONG_PTR param1,
                                                      LONG_PTR param2) = 0;

  protected:
    ~IMediaEvent() = default;
};

struct IMediaEventEx : public IMediaEvent {
    // While events wait, `message` is posted to `window` with lParam `instance` data; a NULL
    // window stops the notices.
    virtual HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND window, LONG message,
                                                      LONG_PTR instance) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* flags) = 0;

  protected:
    ~IMediaEventEx() = default;
};

// Positions and rate in seconds.
struct IMediaPosition : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Rate(double rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Rate(double* rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* can) = 0;  // OATRUE or OAFALSE
    virtual HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* can) = 0;

  protected:
    ~IMediaPosition() = default;
};

// Volume and balance in hundredths of a decibel: volume -10000 (silence) to 0 (full), balance
// -10000 (left) to 10000 (right).
struct IBasicAudio : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE put_Volume(LONG volume) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Volume(LONG* volume) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Balance(LONG balance) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Balance(LONG* balance) = 0;

  protected:
    ~IBasicAudio() = default;
};

// The video renderer's source and destination rectangles and picture facts.
struct IBasicVideo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_AvgTimePerFrame(REFTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BitRate(LONG* rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BitErrorRate(LONG* rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VideoWidth(LONG* width) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VideoHeight(LONG* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SourceLeft(LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SourceLeft(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SourceWidth(LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SourceWidth(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SourceTop(LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SourceTop(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SourceHeight(LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SourceHeight(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DestinationLeft(LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DestinationLeft(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DestinationWidth(LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DestinationWidth(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DestinationTop(LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DestinationTop(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DestinationHeight(LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DestinationHeight(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSourcePosition(LONG left, LONG top, LONG width,
                                                        LONG height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSourcePosition(LONG* left, LONG* top, LONG* width,
                                                        LONG* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultSourcePosition() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDestinationPosition(LONG left, LONG top, LONG width,
                                                             LONG height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDestinationPosition(LONG* left, LONG* top, LONG* width,
                                                             LONG* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultDestinationPosition() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoSize(LONG* width, LONG* height) = 0;
    // The current picture as a packed DIB (BITMAPINFOHEADER, then pixels) into `image`, of
    // *size bytes; with `image` NULL, *size receives the bytes needed.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentImage(LONG* size, LONG* image) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsUsingDefaultSource() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsUsingDefaultDestination() = 0;

  protected:
    ~IBasicVideo() = default;
};

// The video renderer's own window (for a renderer that has one).
struct IVideoWindow : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE put_WindowStyle(LONG style) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WindowStyle(LONG* style) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AutoShow(LONG auto_show) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AutoShow(LONG* auto_show) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Visible(LONG visible) = 0;  // OATRUE or OAFALSE
    virtual HRESULT STDMETHODCALLTYPE get_Visible(LONG* visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Owner(OAHWND owner) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Owner(OAHWND* owner) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MessageDrain(OAHWND drain) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MessageDrain(OAHWND* drain) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetWindowPosition(LONG left, LONG top, LONG width,
                                                        LONG height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWindowPosition(LONG* left, LONG* top, LONG* width,
                                                        LONG* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BorderColor(LONG* color) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BorderColor(LONG color) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FullScreenMode(LONG* mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_FullScreenMode(LONG mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyOwnerMessage(OAHWND window, LONG message,
                                                         LONG_PTR wparam, LONG_PTR lparam) = 0;
    virtual HRESULT STDMETHODCALLTYPE HideCursor(LONG hide) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsCursorHidden(LONG* hidden) = 0;

  protected:
    ~IVideoWindow() = default;
};

// Frame stepping of a paused or running graph.
struct IVideoFrameStep : public IUnknown {
    // Shows `frames` more frames, then pauses (EC_STEP_COMPLETE). `filter` is NULL for the
    // graph's video renderer.
    virtual HRESULT STDMETHODCALLTYPE Step(DWORD frames, IUnknown* filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE CanStep(LONG multiple, IUnknown* filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE CancelStep() = 0;

  protected:
    ~IVideoFrameStep() = default;
};
