// The live-audio player; see audio_preview_player.h.
#include "audio_preview_player.h"

#include <cstring>
#include <new>

namespace capture {

namespace {
// With up to 10 retries 10 ms apart, the writer spends at most about 100 ms on one PCM block
// before dropping the rest of it.
constexpr DWORD kWriterRetries = 10;
constexpr DWORD kWriterRetryMs = 10;
constexpr DWORD kIdleWaitMs = 50;  // how often idle threads look at the running flag
}  // namespace

// Both arrays are PCM_DECODE_LIMIT_SIZE (16384) bytes: input_ queues ADPCM and pcm_ holds one
// decoded block. A failed allocation throws std::bad_alloc, which MakeAudioPreviewPlayer turns
// into null.
CAudioPreviewPlayer::CAudioPreviewPlayer()
    : input_(new BYTE[PCM_DECODE_LIMIT_SIZE]), pcm_(new BYTE[PCM_DECODE_LIMIT_SIZE]) {}

CAudioPreviewPlayer::~CAudioPreviewPlayer() {
    // Stop returns at once once stopped_ is set, so destroying a player that was already stopped
    // does nothing more.
    Stop();
}

// The steps run in a fixed order and each failure returns at once, leaving the earlier steps for
// Stop to undo. accepting_ is set only after Play succeeds, so InputAudio drops every byte until
// playback runs.
int CAudioPreviewPlayer::Start(HWND window) {
    HRESULT hr = DirectSoundCreate8(nullptr, &device_, nullptr);
    if (FAILED(hr)) return hr;
    hr = device_->SetCooperativeLevel(window, DSSCL_PRIORITY);
    if (FAILED(hr)) return hr;
    hr = SetPrimaryFormat(window);
    if (FAILED(hr)) return hr;
    // A null handle means the notification event could not be made, and CreateSecondaryBuffer
    // needs it to register the notify positions.
    if (!notify_event_.get()) return E_OUTOFMEMORY;
    hr = CreateSecondaryBuffer();
    if (FAILED(hr)) return hr;

    // The notify thread exists before the ring; FillFromRing writes plain silence while ring_ is
    // null.
    notify_thread_ = platform::JoinedThread(&NotifyThread, this, 0, &notify_thread_id_);
    if (!notify_thread_) return E_FAIL;
    SetThreadDescription(notify_thread_.get(), u"audio notify");
    ring_.reset(new (std::nothrow) CDataBuffer);
    if (!ring_) return 1;
    writer_thread_ = platform::JoinedThread(&WritePCMToBuffer, this);
    if (!writer_thread_) return E_FAIL;
    SetThreadDescription(writer_thread_.get(), u"audio writer");
    decoder_thread_ = platform::JoinedThread(&G723Decoder, this);
    if (!decoder_thread_) return E_FAIL;
    SetThreadDescription(decoder_thread_.get(), u"audio decoder");

    hr = StartPlayback();
    if (SUCCEEDED(hr)) accepting_.store(true);
    return hr;
}

HRESULT CAudioPreviewPlayer::SetPrimaryFormat(HWND) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    LPDIRECTSOUNDBUFFER primary = nullptr;
    HRESULT hr = device_->CreateSoundBuffer(&desc, &primary, nullptr);
    if (FAILED(hr)) return hr;
    // Mono, 22050 samples per second, 16 bits: block align 2 and 44100 bytes per second (22050 ×
    // 2).
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    hr = primary->SetFormat(&format);
    primary->Release();
    return hr;
}

HRESULT CAudioPreviewPlayer::CreateSecondaryBuffer() {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    // buffer_size_ is 3200 bytes, which at secondary_format_'s 16000 bytes per second is 200 ms,
    // so each 1600-byte half is 100 ms.
    desc.dwBufferBytes = buffer_size_;
    desc.lpwfxFormat = &secondary_format_;
    desc.guid3DAlgorithm = DS3DALG_DEFAULT;
    HRESULT hr = device_->CreateSoundBuffer(&desc, &buffer_, nullptr);
    if (FAILED(hr)) return hr;
    LPDIRECTSOUNDNOTIFY notify = nullptr;
    hr = buffer_->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify));
    if (FAILED(hr)) return hr;
    DSBPOSITIONNOTIFY positions[2];
    for (DWORD i = 0; i < notification_count_; ++i)
        positions[i] = {notification_size_ * (i + 1) - 1, notify_event_.get()};
    hr = notify->SetNotificationPositions(notification_count_, positions);
    notify->Release();
    return hr;
}

HRESULT CAudioPreviewPlayer::StartPlayback() {
    bool restored = false;
    HRESULT hr = RestoreBuffer(&restored);
    if (FAILED(hr)) return hr;
    if (restored) {
        hr = FillAll();
        if (FAILED(hr)) return hr;
    }
    hr = buffer_->SetCurrentPosition(0);
    if (FAILED(hr)) return hr;
    return buffer_->Play(0, 0, DSBPLAY_LOOPING);
}

