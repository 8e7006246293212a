// The packetizer: records in, the exact blocks queued on the channel out.
#include <gtest/gtest.h>

#include "capture_test_support.h"
#include "testing/debug_capture.h"

namespace {

using capture::CCaptureManager;
using capture::CChannel;
using capture_test::Block;
using capture_test::Drain;
using capture_test::Feed;
using capture_test::Info;
using capture_test::Record;

// Debug text emitted for each block dropped while a channel waits for its first key frame; tests
// count its occurrences through the DebugCapture member.
constexpr const char* kIgnore = "[WDM]ignore Other frames\n";

// Only row 0 is set, so a queued motion block can be told apart by the first 32-bit word of its
// bytes, as the motion tests read it back.
ZKV_MOTION_BITMAP Bitmap(std::uint32_t row0) {
    ZKV_MOTION_BITMAP bitmap{};
    bitmap.rows[0] = row0;
    return bitmap;
}

class PacketizerTest : public ::testing::Test {
  protected:
    // Starts capture on channel 0 and admits a first key frame, so everything after passes.
    void StartAndKey(int stream_type = ZKV_STREAM_TYPE_BOTH) {
        manager.SetStreamType(0, stream_type);
        ASSERT_EQ(manager.StartVideoCapture(0, &info), 0);
        // Type 0 is the key frame: its 1000 bytes start the key-offset count at 1048, and it takes
        // sequence 0 and record number 0. Drain empties the queue so each test sees only its own
        // blocks.
        Feed(manager, 0, Record::Video(0, 100, 1000));
        Drain(channel());
    }
    CChannel& channel() { return *manager.GetChannel(0); }

    CCaptureManager manager;
    ZKV_STREAM_INFO info = Info();
    // Collects debug output so tests can count kIgnore messages.
    testing_support::DebugCapture debug;
};

TEST_F(PacketizerTest, StreamHeaderFollowsTheStreamType) {
    struct Case {
        int set_type;
        std::uint32_t has_video, has_audio;
    };
    // Header flags by set type: 2 gives audio only, 3 gives both, and 1, 7 and -1 all give video
    // only. 0x00010003 behaves as 3 because only the low 16 bits are kept, as the stream_type
    // checks after the loop show.
    const Case cases[] = {{1, 1, 0}, {2, 0, 1},  {3, 1, 1},
                          {7, 1, 0}, {-1, 1, 0}, {0x00010003, 1, 1}};
    // Each case starts a channel of its own, counting up from 10, so no case inherits capture
    // state; case k uses channel 10 + k, which the checks after the loop rely on.
    int number = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set_type);
        manager.SetStreamType(number, c.set_type);
        ASSERT_EQ(manager.StartVideoCapture(number, &info), 0);
        const auto blocks = Drain(*manager.GetChannel(number));
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].type, ZKV_FRAME_TYPE_FILE_HEADER);
        EXPECT_EQ(blocks[0].channel, number);
        ASSERT_EQ(blocks[0].bytes.size(), std::size_t{ZKV_FILE_HEADER_SIZE});
        const auto header = zkv::LoadRecord<ZKV_FILE_HEADER>(blocks[0].bytes.data());
        EXPECT_EQ(std::memcmp(header.magic, "VEXA", 4), 0);
        // The unary plus turns each header field into a plain value before EXPECT_EQ takes it by
        // reference.
        EXPECT_EQ(+header.version, 907u);
        EXPECT_EQ(+header.has_video, c.has_video);
        EXPECT_EQ(+header.has_audio, c.has_audio);
        // The stream info passed to StartVideoCapture is copied byte for byte at offset 16, and
        // bytes 46 through 77 must stay zero.
        EXPECT_EQ(std::memcmp(blocks[0].bytes.data() + 16, &info, sizeof(info)), 0);
        for (int i = 46; i < 78; ++i) EXPECT_EQ(blocks[0].bytes[i], 0);
        ++number;
    }
    // Channel 15 was set to 0x00010003 and channel 14 to -1; the stored type keeps 16 bits, so
    // they read back as 3 and 65535.
    EXPECT_EQ(manager.GetChannel(15)->stream_type(), 3);
    EXPECT_EQ(manager.GetChannel(14)->stream_type(), 65535);
}

