/*
 * Turns each capture record into packet-stream blocks in the channel's queue. StartCapture queues
 * a stream header block. Then OnCaptureNew, under the state lock, cuts video, audio and motion
 * blocks from each record, each with a frame header carrying a converted time, the record number
 * and a running sequence number. Every block except motion passes AdmitPacket, which holds back
 * all but a key frame right after a stream header, and then EnqueuePacket, which stamps each frame
 * with its byte distance back to a key frame. Blocks queued for one record wake the delivery
 * thread once, after the lock is released, and StopCapture flushes the queue and resets the
 * per-capture counters.
 */
#include "capture_channel.h"

#include <cstring>

#include "win32/debug.h"
#include "zkv/packet_reader.h"

namespace capture {

namespace {

// StoreFrameHeader writes key_offset as 0, and EnqueuePacket later overwrites these eight bytes in
// place.
constexpr int kKeyOffsetAt = 4;  // byte offset of key_offset in a frame header
// A video packet's memory holds this many zero bytes behind its payload.
constexpr std::size_t kVideoSlack = 8;

// Kind 1 and any value above 3 become ZKV_FRAME_TYPE_UNKNOWN, and such a block gets no key offset
// in EnqueuePacket.
int VideoFrameType(std::uint8_t kind) {
    switch (kind) {
        case 0:
            return ZKV_FRAME_TYPE_I;
        case 2:
            return ZKV_FRAME_TYPE_P;
        case 3:
            return ZKV_FRAME_TYPE_B;
        default:
            return ZKV_FRAME_TYPE_UNKNOWN;
    }
}

bool CarriesVideo(int stream_type) {
    return stream_type == ZKV_STREAM_TYPE_VIDEO || stream_type == ZKV_STREAM_TYPE_BOTH;
}
bool CarriesAudio(int stream_type) {
    return stream_type == ZKV_STREAM_TYPE_AUDIO || stream_type == ZKV_STREAM_TYPE_BOTH;
}

// The counters are 32-bit and reach the frame header widened with their sign.
std::uint64_t Widen(std::uint32_t counter) {
    // For example, 0x80000000 becomes 0xFFFFFFFF80000000, while 0x7FFFFFFF stays
    // 0x000000007FFFFFFF.
    return static_cast<std::uint64_t>(
        static_cast<std::int64_t>(static_cast<std::int32_t>(counter)));
}

void StoreFrameHeader(std::uint8_t* p, std::uint32_t type, std::uint64_t time, std::int32_t recno,
                      std::int32_t seq, std::uint32_t length, std::uint16_t width,
                      std::uint16_t height) {
    ZKV_FRAME_HEADER header{};
    header.magic = ZKV_FRAME_MAGIC;
    header.key_offset = 0;
    header.frame_type = type;
    header.timestamp = time;
    header.record_number = Widen(static_cast<std::uint32_t>(recno));
    header.sequence = Widen(static_cast<std::uint32_t>(seq));
    header.payload_length = length;
    header.width = width;
    header.height = height;
    zkv::StoreRecord(p, header);
}

}  // namespace

CChannel::CChannel(IChannelSink& sink, int index) : sink_(sink), index_(index) {}

CChannel::~CChannel() {
    StopCapture();  // frees what the queue still holds
}

void CChannel::SetPreview(bool on, HWND window) {
    preview_on_.store(on);
    preview_window_.store(window);
}

int CChannel::StartCapture(const ZKV_STREAM_INFO& info) {
    std::lock_guard lock(state_lock_);
    // Reset for each capture, so the first audio part afterwards goes out as one packet and tick
    // wrapping counts from zero again.
    last_audio_tick_ = kNoAudioTick;
    capturing_.store(true);
    last_raw_tick_ = 0;
    wrap_count_ = 0;

    const int type = stream_type_.load();
    const bool has_audio = CarriesAudio(type);
    // VIDEO gives video only, AUDIO gives audio only and BOTH gives both; any other type carries
    // no audio and so counts as video.
    const bool has_video = !has_audio || type == ZKV_STREAM_TYPE_BOTH;
    width_ = static_cast<int>(info.width);
    height_ = static_cast<int>(info.height);
    PacketPtr node =
        MakePacket(index_, ZKV_FRAME_TYPE_FILE_HEADER, ZKV_FILE_HEADER_SIZE, ZKV_FILE_HEADER_SIZE);
    if (!node) return -1;
    zkv::StoreRecord(node->packet.get(), zkv::MakeFileHeader(has_video, has_audio, info));
    // The header makes AdmitPacket hold back everything but a key frame (and audio of a stream
    // without video) until one arrives; EnqueuePacket resets key_offset_count_ to 0 for it.
    AdmitPacket(std::move(node), type);
    return 0;
}

void CChannel::StopCapture() {
    std::lock_guard lock(state_lock_);
    // Clearing capturing_ under the lock makes OnCaptureNew return 1 and EnqueuePacket refuse
    // blocks; record_counter_ is not reset, so record numbers keep counting across captures.
    capturing_.store(false);
    packet_counter_ = 0;
    key_offset_count_ = 0;
    last_admitted_type_ = 0;
    queue_.Flush();
    last_audio_tick_ = kNoAudioTick;
    statistics_.Reset();
}

void CChannel::UpdateStatistics(const CaptureRecordView& record) {
    const ZKV_CAPTURE_RECORD& r = record.fixed;
    // Counting happens for every record, also when the channel is not capturing, because
    // OnCaptureNew calls this before its capturing check.
    if (r.video_present != 0 && r.video_length != 0) statistics_.CountVideo(r.video_length);
    if (r.audio_present != 0 && r.audio_length != 0) {
        statistics_.CountAudio();
        // The live feed looks only at where the bytes are, and only at bytes inside the record.
        if (record.audio != nullptr) sink_.FeedAudio(index_, record.audio, r.audio_length);
    }
}

int CChannel::OnCaptureNew(const CaptureRecordView& record) {
    UpdateStatistics(record);
    bool queued = false;
    {
        std::lock_guard lock(state_lock_);
        if (!capturing_.load()) return 1;
        // The blocks of one record wake the delivery thread once, when the record is done.
        in_record_ = true;
        // The record number is taken once per record, so its video and all its audio pieces share
        // it, while each block takes its own sequence number.
        const auto recno = static_cast<std::int32_t>(record_counter_++);
        const int stream_type = stream_type_.load();
        BuildVideo(record, recno, stream_type);
        BuildAudio(record, recno, stream_type);
        if (record.fixed.motion_present != 0) QueueMotionPacket(record.fixed.motion);
        in_record_ = false;
        queued = queued_in_record_;
        queued_in_record_ = false;
    }
    // This runs after the lock is released, at most once per record.
    if (queued) sink_.NotifyPacketQueued();
    return 0;
}

// in_record_ is set only inside OnCaptureNew, so blocks queued elsewhere, such as StartCapture's
// header, notify the sink at once.
void CChannel::NotifyQueued() {
    if (in_record_)
        queued_in_record_ = true;
    else
        sink_.NotifyPacketQueued();
}

std::int32_t CChannel::NextSequence() {
    return static_cast<std::int32_t>(packet_counter_++);
}

void CChannel::BuildVideo(const CaptureRecordView& record, std::int32_t recno, int stream_type) {
    const ZKV_CAPTURE_RECORD& r = record.fixed;
    // A part offset below ZKV_CAPTURE_MIN_PART_OFFSET, or a stream type without video, skips the
    // part, although statistics already counted it.
    if (r.video_present == 0 || r.video_length == 0 ||
        r.video_offset < ZKV_CAPTURE_MIN_PART_OFFSET || !CarriesVideo(stream_type))
        return;
    if (record.video == nullptr) return;  // the part does not fit inside the record
    const int type = VideoFrameType(r.video_kind);
    // Video passes no extra bytes, so its time is the converted tick alone.
    const std::uint64_t time = ConvertTime(r.video_tick, 0);
    const std::int32_t seq = NextSequence();
    const std::uint32_t length = r.video_length;
    const std::size_t size = ZKV_FRAME_HEADER_SIZE + std::size_t{length};
    // The block is size bytes long, but its memory holds kVideoSlack more bytes, zeroed below.
    PacketPtr node = MakePacket(index_, type, static_cast<int>(size), size + kVideoSlack);
    if (!node) return;
    std::uint8_t* p = node->packet.get();
    StoreFrameHeader(p, static_cast<std::uint32_t>(type), time, recno, seq, length,
                     static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_));
    std::memcpy(p + ZKV_FRAME_HEADER_SIZE, record.video, length);
    std::memset(p + size, 0, kVideoSlack);
    AdmitPacket(std::move(node), stream_type);
}

