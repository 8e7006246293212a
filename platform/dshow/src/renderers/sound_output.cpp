// The audio renderer's DirectSound buffer; see sound_output.h.
#include "renderers/sound_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "win32/debug.h"
#include "win32/kernel.h"
#include "win32/window.h"

namespace platform::dshow::renderers {

namespace {

constexpr DWORD kBufferSeconds = 2;
constexpr DWORD kNotifications = 8;  // per turn of the buffer
// A wait for the cursor to play what is due: at least a millisecond, and at most a short while
// so that a device whose cursor runs slow is looked at again.
constexpr DWORD kMinWaitMs = 1;
constexpr DWORD kMaxWaitMs = 500;
constexpr DWORD kServiceBackupMs = 100;  // without notification positions
// A queue that starts afresh begins this far behind the device's write position, so that the
// cursor cannot pass the start while the first bytes are written.
constexpr DWORD kStartMarginMs = 30;

// DirectSound wants a window for its cooperative level. The renderer has none of its own, so
// the process keeps one hidden window for it, made once and never destroyed (as a desktop).
HWND FocusWindow() {
    static HWND window = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.lpszClassName = u"ZkvSoundFocus";
        RegisterClassExW(&window_class);
        return CreateWindowExW(0, u"ZkvSoundFocus", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                               nullptr);
    }();
    return window;
}

void Report(const char* what, HRESULT hr) {
    char line[128];
    std::snprintf(line, sizeof line, "Audio Render: %s failed (0x%08X), playing without sound\n",
                  what, static_cast<unsigned>(hr));
    OutputDebugStringA(line);
}

// A level in hundredths of a decibel as a 16.16 gain; -10000 and below is silence.
std::int32_t GainOf(LONG hundredths_db) {
    if (hundredths_db <= -10000) return 0;
    if (hundredths_db >= 0) return 65536;
    return static_cast<std::int32_t>(std::lround(std::pow(10.0, hundredths_db / 2000.0) * 65536));
}

}  // namespace

std::unique_ptr<SoundOutput> SoundOutput::Open(const WAVEFORMATEX& format) {
    IDirectSound8* device = nullptr;
    HRESULT hr = DirectSoundCreate8(nullptr, &device, nullptr);
    if (FAILED(hr)) {
        Report("DirectSoundCreate8", hr);
        return nullptr;
    }
    hr = device->SetCooperativeLevel(FocusWindow(), DSSCL_NORMAL);
    if (FAILED(hr)) {
        Report("SetCooperativeLevel", hr);
        device->Release();
        return nullptr;
    }
    WAVEFORMATEX wave = format;
    wave.cbSize = 0;
    const DWORD block = std::max<DWORD>(wave.nBlockAlign, 1);
    const DWORD size =
        std::max<DWORD>(wave.nAvgBytesPerSec * kBufferSeconds / block, 16 * kNotifications) * block;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = size;
    desc.lpwfxFormat = &wave;
    IDirectSoundBuffer* buffer = nullptr;
    hr = device->CreateSoundBuffer(&desc, &buffer, nullptr);
    if (FAILED(hr)) {
        Report("CreateSoundBuffer", hr);
        device->Release();
        return nullptr;
    }
    return std::unique_ptr<SoundOutput>(new SoundOutput(device, buffer, wave, size));
}

SoundOutput::SoundOutput(IDirectSound8* device, IDirectSoundBuffer* buffer,
                         const WAVEFORMATEX& format, DWORD size)
    : device_(device),
      buffer_(buffer),
      format_(format),
      size_(size),
      block_(std::max<DWORD>(format.nBlockAlign, 1)),
      queued_copy_(size, 0) {
    {
        std::lock_guard lock(mutex_);
        ZeroLocked(0, size_);
        silent_ = size_ - block_;
    }
    IDirectSoundNotify* notify = nullptr;
    if (notify_ && SUCCEEDED(buffer_->QueryInterface(IID_IDirectSoundNotify,
                                                     reinterpret_cast<void**>(&notify)))) {
        DSBPOSITIONNOTIFY positions[kNotifications];
        for (DWORD i = 0; i < kNotifications; ++i)
            positions[i] = {(size_ / kNotifications * i) / block_ * block_, notify_.get()};
        notifications_ = SUCCEEDED(notify->SetNotificationPositions(kNotifications, positions));
        notify->Release();
    }
    service_ = std::thread([this] { ServiceLoop(); });
}

SoundOutput::~SoundOutput() {
    quit_.Set();
    service_.join();
    buffer_->Stop();
    buffer_->Release();
    device_->Release();
}

