/*
 * Turns each relay sample into packets appended to the file of its channel. WriteSample parses the
 * sample, acts on any problem the syncer reported (TakeProblem), opens or switches the file at a
 * key frame (OpenFile), and queues the rewritten video and audio packet headers in outgoing_
 * through AppendPacket. WriteOutgoing then hands all of them to the file in one gathered write.
 * Fail and CloseFile reset a channel so that its next key frame starts a new file.
 * RequestFileSwitch only records a name under names_mutex_; the switch happens later, on the
 * streaming thread.
 */
#include "recording_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "relay_sample.h"
#include "win32/clock.h"
#include "win32/debug.h"
#include "win32/fileapi.h"
#include "win32/kernel.h"
#include "win32/module.h"
#include "win32/strings.h"
#include "zkv/file_writer.h"
#include "zkv/packet_reader.h"
#include "zkv/stream_relay.h"

namespace recsink {
namespace {

constexpr int kMaxNameSuffix = 1000;

// Every line goes to the debugger output with the writer's prefix, so the store's messages can be
// filtered out there.
void Debug(const std::string& text) {
    OutputDebugStringA(("ZKV File Writer: " + text + "\n").c_str());
}

// The failure of the file call that just failed.
HRESULT LastFailure() {
    // If the failing call left no error code, ERROR_GEN_FAILURE is reported instead, so the result
    // is never a success code.
    const DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
}

// "name.vexa" -> "name_<n>.vexa".
std::string WithSuffix(const std::string& name, int n) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.find_last_of("/\\");
    // A dot counts only if it comes after the last separator. For example, "D:/rec.d/file" with 3
    // gives "D:/rec.d/file_3", and "D:/rec/a.vexa" with 3 gives "D:/rec/a_3.vexa".
    const bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : "";
    return stem + "_" + std::to_string(n) + extension;
}

}  // namespace

std::string RecordingFolder() {
    if (const char* configured = std::getenv(kRecordingFolderVariable); configured && *configured) {
        std::string folder = configured;
        // A separator is added so callers can append a bare file name.
        if (folder.back() != '/' && folder.back() != '\\') folder += '/';
        return folder;
    }
    WCHAR path[4096];
    const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    std::string program =
        platform::Utf16ToUtf8(std::u16string_view(path, length < 4096 ? length : 0));
    const std::size_t slash = program.find_last_of("/\\");
    return (slash == std::string::npos ? std::string("./") : program.substr(0, slash + 1)) +
           "Media/";
}

RecordingStore::RecordingStore(StoreHost& host, FlushPolicy policy, DWORD sync_period_ms)
    : host_(host), policy_(policy), syncer_(sync_period_ms) {}

RecordingStore::~RecordingStore() {
    CloseAll();
}

std::string RecordingStore::MakeRecordingFileName(int channel) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const LONG ui_number = host_.UINumber();
    const std::string folder = RecordingFolder();
    std::error_code error;
    // Errors go into `error` instead of throwing; is_directory then decides, which also covers a
    // folder that already existed.
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder, error)) {
        Debug("the recording folder " + folder + " cannot be created");
        return {};
    }
    char name[96];
    // The month, day, hour, minute and second are padded to two digits, so names of one channel
    // sort by time.
    std::snprintf(name, sizeof name, "UINumber%dchannel%d_%d%02d%02d%02d%02d%02d.vexa",
                  static_cast<int>(ui_number), channel, now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return folder + name;
}

void RecordingStore::RequestFileSwitch(int channel, const std::string& name) {
    if (channel < 0 || channel >= kStoreChannels) return;
    std::lock_guard lock(names_mutex_);
    Channel& c = channels_[channel];
    // A repeated name is ignored, so asking twice for the same name does not start a second
    // switch.
    if (name == c.pending_name) return;
    c.pending_name = name;
    c.switch_pending = true;
}

void RecordingStore::RequestSwitchAll() {
    for (int ch = 0; ch < kStoreChannels; ++ch) RequestFileSwitch(ch, MakeRecordingFileName(ch));
}

