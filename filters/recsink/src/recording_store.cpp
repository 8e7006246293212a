#include "recording_store.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "win32/clock.h"
#include "win32/debug.h"
#include "win32/fileapi.h"
#include "win32/module.h"
#include "win32/strings.h"
#include "zkv/file_writer.h"
#include "zkv/packet_reader.h"
#include "zkv/stream_relay.h"

namespace recsink {
namespace {

constexpr int kMaxNameSuffix = 1000;

void Debug(const std::string& text) {
    OutputDebugStringA(("ZKV File Writer: " + text + "\n").c_str());
}

constexpr std::size_t kMaxIov = 1024;

HRESULT ErrnoResult() {
    switch (errno) {
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
            return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        case EACCES:
        case EPERM:
        case EROFS:
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        case ENOENT:
        case ENOTDIR:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        default:
            return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
}

// "name.vexa" -> "name_<n>.vexa".
std::string WithSuffix(const std::string& name, int n) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.find_last_of("/\\");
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

RecordingStore::RecordingStore(StoreHost& host, FlushPolicy policy)
    : host_(host), policy_(policy) {}

RecordingStore::~RecordingStore() {
    CloseAll();
}

std::string RecordingStore::MakeRecordingFileName(int channel) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const LONG ui_number = host_.UINumber();
    const std::string folder = RecordingFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder, error)) {
        Debug("the recording folder " + folder + " cannot be created");
        return {};
    }
    char name[96];
    std::snprintf(name, sizeof name, "UINumber%dchannel%d_%d%02d%02d%02d%02d%02d.vexa",
                  static_cast<int>(ui_number), channel, now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return folder + name;
}

void RecordingStore::RequestFileSwitch(int channel, const std::string& name) {
    if (channel < 0 || channel >= kStoreChannels) return;
    std::lock_guard lock(names_mutex_);
    Channel& c = channels_[channel];
    if (name == c.pending_name) return;
    c.pending_name = name;
    c.switch_pending = true;
}

void RecordingStore::RequestSwitchAll() {
    for (int ch = 0; ch < kStoreChannels; ++ch) RequestFileSwitch(ch, MakeRecordingFileName(ch));
}

std::string RecordingStore::OpenFileName(int channel) {
    if (channel < 0 || channel >= kStoreChannels) return {};
    return channels_[channel].fd >= 0 ? channels_[channel].path : std::string();
}

void RecordingStore::CloseFile(Channel& channel) {
    if (channel.fd < 0) return;
    ::fsync(channel.fd);
    ::close(channel.fd);
    channel.fd = -1;
    channel.path.clear();
    channel.opened_for.clear();
}

void RecordingStore::CloseAll() {
    for (Channel& c : channels_) {
        CloseFile(c);
        c.file_started = false;
    }
}

HRESULT RecordingStore::Fail(int ch, HRESULT result, const std::string& what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    Debug("channel " + std::to_string(ch) + ": " + what + " failed (" + code +
          "); a new file follows at the next key frame");
    Channel& c = channels_[ch];
    if (c.fd >= 0) {
        // Bytes of the failed sample that reached the file are cut off again, so the file ends
        // with its last whole sample.
        const std::string path = c.path;
        if (c.position > 0) {
            if (::ftruncate(c.fd, c.position) != 0) Debug("cannot cut " + path + " back");
            CloseFile(c);
        } else {
            CloseFile(c);
            std::error_code error;
            std::filesystem::remove(path, error);  // not even its header made it
        }
    }
    c.file_started = false;
    c.waiting_for_key = true;
    host_.ReportFailure(ch, result);
    return result;
}

HRESULT RecordingStore::OpenFile(int ch, const std::string& wanted) {
    Channel& c = channels_[ch];
    CloseFile(c);
    const std::string name = wanted.empty() ? MakeRecordingFileName(ch) : wanted;
    if (name.empty()) return Fail(ch, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "the folder");
    int fd = -1;
    std::string path = name;
    for (int n = 1; n <= kMaxNameSuffix; ++n) {
        // Exclusive: never an older recording.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) break;
        path = WithSuffix(name, n);
    }
    if (fd < 0) {
        const HRESULT failure = ErrnoResult();
        return Fail(ch, failure, "creating " + path);
    }

    ZKV_STREAM_INFO info{};
    const HRESULT described = host_.GetStreamInfo(ch, &info);
    if (FAILED(described)) {
        info = ZKV_STREAM_INFO{};
        if (!c.info_warned) Debug("no stream relay upstream: the file header has no stream info");
        c.info_warned = true;
    }
    const ZKV_FILE_HEADER header = zkv::MakeFileHeader(true, true, info);
    c.fd = fd;
    c.path = path;
    c.opened_for = name;
    c.position = 0;
    outgoing_.clear();
    if (::write(fd, &header, sizeof header) != static_cast<ssize_t>(sizeof header)) {
        if (errno == 0) errno = ENOSPC;
        const HRESULT failure = ErrnoResult();
        return Fail(ch, failure, "writing the header of " + path);
    }
    c.file_started = true;
    c.key_position = ZKV_FILE_HEADER_SIZE;
    c.position = ZKV_FILE_HEADER_SIZE;
    return S_OK;
}

void RecordingStore::AppendPacket(Channel& channel, ZKV_FRAME_HEADER header, const BYTE* payload,
                                  std::uint32_t length) {
    const std::int64_t start = channel.position + sample_bytes_;
    header.key_offset = static_cast<std::uint64_t>(start - channel.key_position);
    header.sequence = ++channel.packet_counter;
    header.payload_length = length;
    sample_bytes_ += ZKV_FRAME_HEADER_SIZE + length;
    outgoing_.push_back(Outgoing{header, payload, length});
}

bool RecordingStore::WriteOutgoing(int fd) {
    iov_.clear();
    for (Outgoing& packet : outgoing_) {
        iov_.push_back(iovec{&packet.header, ZKV_FRAME_HEADER_SIZE});
        if (packet.length) iov_.push_back(iovec{const_cast<BYTE*>(packet.payload), packet.length});
    }
    std::size_t first = 0;
    while (first < iov_.size()) {
        const int count = static_cast<int>(std::min(kMaxIov, iov_.size() - first));
        const ssize_t n = ::writev(fd, &iov_[first], count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        // Past what was written, partly into an entry when the write fell short.
        std::size_t left = static_cast<std::size_t>(n);
        while (left > 0 && left >= iov_[first].iov_len) left -= iov_[first++].iov_len;
        if (left > 0) {
            iov_[first].iov_base = static_cast<BYTE*>(iov_[first].iov_base) + left;
            iov_[first].iov_len -= left;
        }
        while (first < iov_.size() && iov_[first].iov_len == 0) ++first;
    }
    return true;
}

HRESULT RecordingStore::WriteSample(const BYTE* data, LONG length) {
    // Both headers and their payloads must lie within the sample.
    const std::uint64_t size = data && length > 0 ? static_cast<std::uint64_t>(length) : 0;
    if (size < ZKV_CHANNEL_FRAME_HEADER_SIZE) {
        Debug("a sample of " + std::to_string(size) + " bytes holds no packet; dropped");
        return S_FALSE;
    }
    const auto hv = zkv::LoadRecord<ZKV_CHANNEL_FRAME_HEADER>(data);
    const std::uint64_t audio_at =
        ZKV_CHANNEL_FRAME_HEADER_SIZE + std::uint64_t{hv.frame.payload_length};
    if (hv.frame.magic != ZKV_FRAME_MAGIC || audio_at + ZKV_CHANNEL_FRAME_HEADER_SIZE > size) {
        Debug("a sample's video header is damaged or longer than its " + std::to_string(size) +
              " bytes; dropped");
        return S_FALSE;
    }
    const auto ha = zkv::LoadRecord<ZKV_CHANNEL_FRAME_HEADER>(data + audio_at);
    const std::uint64_t end =
        audio_at + ZKV_CHANNEL_FRAME_HEADER_SIZE + std::uint64_t{ha.frame.payload_length};
    if (ha.frame.magic != ZKV_FRAME_MAGIC || end > size) {
        Debug("a sample's audio header is damaged or longer than its " + std::to_string(size) +
              " bytes; dropped");
        return S_FALSE;
    }
    if (hv.channel >= kStoreChannels) return S_FALSE;
    const int ch = static_cast<int>(hv.channel);
    Channel& c = channels_[ch];
    const bool key = hv.frame.frame_type == ZKV_FRAME_TYPE_I;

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
            if (!c.file_started) pending = c.pending_name;
        }
        if (!c.file_started) {
            const HRESULT opened = OpenFile(ch, pending);
            if (FAILED(opened)) return opened;
        }
    }

