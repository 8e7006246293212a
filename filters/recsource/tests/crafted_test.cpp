// Crafted files: lengths that run past the file or wrap in 32 bits, key_offset chains that
// loop, point forward or nowhere, pictures too large for any buffer, durations of zero or less,
// files made of sync words. Each one loads or is refused, plays to its end and survives seeks to
// a few positions, all bounded by a watchdog, so that no file can make a pin loop or hang.
#include <fstream>

#include "reader_test_support.h"

namespace recsource_test {
namespace {

using Header = ZKV_FRAME_HEADER;

// 20 frames, a key frame every 5, an audio packet behind each: frame f is packet 2f.
RecordingBuilder Base(ZKV_STREAM_INFO info = RecordingBuilder::DefaultInfo()) {
    // Packets are numbered in file order, so frame f is packet 2f and its audio packet is 2f + 1;
    // every case below uses this numbering.
    RecordingBuilder builder(info);
    builder.Frames(20, 5, 300, 60);
    return builder;
}

// A case builds its bytes only when the loop runs it, and `loads` says whether Load must return
// S_OK.
struct Crafted {
    const char* name;
    std::function<std::vector<std::uint8_t>()> bytes;
    bool loads;
    // Where playback from the start must begin and what it must contain (packet indices of the
    // video samples), when the case says; empty: only that it ends.
    std::vector<std::uint32_t> video;
};

// The ranges are inclusive frame numbers. For example, {{0, 1}, {3, 3}} gives packets 0, 2 and 6.
std::vector<std::uint32_t> VideoFrames(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<std::uint32_t> packets;
    for (const auto& [from, to] : ranges)
        for (int f = from; f <= to; ++f) packets.push_back(static_cast<std::uint32_t>(2 * f));
    return packets;
}

// Edits one header of the builder through `change` (the base recording unless another builder is
// given) and returns the whole file.
std::vector<std::uint8_t> WithField(std::size_t packet, std::function<void(Header&)> change,
                                    RecordingBuilder builder = Base()) {
    return builder.Rewrite(packet, std::move(change)).Bytes();
}

std::vector<Crafted> Cases() {
    // Each of these three helpers makes an edit that sets one header field, so a case states just
    // the field and the value it damages.
    const auto length = [](std::uint32_t value) {
        return [value](Header& h) { h.payload_length = value; };
    };
    const auto back = [](std::uint64_t value) {
        return [value](Header& h) { h.key_offset = value; };
    };
    const auto time = [](std::uint64_t value) {
        return [value](Header& h) { h.timestamp = value; };
    };
    // Packet 13 is the audio packet behind frame 6. With its length damaged, frame 6's successor
    // cannot be reached, so frame 6 is dropped and playback resyncs to the next key frame, frame
    // 10. Hence 0..5 and then 10..19. Packet 39 is the last packet and 38 the last video packet
    // (frame 19).
    std::vector<Crafted> cases = {
        {"length 0xFFFFFFFF mid-file", [=] { return WithField(13, length(0xFFFFFFFF)); }, true,
         VideoFrames({{0, 5}, {10, 19}})},
        {"length 0xFFFFFFD0 (48 + length wraps to 0)",
         [=] { return WithField(13, length(0xFFFFFFD0)); }, true, VideoFrames({{0, 5}, {10, 19}})},
        {"length 0xFFFFFFFF on the last packet", [=] { return WithField(39, length(0xFFFFFFFF)); },
         true, VideoFrames({{0, 19}})},
        {"length 0xFFFFFFFF on the last video packet",
         [=] { return WithField(38, length(0xFFFFFFFF)); }, true, VideoFrames({{0, 18}})},
        {"length 0xFFFFFFFF on the first key frame",
         [=] { return WithField(0, length(0xFFFFFFFF)); },
         false,
         {}},
        {"a length that reaches exactly to the end",
         [=] {
             // The new length makes packet 20 (frame 10) run exactly to the last byte; 48 is the
             // header size. Frames 11..19 then lie inside its payload, so playback ends at frame
             // 10.
             RecordingBuilder b = Base();
             const std::int64_t size = static_cast<std::int64_t>(b.Bytes().size());
             const std::int64_t at = b.Offsets()[20];
             return WithField(20, length(static_cast<std::uint32_t>(size - at - 48)));
         },
         true, VideoFrames({{0, 10}})},
        {"no key_offset anywhere (relay rule)",
         [] { return Base().Rule(KeyOffsetRule::kZero).Bytes(); }, true, VideoFrames({{0, 19}})},
        {"key_offset 1 on the last video packet", [=] { return WithField(38, back(1)); }, true,
         VideoFrames({{0, 19}})},
        {"key_offset pointing forward (wraps)", [=] { return WithField(38, back(~0ull)); }, true,
         VideoFrames({{0, 19}})},
        {"key_offset 2^63", [=] { return WithField(38, back(1ull << 63)); }, true,
         VideoFrames({{0, 19}})},
        {"key_offset into a payload", [=] { return WithField(38, back(300)); }, true,
         VideoFrames({{0, 19}})},
        {"key_offset chains from frame to frame, one past the start of the file",
         [=] {
             // Frames(20, 20, ...) makes frame 0 the only key frame. Frames 2..19 each point back
             // exactly to the frame before, so every chain reaches frame 1.
             RecordingBuilder b;
             b.Frames(20, 20, 300, 60);  // one key frame
             const auto offsets = b.Offsets();
             for (int f = 2; f <= 19; ++f)
                 b.Rewrite(2 * f,
                           back(static_cast<std::uint64_t>(offsets[2 * f] - offsets[2 * f - 2])));
             // Frame 1 (packet 2) points one byte before the start of the file. This is more than
             // its distance from the first key frame, so walking back must stop there and not read
             // outside the file.
             b.Rewrite(2, back(static_cast<std::uint64_t>(offsets[2] + 1)));
             return b.Bytes();
         },
         true, VideoFrames({{0, 19}})},
        {"a 65535 x 65535 picture",
         [] {
             // The stream info claims a picture of 65535 x 65535, yet the file must still load and
             // play every frame.
             ZKV_STREAM_INFO info = RecordingBuilder::DefaultInfo();
             info.width = info.height = 65535;
             return Base(info).Bytes();
         },
         true, VideoFrames({{0, 19}})},
        {"a picture of 0xFFFFFFFF x 0xFFFFFFFF x 65535 bits",
         [] {
             // Every size field of the stream info is at its largest value.
             ZKV_STREAM_INFO info = RecordingBuilder::DefaultInfo();
             info.width = info.height = 0xFFFFFFFF;
             info.bit_count = 0xFFFF;
             info.avg_bytes_per_sec = 0xFFFFFFFF;
             return Base(info).Bytes();
         },
         true, VideoFrames({{0, 19}})},
        {"zero duration",
         [=] {
             // The last video packet's time is set to 0, so the span from first to last time
             // cannot give a positive duration. Only the ending of playback is checked.
             RecordingBuilder b;
             b.Frames(20, 5, 300, 60, 400000);  // the last video packet 40 ms before the first
             return b.Rewrite(38, time(0)).Bytes();
         },
         true,
         {}},
        {"negative duration",
         [=] {
             // This is the same change with a much larger fifth argument to Frames, so the last
             // time lies far before the first.
             RecordingBuilder b;
             b.Frames(20, 5, 300, 60, 100000000);
             return b.Rewrite(38, time(0)).Bytes();
         },
         true,
         {}},
        {"times at the ends of the range",
         [=] {
             // Frames 1 and 2 and the audio packet behind frame 1 get times at the top of the
             // 64-bit range. Every frame must still be delivered.
             RecordingBuilder b = Base();
             b.Rewrite(2, time(~0ull)).Rewrite(4, time(1ull << 63)).Rewrite(3, time(~0ull));
             return b.Bytes();
         },
         true, VideoFrames({{0, 19}})},
        {"an unknown frame type mid-file",
         [=] { return WithField(13, [](Header& h) { h.frame_type = 3; }); }, true,
         VideoFrames({{0, 5}, {10, 19}})},
        {"bad magic on every header",
         [] {
             // With no readable sync word anywhere, no packet can be found and Load is refused.
             RecordingBuilder b = Base();
             for (std::size_t i = 0; i < b.packets().size(); ++i) b.BadMagicAt(i);
             return b.Bytes();
         },
         false,
         {}},
        {"a file of sync words",
         [] {
             // An empty recording followed by 256 K repeats of a 4-byte pattern, 1 MiB in all.
             // Every header scan has to pass over all of it and still end.
             std::vector<std::uint8_t> bytes = RecordingBuilder().Bytes();
             for (int i = 0; i < 256 * 1024; ++i) bytes.insert(bytes.end(), {0x20, 0x47, 0, 0});
             return bytes;
         },
         false,
         {}},
        {"cut inside the first header",
         [] { return Base().CutTail(Base().Bytes().size() - 100).Bytes(); },
         false,
         {}},
        {"cut inside the last video header",
         [] {
             // Keeps only 20 bytes of frame 19's header, so frame 18 is the last complete video
             // packet.
             RecordingBuilder b = Base();
             const std::size_t size = b.Bytes().size();
             return b.CutTail(size - static_cast<std::size_t>(b.Offsets()[38]) - 20).Bytes();
         },
         true, VideoFrames({{0, 18}})},
    };
    return cases;
}

// The watchdog bounds each case, so a pin that loops or hangs fails that case instead of stalling
// the whole run.
TEST_F(ReaderTest, CraftedFilesEndCleanly) {
    for (const Crafted& c : Cases()) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog(c.name);
        const std::filesystem::path path = dir_.path() / "crafted.vexa";
        const std::vector<std::uint8_t> bytes = c.bytes();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        Reader reader;
        const HRESULT loaded = reader.Load(path);
        EXPECT_EQ(loaded == S_OK, c.loads);
        if (loaded != S_OK) continue;
        // Asks for the frame count on every loaded file, including those with damaged sequence
        // fields.
        reader.counts()->GetFileTotalFrames();
        SinkRig rig(reader);
        ASSERT_EQ(rig.video_connected, S_OK);
        ASSERT_EQ(rig.audio_connected, S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.WaitForEnd());
        if (!c.video.empty()) {
            std::vector<std::uint32_t> got;
            // Maps each video sample's bytes back to the index of the packet it came from.
            for (const auto& sample : rig.video.Samples()) got.push_back(IndexOf(sample.data));
            EXPECT_EQ(got, c.video);
        }
        // The duration may be zero or negative here, so the seeks below include times before the
        // start, at the end, past it and at MAX_TIME.
        LONGLONG duration = 0;
        reader.seeking(reader.video())->GetDuration(&duration);
        for (LONGLONG at :
             {LONGLONG{0}, duration / 2, duration, duration * 10, LONGLONG{-1}, MAX_TIME}) {
            // Playback is stopped before each seek, and the sinks are cleared so the checks cover
            // only the run after that seek.
            ASSERT_EQ(rig.Stop(), S_OK);
            reader.seeking(reader.video())
                ->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                               AM_SEEKING_NoPositioning);
            rig.video.Clear();
            rig.audio.Clear();
            ASSERT_EQ(rig.Run(), S_OK);
            ASSERT_TRUE(rig.WaitForEnd()) << at;
            // Every sample delivered is a payload's own bytes (cut to the buffer at most).
            for (const auto& sample : rig.video.Samples()) {
                EXPECT_FALSE(sample.data.empty());
                EXPECT_LE(sample.actual, sample.size);
            }
        }
        ASSERT_EQ(rig.Stop(), S_OK);
    }
}