TEST_F(PacketizerTest, AdmissionWaitsForTheFirstKeyFrame) {
    // With motion on, the audio record's motion block is also dropped before admission, but
    // without a kIgnore message, unlike the P frame and the audio.
    manager.SetMotionDetection(0, true);
    ASSERT_EQ(manager.StartVideoCapture(0, &info), 0);
    Feed(manager, 0, Record::Video(2, 10, 300));
    Feed(manager, 0, Record::Audio(20, 200).WithMotion(Bitmap(1)));
    EXPECT_EQ(debug.Count(kIgnore), 2);  // the P frame and the audio; the motion block silently
    // The key frame admits the channel: its own motion block is queued right after it, and the
    // following P frame passes.
    Feed(manager, 0, Record::Video(0, 30, 1000).WithMotion(Bitmap(2)));
    Feed(manager, 0, Record::Video(2, 40, 500));
    EXPECT_EQ(debug.Count(kIgnore), 2);

    const auto blocks = Drain(channel());
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].type, ZKV_FRAME_TYPE_FILE_HEADER);
    EXPECT_EQ(blocks[1].type, ZKV_FRAME_TYPE_I);
    EXPECT_EQ(blocks[2].type, ZKV_FRAME_TYPE_MOTION);
    EXPECT_EQ(blocks[3].type, ZKV_FRAME_TYPE_P);
    const auto key = blocks[1].header();
    EXPECT_EQ(+key.key_offset, 0u);
    // Dropped packets still took their sequence numbers and record numbers.
    EXPECT_EQ(+key.sequence, 2u);
    EXPECT_EQ(+key.record_number, 2u);
}

TEST_F(PacketizerTest, VideoPacketIsExact) {
    StartAndKey();
    // Frame type 3 is queued with header frame_type 4. Tick 32768 converts to 10,000,000
    // hundred-nanosecond units, because the conversion is tick × 10^7 >> 15.
    Record record = Record::Video(3, 32768, 777);
    Feed(manager, 0, record);
    const auto blocks = Drain(channel());
    ASSERT_EQ(blocks.size(), 1u);
    const auto h = blocks[0].header();
    EXPECT_EQ(+h.magic, ZKV_FRAME_MAGIC);
    EXPECT_EQ(+h.frame_type, 4u);
    EXPECT_EQ(+h.timestamp, 10'000'000u);  // one second
    EXPECT_EQ(+h.payload_length, 777u);
    EXPECT_EQ(+h.width, 704);
    EXPECT_EQ(+h.height, 576);
    EXPECT_EQ(+h.sequence, 1u);
    EXPECT_EQ(+h.record_number, 1u);
    EXPECT_EQ(blocks[0].payload(), record.video);
}

TEST_F(PacketizerTest, AudioIsCutInto480BytePiecesAfterTheFirst) {
    StartAndKey();  // the key frame's record had no audio: the next audio part is the first
    struct Step {
        std::size_t length;
        std::vector<std::size_t> pieces;
    };
    // The first audio part goes out whole at 1000 bytes. Later parts are cut into 480-byte pieces
    // with a shorter last one, so 1000 becomes 480, 480 and 40, while 480 and 479 each stay a
    // single piece.
    const Step steps[] = {{1000, {1000}}, {1000, {480, 480, 40}}, {480, {480}}, {479, {479}}};
    std::uint32_t tick = 1000;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.length);
        Record record = Record::Audio(tick, step.length);
        Feed(manager, 0, record);
        const auto blocks = Drain(channel());
        ASSERT_EQ(blocks.size(), step.pieces.size());
        // Expected base timestamp from the tick; for tick 1000, 1000 × 10^7 >> 15 = 305,175,781.
        const std::uint64_t t0 = (std::uint64_t{tick} * 10'000'000u) >> 15;
        std::size_t at = 0;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            const auto h = blocks[k].header();
            EXPECT_EQ(blocks[k].type, ZKV_FRAME_TYPE_AUDIO);
            EXPECT_EQ(+h.payload_length, step.pieces[k]);
            // Piece k starts 480·k bytes in and is stamped 1,600,000 units later per piece, the
            // same step ConvertTime adds for a byte offset of 480.
            EXPECT_EQ(+h.timestamp, t0 + 1'600'000u * k);
            EXPECT_EQ(+h.width, 0);
            EXPECT_EQ(+h.height, 0);
            // All pieces of one record share its record number, while each piece takes the next
            // sequence number.
            EXPECT_EQ(+h.record_number, +blocks[0].header().record_number);
            EXPECT_EQ(+h.sequence, +blocks[0].header().sequence + k);
            EXPECT_EQ(blocks[k].payload(),
                      std::vector<std::uint8_t>(record.audio.begin() + at,
                                                record.audio.begin() + at + step.pieces[k]));
            at += step.pieces[k];
        }
        // Ticks rise from record to record, so the converter never counts a wrap.
        tick += 5000;
    }
}

