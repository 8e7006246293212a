// CPlayPort: the player of one playback port. It owns the port's graph object, its live-stream
// input (rings and threads, stream_input.h), its display-callback thread, its stored settings and
// its last error, and carries out the port's exports: open and close of a file or a stream,
// play control, the rate ladder, positions and times, pictures, sound, the file-end message and
// the stream input.
//
// Threads: the application's threads call it, one call at a time through the exports (the
// port's call lock, port_table.h); the notification thread runs OnGraphEvent, the display
// window's thread OnDisplayMessage, the stream's feeders push into its graph, and its own
// display-callback thread reads pictures. Players are held by shared references (port_table.h); a
// close never joins the thread it runs on, and no lock is held across a window message or an
// application callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "dx_graph.h"
#include "stream_input.h"
#include "win32/types.h"
#include "win32/window.h"

namespace reelkit {

// The renderer's volume for a WORD volume (0 silent .. 65535 full), in hundredths of a decibel:
// 20 log10(volume / 65535) dB, so the WORD scales the amplitude; 0 gives -10000 (silent).
LONG VolumeToRenderer(WORD volume);

// The largest picture buffer the display-callback thread takes (a bigger native size is
// skipped).
inline constexpr std::size_t kMaxDisplayBuffer = std::size_t{64} << 20;

class CPlayPort : public std::enable_shared_from_this<CPlayPort> {
  public:
    explicit CPlayPort(int port);
    ~CPlayPort();
    CPlayPort(const CPlayPort&) = delete;
    CPlayPort& operator=(const CPlayPort&) = delete;

    int Port() const { return m_nPort; }

    // Opening a port that has a file or a stream open closes that first (the player, its
    // settings and callbacks stay); OpenStream on a port that is streaming is refused. OpenFile
    // calls the port's file-ref callback when `notify` (the export calls it itself, once the
    // port's call lock is free).
    BOOL OpenFile(const char* fileName, bool notify = true);
    BOOL OpenStream(BYTE* head, DWORD headSize, DWORD bufPoolSize);
    // Both stop the stream (the graph first, so that pushes are answered at once), the
    // display-callback thread and the graph, give the display window back and take the player
    // out of the port table. 1. With `display`, the display-callback thread, told to end, is
    // handed to the caller to wait for (the export does, once the port's call lock is free: the
    // thread's callback may be calling the port), else it is waited for here.
    BOOL CloseFile(std::thread* display = nullptr);
    BOOL CloseStream(std::thread* display = nullptr);
    // A window that is not NULL must be a live one: any other handle is refused (0, last error
    // ZKV_PLAY_ERR_INVALID_WINDOW) before anything changes.
    BOOL Play(HWND window);
    BOOL Pause(DWORD pause);
    BOOL Stop();
    // One step up or down the ladder 0.25, 0.5, 1, 2, 4.
    BOOL StepRate(bool up);
    BOOL OneByOne();

    BOOL SetPlayPos(float position);
    float GetPlayPos();
    DWORD GetFileTime();
    DWORD GetPlayedTime();
    DWORD GetPlayedTimeEx();
    DWORD GetCurrentFrameNum();
    DWORD GetFileTotalFrames();
    BOOL GetPictureSize(int* width, int* height);
    BOOL GetBMP(BYTE* buffer, DWORD bufferSize, DWORD* bmpSize);

    BOOL SetVolume(WORD volume);
    WORD GetVolume() const { return m_wVolume.load(); }
    // Sound on or off; the answer is whether the renderer took the volume, or, on a stream
    // port, whether the muting of its audio was set.
    BOOL SoundOn();
    BOOL SoundOff();
    // Every existing player to sound off. 1.
    static BOOL MuteAllPorts();
    // Both refuse a window that is neither NULL nor a live one, as Play does.
    BOOL SetFileEndMsg(HWND window, UINT message);

    // The stream input: 0 on a port without a running stream, for NULL data with a length, and
    // with last error 11 when the input ring has no room.
    BOOL InputData(const BYTE* data, DWORD size);
    BOOL ResetSourceBuffer();
    DWORD GetSourceBufferRemain();

    // m_dwLastError, then cleared.
    DWORD GetLastError() { return m_dwLastError.exchange(0); }
    // False, with the last error ZKV_PLAY_ERR_INVALID_WINDOW, for a handle that is neither NULL
    // nor a live window.
    bool AcceptWindow(HWND window);
    // Starts the display-callback thread (run) unless it runs, or lets it end after its pass.
    void SetDisplayCallbackThread(bool run);