void CChannel::BuildAudio(const CaptureRecordView& record, std::int32_t recno, int stream_type) {
    const ZKV_CAPTURE_RECORD& r = record.fixed;
    if (r.audio_present == 0 || r.audio_length == 0 ||
        r.audio_offset < ZKV_CAPTURE_MIN_PART_OFFSET || !CarriesAudio(stream_type))
        return;
    if (record.audio == nullptr) return;  // the part does not fit inside the record
    const std::uint32_t length = r.audio_length;
    const std::uint32_t tick = r.audio_tick;
    // Short parts and the first audio part after a start go out as one packet; otherwise the part
    // is cut into ZKV_AUDIO_PIECE_SIZE pieces. If that size were 400, 1000 bytes would become
    // pieces of 400, 400 and 200 at offsets 0, 400 and 800, each timed by its offset.
    if (length < ZKV_AUDIO_PIECE_SIZE || last_audio_tick_ == kNoAudioTick) {
        QueueAudioPacket(record.audio, length, tick, 0, recno, stream_type);
    } else {
        for (std::uint32_t at = 0; at < length; at += ZKV_AUDIO_PIECE_SIZE) {
            const std::uint32_t piece = std::min<std::uint32_t>(ZKV_AUDIO_PIECE_SIZE, length - at);
            QueueAudioPacket(record.audio + at, piece, tick, static_cast<int>(at), recno,
                             stream_type);
        }
    }
    // Only parts that pass the checks above mark audio as seen.
    last_audio_tick_ = tick;
}