HRESULT CAudioPreviewPlayer::RestoreBuffer(bool* restored) {
    *restored = false;
    DWORD status = 0;
    HRESULT hr = buffer_->GetStatus(&status);
    if (FAILED(hr)) return hr;
    // A buffer that is not lost needs nothing, so restored stays false and the caller refills only
    // its usual half.
    if (!(status & DSBSTATUS_BUFFERLOST)) return DS_OK;
    // Keep trying while the device refuses, but give up once the player is stopping, so that
    // Stop never waits for a device that does not come back.
    while ((hr = buffer_->Restore()) == DSERR_BUFFERLOST) {
        if (!running_.load()) return hr;
        Sleep(10);
    }
    if (FAILED(hr)) return hr;
    *restored = true;
    return DS_OK;
}

void CAudioPreviewPlayer::FillFromRing(BYTE* to, DWORD bytes) {
    std::uint32_t given = 0;
    if (ring_) ring_->Read(bytes, to, &given);
    // 8-bit PCM is silent at 0x80 and 16-bit PCM at 0; with the 16-bit secondary format this is 0.
    const BYTE silence = secondary_format_.wBitsPerSample == 8 ? 0x80 : 0;
    std::memset(to + given, silence, bytes - given);
}

HRESULT CAudioPreviewPlayer::FillHalf() {
    bool restored = false;
    HRESULT hr = RestoreBuffer(&restored);
    if (FAILED(hr)) return hr;
    if (restored) return FillAll();
    void *part1 = nullptr, *part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    // Exactly one half is locked at write_offset_, which only takes 0 and 1600, so the lock never
    // passes the buffer end.
    hr = buffer_->Lock(write_offset_, notification_size_, &part1, &bytes1, &part2, &bytes2, 0);
    if (FAILED(hr)) return hr;
    if (part2 && bytes2) {
        buffer_->Unlock(part1, bytes1, part2, bytes2);
        return E_UNEXPECTED;  // the halves never wrap
    }
    FillFromRing(static_cast<BYTE*>(part1), bytes1);
    hr = buffer_->Unlock(part1, bytes1, nullptr, 0);
    if (FAILED(hr)) return hr;
    // From 1600 the next offset is (1600 + 1600) % 3200 = 0, so the halves alternate.
    write_offset_ = (write_offset_ + bytes1) % buffer_size_;
    return DS_OK;
}

HRESULT CAudioPreviewPlayer::FillAll() {
    void *part1 = nullptr, *part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    // After a restore the whole buffer is refilled from the ring, and write_offset_ is left as it
    // is.
    HRESULT hr = buffer_->Lock(0, buffer_size_, &part1, &bytes1, &part2, &bytes2, 0);
    if (FAILED(hr)) return hr;
    FillFromRing(static_cast<BYTE*>(part1), bytes1);
    if (part2 && bytes2) FillFromRing(static_cast<BYTE*>(part2), bytes2);
    return buffer_->Unlock(part1, bytes1, part2, bytes2);
}

DWORD WINAPI CAudioPreviewPlayer::NotifyThread(LPVOID self) {
    static_cast<CAudioPreviewPlayer*>(self)->NotifyLoop();
    return 0;
}

void CAudioPreviewPlayer::NotifyLoop() {
    const HANDLE event = notify_event_.get();
    for (;;) {
        // Waiting on messages as well lets Stop end this thread with a posted WM_QUIT;
        // WAIT_OBJECT_0 + 1 means input arrived in the thread's queue.
        const DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) {
            // A failed refill ends the thread; the buffer then repeats its last content.
            if (FAILED(FillHalf())) return;
        } else if (r == WAIT_OBJECT_0 + 1) {
            MSG msg;
            bool quit = false;
            // All queued messages are removed, and a WM_QUIT anywhere among them ends the loop
            // after the drain.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                if (msg.message == WM_QUIT) quit = true;
            if (quit) return;
        } else {
            // Any other wait result ends the thread.
            return;
        }
    }
}

DWORD WINAPI CAudioPreviewPlayer::G723Decoder(LPVOID self) {
    static_cast<CAudioPreviewPlayer*>(self)->DecoderLoop();
    return 0;
}

