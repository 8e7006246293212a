// A recording of real H.264 (libavcodec's encoder) played through the reader: the video samples,
// written back to back, are an elementary stream that ffprobe reads as the pictures recorded,
// from the start and from the key frame a seek landed on; likewise libx264's stream with access
// unit delimiters.
#include <cstdio>
#include <fstream>

#include "testing/h264/h264_test_encoder.h"
#include "reader_test_support.h"
#include "testing/h264_stream.h"

namespace recsource_test {
namespace {

// The 352 x 288 size reappears in the probe's expected output. kGop goes to the encoder, and the
// test needs at least two key frames among the 30 pictures.
constexpr int kWidth = 352, kHeight = 288, kPictures = 30, kGop = 10;

// Runs ffprobe on an H.264 elementary stream: "codec,width,height,frames".
std::string Probe(const std::filesystem::path& stream) {
    // The input is forced to the raw h264 demuxer, and frames are counted by decoding. One CSV
    // line without the section name comes back, e.g. "h264,352,288,30". stderr is merged in, so
    // any ffprobe error becomes the output and fails the comparison.
    const std::string command =
        "ffprobe -v error -f h264 -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
        stream.string() + "' 2>&1";
    std::string output;
    // If the pipe cannot be opened, the output stays empty and the caller's comparison fails.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// Payloads are written back to back with nothing added between them, so the probe sees exactly the
// bytes the pin delivered.
std::filesystem::path WriteStream(const std::vector<TestSink::Received>& samples,
                                  const std::filesystem::path& path) {
    // The file is closed when `out` is destroyed at return, before the caller runs ffprobe on it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& sample : samples)
        out.write(reinterpret_cast<const char*>(sample.data.data()),
                  static_cast<std::streamsize>(sample.data.size()));
    return path;
}

TEST_F(ReaderTest, RecordedH264PlaysBackAsTheStreamRecorded) {
    // Skipped rather than failed when the linked libavcodec offers no H.264 encoder.
    auto encoder = zkv::h264::testing::Encoder::Open(kWidth, kHeight, kGop);
    if (!encoder) GTEST_SKIP() << "no H.264 encoder in libavcodec";
    ZKV_STREAM_INFO info = RecordingBuilder::DefaultInfo();
    info.width = kWidth;
    info.height = kHeight;
    RecordingBuilder builder(info);
    // Picture numbers the encoder flagged as key frames; the seek below picks its target from
    // them.
    std::vector<int> keys;
    for (int n = 0; n < kPictures; ++n) {
        bool key = false;
        std::vector<std::uint8_t> unit =
            encoder->Encode(zkv::h264::testing::Pattern(kWidth, kHeight, n), &key);
        ASSERT_FALSE(unit.empty());
        if (key) keys.push_back(n);
        // Each picture and its 60-byte audio packet share a timestamp, so the file interleaves the
        // two streams.
        const std::uint64_t time = static_cast<std::uint64_t>(n) * kFrameTime;
        builder.Packet(key ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P, time, std::move(unit));
        builder.Packet(ZKV_FRAME_TYPE_AUDIO, time, 60);
    }
    ASSERT_GE(keys.size(), 2u);
    // The whole stream decodes from its start only if picture 0 is a key frame.
    ASSERT_EQ(keys.front(), 0);

    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    SinkRig rig(reader);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd());
    ASSERT_EQ(rig.video.Samples().size(), static_cast<std::size_t>(kPictures));
    EXPECT_EQ(Probe(WriteStream(rig.video.Samples(), dir_.path() / "all.h264")),
              "h264,352,288," + std::to_string(kPictures));

    // From the last key frame but one: every picture from there on decodes.
    ASSERT_EQ(rig.Stop(), S_OK);
    // With keys {0, 10, 20}, from = 10 and the seek asks for 10 * kFrameTime.
    const int from = keys[keys.size() - 2];
    LONGLONG at = static_cast<LONGLONG>(from) * kFrameTime;
    ASSERT_EQ(
        reader.seeking(reader.video())
            ->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
        S_OK);
    // Cleared so only the samples sent after the seek are counted and probed.
    rig.video.Clear();
    rig.audio.Clear();
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd());
    const auto samples = rig.video.Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_TRUE(samples.front().sync_point);
    // After a seek, delivered times start again at zero.
    EXPECT_EQ(samples.front().start, 0);
    // Delivery runs to the last picture, so the picture it started from is the total minus the
    // count: 30 - 20 = 10.
    const int landed = kPictures - static_cast<int>(samples.size());
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), landed) != keys.end()) << landed;
    EXPECT_EQ(Probe(WriteStream(samples, dir_.path() / "seek.h264")),
              "h264,352,288," + std::to_string(samples.size()));
}

TEST_F(ReaderTest, H264WithDelimitersPlaysBackAsTheStreamRecorded) {
    const auto units =
        testing_support::SplitAtDelimiters(testing_support::ReadH264Fixture("aud_cif.h264"));
    ASSERT_EQ(units.size(), 60u);
    RecordingBuilder builder(RecordingBuilder::DefaultInfo());  // 352 x 288
    for (std::size_t n = 0; n < units.size(); ++n) {
        // A unit counts as a key frame only if it holds an IDR slice.
        const bool key = testing_support::HasNalType(units[n], testing_support::kNalIdrSlice);
        const std::uint64_t time = n * kFrameTime;
        builder.Packet(key ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P, time, units[n]);
        builder.Packet(ZKV_FRAME_TYPE_AUDIO, time, 60);
    }
    Reader reader;
    ASSERT_EQ(reader.Load(Write(builder)), S_OK);
    SinkRig rig(reader);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.WaitForEnd());
    const auto samples = rig.video.Samples();
    ASSERT_EQ(samples.size(), units.size());
    for (std::size_t n = 0; n < samples.size(); ++n) {
        // Each sample must carry its unit's bytes unchanged, delimiter included, at n *
        // kFrameTime.
        EXPECT_EQ(samples[n].data, units[n]) << n;
        EXPECT_EQ(samples[n].start, static_cast<REFERENCE_TIME>(n * kFrameTime));
    }
    EXPECT_EQ(Probe(WriteStream(samples, dir_.path() / "delimited.h264")), "h264,352,288,60");
}

}  // namespace
}  // namespace recsource_test
