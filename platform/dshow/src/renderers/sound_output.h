// The DirectSound side of the audio renderer: one device and one looping secondary buffer of
// about two seconds of PCM. Queued bytes follow one another in the buffer; behind the queue the
// buffer holds silence, so a stream that pauses or ends never replays old sound. The gain
// (volume and balance in hundredths of a decibel) is applied as bytes are queued, and a change
// re-applies it to the queued bytes the device has not taken yet (a copy of what was queued is
// kept). Its service thread wakes at the buffer's notification positions to follow the play
// cursor and to lay silence ahead of it.
//
// Threads: Write and Drain run on the renderer's streaming thread, the other calls on any
// thread; one lock guards the buffer and the accounting and is never held while waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dshow/types.h"
#include "dsound/dsound.h"
#include "win32/owned_handle.h"

namespace platform::dshow::renderers {

class SoundOutput {
  public:
    // nullptr when DirectSound gives no device or buffer for `format` (the reason goes to the
    // debugger output).
    static std::unique_ptr<SoundOutput> Open(const WAVEFORMATEX& format);
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    void Play();
    void Pause();
    // Drops everything queued; the buffer holds silence and its cursor is at the start.
    void Clear();
    // Queues `bytes` (whole blocks are taken) after what is queued. When nothing is queued they
    // start at the device's write position, `delay` later (a timed sample handed over before
    // its time). While the buffer is full it waits for room, waking on `wake` as well; false
    // when `abort` answers true.
    bool Write(const std::uint8_t* data, std::size_t bytes, REFERENCE_TIME delay,
               const std::function<bool()>& abort, HANDLE wake);
    // Waits until everything queued has been played; false when `abort` answers true first.
    bool Drain(const std::function<bool()>& abort, HANDLE wake);
    // Volume -10000 (silence) to 0, balance -10000 (left only) to 10000 (right only).
    void SetGain(LONG volume, LONG balance);
    // Bytes queued and not yet played.
    std::uint64_t Queued();

  private:
    SoundOutput(IDirectSound8* device, IDirectSoundBuffer* buffer, const WAVEFORMATEX& format,
                DWORD size);
    void ServiceLoop();
    // Follows the play cursor into played_ (under mutex_).
    void UpdateLocked();
    // Silence from the end of the queue up to the slot before the cursor (under mutex_).
    void SilenceAheadLocked();
    // Writes the slots for the absolute positions [from, from + bytes) of the buffer from the
    // kept copy, with the gain (under mutex_).
    void RenderLocked(std::uint64_t from, std::uint64_t bytes);
    void ZeroLocked(std::uint64_t from, std::uint64_t bytes);
    // Waits until the cursor has played about `bytes` more, or `wake` is set; false when
    // aborted.
    bool WaitForCursor(const std::function<bool()>& abort, HANDLE wake, std::uint64_t bytes);

    IDirectSound8* const device_;
    IDirectSoundBuffer* const buffer_;
    const WAVEFORMATEX format_;
    const DWORD size_;  // bytes, whole blocks
    const DWORD block_;

    std::mutex mutex_;                       // guards what follows
    std::vector<std::uint8_t> queued_copy_;  // what was queued, slot by slot, before the gain
    // Absolute byte positions: a position p lies in slot p % size_. [played_, written_) is
    // queued; [written_, silent_) holds silence.
    std::uint64_t played_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t silent_ = 0;
    DWORD last_cursor_ = 0;
    bool playing_ = false;
    std::int32_t gain_left_ = 65536;  // 16.16 fixed point
    std::int32_t gain_right_ = 65536;

    platform::OwnedEvent notify_{false};
    platform::OwnedEvent quit_{true};
    bool notifications_ = false;
    std::thread service_;
};

}  // namespace platform::dshow::renderers