void CChannel::QueueAudioPacket(const std::uint8_t* data, std::uint32_t length, std::uint32_t tick,
                                int extra_bytes, std::int32_t recno, int stream_type) {
    const std::uint64_t time = ConvertTime(tick, extra_bytes);
    const std::int32_t seq = NextSequence();
    const std::size_t size = ZKV_FRAME_HEADER_SIZE + std::size_t{length};
    PacketPtr node = MakePacket(index_, ZKV_FRAME_TYPE_AUDIO, static_cast<int>(size), size);
    if (!node) return;
    std::uint8_t* p = node->packet.get();
    StoreFrameHeader(p, ZKV_FRAME_TYPE_AUDIO, time, recno, seq, length, 0, 0);
    std::memcpy(p + ZKV_FRAME_HEADER_SIZE, data, length);
    AdmitPacket(std::move(node), stream_type);
}

std::uint64_t CChannel::ConvertTime(std::uint64_t tick, int extra_bytes) {
    // Any tick smaller than the previous call's counts as one wrap of the 32-bit counter, and
    // video and audio calls share this previous tick.
    if (last_raw_tick_ > tick) ++wrap_count_;
    const std::uint64_t t = (std::uint64_t{wrap_count_} << 32) + tick;
    // The tick is scaled by 10,000,000 / 32768: a tick of 32768 gives 10,000,000, and after one
    // wrap a tick of 0 gives 131072 × 10,000,000 = 1,310,720,000,000.
    std::uint64_t time = (t * 10'000'000u) >> 15;
    // Each byte into the part adds 10000/3 units, so a piece starting at byte 300 is 1,000,000
    // later than the part's start.
    if (extra_bytes > 0) time += static_cast<std::uint64_t>(extra_bytes) * 10000u / 3u;
    last_raw_tick_ = tick;
    return time;
}

