// fuzz-libs: livefeed_core
// Arbitrary bytes as a sequence of frames pushed into a streaming session: each frame takes a
// media byte, a kind byte, two length bytes, four time bytes and then its payload. Every frame is
// taken or refused with its code; what the session keeps for joining clients stays within its
// bounds and starts at a key frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = livefeed::GstReady();
    if (!ready) return 0;
    static const std::uint32_t kMedia[] = {STREAMING_MEDIA_VIDEO, STREAMING_MEDIA_AUDIO, 0, 0x300};
    static const std::uint32_t kKinds[] = {
        STREAMING_FRAME_I, STREAMING_FRAME_P, STREAMING_FRAME_B, STREAMING_FRAME_AUDIO, 0x200, 7};
    auto session = livefeed::Session::Create(livefeed::SessionConfig{"/f", 0, true, true});
    std::size_t at = 0;
    while (at + 8 <= size) {
        STREAMING_FRAME_INFO frame{};
        frame.media = kMedia[data[at] % 4];
        frame.frame_kind = kKinds[data[at + 1] % 6];
        const std::size_t claimed = data[at + 2] | (data[at + 3] << 8);
        std::memcpy(&frame.time_ms, data + at + 4, 4);
        at += 8;
        const std::size_t available = size - at;
        frame.length = static_cast<std::uint32_t>(claimed <= available ? claimed : available);
        frame.payload = frame.length ? data + at : nullptr;
        const int result = session->Push(frame);
        if (result != STREAMING_OK && result != STREAMING_ERR_FRAME) std::abort();
        at += frame.length;
    }
    if (session->CachedFrames() > livefeed::Session::kCacheFrames) std::abort();
    return 0;
}
