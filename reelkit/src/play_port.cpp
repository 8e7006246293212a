// The player of one playback port.
#include "play_port.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "callback_tables.h"
#include "notify_window.h"
#include "port_table.h"
#include "win32/debug.h"
#include "win32/kernel.h"
#include "win32/strings.h"

namespace reelkit {

namespace {

// Carries out one port's exports over its graph object and its stream input. Opening a file or a
// stream first releases whatever is open (stream, graph, display window). Closing also stops the
// display-callback thread and removes the player from g_portTable, while a shared reference to
// itself keeps it alive. Play binds and subclasses the display window through the port table,
// points the graph's notifications at the notification window, mutes, runs and turns the stream's
// direct delivery on. Pause, Stop and OneByOne turn direct delivery off first. The
// display-callback thread holds only a weak reference and polls the graph for a picture on each
// pass.
constexpr LONG kSilent = -10000;
// StepRate moves only from a rate exactly equal to one of these: 1.0 up gives 2.0, and 4.0 up is
// refused.
constexpr double kLadder[] = {0.25, 0.5, 1.0, 2.0, 4.0};
// Longest wait between two display passes; a stop request wakes the thread sooner.
constexpr long kDisplayPassMs = 1;

// Whole units of `value`, truncated, or 0 for a value that is not a number or is negative.
DWORD Truncate(double value) {
    // The negated comparison is also true for NaN, so NaN and negatives share this path.
    if (!(value >= 0)) return 0;
    // Saturates instead of overflowing the cast: 5e9 gives 4294967295.
    if (value >= static_cast<double>(std::numeric_limits<DWORD>::max()))
        return std::numeric_limits<DWORD>::max();
    return static_cast<DWORD>(value);
}

}  // namespace

LONG VolumeToRenderer(WORD volume) {
    if (volume == 0) return kSilent;
    // Hundredths of a decibel: 65535 gives 0, 32768 gives about 2000 × -0.30103, rounded to -602,
    // and 1 gives -9633.
    const double hundredths = 2000.0 * std::log10(volume / 65535.0);
    // Floor at kSilent, so no result lies below -10000.
    return std::max(kSilent, static_cast<LONG>(std::lround(hundredths)));
}

CPlayPort::CPlayPort(int port) : m_nPort(port) {}

// Order: the display thread ends first, then the stream, whose feeders push into the graph, and
// only then is the graph released.
CPlayPort::~CPlayPort() {
    StopDisplayThread();
    StopStream();
    if (m_graph.IsCreated()) m_graph.Release();
}

// Callers get their own reference, so the input stays alive for them even after StopStream resets
// m_stream.
std::shared_ptr<CStreamInput> CPlayPort::Stream() {
    std::lock_guard lock(m_streamLock);
    return m_stream;
}

void CPlayPort::StopStream() {
    const std::shared_ptr<CStreamInput> stream = Stream();
    if (!stream) return;
    // Direct delivery goes off before the graph stops, so input calls no longer push into it.
    stream->SetDirectDelivery(false);
    // A stopped graph answers the feeders' pushes at once, so they leave their retries.
    if (m_graph.IsCreated()) m_graph.Stop();
    m_bStreamRunning = false;
    stream->Stop();
    std::lock_guard lock(m_streamLock);
    // Reset only if no other call has put a new stream in place meanwhile.
    if (m_stream == stream) m_stream.reset();
}

void CPlayPort::GiveBackWindow() {
    std::lock_guard lock(m_windowLock);
    // The exchange hands the handle to exactly one caller, so a window is never given back twice.
    const HWND window = m_hDisplayWnd.exchange(nullptr);
    if (!window) return;
    g_portTable.Unsubclass(window);
    // UnbindWindow erases the binding only if it still names this port, so a window another port
    // has since bound keeps its binding.
    g_portTable.UnbindWindow(window, m_nPort);
}

void CPlayPort::ReleaseMedia() {
    StopStream();
    if (!m_graph.IsStopped()) m_graph.Stop();
    if (m_graph.IsCreated()) m_graph.Release();
    m_bOpened = false;
    GiveBackWindow();
}

BOOL CPlayPort::OpenFile(const char* fileName, bool notify) {
    // A name the graph cannot take is said so, and what is open stays.
    if (fileName && strnlen(fileName, kMaxFileName + 1) > kMaxFileName) {
        m_dwLastError = ZKV_PLAY_ERR_FILE_NAME;
        return 0;
    }
    // What was open is released before the graph is created or built, so a failure below leaves
    // the port with nothing open.
    if (m_bOpened) ReleaseMedia();
    if (!m_graph.IsCreated() && !m_graph.Create()) {
        m_dwLastError = ZKV_PLAY_ERR_OPEN_FILE;
        return 0;
    }
    // A NULL name or a failed build returns 0 with m_bOpened still false.
    if (!fileName || !m_graph.BuildFileGraph(fileName)) return 0;
    // Opened before the callback, which may close the port again.
    m_bOpened = true;
    if (!notify) return 1;
    // Looked up after opening, so the callback sees an opened port.
    const FileRefEntry entry = GetFileRefCallback(m_nPort);
    if (entry.fn) entry.fn(m_nPort, entry.user);
    return 1;
}

BOOL CPlayPort::OpenStream(BYTE* head, DWORD headSize, DWORD bufPoolSize) {
    // Refused without touching the running stream or the last error.
    if (m_bStreamRunning) return 0;
    if (m_bOpened) ReleaseMedia();
    if (!m_graph.IsCreated() && !m_graph.Create()) {
        m_dwLastError = ZKV_PLAY_ERR_OPEN_STREAM;
        return 0;
    }
    if (!m_graph.BuildStreamGraph(head, headSize, bufPoolSize)) {
        // A failed build goes through CloseStream, which also takes the player out of the port
        // table.
        CloseStream();
        return 0;
    }
    m_bOpened = true;
    auto stream = std::make_shared<CStreamInput>(m_nPort);
    // Copies the port's muting, so a port muted before opening starts with its audio zeroed.
    stream->SetMuted(m_bMuted);
    if (!stream->Start(bufPoolSize, m_graph.IsVideoConnected(), m_graph.IsAudioConnected(),
                       &m_streamTarget)) {
        CloseStream();
        return 0;
    }
    {
        // Published only after a successful Start, so InputData sees either no stream or a started
        // one.
        std::lock_guard lock(m_streamLock);
        m_stream = std::move(stream);
    }
    m_bStreamRunning = true;
    return 1;
}

BOOL CPlayPort::CloseFile(std::thread* display) {
    // Kept alive until the end, whoever else lets go of it meanwhile.
    const PlayerPtr self = shared_from_this();
    // The display thread stops before the media are released, so it no longer reads pictures from
    // a graph being torn down.
    StopDisplayThread(display);
    ReleaseMedia();
    // Remove drops the table's entry only if it still holds this player.
    g_portTable.Remove(m_nPort, this);
    return 1;
}

BOOL CPlayPort::CloseStream(std::thread* display) {
    StopStream();
    return CloseFile(display);
}

bool CPlayPort::AcceptWindow(HWND window) {
    // NULL is accepted as "no window"; only a non-NULL dead handle is refused.
    if (!window || IsWindow(window)) return true;
    m_dwLastError = ZKV_PLAY_ERR_INVALID_WINDOW;
    return false;
}

BOOL CPlayPort::Play(HWND window) {
    if (!AcceptWindow(window)) return 0;
    // An already running graph only goes back to normal speed with direct delivery on; the window
    // and the sound are left as they are. After StepRate to 2.0, for example, Play brings the rate
    // back to 1.0.
    if (m_graph.IsRunning()) {
        m_dRate = 1.0;
        m_graph.SetRate(1.0);
        SetStreamDirect(true);
        return 1;
    }
    {
        std::lock_guard lock(m_windowLock);
        // The graph is retargeted only when the window changes, and under m_windowLock, so this
        // never interleaves with GiveBackWindow.
        if (window != m_hDisplayWnd.load()) {
            // On failure the previous window is still bound and subclassed.
            if (!m_graph.SetDisplayWindow(window)) return 0;
            if (const HWND previous = m_hDisplayWnd.exchange(nullptr)) {
                g_portTable.Unsubclass(previous);
                g_portTable.UnbindWindow(previous, m_nPort);
            }
            if (window) {
                m_hDisplayWnd = window;
                g_portTable.BindWindow(window, m_nPort);
                g_portTable.Subclass(window);
            }
            // Port 3, for example, gets ZKV_PLAY_NOTIFY_BASE + 3.
            if (!m_graph.SetNotifyWindow(NotifyWindow(),
                                         ZKV_PLAY_NOTIFY_BASE + static_cast<UINT>(m_nPort)))
                return 0;
        }
    }
    // Read back only while the sound is on: a muted renderer holds the silence, not the volume.
    if (m_bSoundOn) m_nVolume = m_graph.GetVolume();
    // Every Play that starts the graph starts it muted; SoundOn later restores m_nVolume.
    m_graph.SetVolume(kSilent);
    m_bSoundOn = false;
    m_bMuted = true;
    if (const auto stream = Stream()) stream->SetMuted(true);
    if (!m_graph.Run()) return 0;
    // Direct delivery is turned on only after Run succeeds.
    SetStreamDirect(true);
    return 1;
}

void CPlayPort::SetStreamDirect(bool on) {
    if (const auto stream = Stream()) stream->SetDirectDelivery(on);
}

BOOL CPlayPort::Pause(DWORD pause) {
    if (!m_graph.IsCreated()) return 0;
    if (pause == 1) {
        // A paused renderer holds a push until the graph runs again: the input calls must not
        // push themselves meanwhile.
        SetStreamDirect(false);
        return m_graph.Pause() ? 1 : 0;
    }
    if (!m_graph.Run()) return 0;
    SetStreamDirect(true);
    return 1;
}

BOOL CPlayPort::Stop() {
    SetStreamDirect(false);
    return m_graph.IsCreated() && m_graph.Stop() ? 1 : 0;
}

BOOL CPlayPort::StepRate(bool up) {
    // Exact comparison: a rate that is not on the ladder cannot be stepped and gives 0.
    const double rate = m_dRate;
    constexpr int last = static_cast<int>(std::size(kLadder)) - 1;
    for (int i = 0; i <= last; ++i) {
        if (rate != kLadder[i]) continue;
        const int next = up ? i + 1 : i - 1;
        // Past either end the step is refused and the rate is left unchanged.
        if (next < 0 || next > last) return 0;
        m_dRate = kLadder[next];
        m_graph.SetRate(kLadder[next]);
        return 1;
    }
    return 0;
}

BOOL CPlayPort::OneByOne() {
    SetStreamDirect(false);  // a frame step holds the renderer between steps
    return m_graph.StepFrame() ? 1 : 0;
}

BOOL CPlayPort::SetPlayPos(float position) {
    // NaN counts as the end. Values are clamped, so 1.5 seeks to the end. With a duration of 120
    // s, 0.25 seeks to 30 s.
    double fraction = std::isnan(position) ? 1.0 : position;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // m_dDuration comes from the last GetFileTime; before that call it is 0, so every position
    // seeks to 0.
    const double seconds = m_dDuration * fraction;
    return m_graph.SetCurrentPosition(seconds) ? 1 : 0;
}

float CPlayPort::GetPlayPos() {
    const double duration = m_dDuration;
    // Zero or NaN duration gives 0.
    if (!(duration > 0)) return 0.0f;
    double seconds = 0;
    // A failed position read gives 0.5.
    if (!m_graph.GetCurrentPosition(&seconds)) return 0.5f;
    // Not clamped: 30 s of 120 s gives 0.25.
    return static_cast<float>(seconds / duration);
}

DWORD CPlayPort::GetFileTime() {
    // Reset first, so any failure leaves the duration at 0 for SetPlayPos and GetPlayPos.
    m_dDuration = 0.0;
    double seconds = 0;
    // A failed read, a negative, NaN or infinite duration gives 0xFFFF; otherwise the result is
    // whole seconds, for example 95.7 gives 95.
    if (!m_graph.GetDuration(&seconds) || !(seconds >= 0) || std::isinf(seconds)) return 0xFFFF;
    m_dDuration = seconds;
    return Truncate(seconds);
}

DWORD CPlayPort::GetPlayedTime() {
    double seconds = 0;
    return m_graph.GetCurrentPosition(&seconds) ? Truncate(seconds) : 0;
}

DWORD CPlayPort::GetPlayedTimeEx() {
    double seconds = 0;
    // Milliseconds, truncated: 1.2345 s gives 1234.
    return m_graph.GetCurrentPosition(&seconds) ? Truncate(seconds * 1000.0) : 0;
}

DWORD CPlayPort::GetCurrentFrameNum() {
    return static_cast<DWORD>(m_graph.GetCurrentFrameNum());
}

DWORD CPlayPort::GetFileTotalFrames() {
    return static_cast<DWORD>(m_graph.GetFileTotalFrames());
}

BOOL CPlayPort::GetPictureSize(int* width, int* height) {
    if (!width || !height) return 0;
    m_graph.GetVideoSize(width, height);
    return 1;
}

BOOL CPlayPort::GetBMP(BYTE* buffer, DWORD bufferSize, DWORD* bmpSize) {
    if (!buffer || !bmpSize) return 0;
    DWORD needed = 0;
    const bool fits = m_graph.GetBitmap(buffer, bufferSize, &needed);
    // The needed size is reported even when the buffer is too small, so the caller can retry with
    // a larger one.
    if (needed) *bmpSize = needed;
    return fits ? 1 : 0;
}

BOOL CPlayPort::SetVolume(WORD volume) {
    // Always stored; it reaches the renderer now only while sound is on, otherwise at the next
    // SoundOn. For example, 32768 is stored as -602.
    m_wVolume = volume;
    m_nVolume = VolumeToRenderer(volume);
    if (m_bSoundOn) m_graph.SetVolume(m_nVolume);
    return 1;
}

BOOL CPlayPort::ApplySound(bool on) {
    m_bSoundOn = on;
    m_bMuted = !on;
    // A stream graph has no volume: its sound is muted by zeroing the audio it is fed.
    if (const auto stream = Stream(); stream && stream->IsRunning()) {
        stream->SetMuted(!on);
        return 1;
    }
    return m_graph.SetVolume(on ? m_nVolume.load() : kSilent) ? 1 : 0;
}

BOOL CPlayPort::SoundOn() {
    return ApplySound(true);
}

BOOL CPlayPort::SoundOff() {
    return ApplySound(false);
}

BOOL CPlayPort::MuteAllPorts() {
    // Players() is a snapshot, so each SoundOff runs without the table lock.
    for (const PlayerPtr& player : g_portTable.Players()) player->SoundOff();
    return 1;
}

BOOL CPlayPort::SetFileEndMsg(HWND window, UINT message) {
    if (!AcceptWindow(window)) return 0;
    m_hFileEndWnd = window;
    m_uFileEndMsg = message;
    return 1;
}

BOOL CPlayPort::InputData(const BYTE* data, DWORD size) {
    const auto stream = Stream();
    if (!stream) return 0;
    switch (stream->Input(data, size)) {
        case CStreamInput::InputResult::kStored:
            return 1;
        case CStreamInput::InputResult::kFull:
            m_dwLastError = ZKV_PLAY_ERR_BUFFER_FULL;
            return 0;
        case CStreamInput::InputResult::kRefused:
            // A refused input gives 0 without setting the last error.
            break;
    }
    return 0;
}

BOOL CPlayPort::ResetSourceBuffer() {
    if (const auto stream = Stream())
        stream->ResetBuffers();  // which reports it to the debugger output
    else
        OutputDebugStringA("ResetSourceBuffer");
    return 1;
}

DWORD CPlayPort::GetSourceBufferRemain() {
    const auto stream = Stream();
    if (!stream) return 0;
    const std::uint64_t remain = stream->Remain();
    // Saturates at the DWORD maximum instead of wrapping.
    return remain > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max()
                                                      : static_cast<DWORD>(remain);
}

void CPlayPort::OnGraphEvent(WPARAM, LPARAM) {
    // Events that arrive after close are ignored.
    if (!m_bOpened) return;
    const ComPtr<IMediaEventEx> events = m_graph.GetMediaEvent();
    if (!events) return;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    // A zero timeout drains what is queued without waiting.
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        // The parameters are freed at once; only the event code is looked at afterwards.
        events->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE) {
            const HWND window = m_hFileEndWnd;
            const UINT message = m_uFileEndMsg;
            // A completion without a file-end window and message is dropped, and draining goes on.
            if (window && message) {
                // The receiver may close this port meanwhile; the caller's reference keeps the
                // player, and nothing of it is used afterwards.
                SendMessageW(window, message, static_cast<WPARAM>(m_nPort), 0);
                // Later events stay queued until the next notification.
                return;
            }
        } else if (code == EC_USERABORT || code == EC_ERROR_ABORT) {
            // Aborts also end the draining.
            return;
        }
    }
}