std::string RecordingStore::OpenFileName(int channel) {
    if (channel < 0 || channel >= kStoreChannels) return {};
    const Channel& c = channels_[channel];
    return c.file != INVALID_HANDLE_VALUE ? c.path : std::string();
}

void RecordingStore::CloseFile(Channel& channel) {
    if (channel.file == INVALID_HANDLE_VALUE) return;
    // A file the syncer holds is handed back to it. A file opened without a syncer is flushed and
    // closed here, on the calling thread.
    if (channel.synced) {
        syncer_.Retire(channel.synced);  // synced and closed on the syncer's thread
        channel.synced.reset();
    } else {
        FlushFileBuffers(channel.file);
        CloseHandle(channel.file);
    }
    channel.file = INVALID_HANDLE_VALUE;
    channel.path.clear();
    channel.opened_for.clear();
    // Any report still pending for the closed file is dropped. The next file starts clean.
    channel.problem = kNoProblem;
}

void RecordingStore::CloseAll() {
    for (Channel& c : channels_) {
        CloseFile(c);
        c.file_started = false;
    }
    syncer_.Drain();
}

HRESULT RecordingStore::TakeProblem(int ch) {
    Channel& c = channels_[ch];
    // A report carrying an older generation came from a file that has since been replaced, so it
    // is ignored.
    if (c.file == INVALID_HANDLE_VALUE || c.problem.load() == kNoProblem ||
        c.problem_generation.load() != c.generation)
        return S_OK;
    // The exchange clears the report, so each report is acted on once.
    const int problem = c.problem.exchange(kNoProblem);
    const DWORD error = c.problem_error.load();
    if (problem == kSyncFailed) {
        return Fail(ch, HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE),
                    "syncing " + c.path);
    }
    // The file has no name left: whatever goes into it is lost, and its space with it.
    Debug("channel " + std::to_string(ch) + ": " + c.path +
          " was removed (or its folder); going on in a new file");
    CloseFile(c);
    c.file_started = false;
    // Unlike Fail, this does not set waiting_for_key, so the next sample opens a new file even if
    // it is not a key frame.
    host_.ReportGone(ch, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    return S_OK;
}