// With zero duration, EstimateOffset gives no target. With key_offset 0, the seek clamped to the
// last packet finds no key frame ahead and cannot step back. In both cases ChangeStart falls back
// to the first key frame.
TEST_F(ReaderTest, WithoutAUsableDurationOrKeyFrameChainASeekStartsAtTheFirstKeyFrame) {
    struct Case {
        const char* name;
        RecordingBuilder builder;
    };
    RecordingBuilder zero;
    zero.Frames(20, 5, 300, 60, 400000).Rewrite(38, [](Header& h) { h.timestamp = 0; });
    RecordingBuilder relay;
    relay.Rule(KeyOffsetRule::kZero).Frames(20, 5, 300, 60);
    Case cases[] = {{"zero duration", zero}, {"no key_offset", relay}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader;
        ASSERT_EQ(reader.Load(Write(c.builder)), S_OK);
        GraphRig rig(reader);
        ASSERT_EQ(rig.control->Pause(), S_OK);
        EXPECT_EQ(rig.SeekTo(MAX_TIME / 2), S_OK);  // beyond the end
        EXPECT_EQ(rig.Position(), 0);
        ASSERT_EQ(rig.control->Run(), S_OK);
        ASSERT_TRUE(rig.video.WaitForShown(1));
        // The first video frame shown is packet 0, and the first audio sample is packet 1, the
        // audio packet right behind it.
        EXPECT_EQ(rig.video.ShownSamples()[0].number, 0u);
        ASSERT_TRUE(rig.audio.WaitForShown(1));
        EXPECT_EQ(rig.audio.ShownSamples()[0].number, 1u);
    }
}

}  // namespace
}  // namespace recsource_test
