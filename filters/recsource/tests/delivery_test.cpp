// Delivery to collecting pins: which packets each pin delivers, in which order, with which
// payload bytes, times, sync points and discontinuities; the end of each stream; files whose tail
// is cut, whose audio runs past the last video packet, whose payloads do not fit a sample; rates;
// a damaged header met while delivering; bytes that are no packet between packets; a file that
// shrinks while it is read.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "reader_test_support.h"

namespace recsource_test {
namespace {

struct Layout {
    const char* name;
    bool prefix;
    KeyOffsetRule rule;
};

TEST_F(ReaderTest, EachPinDeliversItsPacketsInOrderWithTimesFromTheFirstOne) {
    const Layout layouts[] = {
        {"plain, store rule", false, KeyOffsetRule::kRecordingStore},
        {"prefixed, capture rule", true, KeyOffsetRule::kCaptureEngine},
        {"plain, zero rule", false, KeyOffsetRule::kZero},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        RecordingBuilder builder;
        builder.WithPrefix(layout.prefix).Rule(layout.rule).Frames(12, 4, 300, 60, 5000000);
        Reader reader;
        ASSERT_EQ(reader.Load(Write(builder)), S_OK);
        SinkRig rig(reader);
        ASSERT_EQ(rig.video_connected, S_OK);
        ASSERT_EQ(rig.audio_connected, S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.WaitForEnd());
        const std::size_t last = builder.packets().size() - 1;
        ExpectDelivered(rig.video.Samples(), ExpectedRun(builder, 0, last, IsVideo), builder, true);
        // Every audio packet, the last one included (its stop time at its start).
        ExpectDelivered(rig.audio.Samples(), ExpectedRun(builder, 0, last, IsAudio), builder,
                        false);
        // The audio pin starts each delivery run with the segment; the video pin sends none.
        EXPECT_EQ(rig.audio.Count(TestSink::Notice::kNewSegment), 1);
        EXPECT_EQ(rig.video.Count(TestSink::Notice::kNewSegment), 0);
        for (TestSink* sink : {&rig.video, &rig.audio}) {
            const auto events = sink->Events();
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().notice, TestSink::Notice::kEndOfStream);
            EXPECT_EQ(sink->Count(TestSink::Notice::kEndOfStream), 1);
        }
    }
}

TEST_F(ReaderTest, DeliveryStartsAtTheFirstKeyFrameAndPassesOverOtherPackets) {
    RecordingBuilder builder;
    builder.Packet(ZKV_FRAME_TYPE_P, 0, 80).Packet(ZKV_FRAME_TYPE_AUDIO, 0, 30);  // before: not
    builder.Packet(ZKV_FRAME_TYPE_I, kFrameTime, 90).Packet(ZKV_FRAME_TYPE_UNKNOWN, kFrameTime, 20);
    builder.Packet(ZKV_FRAME_TYPE_AUDIO, kFrameTime, 30)
        .Packet(ZKV_FRAME_TYPE_B, 2 * kFrameTime, 0);
    builder.Packet(ZKV_FRAME_TYPE_P, 3 * kFrameTime, 70)
        .Packet(ZKV_FRAME_TYPE_AUDIO, 3 * kFrameTime, 0);
    builder.Packet(ZKV_FRAME_TYPE_AUDIO, 4 * kFrameTime, 30)
        .Packet(ZKV_FRAME_TYPE_P, 5 * kFrameTime, 60);
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    SinkRig rig(reader);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd());

    const auto video = rig.video.Samples();
    ASSERT_EQ(video.size(), 4u);
    EXPECT_EQ(IndexOf(video[0].data), 2u);
    EXPECT_TRUE(video[0].sync_point);
    EXPECT_TRUE(video[1].data.empty()) << "the empty B frame";
    EXPECT_EQ(video[1].stop, static_cast<REFERENCE_TIME>(2 * kFrameTime));
    EXPECT_FALSE(video[1].sync_point);
    EXPECT_EQ(IndexOf(video[2].data), 6u);
    EXPECT_EQ(IndexOf(video[3].data), 9u);
    EXPECT_EQ(video[3].start, static_cast<REFERENCE_TIME>(4 * kFrameTime));
    EXPECT_EQ(video[3].stop, video[3].start);