TEST_F(PacketizerTest, KeyOffsetChain) {
    manager.SetMotionDetection(0, true);
    StartAndKey();                                 // the key frame of 1000 bytes: the count is 1048
    Feed(manager, 0, Record::Video(2, 200, 500));  // P: 1048, count 1596
    Feed(manager, 0, Record::Audio(210, 100));     // audio: 1596, count 1744
    Feed(manager, 0, Record::Video(5, 220, 50));   // type 0: 0, count unchanged
    Feed(manager, 0, Record{}.WithMotion(Bitmap(4)));  // motion: count unchanged
    Feed(manager, 0, Record::Video(0, 230, 10));       // I: 1744, count 58
    Feed(manager, 0, Record::Video(3, 240, 10));       // B: 58
    const auto blocks = Drain(channel());
    ASSERT_EQ(blocks.size(), 6u);
    // Each packet carries the count as it stood before it, then adds its payload plus 48 to it. A
    // key frame restarts the count at its own size plus 48 (10 + 48 = 58), while the type-5 frame
    // and the motion block add nothing.
    const std::uint64_t expected[] = {1048, 1596, 0, 0, 1744, 58};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        // Motion blocks are bare 72-byte bitmaps with no frame header, so there is no key offset
        // to read.
        if (blocks[i].type == ZKV_FRAME_TYPE_MOTION) {
            EXPECT_EQ(blocks[i].bytes.size(), 72u);
            continue;
        }
        EXPECT_EQ(+blocks[i].header().key_offset, expected[i]);
    }
    // Type 5 is not a known frame type, so its block is marked unknown and carries key offset 0.
    EXPECT_EQ(blocks[2].type, ZKV_FRAME_TYPE_UNKNOWN);
}

TEST_F(PacketizerTest, TimeConversionAcrossAWrap) {
    StartAndKey();
    CChannel& c = channel();
    // A new capture start resets the converter.
    ASSERT_EQ(manager.StartVideoCapture(0, &info), 0);
    // Without the reset, tick 100 from StartAndKey would still sit in the converter. Worked: (2^32
    // − 256) × 10^7 >> 15 = 1,310,720,000,000 − 78,125.
    EXPECT_EQ(c.ConvertTime(0xFFFFFFFFu - 255, 0), 1'310'719'921'875u);
    // 256 is below the last tick, so 2^32 is added: (2^32 + 256) × 10^7 >> 15 = 1,310,720,000,000
    // + 78,125.
    EXPECT_EQ(c.ConvertTime(256, 0), 1'310'720'078'125u);
    // An equal tick is not a wrap; the second argument is a byte offset, and 480 bytes add
    // 1,600,000 units.
    EXPECT_EQ(c.ConvertTime(256, 480), 1'310'720'078'125u + 1'600'000u);
    // A smaller tick counts as another wrap.
    EXPECT_EQ(c.ConvertTime(0, 0), (std::uint64_t{2} << 32) * 10'000'000u >> 15);
}

TEST_F(PacketizerTest, AudioTickBelowTheVideoTickCountsAsAWrap) {
    StartAndKey();
    // Video is converted first, at tick 5000; the audio tick 4000 is lower, so the audio lands one
    // wrap later at (2^32 + 4000) × 10^7 >> 15.
    Feed(manager, 0, Record::Video(2, 5000, 10).WithAudio(4000, 100));
    const auto blocks = Drain(channel());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(+blocks[1].header().timestamp, ((std::uint64_t{1} << 32) + 4000) * 10'000'000u >> 15);
}

TEST_F(PacketizerTest, StreamTypesChooseTheParts) {
    struct Case {
        int stream_type;
        std::vector<int> types;  // blocks from a key-frame record with audio, then a P + audio
    };
    // Expected types after the header: type 1 drops the audio parts, type 2 drops the video parts,
    // type 3 passes all parts, and type 7 passes none.
    const Case cases[] = {
        {1, {128, 1, 2}},
        // Audio only: no key frame ever comes, so audio must pass without one.
        {2, {128, 8, 8}},
        {3, {128, 1, 8, 2, 8}},
        {7, {128}},
    };
    int number = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream_type);
        manager.SetStreamType(number, c.stream_type);
        ASSERT_EQ(manager.StartVideoCapture(number, &info), 0);
        Feed(manager, number, Record::Video(0, 100, 64).WithAudio(100, 300));
        Feed(manager, number, Record::Video(2, 200, 64).WithAudio(200, 300));
        std::vector<int> types;
        for (const Block& b : Drain(*manager.GetChannel(number))) types.push_back(b.type);
        EXPECT_EQ(types, c.types);
        ZKV_FRAMES_STATISTICS stats{};
        manager.GetFramesStatistics(number, &stats);
        // Statistics count every record's parts, whatever the stream type lets into the queue.
        EXPECT_EQ(+stats.video_frames, 2u);
        EXPECT_EQ(+stats.audio_frames, 2u);
        ++number;
    }
    // Parts left out by the stream type are dropped without the kIgnore message.
    EXPECT_EQ(debug.Count(kIgnore), 0);
}

