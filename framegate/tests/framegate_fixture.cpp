// Fixtures of the frame decoder's tests.
#include "framegate_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "cardsim/media_source.h"
#include "testing/h264/h264_test_encoder.h"
#include "testing/packet_builder.h"
#include "win32/window.h"

namespace framegate_test {

// Without a lossless encoder the stream comes back with width 0 and no video, which callers test
// in order to skip; otherwise each picture's source, unit, type and an empty audio entry are
// pushed together, so the four lists stay index-aligned.
EncodedStream LosslessStream(int width, int height, int frames, int key_interval) {
    EncodedStream stream;
    auto encoder = zkv::h264::testing::Encoder::OpenLossless(width, height, key_interval);
    if (!encoder) return stream;
    stream.width = width;
    stream.height = height;
    for (int i = 0; i < frames; ++i) {
        // The generated picture is kept beside its unit so that a decode can be compared with it
        // byte for byte.
        stream.source_pictures.push_back(zkv::h264::testing::Pattern(width, height, i));
        bool key = false;
        stream.video.push_back(encoder->Encode(stream.source_pictures.back(), &key));
        stream.types.push_back(key ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P);
        stream.audio.emplace_back();
    }
    return stream;
}

// A source that refuses the settings gives the same empty stream as a missing encoder.
EncodedStream CardStream(int width, int height, int frames, bool pal, int key_interval) {
    EncodedStream stream;
    cardsim::media::ChannelMediaSource source;
    cardsim::media::MediaSettings settings;
    settings.width = width;
    settings.height = height;
    settings.pal = pal;
    settings.preview = false;
    settings.key_frame_interval = key_interval;
    if (!source.Configure(settings)) return stream;
    stream.width = width;
    stream.height = height;
    for (int i = 0; i < frames; ++i) {
        const auto& frame = source.NextFrame();
        // Taken from every generated frame, so Timestamp spaces the packets at the card's own rate
        // rather than the default 25.
        stream.frames_per_second = frame.frames_per_second;
        stream.video.emplace_back(frame.video.begin(), frame.video.end());
        stream.types.push_back(frame.video_kind == cardsim::media::kVideoKindI ? ZKV_FRAME_TYPE_I
                               : frame.video_kind == cardsim::media::kVideoKindB
                                   ? ZKV_FRAME_TYPE_B
                                   : ZKV_FRAME_TYPE_P);
        stream.audio.emplace_back(frame.audio.begin(), frame.audio.end());
    }
    return stream;
}

Bytes StreamHead(const EncodedStream& stream, bool prefix) {
    return testing_support::MakeStreamHead(
        testing_support::CardStreamInfo(static_cast<std::uint32_t>(stream.width),
                                        static_cast<std::uint32_t>(stream.height)),
        true, true, prefix);
}

Bytes Packets(const EncodedStream& stream, bool audio, std::size_t first, std::size_t count) {
    testing_support::PacketStreamBuilder builder;
    // The inner min keeps first + count from wrapping: with the default count SIZE_MAX and first 2
    // it gives SIZE_MAX - 2, the sum is SIZE_MAX, and the outer min cuts it to the number of
    // units.
    const std::size_t end =
        std::min(stream.video.size(), first + std::min(count, SIZE_MAX - first));
    for (std::size_t i = first; i < end; ++i) {
        builder.Video(stream.types[i], stream.video[i], stream.Timestamp(i),
                      static_cast<std::uint16_t>(stream.width),
                      static_cast<std::uint16_t>(stream.height));
        // An audio packet follows its frame's video packet with the same timestamp; empty audio
        // entries, as in lossless streams, add no packet.
        if (audio && !stream.audio[i].empty()) builder.Audio(stream.audio[i], stream.Timestamp(i));
    }
    return builder.bytes();
}

// created_ keeps the export's answer; handle_ can be filled even when that answer is 0, because a
// refused block still lists a handle whose error can be read.
Handle::Handle(const Bytes& block, int buffer_size) {
    created_ =
        ZKV_STD_CreateHandle(block.data(), static_cast<int>(block.size()), buffer_size, &handle_);
}

Handle::~Handle() {
    if (handle_) ZKV_STD_DestroyHandle(handle_);
}

int Handle::LastError() const {
    // Reading clears the decoder's code; -1 is what comes back if the export does not write it.
    int error = -1;
    ZKV_STD_GetLastError(handle_, &error);
    return error;
}

bool Frame::operator==(const Frame& o) const {
    // Equal only when every field and every data byte match; the time record is compared as raw
    // bytes.
    return kind == o.kind && width == o.width && height == o.height && rate == o.rate &&
           data_size == o.data_size && frame_index == o.frame_index && elapsed == o.elapsed &&
           std::memcmp(&time, &o.time, sizeof time) == 0 && data == o.data;
}

Frame Copy(const ZKV_STD_FRAME& frame) {
    Frame copy;
    copy.kind = frame.kind;
    copy.width = frame.width;
    copy.height = frame.height;
    copy.rate = frame.rate;
    copy.data_size = frame.data_size;
    copy.frame_index = frame.frame_index;
    copy.elapsed = frame.elapsed;
    copy.time = frame.time;
    // A frame with no data pointer copies no bytes, whatever its data_size says.
    if (frame.data) copy.data.assign(frame.data, frame.data + frame.data_size);
    return copy;
}

std::vector<Frame> Drain(ZKV_STD_HANDLE handle, int* error) {
    std::vector<Frame> frames;
    // One record is reused for every call; Copy takes its bytes into each Frame, so the list owns
    // its pictures.
    ZKV_STD_FRAME frame{};
    while (ZKV_STD_GetOneFrame(handle, &frame)) frames.push_back(Copy(frame));
    int last = 0;
    // Read even when error is null, so the handle's code is cleared after every drain.
    ZKV_STD_GetLastError(handle, &last);
    if (error) *error = last;
    return frames;
}

std::vector<Frame> DecodeChunked(const Bytes& block, const Bytes& rest,
                                 const std::vector<std::size_t>& chunks, bool decode_audio,
                                 int buffer_size) {
    Handle handle(block, buffer_size);
    EXPECT_EQ(handle.created(), 1);
    ZKV_STD_SetSkipAudio(handle.get(), decode_audio ? 0 : 1);
    std::vector<Frame> frames;
    auto take = [&] {
        auto more = Drain(handle.get());
        frames.insert(frames.end(), more.begin(), more.end());
    };
    // Frames that are already decodable from packets in the creation block are taken before any
    // chunk is pushed.
    take();
    std::size_t at = 0;
    for (std::size_t size : chunks) {
        bool stored = ZKV_STD_InputData(handle.get(), rest.data() + at, static_cast<int>(size));
        // A refused chunk must be refused for lack of room; taking the frames frees the ring, and
        // the same chunk is then pushed once more.
        if (!stored) {
            EXPECT_EQ(handle.LastError(), ZKV_STD_ERR_BUFFER_FULL);
            take();
            stored = ZKV_STD_InputData(handle.get(), rest.data() + at, static_cast<int>(size));
        }
        EXPECT_TRUE(stored) << "chunk at " << at;
        at += size;
        take();
    }
    return frames;
}

bool SavePicturePng(const std::uint8_t* i420, int width, int height, const std::string& name) {
    // The chroma planes are half size rounded up, so a width of 353 gives 177 chroma columns; for
    // 352x288 the U plane starts at 101376 and the V plane at 126720.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const std::uint8_t* y_plane = i420;
    const std::uint8_t* u_plane = y_plane + width * height;
    const std::uint8_t* v_plane = u_plane + cw * ch;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    auto clamp = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // BT.601 limited range.
            const int c = y_plane[y * width + x] - 16;
            const int d = u_plane[(y / 2) * cw + x / 2] - 128;
            const int e = v_plane[(y / 2) * cw + x / 2] - 128;
            // Fixed point with 8 fractional bits: Y 235 with neutral chroma gives c 219 and
            // (298*219+128)>>8 = 255, white, while Y 16 gives 0.
            const std::uint32_t r = clamp((298 * c + 409 * e + 128) >> 8);
            const std::uint32_t g = clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
            const std::uint32_t b = clamp((298 * c + 516 * d + 128) >> 8);
            pixels[static_cast<std::size_t>(y) * width + x] = r << 16 | g << 8 | b;
        }
    const auto path = std::filesystem::path(ZKV_FRAMEGATE_PNG_DIR) / name;
    return platform::SavePixelsPng(pixels.data(), width, height, width, path.string());
}

}  // namespace framegate_test