    // The notification thread: drains the graph's events; the file end is sent to the file-end
    // window (no lock held, and the player untouched afterwards).
    void OnGraphEvent(WPARAM wparam, LPARAM lparam);
    // The display window's thread, after the window's own procedure ran.
    void OnDisplayMessage(HWND window, UINT message);

    // Stored settings.
    BOOL SetEncChangeMsg(HWND window, UINT message);
    void SetTimerType(DWORD type, DWORD reserved);
    void GetTimerType(DWORD* type, DWORD* reserved) const;
    void SetDisplayType(int type) { m_nDisplayType = type; }
    int GetDisplayType() const { return m_nDisplayType; }
    void SetOverlayMode(BOOL overlay, DWORD colorKey);
    int GetOverlayMode() const { return m_bOverlay; }
    DWORD GetColorKey() const { return m_colorKey; }
    void SetPicQuality(int quality) { m_nPicQuality = quality; }
    int GetPicQuality() const { return m_nPicQuality; }

    // For the tests.
    CDXGraph& Graph() { return m_graph; }
    double Rate() const { return m_dRate.load(); }
    double Duration() const { return m_dDuration.load(); }
    LONG RendererVolume() const { return m_nVolume.load(); }
    bool IsOpened() const { return m_bOpened.load(); }
    bool IsSoundOn() const { return m_bSoundOn.load(); }
    bool IsMuted() const { return m_bMuted.load(); }
    bool IsStreamRunning() const { return m_bStreamRunning.load(); }
    bool IsDisplayThreadAlive();
    HWND DisplayWindow() const { return m_hDisplayWnd.load(); }

  private:
    // Stops what is open (stream, graph, window) and leaves the player idle.
    void ReleaseMedia();
    void StopStream();
    // Direct delivery of the live stream's packets on the input calls' thread (see
    // CStreamInput::SetDirectDelivery): on while the graph runs.
    void SetStreamDirect(bool on);
    void GiveBackWindow();
    // Tells the display-callback thread to end and waits for it, or hands it to `out`.
    void StopDisplayThread(std::thread* out = nullptr);
    static void DisplayCallbackThread(std::weak_ptr<CPlayPort> weak, int port);
    std::shared_ptr<CStreamInput> Stream();
    BOOL ApplySound(bool on);

    const int m_nPort;
    std::atomic<HWND> m_hFileEndWnd{nullptr};
    std::atomic<UINT> m_uFileEndMsg{0};
    std::atomic<HWND> m_hEncChangeWnd{nullptr};
    std::atomic<UINT> m_uEncChangeMsg{0};
    CDXGraph m_graph;
    CGraphStreamTarget m_streamTarget{m_graph};  // the feeders' packets to the net receiver
    std::atomic<LONG> m_nVolume{0};              // the renderer's units
    std::atomic<WORD> m_wVolume{0xFFFF};         // as the application set it
    std::atomic<double> m_dDuration{0.0};
    std::atomic<bool> m_bSoundOn{false};
    std::atomic<int> m_nPicQuality{0};
    std::atomic<HWND> m_hDisplayWnd{nullptr};
    std::atomic<double> m_dRate{1.0};
    std::atomic<bool> m_bOpened{false};
    std::atomic<DWORD> m_dwTimerType{1};
    std::atomic<DWORD> m_dwTimerReserved{0};
    std::atomic<int> m_nDisplayType{1};
    std::atomic<int> m_bOverlay{0};
    std::atomic<DWORD> m_colorKey{0};
    std::atomic<bool> m_bMuted{false};
    std::atomic<DWORD> m_dwLastError{0};
    std::atomic<bool> m_bStreamRunning{false};

    std::mutex m_streamLock;  // guards the pointer only
    std::shared_ptr<CStreamInput> m_stream;
    std::mutex m_windowLock;  // serialises binding and giving back the display window

    std::mutex m_displayLock;
    std::condition_variable m_displayWake;
    bool m_bDisplayRunning = false;  // under m_displayLock
    bool m_bDisplayAlive = false;    // the thread has not decided to end yet
    std::thread m_displayThread;
};

}  // namespace reelkit