TEST_F(PacketizerTest, AudioOnlyKeyOffsetsChainFromTheHeader) {
    manager.SetStreamType(0, ZKV_STREAM_TYPE_AUDIO);
    ASSERT_EQ(manager.StartVideoCapture(0, &info), 0);
    Feed(manager, 0, Record::Audio(10, 100));
    Feed(manager, 0, Record::Audio(20, 100));
    const auto blocks = Drain(channel());
    ASSERT_EQ(blocks.size(), 3u);
    // With audio only there is no key frame: the first audio block has offset 0 and the second 100
    // + 48 = 148.
    EXPECT_EQ(+blocks[1].header().key_offset, 0u);
    EXPECT_EQ(+blocks[2].header().key_offset, 148u);
}

TEST_F(PacketizerTest, MotionBlocksSkipRepeatedEmptyBitmaps) {
    manager.SetMotionDetection(0, true);
    StartAndKey();
    const std::uint32_t rows[] = {0, 0, 0, 5, 0, 0, 9};
    // Rows 0,0,0,5,0,0,9: a run of empty bitmaps is queued only once, at its start, so each run of
    // zeros yields a single block.
    for (std::uint32_t row : rows) Feed(manager, 0, Record{}.WithMotion(Bitmap(row)));
    std::vector<std::uint32_t> got;
    for (const Block& b : Drain(channel())) {
        ASSERT_EQ(b.type, ZKV_FRAME_TYPE_MOTION);
        ASSERT_EQ(b.bytes.size(), 72u);
        got.push_back(zkv::LoadU32(b.bytes.data()));
    }
    EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 5, 0, 9}));

    // With motion detection off, even a non-empty bitmap queues nothing.
    manager.SetMotionDetection(0, false);
    Feed(manager, 0, Record{}.WithMotion(Bitmap(3)));
    EXPECT_TRUE(Drain(channel()).empty());
}