    const auto audio = rig.audio.Samples();
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(IndexOf(audio[0].data), 4u);
    EXPECT_EQ(audio[0].start, 0);
    EXPECT_EQ(audio[0].stop, static_cast<REFERENCE_TIME>(2 * kFrameTime));
    EXPECT_TRUE(audio[1].data.empty());
    EXPECT_EQ(IndexOf(audio[2].data), 8u);
    EXPECT_EQ(audio[2].stop, audio[2].start);
}

TEST_F(ReaderTest, ACutTailEndsVideoAtTheLastCompleteVideoPacketWhileAudioRunsOn) {
    RecordingBuilder builder;
    builder.Frames(6, 3, 200, 60);
    for (int i = 0; i < 4; ++i)
        builder.Packet(ZKV_FRAME_TYPE_AUDIO, (6 + i) * kFrameTime, 60);   // audio past the video
    builder.Packet(ZKV_FRAME_TYPE_P, 10 * kFrameTime, 500).CutTail(100);  // being written
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    SinkRig rig(reader);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd());
    const std::size_t complete = builder.packets().size() - 2;
    ExpectDelivered(rig.video.Samples(), ExpectedRun(builder, 0, complete, IsVideo), builder, true);
    ExpectDelivered(rig.audio.Samples(), ExpectedRun(builder, 0, complete, IsAudio), builder,
                    false);
    EXPECT_EQ(IndexOf(rig.audio.Samples().back().data), complete);
}

TEST_F(ReaderTest, AFileWithoutAudioEndsTheAudioStreamAtOnce) {
    RecordingBuilder builder;
    builder.Frames(5, 2, 100, 0);
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    SinkRig rig(reader);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.video.Samples().size(), 5u);
    EXPECT_TRUE(rig.audio.Samples().empty());
}

TEST_F(ReaderTest, APayloadLargerThanTheSampleIsCutToIt) {
    ZKV_STREAM_INFO info = RecordingBuilder::DefaultInfo();
    info.width = 16;
    info.height = 16;  // 384-byte video samples
    RecordingBuilder builder(info);
    builder.Packet(ZKV_FRAME_TYPE_I, 0, 1000).Packet(ZKV_FRAME_TYPE_AUDIO, 0, 3100);
    builder.Packet(ZKV_FRAME_TYPE_P, kFrameTime, 384)
        .Packet(ZKV_FRAME_TYPE_AUDIO, kFrameTime, 3000);
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    SinkRig rig(reader);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd());
    const auto video = rig.video.Samples();
    ASSERT_EQ(video.size(), 2u);
    const auto& big = builder.packets()[0].payload;
    EXPECT_EQ(video[0].data, std::vector<BYTE>(big.begin(), big.begin() + 384));
    EXPECT_EQ(video[1].data, builder.packets()[2].payload);
    const auto audio = rig.audio.Samples();
    ASSERT_EQ(audio.size(), 2u);
    const auto& long_audio = builder.packets()[1].payload;
    EXPECT_EQ(audio[0].data, std::vector<BYTE>(long_audio.begin(), long_audio.begin() + 3000));
    EXPECT_EQ(audio[1].data, builder.packets()[3].payload);
    // The walk went on behind the whole packet, not behind the part delivered.
    EXPECT_EQ(audio[1].start, static_cast<REFERENCE_TIME>(kFrameTime));
}

TEST_F(ReaderTest, TheRateScalesTheTimesAndOnlyPositiveRatesAreTaken) {
    struct Case {
        double rate;
        HRESULT result;
        double effective;
    };
    const Case cases[] = {
        {2.0, S_OK, 2.0},
        {0.5, S_OK, 0.5},
        {0.0, E_FAIL, 1.0},
        {-1.0, E_FAIL, 1.0},
        {std::numeric_limits<double>::quiet_NaN(), E_FAIL, 1.0},
        {std::numeric_limits<double>::infinity(), E_FAIL, 1.0},
    };
    RecordingBuilder builder;
    builder.Frames(4, 2, 100, 30);
    const auto path = Write(builder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Reader reader;
        ASSERT_EQ(reader.Load(path), S_OK);
        for (IPin* pin : {reader.video(), reader.audio()}) {
            EXPECT_EQ(reader.seeking(pin)->SetRate(c.rate), c.result);
            double rate = 0;
            reader.seeking(pin)->GetRate(&rate);
            EXPECT_EQ(rate, c.effective);
        }
        SinkRig rig(reader);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.WaitForEnd());
        for (TestSink* sink : {&rig.video, &rig.audio}) {
            const auto samples = sink->Samples();
            ASSERT_EQ(samples.size(), 4u);
            EXPECT_EQ(samples[1].start,
                      static_cast<REFERENCE_TIME>(static_cast<double>(kFrameTime) / c.effective));
            EXPECT_EQ(samples[1].stop, static_cast<REFERENCE_TIME>(
                                           2 * static_cast<double>(kFrameTime) / c.effective));
        }
    }
}

