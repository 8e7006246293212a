// The demo program's test engine: it brings the boards up when it is made (PAL, decoded
// preview), opens up to sixteen channels, previews them into the video window's cells, captures
// every open channel, records channel 0's stream into "vexa_demo_record_file.vexa" in the
// program folder, serves channel 0 through the streaming adapter, plays the record file back on
// playback port 0, and switches OSD, masks, motion detection and live audio on every open
// channel. It reaches the SDKs only through an EngineApi table.
//
// Threads: every operation runs on the dialog's thread except OnStreamBlock, which runs on the
// capture engine's delivery thread. The record file is written by its own writer thread
// (record_writer.h): the callback only queues channel 0's blocks for it, so neither the delivery
// thread nor the dialog's Stop waits for the disk, and what is recorded is on the disk within
// about a second. The recording and streaming flags and the adapter's sends are kept apart from
// the dialog's thread by the engine's stream lock; no SDK call is made while it is held, so a
// callback waiting for it never blocks the board SDK.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "engine_api.h"
#include "record_writer.h"
#include "stream_loss.h"
#include "streaming_server_adapter.h"
#include "engine.h"

namespace cardbench {

class CTestEngine final : public ITestEngine {
  public:
    static constexpr const char* kRecordFileName = "vexa_demo_record_file.vexa";
    static constexpr int kPlayPort = 0;

    // The program's engine: the real SDK exports, liblivefeed.so beside the program.
    CTestEngine();
    // An engine over `api`, loading the streaming library at `livefeed` (an absolute path).
    CTestEngine(const EngineApi& api, std::filesystem::path livefeed);
    ~CTestEngine() override;
    CTestEngine(const CTestEngine&) = delete;
    CTestEngine& operator=(const CTestEngine&) = delete;

    // ITestEngine.
    void SetVideoWindow(CVideoWin* video) override;
    void SetProgramFolder(const std::u16string& folder) override;
    int StartPreviewCapture(int standard, int preview_mode, bool preview, bool capture,
                            HWND window) override;
    int StopAll() override;
    int PlayRecordFile(HWND window) override;
    std::string LastFailure() const override { return failure_; }
    int SetOsdAll(int on) override;
    int SetMaskAll(int on) override;
    int SetMotionDetectionAll(int on) override;
    int SetLiveAudio(int channel, int on) override;
    int PlayPort() const override { return kPlayPort; }
    int KinoStop(int port) override;
    int KinoCloseFile(int port) override;
    ZKV_CHANNEL_HANDLE ChannelHandle(int channel) const override;
    int TotalChannels() override;
    int StartVideoPreview(ZKV_CHANNEL_HANDLE handle, HWND window, const RECT& rect) override;
    int StopVideoPreview(ZKV_CHANNEL_HANDLE handle) override;

    // Opens channels 0 to min(total channels, 16) - 1 that are not open yet, then OSD, masks
    // and motion detection off on every open channel.
    void OpenChannels();
    // Closes every open channel; the open channel count keeps its value.
    void CloseChannels();
    // Starts streaming, registers the stream callback, sets the encoder and starts capture on
    // every open channel. 1 when at least one channel's capture started; else 0, with the
    // callback unregistered and streaming stopped again.
    int StartCapture();
    // Unregisters the callback, stops capture, stops streaming and ends the recording, waiting
    // at most the record end wait for the record file's last writes; 1.
    int StopCapture();

    // The stream callback (user: the engine).
    static int OnStreamBlock(int channel, std::uint8_t* packet, int length, int type, void* user);

    // What the program's summary and the tests read.
    std::filesystem::path RecordPath() const;
    int BoardChannelCount() const { return board_channels_; }
    int OpenChannelCount() const { return open_channels_; }
    int LiveAudioChannel() const { return live_audio_channel_; }
    bool Capturing() const { return capturing_; }
    // Packets the stream callback received (every channel), video and audio packets written into
    // the record file (its stream headers are no packets) and packets handed to the streaming
    // adapter, since the engine was made.
    std::uint64_t PacketsDelivered() const { return packets_delivered_.load(); }
    std::uint64_t PacketsRecorded() const;
    std::uint64_t PacketsStreamed() const;
    // Why the record file could not be created or written last (the system's text, as
    // strerror gives it), or empty.
    std::string RecordFileError() const;
    // Per channel: packets the stream callback received and pictures lost before it.
    const StreamLossCounter& StreamLoss() const { return stream_loss_; }
    // The URL the streaming server served channel 0 at during the last capture (empty when it
    // did not serve).
    std::string LastStreamUrl() const;
    // Channel 0's blocks go to the record file.
    bool Recording() const { return record_flag_.load() && record_writer_.Recording(); }
    // Why the current or last recording stopped before its capture did (a write or sync that
    // failed, a disk that blocked or fell behind); empty when it did not.
    std::string RecordingStoppedEarly() const override { return record_writer_.StoppedEarly(); }
    // Everything recorded so far is written and synced to the disk.
    bool RecordFileSynced() const { return record_writer_.Synced(); }
    // Waits (bounded) until the blocks queued for the record file are written.
    bool WaitForRecordFile(std::chrono::milliseconds wait = std::chrono::seconds(30)) {
        return record_writer_.WaitIdle(wait);
    }
    // How long a stop waits for the record file's last writes (RecordWriter::kEndWait).
    void SetRecordEndWait(std::chrono::milliseconds wait) { record_end_wait_ = wait; }
    StreamingServerAdapter& adapter() { return adapter_; }

  private:
    void RouteStreamBlock(int channel, const std::uint8_t* packet, int length, int type);
    // Every preview stopped, capture stopped and channels closed: what must come before the
    // boards go down.
    void ReleaseChannels();
    void BringBoardsUp(int standard, int preview_mode);
    RECT PreviewCell(int channel);
    // The failure of a playback SDK call on the play port: its name, answer and last error.
    std::string KinoFailure(const std::string& call, int answer);

    const EngineApi api_;
    StreamingServerAdapter adapter_;

    // Program state the dialog's thread alone touches.
    ZKV_CHANNEL_HANDLE handles_[kMaxOpenChannels];
    int open_channels_ = 0;
    int board_channels_ = 0;
    int video_standard_ = ZKV_STANDARD_PAL;
    int preview_mode_ = ZKV_PREVIEW_DECODED;
    int live_audio_channel_ = 0;
    bool live_audio_on_ = false;
    bool capturing_ = false;  // the callback is registered
    CVideoWin* video_ = nullptr;
    std::filesystem::path program_folder_;
    std::string failure_;          // LastFailure
    std::string capture_failure_;  // why StartCapture answered 0

    // Shared with the delivery thread.
    std::atomic<bool> record_flag_{false};
    std::atomic<bool> streaming_flag_{false};
    std::atomic<std::uint64_t> packets_delivered_{0};
    StreamLossCounter stream_loss_;
    mutable std::mutex stream_lock_;
    std::filesystem::path record_path_;
    RecordWriter record_writer_{api_.WriteFile};
    std::chrono::milliseconds record_end_wait_ = RecordWriter::kEndWait;
    std::uint64_t packets_streamed_ = 0;
    std::string last_url_;
};

}  // namespace cardbench
