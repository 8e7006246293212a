// End to end: the capture filter, the stream relay and the recording writer, registered through
// the registration tool and made through the registry, record two channels of the simulated
// card in a graph; the files are read back packet by packet with the kit's packet reader, their
// H.264 decoded by libavcodec (and probed by ffprobe) and their audio by the kit's ADPCM decoder.
// A recording child process killed mid-write leaves files that read back whole to their last
// packet.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "child/record_graph.h"
#include "dshow/registration.h"
#include "g726/g72x_decoder.h"
#include "h264codec/h264_decoder.h"
#include "store_test_support.h"
#include "testing/temp_registry.h"

// The process environment, copied into the spawned child's environment in the killed-recording
// test below.
extern char** environ;

namespace recsink_test {
namespace {

// Runs the registration tool silently on one plugin library through the shell. ZKV_REGISTRY_PATH
// is set on the command line, so the entries go into the test's temporary registry. Returns the
// tool's exit code, or -1 when std::system's wait status shows it did not exit normally.
int RunTool(const testing_support::TempRegistry& registry, const char* library) {
    const std::string command = "ZKV_REGISTRY_PATH='" + registry.path().string() + "' '" +
                                REGSVR_TOOL + "' -s '" + library + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own registry, a temporary folder and a recording folder "Media" inside it.
// The initializer list relies on declaration order: dir_ is built before folder_, and folder_
// before env_, which points kRecordingFolderVariable at folder_ for the test's life.
class RecordGraphTest : public ::testing::Test {
  protected:
    RecordGraphTest()
        : folder_(dir_.path() / "Media"), env_(kRecordingFolderVariable, folder_.string()) {}
    void SetUp() override {
        // All three libraries are registered before every test, so the graph made through the
        // registry can create each filter; a failure names the library.
        for (const char* library : {CAPTUREFILTER_PLUGIN, STREAMRELAY_PLUGIN, RECSINK_PLUGIN})
            ASSERT_EQ(RunTool(registry_, library), 0) << library;
    }

    // Checks one channel's file throughout and returns its video payloads.
    void CheckRecording(const std::filesystem::path& path, std::size_t frames,
                        std::vector<std::vector<std::uint8_t>>* video,
                        std::vector<std::uint8_t>* audio) {
        // The header's stream info must match the simulated card's fixed description. Each frame
        // is stored as a video packet followed by its audio packet, hence 2 * frames packets.
        const ParsedFile file = ParseFile(path);
        ASSERT_TRUE(file.has_head) << path;
        const ZKV_STREAM_INFO& info = file.header.info;
        EXPECT_EQ(Val(info.width), 352u);
        EXPECT_EQ(Val(info.height), 288u);
        EXPECT_EQ(Val(info.bit_count), 12);
        EXPECT_EQ(Val(info.compression), ZKV_FOURCC_H264);
        EXPECT_EQ(Val(info.bit_rate), 1024000u);
        EXPECT_EQ(Val(info.avg_bytes_per_sec), 3000u);
        EXPECT_EQ(Val(info.samples_per_sec), 1500u);
        ASSERT_EQ(file.packets.size(), 2 * frames);
        std::size_t key = 0, key_after_sample = 78;
        std::uint64_t last_time = 0;
        for (std::size_t i = 0; i < file.packets.size(); ++i) {
            const ZKV_FRAME_HEADER h = file.packets[i].header;
            const std::size_t offset = file.packets[i].offset;
            // Sequence numbers run 1, 2, 3, … over both kinds of packet.
            EXPECT_EQ(Val(h.sequence), i + 1);
            if (i % 2 == 0) {
                key = key_after_sample;
                ASSERT_TRUE(zkv::IsVideoFrameType(h.frame_type)) << i;
                if (i == 0) {
                    EXPECT_EQ(Val(h.frame_type), static_cast<std::uint32_t>(ZKV_FRAME_TYPE_I));
                } else {
                    EXPECT_EQ(h.timestamp - last_time, 400000u) << i;
                }
                last_time = h.timestamp;
                if (h.frame_type == ZKV_FRAME_TYPE_I) key_after_sample = offset;
                video->push_back(file.payloads[i]);
            } else {
                // Audio carries its video packet's timestamp and a 120-byte payload; the payloads
                // are appended into one ADPCM stream for decoding below.
                EXPECT_EQ(Val(h.frame_type), static_cast<std::uint32_t>(ZKV_FRAME_TYPE_AUDIO));
                EXPECT_EQ(Val(h.payload_length), 120u);
                EXPECT_EQ(Val(h.timestamp), last_time);
                audio->insert(audio->end(), file.payloads[i].begin(), file.payloads[i].end());
            }
            EXPECT_EQ(offset - h.key_offset, key) << i;
        }
    }

    testing_support::TempRegistry registry_;
    testing_support::TempDir dir_;
    std::filesystem::path folder_;
    ScopedEnv env_;
};

TEST_F(RecordGraphTest, RecordsTwoChannelsOfTheSimulatedCard) {
    // The registration tool wrote the mapper entries.
    for (auto [clsid, name] : {std::pair{&CLSID_ZKVFileTransporter, u"ZKV File Transporter"},
                               std::pair{&CLSID_ZKVFileWriter, u"ZKV File Writer"}}) {
        const auto entry = platform::dshow::ReadRegisteredFilter(*clsid);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, name);
        EXPECT_EQ(entry->merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
    }
    constexpr std::size_t kFrames = 50;
    {
        RecordGraph graph;
        // UINumber 3, channels 0 and 1 (mask 0x3), not real time and stopping after 50 frames, so
        // the graph completes by itself; WaitForCompletion waits up to 60 seconds for EC_COMPLETE.
        // The end of the block destroys the graph, which stops it and releases the filters before
        // the files are read.
        ASSERT_EQ(graph.Build(3, 0x3, false, kFrames), S_OK);
        ASSERT_EQ(graph.media_control->Run(), S_OK);
        LONG code = 0;
        ASSERT_EQ(graph.events->WaitForCompletion(60000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
    }
    // files[channel] must be that channel's file; the prefix check below confirms the order (rfind
    // at position 0 is a starts-with test).
    const auto files = FilesIn(folder_);
    ASSERT_EQ(files.size(), 2u);
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        const std::string name = files[channel].filename().string();
        EXPECT_EQ(name.rfind("UINumber3channel" + std::to_string(channel) + "_", 0), 0u) << name;
        std::vector<std::vector<std::uint8_t>> video;
        std::vector<std::uint8_t> audio;
        CheckRecording(files[channel], kFrames, &video, &audio);

        // Every picture decodes at the channel's size.
        auto decoder = zkv::h264::Decoder::Open();
        ASSERT_TRUE(decoder);
        int pictures = 0;
        for (const auto& unit : video) {
            const auto result = decoder->Decode(unit.data(), unit.size());
            ASSERT_NE(result, zkv::h264::Decoder::Result::kError);
            if (result == zkv::h264::Decoder::Result::kPicture) ++pictures;
        }
        // Up to two units may yield no picture; the decoder must report 352x288.
        EXPECT_GE(pictures, static_cast<int>(kFrames) - 2);
        EXPECT_EQ(decoder->width(), 352);
        EXPECT_EQ(decoder->height(), 288);

        // ffprobe counts the same frames in the elementary stream.
        const std::filesystem::path es =
            dir_.path() / ("channel" + std::to_string(channel) + ".h264");
        {
            // The payloads written back to back form the stream ffprobe reads; closing the
            // ofstream at the end of the block flushes it first.
            std::ofstream out(es, std::ios::binary);
            for (const auto& unit : video)
                out.write(reinterpret_cast<const char*>(unit.data()),
                          static_cast<std::streamsize>(unit.size()));
        }
        // ffprobe prints width, height and the counted frames on one CSV line, for example
        // "352,288,50".
        const std::string probe =
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=nb_read_frames,width,height -of csv=p=0 '" +
            es.string() + "'";
        FILE* pipe = popen(probe.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[128] = {};
        ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
        pclose(pipe);
        EXPECT_EQ(std::string(line), "352,288," + std::to_string(kFrames) + "\n");

        // The audio is the card's tone: decoded PCM with real energy.
        CG72xDecoder adpcm;
        // Every 3 ADPCM bytes decode to 16 PCM bytes, which is eight 16-bit samples. For example,
        // 50 audio packets of 120 bytes give 6000 bytes, which is 2000 groups and 32000 PCM bytes;
        // 16 spare bytes are added.
        std::vector<std::uint8_t> pcm(audio.size() / 3 * 16 + 16);
        std::uint32_t produced = 0;
        ASSERT_EQ(DecodeAudio(&adpcm, audio.data(), static_cast<std::uint32_t>(audio.size()),
                              pcm.data(), static_cast<std::uint32_t>(pcm.size()), &produced),
                  1);
        EXPECT_EQ(produced, audio.size() / 3 * 16);
        double energy = 0;
        // Samples are little-endian 16-bit; their root mean square over produced / 2 samples must
        // exceed 500, which rules out silence.
        for (std::uint32_t i = 0; i + 1 < produced; i += 2) {
            const auto sample = static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8));
            energy += static_cast<double>(sample) * sample;
        }
        EXPECT_GT(std::sqrt(energy / (produced / 2)), 500.0);
    }
}

TEST_F(RecordGraphTest, AKilledRecordingReadsBackToItsLastWholePacket) {
    // The child gets the test's registry and recording folder. The parent's own entries for these
    // two names are dropped, so each name appears once.
    const std::string registry = "ZKV_REGISTRY_PATH=" + registry_.path().string();
    const std::string recordings = std::string(kRecordingFolderVariable) + "=" + folder_.string();
    std::vector<std::string> env_strings = {registry, recordings};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ZKV_REGISTRY_PATH=", 0) != 0 &&
            entry.rfind(std::string(kRecordingFolderVariable) + "=", 0) != 0)
            env_strings.push_back(entry);
    }
    std::vector<char*> envp;
    // envp points into env_strings, which must outlive posix_spawn.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(RECORD_CHILD), nullptr};
    pid_t child = 0;
    // The child builds its graph with UINumber 7, channels 0 and 1, real time and no frame limit,
    // so it records until it is killed.
    ASSERT_EQ(posix_spawn(&child, RECORD_CHILD, nullptr, nullptr, argv, envp.data()), 0);

