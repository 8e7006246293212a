// RecordingStore: turns the samples of the recording writer's input pin (a video packet and an
// audio packet of one channel, each behind a ZKV_CHANNEL_FRAME_HEADER) into one recording file
// per channel (0 to 3). Each file is the stream header and the packets back to back; the store
// sets each packet's key_offset (its distance to the latest key frame's start) and sequence (the
// channel's packet count, not reset by a switch), and cuts long audio parts into 120-byte packets
// with interpolated times. A file switch asked for (RequestFileSwitch, the ten-minute timer) takes
// effect at the channel's next key frame.
//
// Files are created exclusively: a name in use gets a suffix, so no recording is ever truncated.
// Each sample's packets go to the operating system in one gathered write, straight from the
// sample's buffer, before WriteSample returns (a process killed at any moment leaves every file
// readable up to its last whole packet). The store's syncer thread puts what was written on the
// disk at least once a second, and syncs and closes a file at its switch and at the close, so a
// machine that goes down loses about the last second and the streaming thread never waits for
// the disk; with FlushPolicy::kSyncEachSample each sample is synced before WriteSample returns.
// A failed create, write or sync is reported (debugger line, StoreHost::ReportFailure) and the
// channel starts a new file at its next key frame. A file that lost its name on the disk (it or
// its folder was removed) is reported (StoreHost::ReportGone) and the channel goes on at once in
// a new file, its folder made again.
//
// Threads: WriteSample on the streaming thread (one at a time: the writer's receive lock);
// RequestFileSwitch, RequestSwitchAll and MakeRecordingFileName from any thread; the syncer's
// thread only marks a channel's file as failed or gone, which the next WriteSample acts on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/file_sync.h"
#include "win32/fileapi.h"
#include "win32/types.h"
#include "zkv/packet_stream.h"

namespace recsink {

inline constexpr int kStoreChannels = 4;
inline constexpr std::uint32_t kAudioPiece = 120;

// What the store asks of the filter around it.
class StoreHost {
  public:
    // The channel's stream description: S_OK, S_FALSE when there is no upstream filter (zero
    // description), a failure when the upstream filter does not describe streams.
    virtual HRESULT GetStreamInfo(int channel, ZKV_STREAM_INFO* info) = 0;
    // The capture filter's "UINumber" (0 when none answers).
    virtual LONG UINumber() = 0;
    // A channel's file could not be created, written or synced.
    virtual void ReportFailure(int channel, HRESULT result) = 0;
    // A channel's file lost its name on the disk; `result` says how it was noticed.
    virtual void ReportGone(int channel, HRESULT result) = 0;

  protected:
    ~StoreHost() = default;
};

enum class FlushPolicy {
    kBackgroundSync,  // each sample in one write; synced by the syncer thread (at least 1/s)
    kSyncEachSample,  // each sample also synced before WriteSample returns
};

// The recording folder: $ZKV_RECORDING_DIR when set, else "Media" beside the host program; with
// its trailing separator.
std::string RecordingFolder();

class RecordingStore {
  public:
    explicit RecordingStore(StoreHost& host, FlushPolicy policy = FlushPolicy::kBackgroundSync,
                            DWORD sync_period_ms = platform::kSyncPeriodMs);
    ~RecordingStore();
    RecordingStore(const RecordingStore&) = delete;
    RecordingStore& operator=(const RecordingStore&) = delete;

    // S_OK when stored; S_FALSE for a sample that is malformed (dropped with a debugger line),
    // of a channel outside 0 to 3, or dropped while its channel waits for a key frame after a
    // failure; the failure code when the file could not be created or written.
    HRESULT WriteSample(const BYTE* data, LONG length);

    // Folder + "UINumber<n>channel<c>_<yyyymmddhhmmss>.vexa" from the platform's local time; makes
    // the folder when missing (a failure is reported). Empty when the folder cannot be made.
    std::string MakeRecordingFileName(int channel);
    // Stores `name` as the channel's pending name and asks for a switch, unless it is the
    // pending name already.
    void RequestFileSwitch(int channel, const std::string& name);
    // The timer's work: fresh names for all four channels.
    void RequestSwitchAll();
    // Closes every open file and waits until each is synced; the next sample of a channel opens
    // a new one.
    void CloseAll();

    // The path of the channel's open file (empty when none).
    std::string OpenFileName(int channel);
    FlushPolicy policy() const { return policy_; }
    // Everything written so far is on the disk (no file waits for its sync).
    bool AllSynced() { return syncer_.AllSynced(); }
    // Syncs of its files that succeeded, since construction.
    std::uint64_t Syncs() { return syncer_.Syncs(); }

  private:
    // What the syncer's thread found wrong with a channel's file.
    enum Problem : int { kNoProblem = 0, kSyncFailed = 1, kGone = 2 };

    struct Channel {
        HANDLE file = INVALID_HANDLE_VALUE;
        std::shared_ptr<platform::FileSyncer::File> synced;  // the syncer's hold of `file`
        std::uint64_t generation = 0;  // counts the files opened, so a report names its file
        std::atomic<std::uint64_t> problem_generation{0};
        std::atomic<int> problem{kNoProblem};
        std::atomic<DWORD> problem_error{0};
        std::string path;             // of the open file
        std::string opened_for;       // the name asked for when it was opened
        std::string pending_name;     // under names_mutex_
        bool switch_pending = false;  // under names_mutex_
        bool file_started = false;
        bool waiting_for_key = false;  // after a failure
        bool info_warned = false;
        std::int64_t key_position = ZKV_FILE_HEADER_SIZE;
        std::int64_t position = 0;
        std::uint32_t packet_counter = 0;
        std::uint64_t last_audio_time = 0;
    };

    HRESULT OpenFile(int ch, const std::string& wanted);
    void CloseFile(Channel& channel);
    // Acts on what the syncer found wrong with the channel's open file: S_OK when nothing (or
    // the file was gone and is closed now), else the failure, reported.
    HRESULT TakeProblem(int ch);
    HRESULT Fail(int ch, HRESULT result, const std::string& what);
    void AppendPacket(Channel& channel, ZKV_FRAME_HEADER header, const BYTE* payload,
                      std::uint32_t length);
    // Writes the outgoing packets; false (the last error set) when the file refuses them.
    bool WriteOutgoing(HANDLE file);

    StoreHost& host_;
    const FlushPolicy policy_;
    std::mutex names_mutex_;
    std::array<Channel, kStoreChannels> channels_;
    // Declared after the channels: it goes first, syncing and closing what they still hold.
    platform::FileSyncer syncer_;
    // The packets of the sample being stored: headers rewritten here, payloads where they lie in
    // the sample; one gathered write hands them to the operating system. Reused.
    struct Outgoing {
        ZKV_FRAME_HEADER header;
        const BYTE* payload;
        std::uint32_t length;
    };
    std::vector<Outgoing> outgoing_;
    std::vector<FILE_WRITE_PIECE> pieces_;
    std::int64_t sample_bytes_ = 0;
};

}  // namespace recsink
