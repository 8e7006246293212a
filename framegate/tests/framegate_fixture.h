// Fixtures of the frame decoder's tests: encoded streams (a lossless one of a known pattern, and
// the simulated card's), their packet streams, a handle that is released at the end of a test,
// and decoding a stream pushed in given chunks into a list of frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zkv/framegate.h"
#include "zkv/packet_stream.h"

namespace framegate_test {

using Bytes = std::vector<std::uint8_t>;

// 2024-01-01 00:00 UTC as a FILETIME: the first packet's timestamp.
inline constexpr std::uint64_t kFirstTimestamp = 133485408000000000ull;

struct EncodedStream {
    int width = 0;
    int height = 0;
    int frames_per_second = 25;
    std::vector<Bytes> video;            // one access unit per frame
    std::vector<std::uint32_t> types;    // its frame type (1, 2 or 4)
    std::vector<Bytes> audio;            // the frame's ADPCM bytes (may be empty)
    std::vector<Bytes> source_pictures;  // lossless streams: the I420 pictures encoded
    std::uint64_t Timestamp(std::size_t frame) const {
        return kFirstTimestamp + frame * (10000000ull / frames_per_second);
    }
};

// The test pattern encoded by libx264 at qp 0: each picture decodes back bit for bit. Empty
// when libx264 is missing.
EncodedStream LosslessStream(int width, int height, int frames, int key_interval = 10);
// The simulated card's encoder: PAL or NTSC sizes, video and audio.
EncodedStream CardStream(int width, int height, int frames, bool pal = true, int key_interval = 0);

// The stream's stream header block (78 bytes, or 118 with the prefix).
Bytes StreamHead(const EncodedStream& stream, bool prefix = false);
// Its packets: per frame a video packet and, with `audio`, an audio packet behind it.
Bytes Packets(const EncodedStream& stream, bool audio, std::size_t first = 0,
              std::size_t count = SIZE_MAX);

// A handle created for a test and destroyed with it.
class Handle {
  public:
    Handle(const Bytes& block, int buffer_size = 65536);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ZKV_STD_HANDLE get() const { return handle_; }
    int created() const { return created_; }
    // The last error (and so clears it).
    int LastError() const;

  private:
    ZKV_STD_HANDLE handle_ = nullptr;
    int created_ = 0;
};

struct Frame {
    std::uint32_t kind = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rate = 0;
    std::uint32_t data_size = 0;
    std::uint32_t frame_index = 0;
    std::uint32_t elapsed = 0;
    ZKV_STD_TIME time{};
    Bytes data;
    bool operator==(const Frame& other) const;
};
Frame Copy(const ZKV_STD_FRAME& frame);

// Every frame the handle gives until it answers 0; `error` receives the last error then.
std::vector<Frame> Drain(ZKV_STD_HANDLE handle, int* error = nullptr);

// Creates a handle from `block`, pushes `rest` in chunks of the given sizes (a chunk that does
// not fit is pushed again after the frames are taken) and takes every frame after each push.
std::vector<Frame> DecodeChunked(const Bytes& block, const Bytes& rest,
                                 const std::vector<std::size_t>& chunks, bool decode_audio,
                                 int buffer_size = 65536);

// Saves an I420 picture as an RGB PNG beside the build's test artefacts; false on failure.
bool SavePicturePng(const std::uint8_t* i420, int width, int height, const std::string& name);

}  // namespace framegate_test
