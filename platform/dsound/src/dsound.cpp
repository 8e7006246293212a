// The DirectSound stand-in: device, primary buffer and secondary buffers with a real-time play
// cursor. Each secondary buffer owns a cursor thread that sleeps, on the platform clock, until
// the cursor passes the next notification offset or the end of a buffer that does not loop (and
// no longer than the output sink's feed period where a sound device takes the bytes), then moves
// the play position by the bytes due since Play, hands them to the output sink and signals each
// notification event whose offset it passed; a stopped buffer's thread sleeps until the buffer
// is played again. A call that reads the position or stops the buffer moves the cursor the same
// way.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "dsound/dsound.h"
#include "com/object.h"
#include "dsound/dsound_test_hooks.h"
#include "output_sink.h"
#include "win32/clock.h"
#include "win32/kernel.h"
#include "win32/owned_handle.h"

const GUID DS3DALG_DEFAULT = GUID_NULL;
const IID IID_IDirectSoundBuffer = {
    0x6b5e2a01, 0x31c4, 0x4f0e, {0x9a, 0x1d, 0x5c, 0x72, 0x10, 0xd4, 0x01, 0x01}};
const IID IID_IDirectSoundNotify = {
    0x6b5e2a01, 0x31c4, 0x4f0e, {0x9a, 0x1d, 0x5c, 0x72, 0x10, 0xd4, 0x01, 0x02}};
const IID IID_IDirectSound8 = {
    0x6b5e2a01, 0x31c4, 0x4f0e, {0x9a, 0x1d, 0x5c, 0x72, 0x10, 0xd4, 0x01, 0x03}};

namespace dsound_impl {
namespace {

class SecondaryBuffer;

// Process-wide test controls and the registry of live buffers.
struct Hooks {
    struct Failure {
        HRESULT result;
        platform::FaultCount count;
    };
    std::mutex lock;
    std::map<dsound_test::Call, Failure> failures;
    std::map<dsound_test::Call, int> counts;
    bool capture = false;
    std::vector<std::uint8_t> played;
    std::set<SecondaryBuffer*> secondaries;
    int live = 0;
    // Read by the cursor threads under their buffer's lock, so not guarded by `lock`.
    std::atomic<bool> pace{false};
    std::atomic<int> passes{0};  // of the cursor threads

    HRESULT Check(dsound_test::Call call) {
        std::lock_guard guard(lock);
        ++counts[call];
        auto it = failures.find(call);
        if (it == failures.end()) return S_OK;
        Failure& f = it->second;
        return f.count.Fire() ? f.result : S_OK;
    }
};

Hooks& TheHooks() {
    static Hooks* hooks = new Hooks;  // outlives every buffer, whatever the exit order
    return *hooks;
}

bool ValidPcmFormat(const WAVEFORMATEX* f) {
    return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
           (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec >= 100 &&
           f->nSamplesPerSec <= 192000 && f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8 &&
           f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

class Device final : public platform::com::RefCounted<IDirectSound8> {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IDirectSound8, object);
    }
    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer,
                                                LPUNKNOWN outer) override;
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD level) override {
        if (HRESULT hr = TheHooks().Check(dsound_test::Call::kSetCooperativeLevel); FAILED(hr))
            return hr;
        if (!window || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY)
            return DSERR_INVALIDPARAM;
        level_.store(level);
        return DS_OK;
    }
    DWORD level() const { return level_.load(); }

  private:
    std::atomic<DWORD> level_{0};
};