HRESULT RecordingStore::Fail(int ch, HRESULT result, const std::string& what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    Debug("channel " + std::to_string(ch) + ": " + what + " failed (" + code +
          "); a new file follows at the next key frame");
    Channel& c = channels_[ch];
    if (c.file != INVALID_HANDLE_VALUE) {
        // Bytes of the failed sample that reached the file are cut off again, so the file ends
        // with its last whole sample.
        const std::string path = c.path;
        // position is the end of the last sample whose write succeeded. Zero means even the header
        // write failed, so an empty file is removed rather than kept.
        if (c.position > 0) {
            LARGE_INTEGER end{};
            end.QuadPart = c.position;
            if (!SetFilePointerEx(c.file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(c.file))
                Debug("cannot cut " + path + " back");
            CloseFile(c);
        } else {
            CloseFile(c);
            std::error_code error;
            std::filesystem::remove(path, error);  // not even its header made it
        }
    }
    c.file_started = false;
    // After a failure, samples are dropped until a key frame arrives, so a new file never starts
    // with frames that depend on lost ones.
    c.waiting_for_key = true;
    host_.ReportFailure(ch, result);
    return result;
}

HRESULT RecordingStore::OpenFile(int ch, const std::string& wanted) {
    Channel& c = channels_[ch];
    CloseFile(c);
    const std::string name = wanted.empty() ? MakeRecordingFileName(ch) : wanted;
    if (name.empty()) return Fail(ch, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "the folder");
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string path = name;
    // CREATE_NEW fails on an existing name. Only that error moves on to the next suffix (name_1,
    // name_2, …); any other error stops the loop and is reported.
    for (int n = 1; n <= kMaxNameSuffix; ++n) {
        // Exclusive: never an older recording.
        file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) break;
        path = WithSuffix(name, n);
    }
    if (file == INVALID_HANDLE_VALUE) {
        const HRESULT failure = LastFailure();
        return Fail(ch, failure, "creating " + path);
    }

    ZKV_STREAM_INFO info{};
    const HRESULT described = host_.GetStreamInfo(ch, &info);
    // A host that cannot describe the stream still gets a file, with a zeroed stream description.
    // The warning is written once per channel.
    if (FAILED(described)) {
        info = ZKV_STREAM_INFO{};
        if (!c.info_warned) Debug("no stream relay upstream: the file header has no stream info");
        c.info_warned = true;
    }
    const ZKV_FILE_HEADER header = zkv::MakeFileHeader(true, true, info);
    c.file = file;
    c.path = path;
    c.opened_for = name;
    c.position = 0;
    // The generation is captured by the callback, so TakeProblem can tell this file's reports from
    // those of the files before it.
    const std::uint64_t generation = ++c.generation;
    if (policy_ == FlushPolicy::kBackgroundSync) {
        // The syncer's reports only mark the channel; its next sample acts on them.
        c.synced =
            syncer_.Add(file, [&c, generation](platform::FileSyncer::Problem problem, DWORD error) {
                c.problem_error = error;
                c.problem_generation = generation;
                c.problem =
                    problem == platform::FileSyncer::Problem::kUnlinked ? kGone : kSyncFailed;
            });
        if (!c.synced) Debug("no syncer thread: " + path + " is synced when it is closed");
    }
    outgoing_.clear();
    DWORD written = 0;
    if (!WriteFile(file, &header, sizeof header, &written, nullptr)) {
        const HRESULT failure = LastFailure();
        return Fail(ch, failure, "writing the header of " + path);
    }
    c.file_started = true;
    // The first packet's key_offset is measured from the end of the header until a key frame sets
    // key_position.
    c.key_position = ZKV_FILE_HEADER_SIZE;
    c.position = ZKV_FILE_HEADER_SIZE;
    return S_OK;
}

void RecordingStore::AppendPacket(Channel& channel, ZKV_FRAME_HEADER header, const BYTE* payload,
                                  std::uint32_t length) {
    // start is where this packet will land: the file position plus the bytes already queued for
    // the same sample. For example, the audio packet after a video packet of 500 payload bytes
    // starts ZKV_FRAME_HEADER_SIZE + 500 past video_start.
    const std::int64_t start = channel.position + sample_bytes_;
    header.key_offset = static_cast<std::uint64_t>(start - channel.key_position);
    // The counter is per channel and is not reset when a new file opens, so sequence numbers keep
    // running across files.
    header.sequence = ++channel.packet_counter;
    header.payload_length = length;
    sample_bytes_ += ZKV_FRAME_HEADER_SIZE + length;
    outgoing_.push_back(Outgoing{header, payload, length});
}

bool RecordingStore::WriteOutgoing(HANDLE file) {
    pieces_.clear();
    for (const Outgoing& packet : outgoing_) {
        // Each packet becomes two pieces: its rewritten header from outgoing_ and its payload read
        // straight from the sample buffer. The sample must therefore stay alive until the write
        // returns.
        pieces_.push_back(FILE_WRITE_PIECE{&packet.header, ZKV_FRAME_HEADER_SIZE});
        pieces_.push_back(FILE_WRITE_PIECE{packet.payload, packet.length});
    }
    return WriteFileGathered(file, pieces_.data(), static_cast<DWORD>(pieces_.size()), nullptr);
}

