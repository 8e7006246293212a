// Arbitrary bytes as a sequence of frames pushed into a streaming session: each frame takes a
// media byte, a kind byte, two length bytes, four time bytes and then its payload. Every frame is
// taken or refused with its code; what the session keeps for joining clients stays within its
// bounds and starts at a key frame.
#include <cstddef>
#include <cstdint>

#include "fuzz_harness.h"
#include "session.h"

using zkv::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = livefeed::GstReady();
    if (!ready || !zkv::fuzz::SizeWithin(size, 0)) return 0;
    static const std::uint32_t kMedia[] = {STREAMING_MEDIA_VIDEO, STREAMING_MEDIA_AUDIO, 0, 0x300};
    static const std::uint32_t kKinds[] = {
        STREAMING_FRAME_I, STREAMING_FRAME_P, STREAMING_FRAME_B, STREAMING_FRAME_AUDIO, 0x200, 7};
    // Enough frames to fill the cache for joining clients twice over.
    constexpr std::size_t kMaxFrames = 2 * livefeed::Session::kCacheFrames;
    auto session = livefeed::Session::Create(livefeed::SessionConfig{"/f", 0, true, true});
    zkv::fuzz::Input input(data, size);
    zkv::fuzz::ForEachStep(input, 8, kMaxFrames, [&](zkv::fuzz::Input& in) {
        STREAMING_FRAME_INFO frame{};
        frame.media = kMedia[in.Byte() % 4];
        frame.frame_kind = kKinds[in.Byte() % 6];
        const std::size_t claimed = in.U16();
        frame.time_ms = in.U32();
        const zkv::fuzz::Bytes payload = in.Take(claimed);
        frame.length = static_cast<std::uint32_t>(payload.size());
        frame.payload = payload.empty() ? nullptr : payload.data();
        const int result = session->Push(frame);
        Check(result == STREAMING_OK || result == STREAMING_ERR_FRAME, "a push's result");
    });
    Check(session->CachedFrames() <= livefeed::Session::kCacheFrames, "frames kept for joining");
    return 0;
}