void SoundOutput::ServiceLoop() {
    SetThreadDescription(GetCurrentThread(), u"sound output");
    const HANDLE wake[] = {quit_.get(), notify_.get()};
    const DWORD timeout = notifications_ ? INFINITE : kServiceBackupMs;
    const DWORD count = notify_ ? 2 : 1;
    while (WaitForMultipleObjects(count, wake, FALSE, timeout) != WAIT_OBJECT_0) {
        std::lock_guard lock(mutex_);
        if (!playing_) continue;
        UpdateLocked();
        SilenceAheadLocked();
    }
}

void SoundOutput::UpdateLocked() {
    DWORD cursor = 0;
    if (FAILED(buffer_->GetCurrentPosition(&cursor, nullptr)) || cursor >= size_) return;
    played_ += (cursor + size_ - last_cursor_) % size_;
    last_cursor_ = cursor;
    // Past the end of the queue the cursor plays the silence laid behind it.
    written_ = std::max(written_, played_);
    silent_ = std::max(silent_, played_);
}

void SoundOutput::SilenceAheadLocked() {
    const std::uint64_t until = played_ + size_ - block_;  // not the slot under the cursor
    const std::uint64_t from = std::max(written_, silent_);
    if (from >= until) return;
    ZeroLocked(from, until - from);
    silent_ = until;
}

void SoundOutput::ZeroLocked(std::uint64_t from, std::uint64_t bytes) {
    void* part1 = nullptr;
    void* part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    if (FAILED(buffer_->Lock(static_cast<DWORD>(from % size_), static_cast<DWORD>(bytes), &part1,
                             &bytes1, &part2, &bytes2, 0)))
        return;
    const int silence = format_.wBitsPerSample == 8 ? 0x80 : 0;
    std::memset(part1, silence, bytes1);
    if (part2) std::memset(part2, silence, bytes2);
    buffer_->Unlock(part1, bytes1, part2, bytes2);
}

void SoundOutput::RenderLocked(std::uint64_t from, std::uint64_t bytes) {
    void* part1 = nullptr;
    void* part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    const DWORD offset = static_cast<DWORD>(from % size_);
    if (FAILED(
            buffer_->Lock(offset, static_cast<DWORD>(bytes), &part1, &bytes1, &part2, &bytes2, 0)))
        return;
    const int channels = format_.nChannels;
    const std::int32_t gains[2] = {gain_left_, gain_right_};
    const auto render = [&](void* target, DWORD slot, DWORD count) {
        const std::uint8_t* in = queued_copy_.data() + slot;
        auto* out = static_cast<std::uint8_t*>(target);
        if (gains[0] == 65536 && (channels == 1 || gains[1] == 65536)) {
            std::memcpy(out, in, count);
            return;
        }
        if (format_.wBitsPerSample == 8) {
            for (DWORD i = 0; i < count; ++i) {
                const std::int64_t v = static_cast<std::int64_t>(in[i]) - 128;
                out[i] = static_cast<std::uint8_t>(((v * gains[i % channels] + 32768) >> 16) + 128);
            }
            return;
        }
        for (DWORD i = 0; i + 1 < count; i += 2) {
            std::int16_t s;
            std::memcpy(&s, in + i, 2);
            const std::int64_t scaled =
                (static_cast<std::int64_t>(s) * gains[(i / 2) % channels] + 32768) >> 16;
            s = static_cast<std::int16_t>(std::clamp<std::int64_t>(scaled, -32768, 32767));
            std::memcpy(out + i, &s, 2);
        }
    };
    render(part1, offset, bytes1);
    if (part2) render(part2, 0, bytes2);
    buffer_->Unlock(part1, bytes1, part2, bytes2);
}

bool SoundOutput::WaitForCursor(const std::function<bool()>& abort, HANDLE wake,
                                std::uint64_t bytes) {
    if (abort()) return false;
    bool playing;
    {
        std::lock_guard lock(mutex_);
        playing = playing_;
    }
    // A paused buffer does not move: only a state change (which signals `wake`) helps. A playing
    // one has played `bytes` more after their time at the buffer's rate.
    DWORD timeout = INFINITE;
    if (playing) {
        const std::uint64_t rate = std::max<DWORD>(format_.nAvgBytesPerSec, 1);
        timeout = static_cast<DWORD>(
            std::clamp<std::uint64_t>((bytes * 1000 + rate - 1) / rate, kMinWaitMs, kMaxWaitMs));
    }
    WaitForSingleObject(wake, timeout);
    return !abort();
}