    sample_bytes_ = 0;
    outgoing_.clear();
    const std::int64_t video_start = c.position;
    AppendPacket(c, hv.frame, data + ZKV_CHANNEL_FRAME_HEADER_SIZE, hv.frame.payload_length);

    const BYTE* audio = data + audio_at + ZKV_CHANNEL_FRAME_HEADER_SIZE;
    const std::uint32_t a = ha.frame.payload_length;
    std::uint64_t last_audio = ha.frame.timestamp;
    if (a > 2 * kAudioPiece && c.last_audio_time != 0) {
        const std::uint32_t pieces = a / kAudioPiece;
        const std::int64_t step = (static_cast<std::int64_t>(ha.frame.timestamp) -
                                   static_cast<std::int64_t>(c.last_audio_time)) /
                                  static_cast<std::int64_t>(pieces);
        ZKV_FRAME_HEADER piece = ha.frame;
        for (std::uint32_t k = 1; k <= pieces; ++k) {
            piece.timestamp = c.last_audio_time + static_cast<std::uint64_t>(k * step);
            AppendPacket(c, piece, audio + (k - 1) * kAudioPiece, kAudioPiece);
        }
        last_audio = c.last_audio_time + static_cast<std::uint64_t>(pieces * step);
    } else {
        AppendPacket(c, ha.frame, audio, a);
    }

    if (!WriteOutgoing(c.fd)) {
        const HRESULT failure = ErrnoResult();
        return Fail(ch, failure, "writing " + c.path);
    }
    if (policy_ == FlushPolicy::kSync && ::fsync(c.fd) != 0) {
        const HRESULT failure = ErrnoResult();
        return Fail(ch, failure, "syncing " + c.path);
    }
    const std::int64_t bytes = sample_bytes_;
    c.position += bytes;
    c.last_audio_time = last_audio;
    if (key) c.key_position = video_start;
    return S_OK;
}

}  // namespace recsink