void CChannel::AdmitPacket(PacketPtr node, int stream_type) {
    // Only the type of the last admitted block matters; dropped blocks leave it unchanged, so the
    // wait lasts until a key frame passes.
    if (last_admitted_type_ == ZKV_FRAME_TYPE_FILE_HEADER && node->type != ZKV_FRAME_TYPE_I) {
        // A stream without video never brings a key frame: its audio goes through.
        const bool audio_only_audio =
            node->type == ZKV_FRAME_TYPE_AUDIO && !CarriesVideo(stream_type);
        if (!audio_only_audio) {
            OutputDebugStringA("[WDM]ignore Other frames\n");
            return;
        }
    }
    // Any admitted block other than a header ends the wait, including audio of a stream without
    // video.
    last_admitted_type_ = node->type == ZKV_FRAME_TYPE_FILE_HEADER ? ZKV_FRAME_TYPE_FILE_HEADER : 0;
    EnqueuePacket(std::move(node));
}

bool CChannel::EnqueuePacket(PacketPtr node) {
    // Blocks that arrive after StopCapture are not queued.
    if (!capturing_.load()) return false;
    const std::uint32_t size = static_cast<std::uint32_t>(node->size);
    switch (node->type) {
        case ZKV_FRAME_TYPE_I:
            // Each frame stores the byte count since the last key frame started. With a key frame
            // of 1000 bytes and then P frames of 200 and 300, the P frames store 1000 and 1200,
            // and the next key frame stores 1500 before the count restarts at its own size.
            zkv::StoreU64(node->packet.get() + kKeyOffsetAt, Widen(key_offset_count_));
            key_offset_count_ = size;
            break;
        case ZKV_FRAME_TYPE_P:
        case ZKV_FRAME_TYPE_B:
        case ZKV_FRAME_TYPE_AUDIO:
            zkv::StoreU64(node->packet.get() + kKeyOffsetAt, Widen(key_offset_count_));
            key_offset_count_ += size;
            break;
        case ZKV_FRAME_TYPE_FILE_HEADER:
            // A stream header restarts the count, so the first key frame after it stores 0.
            key_offset_count_ = 0;
            break;
        default:
            break;
    }
    queue_.Push(std::move(node));
    NotifyQueued();
    return true;
}

void CChannel::QueueMotionPacket(const ZKV_MOTION_BITMAP& bitmap) {
    static const ZKV_MOTION_BITMAP kEmpty{};
    // A run of all-zero bitmaps yields at most one block: the first one after a non-empty bitmap
    // goes through, and the rest are dropped until motion shows again. This state updates even
    // when the block is then held back below.
    if (std::memcmp(&bitmap, &kEmpty, sizeof(kEmpty)) != 0) {
        motion_was_empty_ = false;
    } else {
        if (motion_was_empty_) return;
        motion_was_empty_ = true;
    }
    // Motion blocks wait for the first key frame like the others but bypass AdmitPacket, so they
    // neither end the wait nor add to key_offset_count_.
    if (last_admitted_type_ == ZKV_FRAME_TYPE_FILE_HEADER || !motion_on_.load()) return;
    PacketPtr node =
        MakePacket(index_, ZKV_FRAME_TYPE_MOTION, ZKV_MOTION_BITMAP_SIZE, ZKV_MOTION_BITMAP_SIZE);
    if (!node) return;
    zkv::StoreRecord(node->packet.get(), bitmap);
    queue_.Push(std::move(node));
    NotifyQueued();
}

}  // namespace capture