// The primary buffer only carries the device's output format.
class PrimaryBuffer final : public platform::com::RefCounted<IDirectSoundBuffer> {
  public:
    explicit PrimaryBuffer(Device* device) : device_(device) {
        device_->AddRef();
        std::lock_guard guard(TheHooks().lock);
        ++TheHooks().live;
    }
    ~PrimaryBuffer() override {
        device_->Release();
        std::lock_guard guard(TheHooks().lock);
        --TheHooks().live;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IDirectSoundBuffer, object);
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override {
        if (play) *play = 0;
        if (write) *write = 0;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD size,
                                        LPDWORD written) override {
        std::lock_guard guard(lock_);
        if (written) *written = sizeof(WAVEFORMATEX);
        if (format && size >= sizeof(WAVEFORMATEX)) *format = format_;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override {
        if (!status) return DSERR_INVALIDPARAM;
        *status = 0;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD,
                                   DWORD) override {
        return DSERR_PRIOLEVELNEEDED;  // writing the primary buffer needs DSSCL_WRITEPRIMARY
    }
    HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD) override { return DS_OK; }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX format) override {
        if (HRESULT hr = TheHooks().Check(dsound_test::Call::kSetFormat); FAILED(hr)) return hr;
        if (device_->level() < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
        if (!ValidPcmFormat(format)) return DSERR_BADFORMAT;
        std::lock_guard guard(lock_);
        format_ = *format;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return DS_OK; }
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD, LPVOID, DWORD) override {
        return DSERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE Restore() override { return DS_OK; }

  private:
    Device* device_;
    std::mutex lock_;
    WAVEFORMATEX format_{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
};

class SecondaryBuffer final : public platform::com::RefCounted<IDirectSoundBuffer>,
                              public IDirectSoundNotify {
  public:
    SecondaryBuffer(const DSBUFFERDESC& desc)
        : flags_(desc.dwFlags),
          format_(*desc.lpwfxFormat),
          memory_(desc.dwBufferBytes, Silence()),
          staging_(desc.dwBufferBytes, Silence()),
          fresh_(desc.dwBufferBytes, 1),
          sink_(OpenOutputSink(format_)) {
        {
            std::lock_guard guard(TheHooks().lock);
            TheHooks().secondaries.insert(this);
            ++TheHooks().live;
        }
        cursor_ = std::thread([this] { CursorLoop(); });
    }
    ~SecondaryBuffer() override {
        quit_.store(true);
        Wake();
        cursor_.join();
        std::lock_guard guard(TheHooks().lock);
        TheHooks().secondaries.erase(this);
        --TheHooks().live;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDirectSoundBuffer) {
            AddRef();
            *object = static_cast<IDirectSoundBuffer*>(this);
            return S_OK;
        }
        if (iid == IID_IDirectSoundNotify) {
            if (HRESULT hr = TheHooks().Check(dsound_test::Call::kQueryNotify); FAILED(hr))
                return hr;
            if (!(flags_ & DSBCAPS_CTRLPOSITIONNOTIFY)) return E_NOINTERFACE;
            AddRef();
            *object = static_cast<IDirectSoundNotify*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // One count for both interfaces.
    ULONG STDMETHODCALLTYPE AddRef() override { return RefCounted::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return RefCounted::Release(); }

    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override {
        Move([&] {
            // The write cursor leads the play cursor by about 15 ms, as on a real device.
            const DWORD lead =
                std::min<DWORD>(size() - 1, (format_.nAvgBytesPerSec * 15 / 1000) /
                                                format_.nBlockAlign * format_.nBlockAlign);
            if (play) *play = position_;
            if (write) *write = playing_ ? (position_ + lead) % size() : position_;
        });
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD size_bytes,
                                        LPDWORD written) override {
        if (written) *written = sizeof(WAVEFORMATEX);
        if (format && size_bytes >= sizeof(WAVEFORMATEX)) *format = format_;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override {
        if (HRESULT hr = TheHooks().Check(dsound_test::Call::kGetStatus); FAILED(hr)) return hr;
        if (!status) return DSERR_INVALIDPARAM;
        std::lock_guard guard(lock_);
        *status = (playing_ ? DSBSTATUS_PLAYING : 0) |
                  (playing_ && looping_ ? DSBSTATUS_LOOPING : 0) |
                  (lost_ ? DSBSTATUS_BUFFERLOST : 0);
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1,
                                   LPVOID* part2, LPDWORD bytes2, DWORD flags) override {
        if (HRESULT hr = TheHooks().Check(dsound_test::Call::kLock); FAILED(hr)) return hr;
        if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
        std::lock_guard guard(lock_);
        if (lost_) return DSERR_BUFFERLOST;
        if (flags & DSBLOCK_ENTIREBUFFER) bytes = size();
        if (flags & DSBLOCK_FROMWRITECURSOR) offset = position_;
        if (offset >= size() || bytes == 0 || bytes > size()) return DSERR_INVALIDPARAM;
        // The caller writes into a staging copy, which Unlock publishes under the lock: the
        // cursor thread reads the buffer at the same time, as a sound device would.
        const DWORD first = std::min(bytes, size() - offset);
        std::copy_n(memory_.begin() + offset, first, staging_.begin() + offset);
        *part1 = staging_.data() + offset;
        *bytes1 = first;
        if (part2) *part2 = nullptr;
        if (bytes2) *bytes2 = 0;
        if (first < bytes && part2 && bytes2) {
            std::copy_n(memory_.begin(), bytes - first, staging_.begin());
            *part2 = staging_.data();
            *bytes2 = bytes - first;
        }
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD flags) override {
        if (HRESULT hr = TheHooks().Check(dsound_test::Call::kPlay); FAILED(hr)) return hr;
        std::lock_guard guard(lock_);
        if (lost_) return DSERR_BUFFERLOST;
        looping_ = (flags & DSBPLAY_LOOPING) != 0;
        if (!playing_) {
            playing_ = true;
            RestartClockLocked();
        }
        Wake();
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override {
        if (HRESULT hr = TheHooks().Check(dsound_test::Call::kSetCurrentPosition); FAILED(hr))
            return hr;
        if (position >= size()) return DSERR_INVALIDPARAM;
        Move([&] {
            position_ = position - position % format_.nBlockAlign;
            RestartClockLocked();
        });
        Wake();
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX) override {
        return DSERR_INVALIDCALL;  // only the primary buffer's format can be set
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        if (HRESULT hr = TheHooks().Check(dsound_test::Call::kStop); FAILED(hr)) return hr;
        Move([&] { playing_ = false; });
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID part1, DWORD bytes1, LPVOID part2,
                                     DWORD bytes2) override {
        if (HRESULT hr = TheHooks().Check(dsound_test::Call::kUnlock); FAILED(hr)) return hr;
        std::lock_guard guard(lock_);
        if (!Inside(part1, bytes1) || (part2 && !Inside(part2, bytes2))) return DSERR_INVALIDPARAM;
        const auto publish = [&](LPVOID part, DWORD bytes) {
            const auto* at = static_cast<const std::uint8_t*>(part);
            const auto offset = at - staging_.data();
            std::copy_n(at, bytes, memory_.begin() + offset);
            std::fill_n(fresh_.begin() + offset, bytes, 1);
        };
        if (part1) publish(part1, bytes1);
        if (part2) publish(part2, bytes2);
        if (TheHooks().pace.load()) Wake();  // a paced cursor waits for fresh bytes
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Restore() override {
        if (HRESULT hr = TheHooks().Check(dsound_test::Call::kRestore); FAILED(hr)) return hr;
        std::lock_guard guard(lock_);
        if (!lost_) return DS_OK;
        if (restore_refusals_ > 0) {
            --restore_refusals_;
            return DSERR_BUFFERLOST;
        }
        lost_ = false;
        std::fill(memory_.begin(), memory_.end(), Silence());  // the content did not survive
        std::fill(fresh_.begin(), fresh_.end(), 1);
        return DS_OK;
    }

    HRESULT STDMETHODCALLTYPE SetNotificationPositions(DWORD count,
                                                       LPCDSBPOSITIONNOTIFY positions) override {
        if (HRESULT hr = TheHooks().Check(dsound_test::Call::kSetNotificationPositions); FAILED(hr))
            return hr;
        if (count > 0 && !positions) return DSERR_INVALIDPARAM;
        std::lock_guard guard(lock_);
        if (playing_) return DSERR_INVALIDCALL;
        std::vector<DSBPOSITIONNOTIFY> list;
        for (DWORD i = 0; i < count; ++i) {
            if (positions[i].dwOffset != DSBPN_OFFSETSTOP && positions[i].dwOffset >= size())
                return DSERR_INVALIDPARAM;
            list.push_back(positions[i]);
        }
        notifications_ = std::move(list);
        return DS_OK;
    }

    void Lose(int restore_refusals) {
        std::lock_guard guard(lock_);
        lost_ = true;
        restore_refusals_ = restore_refusals;
    }

    // Has the cursor thread look at the buffer again.
    void Wake() {
        if (wake_) wake_.Set();
    }

  private:
    DWORD size() const { return static_cast<DWORD>(memory_.size()); }
    std::uint8_t Silence() const { return format_.wBitsPerSample == 8 ? 0x80 : 0; }
    bool Inside(LPVOID p, DWORD bytes) const {
        const auto* at = static_cast<const std::uint8_t*>(p);
        return at >= staging_.data() && at + bytes <= staging_.data() + staging_.size();
    }
    void RestartClockLocked() {
        start_ms_ = GetTickCount64();
        bytes_since_start_ = 0;
    }

    struct Played {
        std::vector<std::uint8_t> bytes;
        std::vector<HANDLE> events;
    };

    // Moves the cursor to where the clock says it is, then runs `step` under the lock (it may
    // read or change the buffer there), then hands what was played to the output and signals
    // the notifications passed. Every move of the cursor, the cursor thread's and those of
    // reading the position, Stop and SetCurrentPosition, goes through here, one at a time, so
    // the output gets every played byte in order and no notification is skipped.
    template <typename Step>
    void Move(Step&& step) {
        std::lock_guard deliver(deliver_);
        Played played;
        {
            std::lock_guard guard(lock_);
            AdvanceLocked(&played);
            step();
        }
        if (!played.bytes.empty()) {
            sink_->Write(played.bytes.data(), played.bytes.size());
            Hooks& hooks = TheHooks();
            std::lock_guard guard(hooks.lock);
            if (hooks.capture)
                hooks.played.insert(hooks.played.end(), played.bytes.begin(), played.bytes.end());
        }
        for (HANDLE event : played.events) SetEvent(event);
    }

    // Moves the play cursor to where the clock says it is; collects what was played and the
    // events to signal (signalled after the lock is released).
    void AdvanceLocked(Played* out) {
        if (!playing_) return;
        const std::uint64_t now = GetTickCount64();
        const std::uint64_t elapsed = now > start_ms_ ? now - start_ms_ : 0;
        std::uint64_t due = elapsed * format_.nAvgBytesPerSec / 1000;
        due -= due % format_.nBlockAlign;
        std::uint64_t step = due - bytes_since_start_;
        bytes_since_start_ = due;
        // After a long stall only the last two turns are played out; the rest is skipped. A
        // paced cursor skips nothing: it plays only what the writer has given.
        const bool paced = TheHooks().pace.load();
        if (paced) step = std::min<std::uint64_t>(step, size());
        if (step > 2ull * size()) {
            const std::uint64_t skip = step - 2ull * size();
            if (!looping_) {
                step = size() - position_;
            } else {
                position_ = static_cast<DWORD>((position_ + skip) % size());
                step -= skip;
            }
        }
        while (step > 0 && playing_) {
            DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(step, size() - position_));
            if (paced && !lost_) {
                n = FreshRunLocked(n, now);
                if (n == 0) break;  // the clock's bytes wait with the cursor: time stands still
            }
            if (lost_)
                out->bytes.insert(out->bytes.end(), n, Silence());
            else
                out->bytes.insert(out->bytes.end(), memory_.begin() + position_,
                                  memory_.begin() + position_ + n);
            for (const auto& p : notifications_)
                if (p.dwOffset >= position_ && p.dwOffset < position_ + n)
                    out->events.push_back(p.hEventNotify);
            std::fill_n(fresh_.begin() + position_, n, 0);
            position_ += n;
            step -= n;
            if (position_ == size()) {
                position_ = 0;
                if (!looping_) {
                    playing_ = false;
                    for (const auto& p : notifications_)
                        if (p.dwOffset == DSBPN_OFFSETSTOP) out->events.push_back(p.hEventNotify);
                }
            }
        }
    }

    // Paced playing: how many of the next `n` bytes at the cursor were written (or are the
    // initial content) and not yet played. After two seconds without fresh bytes the cursor
    // plays what is there, so a writer that stopped never stops the buffer.
    DWORD FreshRunLocked(DWORD n, std::uint64_t now) {
        DWORD run = 0;
        while (run < n && fresh_[position_ + run]) ++run;
        if (run > 0) {
            stalled_ = false;
            return run;
        }
        if (!stalled_) {
            stalled_ = true;
            stalled_since_ = now;
        }
        if (now - stalled_since_ < 2000) return 0;
        stalled_ = false;
        return n;
    }

    // The clock time at which the cursor thread must next move the cursor, or nothing while the
    // buffer does not play. Due: the cursor passing the next notification offset (it is passed
    // once the cursor has moved a block beyond it), the end of a buffer that does not loop, and
    // the sink's feed period. A paced cursor looks every few milliseconds, since its time
    // follows the writer.
    std::optional<std::uint64_t> NextDueLocked() const {
        if (!playing_) return std::nullopt;
        const std::uint64_t now = GetTickCount64();
        if (TheHooks().pace.load()) return now + kPacedLookMs;
        std::optional<std::uint64_t> ahead;  // bytes from the cursor until something is due
        const auto consider = [&](std::uint64_t bytes) {
            if (!ahead || bytes < *ahead) ahead = bytes;
        };
        for (const auto& p : notifications_) {
            if (p.dwOffset == DSBPN_OFFSETSTOP) continue;
            const std::uint64_t distance = p.dwOffset >= position_
                                               ? p.dwOffset - position_
                                               : std::uint64_t{size()} - position_ + p.dwOffset;
            consider(distance + format_.nBlockAlign);
        }
        if (!looping_) consider(size() - position_);
        std::optional<std::uint64_t> due;
        if (ahead) {
            // The clock time at which bytes_since_start_ + ahead bytes are due, rounded up.
            const std::uint64_t bytes = bytes_since_start_ + *ahead;
            const std::uint64_t rate = format_.nAvgBytesPerSec;
            due = start_ms_ + (bytes * 1000 + rate - 1) / rate;
        }
        if (const DWORD feed = sink_->FeedPeriodMs()) {
            if (!due || *due > now + feed) due = now + feed;
        }
        // Never a deadline already past: a rounding slip must not make the thread spin.
        if (due && *due <= now) due = now + 1;
        return due;
    }

    void CursorLoop() {
        SetThreadDescription(GetCurrentThread(), u"sound cursor");
        while (!quit_.load()) {
            std::optional<std::uint64_t> due;
            Move([&] { due = NextDueLocked(); });
            TheHooks().passes.fetch_add(1, std::memory_order_relaxed);
            if (quit_.load()) break;
            if (!wake_)
                Sleep(kPacedLookMs);  // no event could be made: look now and then
            else if (due)
                platform::WaitForSingleObjectUntil(wake_.get(), *due);
            else
                WaitForSingleObject(wake_.get(), INFINITE);
        }
    }

    static constexpr DWORD kPacedLookMs = 5;

    const DWORD flags_;
    const WAVEFORMATEX format_;
    std::mutex deliver_;  // held by a move from before the cursor moves until the output has it
    std::mutex lock_;
    std::vector<std::uint8_t> memory_;
    std::vector<std::uint8_t> staging_;  // what Lock hands out; Unlock copies it into memory_
    std::vector<std::uint8_t> fresh_;    // 1 where a byte was not played since it was written
    bool stalled_ = false;               // a paced cursor waits for the writer
    std::uint64_t stalled_since_ = 0;    // since this clock time
    std::vector<DSBPOSITIONNOTIFY> notifications_;
    DWORD position_ = 0;
    bool playing_ = false;
    bool looping_ = false;
    bool lost_ = false;
    int restore_refusals_ = 0;
    std::uint64_t start_ms_ = 0;
    std::uint64_t bytes_since_start_ = 0;
    std::unique_ptr<OutputSink> sink_;
    std::atomic<bool> quit_{false};
    // Auto-reset: the buffer changed in a way the cursor thread must see. Made before the buffer
    // is listed among the live ones, where the test controls may wake it.
    const platform::OwnedEvent wake_{false};
    std::thread cursor_;
};

HRESULT Device::CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer,
                                  LPUNKNOWN outer) {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (!desc || desc->dwSize != sizeof(DSBUFFERDESC) || outer) return DSERR_INVALIDPARAM;
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
        if (HRESULT hr = TheHooks().Check(dsound_test::Call::kCreatePrimaryBuffer); FAILED(hr))
            return hr;
        if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
        if (level() == 0) return DSERR_PRIOLEVELNEEDED;
        *buffer = new PrimaryBuffer(this);
        return DS_OK;
    }
    if (HRESULT hr = TheHooks().Check(dsound_test::Call::kCreateSecondaryBuffer); FAILED(hr))
        return hr;
    if (level() == 0) return DSERR_PRIOLEVELNEEDED;
    if (!ValidPcmFormat(desc->lpwfxFormat)) return DSERR_BADFORMAT;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
        desc->dwBufferBytes % desc->lpwfxFormat->nBlockAlign != 0)
        return DSERR_INVALIDPARAM;
    *buffer = static_cast<IDirectSoundBuffer*>(new SecondaryBuffer(*desc));
    return DS_OK;
}

}  // namespace
}  // namespace dsound_impl