bool SoundOutput::Write(const std::uint8_t* data, std::size_t bytes, REFERENCE_TIME delay,
                        const std::function<bool()>& abort, HANDLE wake) {
    bytes -= bytes % block_;
    std::unique_lock lock(mutex_);
    UpdateLocked();
    bool first = true;
    while (bytes > 0) {
        if (written_ == played_) {
            // Nothing queued: start where the device takes bytes next, later for an early
            // sample (only the first piece waits; a later starved piece goes on at once).
            DWORD cursor = 0, write = 0;
            buffer_->GetCurrentPosition(&cursor, &write);
            std::uint64_t start = (write + size_ - last_cursor_) % size_;
            if (playing_) start += std::uint64_t{format_.nAvgBytesPerSec} * kStartMarginMs / 1000;
            if (first && delay > 0) {
                const std::uint64_t later =
                    static_cast<std::uint64_t>(delay) * format_.nAvgBytesPerSec / UNITS;
                start += std::min<std::uint64_t>(later, size_ / 2) / block_ * block_;
            }
            start = std::min<std::uint64_t>(start / block_ * block_, size_ / 2);
            SilenceAheadLocked();
            written_ = played_ + start;
        }
        first = false;
        const std::uint64_t queued = written_ - played_;
        const std::uint64_t room = size_ - block_ > queued ? size_ - block_ - queued : 0;
        if (room < block_) {
            // Waits for a notification's worth of room (or for all that is left to write), so
            // that a full buffer is topped up a few times a second, not block by block.
            const std::uint64_t want =
                std::min<std::uint64_t>(bytes, std::max<DWORD>(size_ / kNotifications, block_));
            lock.unlock();
            if (!WaitForCursor(abort, wake, want - room)) return false;
            lock.lock();
            UpdateLocked();
            continue;
        }
        const std::uint64_t chunk = std::min<std::uint64_t>(bytes, room) / block_ * block_;
        const DWORD slot = static_cast<DWORD>(written_ % size_);
        const DWORD first_part = static_cast<DWORD>(std::min<std::uint64_t>(chunk, size_ - slot));
        std::memcpy(queued_copy_.data() + slot, data, first_part);
        std::memcpy(queued_copy_.data(), data + first_part, chunk - first_part);
        RenderLocked(written_, chunk);
        written_ += chunk;
        silent_ = std::max(silent_, written_);
        data += chunk;
        bytes -= chunk;
    }
    return true;
}

bool SoundOutput::Drain(const std::function<bool()>& abort, HANDLE wake) {
    for (;;) {
        std::uint64_t left;
        {
            std::lock_guard lock(mutex_);
            UpdateLocked();
            if (written_ <= played_) return true;
            left = written_ - played_;
        }
        if (!WaitForCursor(abort, wake, left)) return false;
    }
}

void SoundOutput::Play() {
    std::lock_guard lock(mutex_);
    if (playing_) return;
    if (SUCCEEDED(buffer_->Play(0, 0, DSBPLAY_LOOPING))) playing_ = true;
}

void SoundOutput::Pause() {
    std::lock_guard lock(mutex_);
    if (!playing_) return;
    buffer_->Stop();
    UpdateLocked();
    playing_ = false;
}

void SoundOutput::Clear() {
    std::lock_guard lock(mutex_);
    buffer_->Stop();
    ZeroLocked(0, size_);
    buffer_->SetCurrentPosition(0);
    last_cursor_ = 0;
    played_ = written_ = 0;
    silent_ = size_ - block_;
    if (playing_ && FAILED(buffer_->Play(0, 0, DSBPLAY_LOOPING))) playing_ = false;
}

void SoundOutput::SetGain(LONG volume, LONG balance) {
    std::lock_guard lock(mutex_);
    gain_left_ = GainOf(volume - std::max<LONG>(balance, 0));
    gain_right_ = GainOf(volume - std::max<LONG>(-balance, 0));
    if (format_.nChannels != 2) gain_left_ = gain_right_ = GainOf(volume);
    // The queued bytes the device has not taken yet follow the new gain at once.
    UpdateLocked();
    DWORD cursor = 0, write = 0;
    if (FAILED(buffer_->GetCurrentPosition(&cursor, &write))) return;
    const std::uint64_t from = played_ + (write + size_ - last_cursor_) % size_;
    if (from < written_) RenderLocked(from, written_ - from);
}

std::uint64_t SoundOutput::Queued() {
    std::lock_guard lock(mutex_);
    UpdateLocked();
    return written_ - played_;
}

}  // namespace platform::dshow::renderers
