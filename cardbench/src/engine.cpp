// The test engine's operations and its stream callback.
#include "engine_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "video_win.h"
#include "zkv/packet_reader.h"
#include "zkv/packet_stream.h"

namespace cardbench {

namespace {

// On-screen display codes of the clock line.
constexpr std::uint16_t kOsdYear4 = 0x9000;
constexpr std::uint16_t kOsdMonth = 0x9003;
constexpr std::uint16_t kOsdDay = 0x9004;
constexpr std::uint16_t kOsdHour = 0x9007;
constexpr std::uint16_t kOsdMinute = 0x9009;
constexpr std::uint16_t kOsdSecond = 0x900A;

constexpr std::uint16_t kClockLine[] = {32,         32,      kOsdYear4,  '/',      kOsdMonth,
                                        '/',        kOsdDay, ' ',        kOsdHour, ':',
                                        kOsdMinute, ':',     kOsdSecond, 0};

constexpr RECT kMasks[2] = {{50, 50, 100, 100}, {150, 150, 250, 180}};
constexpr RECT kOutlines[2] = {{80, 80, 160, 160}, {240, 240, 320, 480}};

// The encoder settings of every captured channel.
constexpr int kKeyFrameInterval = 30, kBFrames = 2, kIbpReserved = 0, kFrameRate = 25;
constexpr int kQuant[3] = {28, 30, 28};

constexpr int kPreviewFrameRate = 25;

bool IsOpen(ZKV_CHANNEL_HANDLE handle) {
    return handle != ZKV_NO_CHANNEL;
}

// "call answered N" for a board SDK call that failed on channel `channel`.
std::string BoardFailure(const char* call, int channel, int answer) {
    return std::string(call) + "(channel " + std::to_string(channel) + ") answered " +
           std::to_string(answer);
}

// A block goes into the record file when it is the 78-byte stream header or a whole video or
// audio packet: its header's magic right and its payload length that of the block. Anything
// else would leave the file unreadable from that point on.
bool Recordable(int type, const std::uint8_t* packet, int length) {
    switch (type) {
        case ZKV_FRAME_TYPE_FILE_HEADER:
            return length == ZKV_FILE_HEADER_SIZE;
        case ZKV_FRAME_TYPE_I:
        case ZKV_FRAME_TYPE_P:
        case ZKV_FRAME_TYPE_B:
        case ZKV_FRAME_TYPE_AUDIO: {
            if (length < ZKV_FRAME_HEADER_SIZE) return false;
            const auto header = zkv::LoadRecord<ZKV_FRAME_HEADER>(packet);
            return header.magic == ZKV_FRAME_MAGIC &&
                   header.payload_length ==
                       static_cast<std::uint32_t>(length - ZKV_FRAME_HEADER_SIZE);
        }
        default:
            return false;
    }
}

}  // namespace

CTestEngine::CTestEngine()
    : CTestEngine(SdkExports(), StreamingServerAdapter::DefaultLibraryPath()) {}

CTestEngine::CTestEngine(const EngineApi& api, std::filesystem::path livefeed)
    : api_(api), adapter_(std::move(livefeed)), stream_loss_(kFrameRate) {
    std::fill(std::begin(handles_), std::end(handles_), ZKV_NO_CHANNEL);
    program_folder_ = StreamingServerAdapter::ProgramFolder();
    record_path_ = RecordPath();
    api_.SetDefaultVideoStandard(video_standard_);
    api_.SetPreviewMode(preview_mode_);
    board_channels_ = api_.InitDSPs();
}

CTestEngine::~CTestEngine() {
    ReleaseChannels();
    {
        std::lock_guard lock(stream_lock_);
        record_flag_ = false;
        streaming_flag_ = false;
    }
    record_writer_.End(record_end_wait_);
    api_.DeInitDSPs();
    adapter_.Release();
}

void CTestEngine::SetVideoWindow(CVideoWin* video) {
    video_ = video;
}

void CTestEngine::SetProgramFolder(const std::u16string& folder) {
    program_folder_ = std::filesystem::path(folder);
    record_path_ = RecordPath();
}

std::filesystem::path CTestEngine::RecordPath() const {
    // An empty folder (the program's path could not be had) puts the file in the working folder.
    return program_folder_ / kRecordFileName;
}

void CTestEngine::ReleaseChannels() {
    for (ZKV_CHANNEL_HANDLE handle : handles_)
        if (IsOpen(handle)) api_.StopVideoPreview(handle);
    if (capturing_) StopCapture();
    CloseChannels();
}

void CTestEngine::BringBoardsUp(int standard, int preview_mode) {
    ReleaseChannels();  // no handle outlives its board, no preview thread its channel
    api_.DeInitDSPs();
    video_standard_ = standard;
    preview_mode_ = preview_mode;
    api_.SetDefaultVideoStandard(standard);
    api_.SetPreviewMode(preview_mode);
    board_channels_ = api_.InitDSPs();
    open_channels_ = std::clamp(api_.GetTotalChannels(), 0, kMaxOpenChannels);
}

int CTestEngine::StartPreviewCapture(int standard, int preview_mode, bool preview, bool capture,
                                     HWND window) {
    if (standard != video_standard_ || preview_mode != preview_mode_)
        BringBoardsUp(standard, preview_mode);
    OpenChannels();
    int result = 0;
    std::string preview_failure;
    if (preview && board_channels_ != 0) {
        for (int i = 0; i < open_channels_; ++i) {
            if (!IsOpen(handles_[i])) continue;
            const RECT cell = PreviewCell(i);
            const int answer = StartVideoPreview(handles_[i], window, cell);
            if (answer == ZKV_OK)
                result = 1;
            else if (preview_failure.empty())
                preview_failure = BoardFailure("ZKV_StartVideoPreview", i, answer);
        }
    }
    if (capture) result |= StartCapture();
    failure_.clear();
    if (result == 1) return result;
    if (board_channels_ == 0) {
        failure_ = "ZKV_InitDSPs brought no board up (0 channels)";
    } else if (open_channels_ == 0) {
        failure_ = "ZKV_GetTotalChannels answered 0";
    } else if (std::none_of(std::begin(handles_), std::end(handles_), IsOpen)) {
        failure_ = "ZKV_ChannelOpen refused every channel (0 to " +
                   std::to_string(open_channels_ - 1) + ")";
    } else {
        failure_ = preview_failure;
        if (capture && !capture_failure_.empty())
            failure_ += (failure_.empty() ? "" : "; ") + capture_failure_;
        if (failure_.empty()) failure_ = "neither preview nor capture was asked for";
    }
    return result;
}

RECT CTestEngine::PreviewCell(int channel) {
    if (!video_) return RECT{0, 0, 0, 0};
    return video_->PreviewCell(channel);
}

void CTestEngine::OpenChannels() {
    open_channels_ = std::clamp(api_.GetTotalChannels(), 0, kMaxOpenChannels);
    for (int i = 0; i < open_channels_; ++i)
        if (!IsOpen(handles_[i])) handles_[i] = api_.ChannelOpen(static_cast<unsigned>(i));
    SetOsdAll(0);
    SetMaskAll(0);
    for (int i = 0; i < open_channels_; ++i)
        if (IsOpen(handles_[i])) api_.StopMotionDetection(handles_[i]);
}

void CTestEngine::CloseChannels() {
    for (ZKV_CHANNEL_HANDLE& handle : handles_) {
        if (!IsOpen(handle)) continue;
        api_.ChannelClose(handle);
        handle = ZKV_NO_CHANNEL;
    }
}

int CTestEngine::StartCapture() {
    capture_failure_.clear();
    if (board_channels_ == 0) return 0;
    const bool serving = adapter_.Start();
    // The file is created anew at the first block; a recording whose writer cannot begin (the
    // last one's write still holds the file) says why in RecordingStoppedEarly.
    record_writer_.Begin(record_path_);
    {
        std::lock_guard lock(stream_lock_);
        last_url_ = serving ? adapter_.SessionUrl(0) : std::string();
        record_flag_ = true;
        streaming_flag_ = serving;
    }
    api_.RegisterStreamDirectReadCallback(&CTestEngine::OnStreamBlock, this);
    capturing_ = true;
    bool started = false;
    for (int i = 0; i < open_channels_; ++i) {
        const ZKV_CHANNEL_HANDLE h = handles_[i];
        if (!IsOpen(h)) continue;
        api_.SetIBPMode(h, kKeyFrameInterval, kBFrames, kIbpReserved, kFrameRate);
        api_.SetBitrateControlMode(h, ZKV_BITRATE_BY_QUANT);
        api_.SetDefaultQuant(h, kQuant[0], kQuant[1], kQuant[2]);
        const int answer = api_.StartVideoCapture(h);
        if (answer == ZKV_OK)
            started = true;
        else if (capture_failure_.empty())
            capture_failure_ = BoardFailure("ZKV_StartVideoCapture", i, answer);
        api_.CaptureIFrame(h);
    }
    if (started) return 1;
    StopCapture();  // nothing captures: no callback, file or server is left behind
    return 0;
}

int CTestEngine::StopCapture() {
    api_.RegisterStreamDirectReadCallback(nullptr, nullptr);
    capturing_ = false;
    for (int i = 0; i < open_channels_; ++i)
        if (IsOpen(handles_[i])) api_.StopVideoCapture(handles_[i]);
    bool serving = false;
    {
        // A callback still running finishes its block first; one that comes later sees the
        // flags cleared and neither queues nor sends.
        std::lock_guard lock(stream_lock_);
        serving = streaming_flag_.exchange(false);
        record_flag_ = false;
    }
    // The rest is written and synced, or, from a disk that blocks, left to the writer's thread.
    record_writer_.End(record_end_wait_);
    if (serving) adapter_.Stop();
    return 1;
}

int CTestEngine::StopAll() {
    for (int i = 0; i < open_channels_; ++i)
        if (IsOpen(handles_[i])) api_.StopVideoPreview(handles_[i]);
    StopCapture();
    CloseChannels();
    return 0;
}

int CTestEngine::PlayRecordFile(HWND window) {
    // The playback SDK takes narrow names; this platform's are UTF-8.
    const std::u8string name8 = RecordPath().u8string();
    const std::string name(name8.begin(), name8.end());
    failure_.clear();
    // Nothing recorded yet: the playback SDK would only say that it could not build a graph.
    std::error_code error;
    if (!std::filesystem::exists(RecordPath(), error)) {
        failure_ =
            "The record file " + name + " does not exist yet: Play in \"Preview Capture\" makes it";
        return 0;
    }
    const int opened = api_.KinoOpenFile(kPlayPort, name.c_str());
    if (opened != 1) {
        failure_ = KinoFailure(
            "ZKV_Kino_OpenFile(" + std::to_string(kPlayPort) + ", \"" + name + "\")", opened);
        return opened;
    }
    api_.KinoSetFileEndMsg(kPlayPort, nullptr, 0);
    const int played = api_.KinoPlay(kPlayPort, window);
    if (played != 1) {
        failure_ = KinoFailure("ZKV_Kino_Play(" + std::to_string(kPlayPort) + ")", played);
        api_.KinoCloseFile(kPlayPort);  // the port is not left open with nothing playing
        return played;
    }
    api_.KinoPlaySoundShare(kPlayPort);
    return played;
}

std::string CTestEngine::KinoFailure(const std::string& call, int answer) {
    const std::uint32_t error = api_.KinoGetLastError(kPlayPort);
    std::string text =
        call + " answered " + std::to_string(answer) + ", last error " + std::to_string(error);
    if (error == ZKV_PLAY_ERR_OPEN_FILE)
        text += " (no playback graph: its graph manager or H264 decoder could not be created)";
    if (error == ZKV_PLAY_ERR_FILE_NAME) text += " (the file name is longer than 259 bytes)";
    if (error == ZKV_PLAY_ERR_NONE && call.starts_with("ZKV_Kino_OpenFile"))
        text += " (the file graph could not be built)";
    return text;
}

int CTestEngine::KinoStop(int port) {
    return api_.KinoStop(port);
}

int CTestEngine::KinoCloseFile(int port) {
    return api_.KinoCloseFile(port);
}

int CTestEngine::SetOsdAll(int on) {
    for (int i = 0; i < open_channels_; ++i) {
        const ZKV_CHANNEL_HANDLE h = handles_[i];
        if (!IsOpen(h)) continue;
        if (!on) {
            api_.SetOsd(h, 0);
            continue;
        }
        // "channel" and the channel's number in decimal: 0 to 15 (one code per digit; a code
        // of '0' + 10 would show ':').
        std::uint16_t name_line[] = {32, 336, 'c', 'h', 'a', 'n', 'n', 'e', 'l', 0, 0, 0};
        if (i < 10) {
            name_line[9] = static_cast<std::uint16_t>('0' + i);
        } else {
            name_line[9] = static_cast<std::uint16_t>('0' + i / 10);
            name_line[10] = static_cast<std::uint16_t>('0' + i % 10);
        }
        api_.SetOsd(h, 1);
        api_.SetOsdDisplayMode(h, 0, 0, 1, kClockLine, name_line);
    }
    return 1;
}

int CTestEngine::SetMaskAll(int on) {
    for (int i = 0; i < open_channels_; ++i) {
        const ZKV_CHANNEL_HANDLE h = handles_[i];
        if (!IsOpen(h)) continue;
        if (on) {
            api_.SetupMask(h, kMasks, 2);
            api_.SetVirtualArea(h, kOutlines, 2, 0);
        } else {
            api_.StopMask(h);
            api_.SetVirtualArea(h, nullptr, 0, 0);
        }
    }
    return 1;
}

int CTestEngine::SetMotionDetectionAll(int on) {
    for (int i = 0; i < open_channels_; ++i) {
        const ZKV_CHANNEL_HANDLE h = handles_[i];
        if (!IsOpen(h)) continue;
        if (on)
            api_.StartMotionDetection(h);
        else
            api_.StopMotionDetection(h);
    }
    return 1;
}

int CTestEngine::SetLiveAudio(int channel, int on) {
    if (channel < 0 || channel >= open_channels_ || !IsOpen(handles_[channel])) return 1;
    const ZKV_CHANNEL_HANDLE previous = handles_[live_audio_channel_];
    if (IsOpen(previous)) api_.SetAudioPreview(previous, 0);
    api_.SetAudioPreview(handles_[channel], on ? 1 : 0);
    live_audio_channel_ = channel;
    live_audio_on_ = on != 0;
    return 1;
}

ZKV_CHANNEL_HANDLE CTestEngine::ChannelHandle(int channel) const {
    if (channel < 0 || channel >= kMaxOpenChannels) return ZKV_NO_CHANNEL;
    return handles_[channel];
}

int CTestEngine::TotalChannels() {
    return api_.GetTotalChannels();
}

int CTestEngine::StartVideoPreview(ZKV_CHANNEL_HANDLE handle, HWND window, const RECT& rect) {
    const int result = api_.StartVideoPreview(handle, window, &rect, 0, 0, kPreviewFrameRate);
    // Stopping a preview ends live audio; the live-audio channel's new preview takes it up
    // again, so that a retiled or zoomed grid keeps the sound the box asks for.
    if (result == ZKV_OK && live_audio_on_ && IsOpen(handle) &&
        handle == handles_[live_audio_channel_])
        api_.SetAudioPreview(handle, 1);
    return result;
}

int CTestEngine::StopVideoPreview(ZKV_CHANNEL_HANDLE handle) {
    return api_.StopVideoPreview(handle);
}

int CTestEngine::OnStreamBlock(int channel, std::uint8_t* packet, int length, int type,
                               void* user) {
    if (!user) return 0;
    static_cast<CTestEngine*>(user)->RouteStreamBlock(channel, packet, length, type);
    return 0;
}

void CTestEngine::RouteStreamBlock(int channel, const std::uint8_t* packet, int length, int type) {
    packets_delivered_.fetch_add(1, std::memory_order_relaxed);
    stream_loss_.Count(channel, packet, length, type);
    if (channel != 0 || !packet || length <= 0) return;  // only channel 0 is recorded and served
    if (!record_flag_ && !streaming_flag_) return;
    std::lock_guard lock(stream_lock_);
    // Queued, never written here: the delivery thread does not wait for the disk. A recording
    // that stopped (a failed write, a disk that blocks) takes no more blocks.
    if (record_flag_ && Recordable(type, packet, length) &&
        !record_writer_.Append(packet, static_cast<std::size_t>(length),
                               type != ZKV_FRAME_TYPE_FILE_HEADER))
        record_flag_ = false;
    if (streaming_flag_ && adapter_.SendFrame(packet, 0, type, length)) ++packets_streamed_;
}

std::uint64_t CTestEngine::PacketsRecorded() const {
    return record_writer_.PacketsWritten();
}

std::string CTestEngine::RecordFileError() const {
    return record_writer_.OpenFailure();
}

std::uint64_t CTestEngine::PacketsStreamed() const {
    std::lock_guard lock(stream_lock_);
    return packets_streamed_;
}

std::string CTestEngine::LastStreamUrl() const {
    std::lock_guard lock(stream_lock_);
    return last_url_;
}

std::unique_ptr<ITestEngine> CreateTestEngine() {
    return std::make_unique<CTestEngine>();
}

}  // namespace cardbench