HRESULT WINAPI DirectSoundCreate8(const GUID* device, LPDIRECTSOUND8* sound, LPUNKNOWN outer) {
    using namespace dsound_impl;
    if (!sound) return DSERR_INVALIDPARAM;
    *sound = nullptr;
    if (HRESULT hr = TheHooks().Check(dsound_test::Call::kCreate); FAILED(hr)) return hr;
    if (outer) return DSERR_INVALIDPARAM;
    if (device && *device != GUID_NULL) return DSERR_NODRIVER;  // only the default device
    *sound = new Device;
    return DS_OK;
}

namespace dsound_test {

using dsound_impl::TheHooks;

void FailCall(Call call, HRESULT result, platform::FaultCount count) {
    std::lock_guard guard(TheHooks().lock);
    TheHooks().failures[call] = {result, count};
}

void ResetHooks() {
    std::lock_guard guard(TheHooks().lock);
    TheHooks().failures.clear();
    TheHooks().counts.clear();
    TheHooks().capture = false;
    TheHooks().played.clear();
    TheHooks().pace.store(false);
    TheHooks().passes.store(0);
}

void LoseBuffers(int restore_refusals) {
    std::lock_guard guard(TheHooks().lock);
    for (auto* buffer : TheHooks().secondaries) buffer->Lose(restore_refusals);
}

void PaceByWriter(bool on) {
    TheHooks().pace.store(on);
    std::lock_guard guard(TheHooks().lock);
    for (auto* buffer : TheHooks().secondaries) buffer->Wake();
}

void CapturePlayed(bool on) {
    std::lock_guard guard(TheHooks().lock);
    TheHooks().capture = on;
}

std::vector<std::uint8_t> TakePlayed() {
    std::lock_guard guard(TheHooks().lock);
    std::vector<std::uint8_t> out;
    out.swap(TheHooks().played);
    return out;
}

int LiveBuffers() {
    std::lock_guard guard(TheHooks().lock);
    return TheHooks().live;
}

int CursorPasses() {
    return TheHooks().passes.load();
}

int CallCount(Call call) {
    std::lock_guard guard(TheHooks().lock);
    auto it = TheHooks().counts.find(call);
    return it == TheHooks().counts.end() ? 0 : it->second;
}

}  // namespace dsound_test