TEST_F(ReaderTest, AStreamThatEndedStaysEndedUntilASeek) {
    RecordingBuilder builder;
    builder.Frames(6, 3, 100, 30);
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    SinkRig rig(reader);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd());
    ASSERT_EQ(rig.Stop(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd(2));
    EXPECT_EQ(rig.video.Samples().size(), 6u);
    EXPECT_EQ(rig.audio.Samples().size(), 6u);

    // A seek while stopped starts both again from the key frame chosen (here the start).
    ASSERT_EQ(rig.Stop(), S_OK);
    LONGLONG zero = 0;
    ASSERT_EQ(reader.seeking(reader.video())
                  ->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr,
                                 AM_SEEKING_NoPositioning),
              S_OK);
    rig.video.Clear();
    rig.audio.Clear();
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd());
    const std::size_t last = builder.packets().size() - 1;
    ExpectDelivered(rig.video.Samples(), ExpectedRun(builder, 0, last, IsVideo), builder, true);
    ExpectDelivered(rig.audio.Samples(), ExpectedRun(builder, 0, last, IsAudio), builder, false);
}

TEST_F(ReaderTest, ADamagedHeaderMovesVideoToTheNextKeyFrameAndAudioFollows) {
    // Packets: 2k is video frame k (a key frame every 4), 2k + 1 its audio. The audio header
    // of frame 2 is damaged.
    RecordingBuilder builder;
    builder.Frames(12, 4, 200, 40).BadMagicAt(5);
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    SinkRig rig(reader);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.video.WaitFor(TestSink::Notice::kEndOfStream));
    const auto video = rig.video.Samples();
    // Frames 0 and 1; frame 2 (whose successor cannot be reached) and frame 3 (no key frame)
    // are left out; from key frame 4 the times start again at 0.
    std::vector<std::uint32_t> indices;
    for (const auto& sample : video) indices.push_back(IndexOf(sample.data));
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 2, 8, 10, 12, 14, 16, 18, 20, 22}));
    ASSERT_EQ(video.size(), 10u);
    EXPECT_TRUE(video[2].discontinuity);
    EXPECT_TRUE(video[2].sync_point);
    EXPECT_EQ(video[2].start, 0);
    EXPECT_EQ(video[3].start, static_cast<REFERENCE_TIME>(kFrameTime));
    EXPECT_EQ(rig.video.Count(TestSink::Notice::kBeginFlush), 1);
    EXPECT_EQ(rig.video.Count(TestSink::Notice::kEndFlush), 1);

    // The audio stream was moved to the audio packet behind key frame 4 while the video pin
    // moved (before its end of stream): with a flush when its thread was running, and a second
    // end of stream when it had ended already.
    int ends_before = 0, ends = 0;
    for (const auto& event : rig.audio.Events()) {
        if (event.notice == TestSink::Notice::kEndOfStream) ++ends;
        if (event.notice == TestSink::Notice::kEndFlush) ends_before = ends;
    }
    ASSERT_TRUE(rig.audio.WaitFor(TestSink::Notice::kEndOfStream, ends_before + 1));
    const auto events = rig.audio.Events();
    ASSERT_EQ(events.back().notice, TestSink::Notice::kEndOfStream);
    EXPECT_EQ(IndicesAfterLastFlush(rig.audio),
              (std::vector<std::uint32_t>{9, 11, 13, 15, 17, 19, 21, 23}));
}

// `count` bytes that are no packet and hold no sync word, drawn from `seed`.
std::vector<std::uint8_t> ArbitraryBytes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = seed;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
        if (byte == 0x20) byte = 0x21;  // never the first byte of a sync word
    }
    return bytes;
}