void CPlayPort::OnDisplayMessage(HWND window, UINT message) {
    if (message == WM_SIZE) {
        RECT client{};
        GetClientRect(window, &client);
        // The video is fitted to the whole client area.
        m_graph.ResizeVideo(&client);
    } else if (message == WM_PAINT) {
        m_graph.Repaint();
    }
}

BOOL CPlayPort::SetEncChangeMsg(HWND window, UINT message) {
    if (!AcceptWindow(window)) return 0;
    m_hEncChangeWnd = window;
    m_uEncChangeMsg = message;
    return 1;
}

void CPlayPort::SetTimerType(DWORD type, DWORD reserved) {
    m_dwTimerType = type;
    m_dwTimerReserved = reserved;
}

void CPlayPort::GetTimerType(DWORD* type, DWORD* reserved) const {
    if (type) *type = m_dwTimerType;
    if (reserved) *reserved = m_dwTimerReserved;
}

void CPlayPort::SetOverlayMode(BOOL overlay, DWORD colorKey) {
    m_bOverlay = overlay;
    m_colorKey = colorKey;
}

bool CPlayPort::IsDisplayThreadAlive() {
    std::lock_guard lock(m_displayLock);
    return m_bDisplayAlive;
}

void CPlayPort::SetDisplayCallbackThread(bool run) {
    std::lock_guard lock(m_displayLock);
    m_bDisplayRunning = run;
    if (!run) {
        // Wakes the thread out of its pass wait so it sees the stop at once.
        m_displayWake.notify_all();
        return;
    }
    // A thread that has not yet decided to end simply keeps running and picks up the newly set
    // callback on its next pass.
    if (m_bDisplayAlive) return;  // the running thread carries on with the new function
    // A thread that has decided to end is cleaned up before a new one starts. When this call runs
    // on that very thread, it is detached, since a thread cannot join itself.
    if (m_displayThread.joinable()) {
        // The previous thread has decided to end and no longer needs the lock.
        if (m_displayThread.get_id() == std::this_thread::get_id())
            m_displayThread.detach();
        else
            m_displayThread.join();
    }
    // Set before the thread starts, so a second call does not start another one.
    m_bDisplayAlive = true;
    // A std::thread: it runs only the kit's own code and waits on its own locks (reelkit's rule,
    // stated in stream_input.cpp: threads that wait on platform handles or take platform messages
    // are made by CreateThread).
    m_displayThread = std::thread(&CPlayPort::DisplayCallbackThread, weak_from_this(), m_nPort);
}