TEST_F(PacketizerTest, PartsOutsideTheRecordAreSkipped) {
    StartAndKey();
    struct Case {
        const char* name;
        std::function<void(Record&, std::vector<std::uint8_t>&)> spoil;
        std::vector<int> types;  // of a P frame + audio record
        int audio_frames;        // counted in the statistics
    };
    // Writes a 32-bit field of the serialised record. As the case names give them, offset 4 is the
    // record length, 20 and 24 are the video and audio lengths, and 32 and 36 are their offsets.
    auto set_u32 = [](std::vector<std::uint8_t>& bytes, int at, std::uint32_t v) {
        zkv::StoreU32(bytes.data() + at, v);
    };
    // Each bad part is skipped on its own while the other part still passes; a record length below
    // the fixed part drops both. audio_frames stays 1 in every case, so the audio is counted even
    // when it is skipped.
    const Case cases[] = {
        {"whole", [](Record&, std::vector<std::uint8_t>&) {}, {2, 8}, 1},
        {"video longer than the record",
         [&](Record&, std::vector<std::uint8_t>& b) { set_u32(b, 20, 0x7FFFFFF0u); },
         {8},
         1},
        {"audio beyond the record",
         [&](Record&, std::vector<std::uint8_t>& b) { set_u32(b, 36, 0xFFFFFFF0u); },
         {2},
         1},
        {"audio longer than the record",
         [&](Record&, std::vector<std::uint8_t>& b) { set_u32(b, 24, 0xFFFFFFFFu); },
         {2},
         1},
        {"record length short of the audio",
         [&](Record&, std::vector<std::uint8_t>& b) { set_u32(b, 4, 160 + 64); },
         {2},
         1},
        {"audio offset below 88",
         [&](Record&, std::vector<std::uint8_t>& b) { set_u32(b, 36, 40); },
         {2},
         1},
        {"video offset below 88",
         [&](Record&, std::vector<std::uint8_t>& b) { set_u32(b, 32, 87); },
         {8},
         1},
        {"record length below the fixed part",
         [&](Record&, std::vector<std::uint8_t>& b) { set_u32(b, 4, 100); },
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stopping clears the statistics, and a restart with a fresh key frame gives each case the
        // same starting state. The key frame's record has no audio, so audio_frames reflects this
        // record alone.
        manager.StopVideoCapture(0);
        StartAndKey();
        Record record = Record::Video(2, 500, 64).WithAudio(500, 100);
        auto bytes = record.Bytes();
        c.spoil(record, bytes);
        // OnCaptureNew reports 0 even when parts are skipped; here only a record shorter than the
        // fixed part returns 1.
        EXPECT_EQ(manager.OnCaptureNew(0, bytes.data(), bytes.size()), 0);
        std::vector<int> types;
        for (const Block& b : Drain(channel())) types.push_back(b.type);
        EXPECT_EQ(types, c.types);
        ZKV_FRAMES_STATISTICS stats{};
        manager.GetFramesStatistics(0, &stats);
        EXPECT_EQ(+stats.audio_frames, static_cast<std::uint32_t>(c.audio_frames));
    }
    // Fewer bytes than the fixed part: the record is refused unread.
    std::vector<std::uint8_t> short_record(159, 0xFF);
    EXPECT_EQ(manager.OnCaptureNew(0, short_record.data(), short_record.size()), 1);
}

TEST_F(PacketizerTest, RecordHandedByPointerIsBoundedByItsLength) {
    StartAndKey();
    Record record = Record::Video(2, 500, 64);
    auto bytes = record.Bytes();
    // This overload gets only the pointer, so the record's size comes from its own record_length
    // field.
    const auto* fixed = reinterpret_cast<const ZKV_CAPTURE_RECORD*>(bytes.data());
    EXPECT_EQ(manager.OnCaptureNew(0, fixed), 0);
    EXPECT_EQ(Drain(channel()).size(), 1u);
    // A record_length beyond any read block: only the fixed part is trusted.
    zkv::StoreU32(bytes.data() + 4, ZKV_CAPTURE_RECORD_MAX_LENGTH + 1);
    EXPECT_EQ(manager.OnCaptureNew(0, fixed), 0);
    // The video part lies beyond the fixed part that is still trusted, so nothing is queued.
    EXPECT_TRUE(Drain(channel()).empty());
    EXPECT_EQ(capture::TrustedRecordLength(fixed), std::size_t{ZKV_CAPTURE_RECORD_SIZE});
}

TEST_F(PacketizerTest, StopAndRestartCounters) {
    StartAndKey();
    // These P frames take record numbers 1 through 99.
    for (int i = 0; i < 99; ++i) Feed(manager, 0, Record::Video(2, 200 + i, 8));
    EXPECT_EQ(manager.StopVideoCapture(0), 0);
    EXPECT_TRUE(Drain(channel()).empty());                     // the stop flushed the queue
    // This record takes no record number, so the restarted key frame gets 100.
    EXPECT_EQ(Feed(manager, 0, Record::Video(0, 400, 8)), 1);  // not capturing
    ZKV_FRAMES_STATISTICS stats{};
    manager.GetFramesStatistics(0, &stats);
    EXPECT_EQ(+stats.video_frames, 1u);  // counted although not capturing

    ASSERT_EQ(manager.StartVideoCapture(0, &info), 0);
    Feed(manager, 0, Record::Video(0, 500, 8));
    const auto blocks = Drain(channel());
    ASSERT_EQ(blocks.size(), 2u);
    // A restart sets the sequence and the key-offset count back to 0 but keeps the record
    // numbering going.
    EXPECT_EQ(+blocks[1].header().sequence, 0u);
    EXPECT_EQ(+blocks[1].header().record_number, 100u);
    EXPECT_EQ(+blocks[1].header().key_offset, 0u);
}

TEST_F(PacketizerTest, SecondStartWhileWaitingLosesItsHeader) {
    ASSERT_EQ(manager.StartVideoCapture(0, &info), 0);
    // The channel is still waiting for its first key frame, so the second start's header is
    // dropped with one kIgnore message and only the first header stays queued.
    ASSERT_EQ(manager.StartVideoCapture(0, &info), 0);
    EXPECT_EQ(debug.Count(kIgnore), 1);
    EXPECT_EQ(Drain(channel()).size(), 1u);
}

TEST_F(PacketizerTest, NewChannelDefaults) {
    // An unused channel number yields a channel with the defaults: stream type 3 and not
    // capturing. Stopping it is accepted with 0.
    CChannel& c = *manager.GetChannel(57);
    EXPECT_EQ(c.stream_type(), 3);
    EXPECT_FALSE(c.capturing());
    EXPECT_EQ(manager.StopVideoCapture(57), 0);
    EXPECT_FALSE(c.capturing());
}

}  // namespace