TEST_F(ReaderTest, BytesThatAreNoPacketArePassedOverByEitherPinAndEveryPacketPlays) {
    // Packets: 2k is video frame k (a key frame every 5), 2k + 1 its audio. An application that
    // appends every block its stream callback gets lays motion bitmaps (72 bytes, no frame
    // header) behind the video or the audio packets; other files hold any bytes there.
    struct Case {
        const char* name;
        std::function<void(RecordingBuilder&)> lay;
    };
    const Case cases[] = {
        {"a motion bitmap behind every video packet",
         [](RecordingBuilder& b) {
             for (std::size_t k = 0; k < b.packets().size(); k += 2)
                 b.Behind(k, RecordingBuilder::MotionBitmap(static_cast<std::uint32_t>(k)));
         }},
        {"a motion bitmap behind every audio packet",
         [](RecordingBuilder& b) {
             for (std::size_t k = 1; k < b.packets().size(); k += 2)
                 b.Behind(k, RecordingBuilder::MotionBitmap(static_cast<std::uint32_t>(k)));
         }},
        {"arbitrary bytes here and there",
         [](RecordingBuilder& b) {
             b.Behind(0, ArbitraryBytes(1, 1)).Behind(3, ArbitraryBytes(47, 2));
             b.Behind(6, ArbitraryBytes(48, 3)).Behind(9, ArbitraryBytes(500, 4));
             b.Behind(10, ArbitraryBytes(72, 5)).Behind(10, RecordingBuilder::MotionBitmap(6));
             b.Behind(b.packets().size() - 2, ArbitraryBytes(9, 7));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBuilder builder;
        builder.Rule(KeyOffsetRule::kCaptureEngine).Frames(20, 5, 300, 60);
        c.lay(builder);
        Reader reader;
        ASSERT_EQ(reader.Load(Write(builder)), S_OK);
        SinkRig rig(reader);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.WaitForEnd());
        // Every packet of each pin, in order, on one time line: no resynchronisation.
        const std::size_t last = builder.packets().size() - 1;
        ExpectDelivered(rig.video.Samples(), ExpectedRun(builder, 0, last, IsVideo), builder, true);
        ExpectDelivered(rig.audio.Samples(), ExpectedRun(builder, 0, last, IsAudio), builder,
                        false);
        for (TestSink* sink : {&rig.video, &rig.audio}) {
            EXPECT_EQ(sink->Count(TestSink::Notice::kBeginFlush), 0);
            EXPECT_EQ(sink->Count(TestSink::Notice::kEndOfStream), 1);
        }
        EXPECT_EQ(reader.counts()->GetCurrentFrameNum(), reader.counts()->GetFileTotalFrames());
    }
}

TEST_F(ReaderTest, BytesBehindWhichAPacketIsMissingAreDamage) {
    // The bytes behind frame 2's audio (packet 5) stand where a packet was lost: the packet
    // behind them skips a number. As at a damaged header, frame 2 (whose successor cannot be
    // reached) and frame 3 are left out, and video goes on at key frame 4.
    RecordingBuilder builder;
    builder.Frames(12, 4, 200, 40).Behind(5, ArbitraryBytes(120, 9));
    builder.Rewrite(6, [](ZKV_FRAME_HEADER& header) { header.sequence += 1; });
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    SinkRig rig(reader);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.video.WaitFor(TestSink::Notice::kEndOfStream));
    std::vector<std::uint32_t> indices;
    for (const auto& sample : rig.video.Samples()) indices.push_back(IndexOf(sample.data));
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 2, 8, 10, 12, 14, 16, 18, 20, 22}));
    EXPECT_EQ(rig.video.Count(TestSink::Notice::kBeginFlush), 1);
}

TEST_F(ReaderTest, AFileThatShrinksWhileReadEndsItsStreamsWithNothingButItsOwnBytes) {
    RecordingBuilder builder;
    builder.Frames(40, 10, 40000, 60);
    const auto path = Write(builder);
    Reader reader;
    ASSERT_EQ(reader.Load(path), S_OK);
    SinkRig rig(reader);
    rig.video.BlockReceive(true);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.video.WaitForBlockedReceive());
    std::filesystem::resize_file(path, builder.Offsets()[20] + 100);  // inside frame 10
    rig.video.BlockReceive(false);
    ASSERT_TRUE(rig.WaitForEnd());
    const auto video = rig.video.Samples();
    EXPECT_LE(video.size(), 10u);
    for (std::size_t k = 0; k < video.size(); ++k)
        EXPECT_EQ(video[k].data, builder.packets()[2 * k].payload) << k;
    for (const auto& sample : rig.audio.Samples())
        EXPECT_EQ(sample.data, builder.packets()[IndexOf(sample.data)].payload);
}