HRESULT RecordingStore::WriteSample(const BYTE* data, LONG length) {
    std::string why;
    const auto sample = ParseRelaySample(data, length, &why);
    if (!sample) {
        Debug(why + "; dropped");
        return S_FALSE;
    }
    const ZKV_CHANNEL_FRAME_HEADER& hv = sample->video;
    const ZKV_CHANNEL_FRAME_HEADER& ha = sample->audio;
    const std::uint64_t audio_at = sample->audio_at;
    if (hv.channel >= kStoreChannels) return S_FALSE;
    const int ch = static_cast<int>(hv.channel);
    Channel& c = channels_[ch];
    const bool key = hv.frame.frame_type == ZKV_FRAME_TYPE_I;

    if (const HRESULT problem = TakeProblem(ch); FAILED(problem)) return problem;
    if (c.waiting_for_key) {
        if (!key) return S_FALSE;
        c.waiting_for_key = false;
    }
    if (key || !c.file_started) {
        std::string pending;
        {
            std::lock_guard lock(names_mutex_);
            if (c.switch_pending && key) {
                c.switch_pending = false;
                // A file opened for this very name goes on: opening it again would cut it short.
                if (!(c.file_started && c.pending_name == c.opened_for)) c.file_started = false;
            }
            // With no switch pending, pending_name may be empty. OpenFile then makes a fresh
            // time-stamped name.
            if (!c.file_started) pending = c.pending_name;
        }
        if (!c.file_started) {
            const HRESULT opened = OpenFile(ch, pending);
            if (FAILED(opened)) return opened;
        }
    }

    // Per-sample totals are reset here. AppendPacket adds to them, and position only moves once
    // the write has succeeded.
    sample_bytes_ = 0;
    outgoing_.clear();
    const std::int64_t video_start = c.position;
    AppendPacket(c, hv.frame, data + ZKV_CHANNEL_FRAME_HEADER_SIZE, hv.frame.payload_length);

    // audio_at is validated by ParseRelaySample, so this payload lies within the sample.
    const BYTE* audio = data + audio_at + ZKV_CHANNEL_FRAME_HEADER_SIZE;
    const std::uint32_t a = ha.frame.payload_length;
    std::uint64_t last_audio = ha.frame.timestamp;
    // Long audio parts are split only when an earlier audio time exists to interpolate from. For
    // example, 360 bytes, a last time of 1000 and a new time of 1600 give 3 pieces, a step of 200,
    // and times 1200, 1400 and 1600.
    if (a > 2 * kAudioPiece && c.last_audio_time != 0) {
        const std::uint32_t pieces = a / kAudioPiece;
        // The distance taken modulo 2^64 as a signed value: wild time stamps from upstream
        // cannot overflow the subtraction.
        const auto distance = static_cast<std::int64_t>(ha.frame.timestamp - c.last_audio_time);
        const std::int64_t step = distance / static_cast<std::int64_t>(pieces);
        ZKV_FRAME_HEADER piece = ha.frame;
        for (std::uint32_t k = 1; k <= pieces; ++k) {
            piece.timestamp = c.last_audio_time + static_cast<std::uint64_t>(k * step);
            AppendPacket(c, piece, audio + (k - 1) * kAudioPiece, kAudioPiece);
        }
        // The stored time is the last interpolated time, which can be below the header's time when
        // the distance does not divide evenly.
        last_audio = c.last_audio_time + static_cast<std::uint64_t>(pieces * step);
    } else {
        AppendPacket(c, ha.frame, audio, a);
    }

    if (!WriteOutgoing(c.file)) {
        const HRESULT failure = LastFailure();
        return Fail(ch, failure, "writing " + c.path);
    }
    // Under kSyncEachSample the sample is synced before WriteSample returns. A failed sync is
    // treated like a failed write.
    if (policy_ == FlushPolicy::kSyncEachSample && !FlushFileBuffers(c.file)) {
        const HRESULT failure = LastFailure();
        return Fail(ch, failure, "syncing " + c.path);
    }
    if (c.synced) c.synced->Written();
    const std::int64_t bytes = sample_bytes_;
    // These are updated only after a successful write, so a failed sample leaves position at the
    // last whole sample for Fail to cut back to.
    c.position += bytes;
    c.last_audio_time = last_audio;
    // Later packets measure their key_offset from the start of this key frame's video packet.
    if (key) c.key_position = video_start;
    return S_OK;
}

}  // namespace recsink
