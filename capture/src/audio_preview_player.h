// CAudioPreviewPlayer: plays one channel's live ADPCM sound. The board's reader thread hands it
// ADPCM bytes (InputAudio); a decoder thread turns each 300 bytes into 1600 bytes of PCM; a
// writer thread moves the PCM into a 32 KiB ring; a notify thread refills a looping 3200-byte
// DirectSound buffer half by half from the ring, with silence where the ring ran dry. Owns its
// threads, events, buffers and DirectSound objects. Created, started and stopped by the capture
// manager under its audio lock; a player is started at most once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio_preview_seam.h"
#include "data_buffer.h"
#include "dsound/dsound.h"
#include "g726/g72x_decoder.h"
#include "win32/owned_handle.h"
#include "win32/windows.h"

namespace capture {

class CAudioPreviewPlayer final : public IAudioPreview {
  public:
    static constexpr std::uint32_t PCM_DECODE_LIMIT_SIZE = 16384;  // ADPCM input buffer
    static constexpr std::uint32_t kDecodeStep = 300;              // ADPCM bytes per block
    static constexpr std::uint32_t kPcmStep = 1600;                // PCM bytes per block
    // The longest InputAudio waits for room when the input buffer is full; then it drops.
    static constexpr DWORD kFeedWaitMs = 10;

    CAudioPreviewPlayer();
    ~CAudioPreviewPlayer() override;  // stops when still running
    CAudioPreviewPlayer(const CAudioPreviewPlayer&) = delete;
    CAudioPreviewPlayer& operator=(const CAudioPreviewPlayer&) = delete;

    // Sets up DirectSound for `window` and starts playback. 0 on success, else the failing call's
    // (negative) result, or 1 when the ring cannot be created. After a failure the steps done stay
    // until Stop.
    int Start(HWND window) override;
    // Ends playback and the threads and releases everything; safe at any time, also twice.
    void Stop() override;
    // The feed, on the board's reader thread. Never waits longer than kFeedWaitMs; bytes that do
    // not fit then are dropped. Does nothing before a successful Start or after Stop.
    void InputAudio(const BYTE* data, DWORD length) override;

    bool running() const { return running_.load(); }

  private:
    static DWORD WINAPI G723Decoder(LPVOID self);
    static DWORD WINAPI WritePCMToBuffer(LPVOID self);
    static DWORD WINAPI NotifyThread(LPVOID self);
    void DecoderLoop();
    void WriterLoop();
    void NotifyLoop();

    HRESULT SetPrimaryFormat(HWND window);
    HRESULT CreateSecondaryBuffer();
    HRESULT StartPlayback();
    HRESULT FillHalf();
    HRESULT FillAll();
    HRESULT RestoreBuffer(bool* restored);
    void FillFromRing(BYTE* to, DWORD bytes);

    CG72xDecoder m_g72xDecoder;
    std::unique_ptr<CDataBuffer> ring_;
    platform::OwnedEvent notify_event_{false, false};
    const DWORD notification_size_ = kPcmStep;
    const DWORD notification_count_ = 2;
    platform::JoinedThread notify_thread_;
    DWORD notify_thread_id_ = 0;
    DWORD write_offset_ = 0;  // notify thread only
    const DWORD buffer_size_ = 2 * kPcmStep;

    std::mutex input_lock_;  // guards the input buffer and its count
    std::unique_ptr<BYTE[]> input_;
    DWORD m_dwG723BufLen = 0;
    std::unique_ptr<BYTE[]> pcm_;  // decoder thread writes, writer thread reads (free/ready)
    DWORD pcm_count_ = 0;
    platform::OwnedEvent free_event_{false, true};
    platform::OwnedEvent ready_event_{false, false};
    platform::OwnedEvent request_event_{false, false};
    platform::OwnedEvent done_event_{false, false};
    platform::JoinedThread decoder_thread_;
    platform::JoinedThread writer_thread_;

    std::atomic<bool> running_{true};
    std::atomic<bool> accepting_{false};  // set once playback started, cleared by Stop
    bool stopped_ = false;

    LPDIRECTSOUND8 device_ = nullptr;
    LPDIRECTSOUNDBUFFER buffer_ = nullptr;
    WAVEFORMATEX secondary_format_{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
};

// The player factory of the capture manager (see audio_preview_seam.h).
std::unique_ptr<IAudioPreview> MakeAudioPreviewPlayer();

}  // namespace capture