void CPlayPort::StopDisplayThread(std::thread* out) {
    std::thread thread;
    {
        std::lock_guard lock(m_displayLock);
        // Cleared under the lock, so the thread sees the stop at its next check.
        m_bDisplayRunning = false;
        m_displayWake.notify_all();
        if (!m_displayThread.joinable()) return;
        if (m_displayThread.get_id() == std::this_thread::get_id()) {
            // Closed from its own callback: it ends after this pass, holding the player.
            m_displayThread.detach();
            return;
        }
        // Moved out, so the join happens without m_displayLock, which the thread takes on every
        // pass.
        thread = std::move(m_displayThread);
    }
    // Handing the thread out lets the caller join it after releasing its own locks.
    if (out)
        *out = std::move(thread);
    else
        thread.join();
}

void CPlayPort::DisplayCallbackThread(std::weak_ptr<CPlayPort> weak, int port) {
    SetThreadDescription(GetCurrentThread(),
                         platform::Utf8ToUtf16("kino display " + std::to_string(port)).c_str());
    std::vector<BYTE> buffer;
    for (;;) {
        // A strong reference is held for one pass only; once the player is gone, the thread ends.
        const PlayerPtr self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->m_displayLock);
            if (!self->m_bDisplayRunning) {
                // Cleared under the lock, so SetDisplayCallbackThread knows to join this thread
                // rather than rely on it.
                self->m_bDisplayAlive = false;
                return;
            }
        }
        int width = 0, height = 0;
        self->m_graph.GetVideoSize(&width, &height);
        // Four bytes per pixel plus 1024: 640 × 480 gives 1,229,824 bytes.
        const std::size_t size = static_cast<std::size_t>(std::max(width, 0)) *
                                     static_cast<std::size_t>(std::max(height, 0)) * 4 +
                                 1024;
        // 4096 × 4096 needs 67,109,888 bytes, which is above the 64 MiB limit, so that frame is
        // skipped.
        if (width > 0 && height > 0 && size <= kMaxDisplayBuffer) {
            buffer.resize(size);
            DWORD image = 0;
            // The callback is looked up on every pass, so a changed callback takes effect on the
            // next picture.
            if (self->m_graph.GetBitmap(buffer.data(), static_cast<DWORD>(size), &image))
                if (const DisplayCallback fn = GetDisplayCallback(port))
                    fn(port, buffer.data(), static_cast<int32_t>(image), width, height, 0,
                       ZKV_PLAY_IMAGE_BMP, 0);
        }
        // The predicate ends the wait as soon as a stop is requested.
        std::unique_lock lock(self->m_displayLock);
        self->m_displayWake.wait_for(lock, std::chrono::milliseconds(kDisplayPassMs),
                                     [&] { return !self->m_bDisplayRunning; });
    }
}

}  // namespace reelkit
