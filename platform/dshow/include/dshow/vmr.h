// The Video Mixing Renderer's configuration and windowless control: the renderer draws into a
// clipping window that the application owns, at a destination rectangle of its client area.
#pragma once

#include "com/guid.h"
#include "com/unknown.h"
#include "dshow/types.h"
#include "win32/types.h"

// {7D53B378-20FF-4D76-93E5-64B27F38A854}
inline constexpr IID IID_IVMRFilterConfig = {
    0x7D53B378, 0x20FF, 0x4D76, {0x93, 0xE5, 0x64, 0xB2, 0x7F, 0x38, 0xA8, 0x54}};
// {DBBCDDB9-EB48-458E-BDBF-1B404EE7186E}
inline constexpr IID IID_IVMRWindowlessControl = {
    0xDBBCDDB9, 0xEB48, 0x458E, {0xBD, 0xBF, 0x1B, 0x40, 0x4E, 0xE7, 0x18, 0x6E}};

struct IVMRImageCompositor;  // no compositors exist; SetImageCompositor accepts NULL

struct IVMRFilterConfig : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetImageCompositor(IVMRImageCompositor* compositor) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNumberOfStreams(DWORD streams) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfStreams(DWORD* streams) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRenderingPrefs(DWORD prefs) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRenderingPrefs(DWORD* prefs) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRenderingMode(DWORD mode) = 0;  // a VMRMode
    virtual HRESULT STDMETHODCALLTYPE GetRenderingMode(DWORD* mode) = 0;

  protected:
    ~IVMRFilterConfig() = default;
};

struct IVMRWindowlessControl : public IUnknown {
    // The picture's size and aspect ratio; any pointer may be NULL.
    virtual HRESULT STDMETHODCALLTYPE GetNativeVideoSize(LONG* width, LONG* height,
                                                         LONG* aspect_width,
                                                         LONG* aspect_height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMinIdealVideoSize(LONG* width, LONG* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxIdealVideoSize(LONG* width, LONG* height) = 0;
    // Either rectangle may be NULL to keep it.
    virtual HRESULT STDMETHODCALLTYPE SetVideoPosition(const RECT* source,
                                                       const RECT* destination) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoPosition(RECT* source, RECT* destination) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAspectRatioMode(DWORD* mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAspectRatioMode(DWORD mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVideoClippingWindow(HWND window) = 0;
    virtual HRESULT STDMETHODCALLTYPE RepaintVideo(HWND window, HDC dc) = 0;
    virtual HRESULT STDMETHODCALLTYPE DisplayModeChanged() = 0;
    // The current picture as a packed DIB (BITMAPINFOHEADER, then pixels) in task memory.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentImage(BYTE** dib) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBorderColor(COLORREF color) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBorderColor(COLORREF* color) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetColorKey(COLORREF color) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColorKey(COLORREF* color) = 0;

  protected:
    ~IVMRWindowlessControl() = default;
};