    // Wait (bounded) until both files hold a good stretch, then kill without warning.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool grown = false;
    // Polls every 20 ms, for up to 60 seconds, until both files exceed 200000 bytes. waitpid with
    // WNOHANG returns 0 only while the child still runs, so a child that ended on its own fails
    // the test here.
    while (!grown && std::chrono::steady_clock::now() < deadline) {
        const auto files = FilesIn(folder_);
        grown = files.size() == 2;
        for (const auto& f : files) grown = grown && std::filesystem::file_size(f) > 200000;
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child ended on its own";
        if (!grown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // SIGKILL gives the child no chance to stop the graph or close its files, so they stay as they
    // were mid-write; waitpid then reaps it.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(grown) << "the recording did not grow";

    for (const auto& path : FilesIn(folder_)) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(path.filename().string().rfind("UINumber7channel", 0), 0u);
        const ParsedFile file = ParseFile(path);
        ASSERT_TRUE(file.has_head);
        // Whole packets up to the end, or a cut last packet; never a damaged one before it.
        EXPECT_NE(file.stop, zkv::FrameWalker::Status::kBadMagic);
        ASSERT_GT(file.packets.size(), 20u);
        // Starting at 78, the size of the file header, end becomes the byte after the last whole
        // packet.
        std::size_t end = 78;
        for (std::size_t i = 0; i < file.packets.size(); ++i) {
            EXPECT_EQ(Val(file.packets[i].header.sequence), i + 1);
            end = file.packets[i].offset + file.packets[i].size();
        }
        // What remains past it is at most one cut packet: fewer than a 48-byte packet header plus
        // 200000 bytes.
        EXPECT_LT(file.size - end, 48u + 200000u);
        // Every whole picture decodes.
        auto decoder = zkv::h264::Decoder::Open();
        // Each video payload of a whole packet must decode without kError.
        for (std::size_t i = 0; i < file.packets.size(); ++i)
            if (zkv::IsVideoFrameType(file.packets[i].header.frame_type)) {
                ASSERT_NE(decoder->Decode(file.payloads[i].data(), file.payloads[i].size()),
                          zkv::h264::Decoder::Result::kError);
            }
    }
}

}  // namespace
}  // namespace recsink_test