TEST(RecordingCursor, ReadsAreExactAndScansFindOnlyValidHeaders) {
    testing_support::TempDir dir;
    RecordingBuilder builder;
    builder.Frames(3, 3, 100000, 60).BadMagicAt(2);
    const auto path = builder.Write(dir.path() / "cursor.vexa");
    const std::vector<std::int64_t> offsets = builder.Offsets();
    zkv::recsource::RecordingCursor cursor;
    ASSERT_TRUE(cursor.Open(path.string().c_str()));
    const std::int64_t size = cursor.size();
    std::vector<std::uint8_t> buffer(200000);
    EXPECT_TRUE(cursor.Read(size - 10, buffer.data(), 10));
    EXPECT_FALSE(cursor.Read(size - 10, buffer.data(), 11));
    EXPECT_FALSE(cursor.Read(-1, buffer.data(), 1));
    EXPECT_TRUE(cursor.Read(offsets[0] + 48, buffer.data(), 100000));  // straight, not cached
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 100000),
              builder.packets()[0].payload);

    EXPECT_TRUE(cursor.PacketAtPos(offsets[1]));
    EXPECT_FALSE(cursor.PacketAtPos(offsets[2])) << "bad magic";
    EXPECT_FALSE(cursor.PacketAtPos(offsets[1] + 1));
    const auto forward = cursor.ScanForward(offsets[1] + 1, size, zkv::recsource::AnyFrameType);
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->pos, offsets[3]);
    EXPECT_FALSE(cursor.ScanForward(offsets[1] + 1, offsets[3], zkv::recsource::AnyFrameType));
    const auto video = cursor.ScanBackward(size, 0, zkv::recsource::VideoFrameType);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->pos, offsets[4]);
    const auto key = cursor.ScanBackward(size, 0, zkv::recsource::KeyFrameType);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->pos, offsets[0]);

    // The file shrinks: what is left reads as before, what is gone fails.
    std::filesystem::resize_file(path, offsets[3] + 10);
    EXPECT_TRUE(cursor.Read(offsets[1], buffer.data(), 48));
    EXPECT_FALSE(cursor.Read(offsets[3], buffer.data(), 48));
    EXPECT_TRUE(cursor.Read(offsets[2] + 48, buffer.data(), 100000));   // still all there
    EXPECT_FALSE(cursor.Read(offsets[2] + 68, buffer.data(), 100000));  // 10 bytes short
    EXPECT_FALSE(cursor.ScanForward(offsets[1] + 1, size, zkv::recsource::AnyFrameType));
}

TEST(RecordingCursor, ReadsInAnyOrderAndOfAnySizeGiveTheFileBytes) {
    // Reads that start in, behind and far beyond the block cached, of sizes around the small
    // and the large block, each compared with the file's bytes.
    using zkv::recsource::RecordingCursor;
    testing_support::TempDir dir;
    const auto path = dir.path() / "bytes.bin";
    std::vector<std::uint8_t> bytes(1 << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    constexpr std::int64_t kSmall = RecordingCursor::kSmallBlockSize;
    constexpr std::int64_t kLarge = RecordingCursor::kBlockSize;
    struct Step {
        std::int64_t pos;
        std::size_t length;
    };
    const Step steps[] = {
        {1000, 48},                                          // a header: a small block
        {1000 + 100000, 10000},                              // far on, more than a small block
        {1000 + 100000 + 9000, 3000},                        // from inside the block past its end
        {1000 + 100000 + 9000 + 2900, 40000},                // large, its start cached
        {500000, 40000},                                     // large, nothing cached
        {500000 + 40000 + 100, 48},                          // just behind: read on in large blocks
        {500000 + 40000 + 100 + kLarge - 20, 30000},         // across the large block's end
        {300, 48},                                           // backward
        {static_cast<std::int64_t>(bytes.size()) - 10, 10},  // the very end
        {static_cast<std::int64_t>(bytes.size()) - kSmall / 2, 2000},
    };
    RecordingCursor cursor;
    ASSERT_TRUE(cursor.Open(path.string().c_str()));
    std::vector<std::uint8_t> out(100000);
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << step.pos << " + " << step.length);
        ASSERT_TRUE(cursor.Read(step.pos, out.data(), step.length));
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(step.length),
                               bytes.begin() + step.pos));
    }
    EXPECT_FALSE(cursor.Read(static_cast<std::int64_t>(bytes.size()) - 10, out.data(), 11));
}

}  // namespace
}  // namespace recsource_test
