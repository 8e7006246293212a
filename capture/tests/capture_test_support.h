// Test helpers for the capture engine: capture records built as bytes, the packets a queue or
// a callback gives back, and waiting on threads with generous time limits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "capture_manager.h"
#include "testing/packet_builder.h"
#include "zkv/capture.h"
#include "zkv/packet_reader.h"

namespace capture_test {

// A capture record: the 160-byte fixed part, the video data behind it and the audio after it.
struct Record {
    ZKV_CAPTURE_RECORD fixed{};
    std::vector<std::uint8_t> video;
    std::vector<std::uint8_t> audio;

    static Record Video(std::uint8_t kind, std::uint32_t tick, std::size_t length) {
        Record r;
        r.fixed.video_present = 1;
        r.fixed.video_kind = kind;
        r.fixed.video_tick = tick;
        r.fixed.video_offset = ZKV_CAPTURE_RECORD_SIZE;
        r.video.resize(length);
        for (std::size_t i = 0; i < length; ++i)
            r.video[i] = static_cast<std::uint8_t>(i * 7 + kind);
        return r;
    }
    static Record Audio(std::uint32_t tick, std::size_t length) {
        Record r;
        r.WithAudio(tick, length);
        return r;
    }
    Record& WithAudio(std::uint32_t tick, std::size_t length) {
        fixed.audio_present = 1;
        fixed.audio_tick = tick;
        audio.resize(length);
        for (std::size_t i = 0; i < length; ++i) audio[i] = static_cast<std::uint8_t>(i * 13 + 1);
        return *this;
    }
    Record& WithMotion(const ZKV_MOTION_BITMAP& bitmap) {
        fixed.motion_present = 1;
        fixed.motion = bitmap;
        return *this;
    }
    // The record's bytes; lengths and offsets are filled from the parts unless set already.
    std::vector<std::uint8_t> Bytes() const {
        ZKV_CAPTURE_RECORD f = fixed;
        if (f.video_length == 0) f.video_length = static_cast<std::uint32_t>(video.size());
        if (f.audio_length == 0) f.audio_length = static_cast<std::uint32_t>(audio.size());
        if (f.audio_offset == 0 && !audio.empty())
            f.audio_offset = static_cast<std::uint32_t>(ZKV_CAPTURE_RECORD_SIZE + video.size());
        if (f.record_length == 0)
            f.record_length =
                static_cast<std::uint32_t>(ZKV_CAPTURE_RECORD_SIZE + video.size() + audio.size());
        std::vector<std::uint8_t> bytes(ZKV_CAPTURE_RECORD_SIZE + video.size() + audio.size());
        std::memcpy(bytes.data(), &f, sizeof(f));
        if (!video.empty())
            std::memcpy(bytes.data() + ZKV_CAPTURE_RECORD_SIZE, video.data(), video.size());
        if (!audio.empty())
            std::memcpy(bytes.data() + ZKV_CAPTURE_RECORD_SIZE + video.size(), audio.data(),
                        audio.size());
        return bytes;
    }
};

// One block as it left the engine.
struct Block {
    int channel = 0;
    int type = 0;
    std::vector<std::uint8_t> bytes;
    ZKV_FRAME_HEADER header() const { return zkv::LoadRecord<ZKV_FRAME_HEADER>(bytes.data()); }
    std::vector<std::uint8_t> payload() const {
        if (bytes.size() <= ZKV_FRAME_HEADER_SIZE) return {};
        std::vector<std::uint8_t> out(bytes.size() - ZKV_FRAME_HEADER_SIZE);
        std::memcpy(out.data(), bytes.data() + ZKV_FRAME_HEADER_SIZE, out.size());
        return out;
    }
};

// Everything queued on a channel, popped in order.
inline std::vector<Block> Drain(capture::CChannel& channel) {
    std::vector<Block> blocks;
    while (capture::PacketPtr node = channel.queue().Pop()) {
        blocks.push_back(
            {node->channel, node->type, {node->packet.get(), node->packet.get() + node->size}});
    }
    return blocks;
}

inline int Feed(capture::CCaptureManager& manager, int channel, const Record& record) {
    const auto bytes = record.Bytes();
    return manager.OnCaptureNew(channel, bytes.data(), bytes.size());
}

inline ZKV_STREAM_INFO Info(std::uint32_t width = 704, std::uint32_t height = 576) {
    return testing_support::CardStreamInfo(width, height);
}

// Collects the blocks a StreamDirectReadCallback receives; `on_block` runs inside the call.
// Declare it before the manager that calls it, so that it outlives the delivery thread.
class Collector {
  public:
    static int Callback(int channel, std::uint8_t* packet, int length, int type, void* user) {
        auto* self = static_cast<Collector*>(user);
        Block block{channel, type, {packet, packet + length}};
        std::function<void(const Block&)> hook;
        {
            std::lock_guard lock(self->lock_);
            self->blocks_.push_back(block);
            hook = self->on_block_;
            self->changed_.notify_all();
        }
        if (hook) hook(block);
        return 0;
    }
    void OnBlock(std::function<void(const Block&)> hook) {
        std::lock_guard lock(lock_);
        on_block_ = std::move(hook);
    }
    // Waits up to 10 s until at least `count` blocks have come.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return blocks_.size() >= count; });
    }
    std::vector<Block> Blocks() const {
        std::lock_guard lock(lock_);
        return blocks_;
    }
    std::size_t Size() const {
        std::lock_guard lock(lock_);
        return blocks_.size();
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Block> blocks_;
    std::function<void(const Block&)> on_block_;
};

}  // namespace capture_test