void CAudioPreviewPlayer::DecoderLoop() {
    BYTE block[kDecodeStep];
    while (running_.load()) {
        bool have_block = false;
        {
            std::lock_guard guard(input_lock_);
            have_block = m_dwG723BufLen >= kDecodeStep;
        }
        if (!have_block) {
            request_event_.Wait(kIdleWaitMs);
            continue;
        }
        // The PCM buffer is free once the writer has taken the last block.
        if (!free_event_.Wait(kIdleWaitMs)) continue;
        // Stop sets free_event_ to wake the wait above, so running_ is checked again before
        // touching the input.
        if (!running_.load()) break;
        {
            std::lock_guard guard(input_lock_);
            // The block is copied out under the lock so decoding runs without the lock and
            // InputAudio can keep appending.
            std::memcpy(block, input_.get(), kDecodeStep);
            m_dwG723BufLen -= kDecodeStep;
            // The rest slides to the front: with 700 bytes queued, 300 are taken and 400 move to
            // offset 0.
            std::memmove(input_.get(), input_.get() + kDecodeStep, m_dwG723BufLen);
        }
        std::uint32_t written = 0;
        // On success the writer gets the block through ready_event_ and sets free_event_ after
        // copying it. On failure nothing reaches the writer, so free_event_ is set here, or no
        // later block could pass the wait above.
        if (DecodeAudio(&m_g72xDecoder, block, kDecodeStep, pcm_.get(), PCM_DECODE_LIMIT_SIZE,
                        &written)) {
            pcm_count_ = written;
            ready_event_.Set();
        } else {
            free_event_.Set();
        }
        // This wakes an InputAudio call that is waiting for room in the input buffer.
        done_event_.Set();
    }
}

DWORD WINAPI CAudioPreviewPlayer::WritePCMToBuffer(LPVOID self) {
    static_cast<CAudioPreviewPlayer*>(self)->WriterLoop();
    return 0;
}

void CAudioPreviewPlayer::WriterLoop() {
    for (;;) {
        // Stop clears running_ and then sets ready_event_, so this wait ends and the check below
        // returns.
        if (WaitForSingleObject(ready_event_.get(), INFINITE) != WAIT_OBJECT_0) return;
        if (!running_.load()) return;
        std::uint32_t offset = 0;
        std::uint32_t taken = 0;
        // The ring may take fewer bytes than offered: with 1600 ready and 1000 taken, the other
        // 600 are offered again after each pause.
        ring_->Write(pcm_count_, pcm_.get(), &taken);
        offset += taken;
        for (DWORD retry = 0; offset < pcm_count_ && retry < kWriterRetries; ++retry) {
            Sleep(kWriterRetryMs);
            if (!running_.load()) break;
            ring_->Write(pcm_count_ - offset, pcm_.get() + offset, &taken);
            offset += taken;
        }
        // Whatever the ring did not take is dropped.
        free_event_.Set();
    }
}

void CAudioPreviewPlayer::InputAudio(const BYTE* data, DWORD length) {
    if (!data || length == 0 || !accepting_.load()) return;
    if (length > PCM_DECODE_LIMIT_SIZE) return;  // can never fit
    const ULONGLONG deadline = GetTickCount64() + kFeedWaitMs;
    for (;;) {
        {
            std::lock_guard guard(input_lock_);
            // With 16200 bytes held, a 300-byte record would need 16500 > 16384 bytes, so it
            // waits.
            if (m_dwG723BufLen + length <= PCM_DECODE_LIMIT_SIZE) {
                std::memcpy(input_.get() + m_dwG723BufLen, data, length);
                m_dwG723BufLen += length;
                // The decoder is woken only once a whole 300-byte block is queued.
                if (m_dwG723BufLen >= kDecodeStep) request_event_.Set();
                return;
            }
        }
        // Full: let the decoder drain for a bounded time, then drop rather than hold up the
        // reader thread.
        request_event_.Set();
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline || !accepting_.load()) return;
        // This returns when the decoder takes a block (done_event_) or when the time left runs
        // out; the loop then tries again or drops the bytes.
        done_event_.Wait(static_cast<DWORD>(deadline - now));
    }
}

void CAudioPreviewPlayer::Stop() {
    if (stopped_) return;
    stopped_ = true;
    // accepting_ is cleared first so no new bytes arrive, and running_ is cleared before the
    // events are set so that every woken thread sees it and returns.
    accepting_.store(false);
    if (buffer_) buffer_->Stop();
    if (ring_) ring_->DisableAndClear();
    running_.store(false);
    ready_event_.Set();
    request_event_.Set();
    free_event_.Set();
    // Decoder and writer are joined before the notify thread is told to quit, and the buffer and
    // device are released only after all three have ended.
    decoder_thread_.Join();
    writer_thread_.Join();
    if (notify_thread_) {
        PostThreadMessageW(notify_thread_id_, WM_QUIT, 0, 0);
        notify_thread_.Join();
    }
    if (buffer_) {
        buffer_->Release();
        buffer_ = nullptr;
    }
    if (device_) {
        device_->Release();
        device_ = nullptr;
    }
    ring_.reset();
}

// If making the object or its arrays throws std::bad_alloc, the factory returns null.
std::unique_ptr<IAudioPreview> MakeAudioPreviewPlayer() {
    try {
        return std::make_unique<CAudioPreviewPlayer>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace capture
