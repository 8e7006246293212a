// The decoder handles of the library: a table of decoders by handle value (never reused), each
// with its own lock, over the shared libavcodec adapter.
#include "vidunit/vidunit.h"

#include <map>
#include <memory>
#include <mutex>

#include "h264codec/h264_decoder.h"

namespace {

struct Channel {
    std::mutex mutex;
    std::unique_ptr<zkv::h264::Decoder> decoder;
};

struct Table {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<Channel>> channels;
    std::uintptr_t next = 0x7D000;
};

Table& ChannelTable() {
    static auto* table = new Table;  // never destroyed: callers may close late in the exit
    return *table;
}

std::shared_ptr<Channel> Find(HANDLE handle) {
    std::lock_guard lock(ChannelTable().mutex);
    auto it = ChannelTable().channels.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == ChannelTable().channels.end() ? nullptr : it->second;
}

}  // namespace

HANDLE WINAPI OpenDecoder(void) {
    auto channel = std::make_shared<Channel>();
    channel->decoder = zkv::h264::Decoder::Open();
    if (!channel->decoder) return nullptr;
    std::lock_guard lock(ChannelTable().mutex);
    const std::uintptr_t value = ChannelTable().next;
    ChannelTable().next += 4;
    ChannelTable().channels.emplace(value, std::move(channel));
    return reinterpret_cast<HANDLE>(value);
}

int WINAPI Decode(HANDLE decoder, const BYTE* data, int length, BYTE** picture, int pictureSize) {
    if (!data || length <= 0) return 0;
    auto channel = Find(decoder);
    if (!channel) return 0;
    std::lock_guard lock(channel->mutex);
    if (!channel->decoder) return 0;  // closed meanwhile
    // The packet is decoded even when no picture can be delivered, so that later pictures keep
    // their references.
    using Result = zkv::h264::Decoder::Result;
    if (channel->decoder->Decode(data, static_cast<std::size_t>(length)) != Result::kPicture)
        return 0;
    if (!picture || pictureSize <= 0) return 0;
    BYTE* const target = *picture;  // read once; the caller's pointer is never written
    if (!target) return 0;
    // Only a picture of exactly the channel's size goes into its buffer.
    if (channel->decoder->I420Size() != static_cast<std::size_t>(pictureSize)) return 0;
    return channel->decoder->CopyI420(target, static_cast<std::size_t>(pictureSize)) ? 1 : 0;
}

void WINAPI CloseDecoder(HANDLE decoder) {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(ChannelTable().mutex);
        auto it = ChannelTable().channels.find(reinterpret_cast<std::uintptr_t>(decoder));
        if (it == ChannelTable().channels.end()) return;
        channel = std::move(it->second);
        ChannelTable().channels.erase(it);
    }
    std::lock_guard lock(channel->mutex);  // a Decode in progress finishes first
    channel->decoder.reset();
}
