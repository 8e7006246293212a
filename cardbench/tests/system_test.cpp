// The whole system without a person: the main dialog with the program's engine over the real
// exports, two simulated boards, the real streaming library beside the program and the playback
// graphs' filters registered. Play in "Preview Capture" with H264 preview: every cell of the
// video window moves, ffprobe reads channel 0 over RTSP; Stop: the record file parses (header,
// magic on every packet, an I frame first, key_offset chains, no torn tail) and its H.264
// decodes; Play File on port 0; Stop; the GPIO dialog drives pin 3; close: the boards go down
// once, the server is gone, and no handle or thread is left.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "cardbench_dlg.h"
#include "cardsim/cardsim.h"
#include "engine_recorder.h"
#include "gpio_dlg.h"
#include "h264codec/h264_decoder.h"
#include "resource.h"
#include "engine_impl.h"
#include "testing/dshow/filter_library.h"
#include "testing/recording_file.h"
#include "testing/stream/media_client.h"
#include "testing/stream/rtsp_client.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "testing/wait_until.h"
#include "ui/dialog_driver.h"
#include "win32/kernel.h"
#include "win32/window.h"
#include "zkv/driver_interface.h"
#include "zkv/reelkit.h"

namespace cardbench_test {
namespace {

using namespace cardbench;
using namespace std::chrono_literals;
namespace driver = platform::ui::driver;

// Waits are generous: CI may run this on two loaded cores.
constexpr auto kPatience = 90s;

// The process's threads: their ids and names.
std::map<int, std::string> Threads() {
    std::map<int, std::string> threads;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            threads[std::atoi(entry->d_name)] = name;
        }
        closedir(dir);
    }
    return threads;
}

// The threads of `now` that `before` did not have, for a failure message.
std::string NewThreads(const std::map<int, std::string>& before,
                       const std::map<int, std::string>& now) {
    std::string names;
    for (const auto& [id, name] : now) {
        if (before.count(id)) continue;
        // Appended piece by piece: GCC 12 at -O3 warns falsely of overlapping copies in
        // `" " + std::to_string(id)`.
        names += ' ';
        names += std::to_string(id);
        names += " \"";
        names += name;
        names += '"';
    }
    return names;
}

int g_deinits = 0;
int CountedDeInitDSPs() {
    ++g_deinits;
    return ZKV_DeInitDSPs();
}

// A sum of the cell's pixels: it changes when the picture in it moves.
std::uint64_t CellSignature(HWND video, const RECT& cell) {
    platform::SurfaceLock surface = platform::LockWindowSurface(video);
    if (!surface) return 0;
    std::uint64_t sum = 0;
    for (int y = cell.top; y < std::min<int>(cell.bottom, surface.height()); ++y)
        for (int x = cell.left; x < std::min<int>(cell.right, surface.width()); ++x)
            sum = sum * 31 + surface.at(x, y);
    return sum;
}

// Pumps the calling thread's messages while waiting for a condition.
bool PumpUntil(const std::function<bool()>& condition) {
    return testing_support::WaitUntil(
        [&] {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            return condition();
        },
        kPatience);
}

bool IsVideo(std::uint32_t type) {
    return type == ZKV_FRAME_TYPE_I || type == ZKV_FRAME_TYPE_P || type == ZKV_FRAME_TYPE_B;
}

TEST(WholeSystem, PreviewCaptureStreamRecordPlayBackAndClose) {
    testing_support::TempRegistry registry;
    std::vector<std::unique_ptr<testing_support::dshow::RegisteredLibrary>> filters;
    for (const char* library : {ZKV_H264FILTER_LIBRARY, ZKV_RECSOURCE_LIBRARY, ZKV_NETFEED_LIBRARY,
                                ZKV_VOXFILTER_LIBRARY, ZKV_CHROMASHIFT_LIBRARY}) {
        filters.push_back(std::make_unique<testing_support::dshow::RegisteredLibrary>(library));
        ASSERT_EQ(filters.back()->result(), S_OK) << library;
    }
    cardsim::ResetAll();
    ASSERT_TRUE(cardsim::SetBoardCount(2));
    const int offset = testing_support::FreePortOffset(StreamingServerAdapter::kRtspPort,
                                                       StreamingServerAdapter::kFirstSessionPort);
    ASSERT_GT(offset, 0);
    setenv("ZKV_LIVEFEED_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    setenv("ZKV_LIVEFEED_ADDRESS", "127.0.0.1", 1);
    testing_support::TempDir folder;
    // What stays for the life of the process once used (the capture engine's delivery thread,
    // the streaming library's media threads) comes up before the counts are taken.
    {
        ASSERT_EQ(ZKV_InitDSPs(), 8);
        ZKV_DeInitDSPs();
        StreamingServerAdapter warm_up(StreamingServerAdapter::DefaultLibraryPath());
        ASSERT_TRUE(warm_up.Start());
        warm_up.Release();
        // The playback SDK's notification window and its thread.
        const auto sample = testing_support::RecordingBuilder()
                                .Frames(10, 5, 500, 120)
                                .Write(folder.path() / "warm_up.vexa");
        ASSERT_EQ(ZKV_Kino_OpenFile(1, sample.string().c_str()), 1);
        ZKV_Kino_CloseFile(1);
    }
    ASSERT_TRUE(cardsim::WaitForEncoderThreads(90000));
    const DWORD handles_before = platform::OpenHandleCount();
    const std::map<int, std::string> threads_before = Threads();

    EngineApi api = SdkExports();
    api.DeInitDSPs = &CountedDeInitDSPs;
    g_deinits = 0;
    std::string url;
    std::filesystem::path record;
    {
        // The program's engine, but with the boards' shut-down counted; the streaming library
        // is the one beside the program.
        auto owned =
            std::make_unique<CTestEngine>(api, StreamingServerAdapter::DefaultLibraryPath());
        CTestEngine& engine = *owned;
        ASSERT_EQ(engine.BoardChannelCount(), 8);
        ASSERT_TRUE(engine.adapter().Loaded());
        CCardbenchDlg dialog(std::move(owned));
        ASSERT_TRUE(dialog.Create());
        dialog.ShowWindow(SW_SHOW);
        const HWND window = dialog.m_hWnd;
        engine.SetProgramFolder(folder.path().u16string() + u"/");
        record = engine.RecordPath();

        // Preview Capture with H264 preview: the boards are already up in that mode.
        ASSERT_TRUE(driver::Click(window, IDC_H264));
        ASSERT_TRUE(driver::Click(window, IDC_PLAY));
        ASSERT_TRUE(dialog.running());
        EXPECT_EQ(engine.OpenChannelCount(), 8);
        EXPECT_EQ(g_deinits, 0);  // same standard and mode as at construction

        // Every cell's picture moves.
        const HWND video = dialog.video().m_hWnd;
        std::map<int, std::uint64_t> first;
        for (int i = 0; i < 8; ++i) first[i] = CellSignature(video, dialog.video().Cell(i));
        for (int i = 0; i < 8; ++i) {
            EXPECT_TRUE(PumpUntil([&] {
                return CellSignature(video, dialog.video().Cell(i)) != first[i];
            })) << "cell "
                << i << " never changed";
        }
        EXPECT_TRUE(driver::SavePicture(video, PngPath("system_preview_capture.png")));

        // Channel 0 served to an ordinary client.
        url = engine.LastStreamUrl();
        EXPECT_EQ(url, "rtsp://127.0.0.1:" + std::to_string(554 + offset) + "/session0");
        testing_support::CommandResult probe;
        const auto streams = testing_support::ProbeRtsp(ZKV_FFPROBE, url, "udp", 60, &probe);
        ASSERT_EQ(probe.exit_code, 0) << probe.err;
        ASSERT_FALSE(streams.empty()) << probe.out;
        EXPECT_EQ(streams[0].type, "video");
        EXPECT_EQ(streams[0].codec, "h264");

        // Enough of channel 0 for more than one key frame (interval 30).
        EXPECT_TRUE(PumpUntil([&] { return engine.PacketsRecorded() > 150; }));
        ASSERT_TRUE(driver::Click(window, IDC_STOP));
        EXPECT_FALSE(dialog.running());
        EXPECT_FALSE(engine.adapter().Started());
        EXPECT_FALSE(testing_support::RtspConnection(url, 5).connected());

        // The record file.
        const auto bytes = testing_support::ReadFileBytes(record);
        const auto parsed = testing_support::ParseRecording(bytes);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->head_size, static_cast<std::size_t>(ZKV_FILE_HEADER_SIZE));
        EXPECT_EQ(std::string(parsed->header.magic, 4), "VEXA");
        EXPECT_EQ(parsed->stop, zkv::FrameWalker::Status::kEnd);  // magic everywhere, no torn tail
        ASSERT_GT(parsed->packets.size(), 100u);
        EXPECT_EQ(engine.PacketsRecorded(), parsed->packets.size());
        const std::uint32_t first_type = parsed->packets.front().header.frame_type;
        EXPECT_EQ(first_type, static_cast<std::uint32_t>(ZKV_FRAME_TYPE_I));
        // Each packet's key_offset leads back to the latest key frame before it (for a key
        // frame, the one before it; the first one has 0). A loaded machine may make the capture
        // engine drop packets from its full queue, which shows as a gap in the sequence numbers:
        // the chain is checked again from the next key frame on, and the decoder is fed only
        // from there.
        std::optional<std::size_t> key;
        bool anchored = true;  // the first packet is a key frame after the stream header
        std::uint64_t next_sequence = 0;
        int key_frames = 0, chained = 0, pictures = 0;
        auto decoder = zkv::h264::Decoder::Open();
        ASSERT_TRUE(decoder);
        for (std::size_t n = 0; n < parsed->packets.size(); ++n) {
            const auto& p = parsed->packets[n];
            const std::uint32_t type = p.header.frame_type;
            const std::uint64_t key_offset = p.header.key_offset;
            const std::uint64_t sequence = p.header.sequence;
            ASSERT_TRUE(IsVideo(type) || type == ZKV_FRAME_TYPE_AUDIO) << type;
            if (n > 0 && sequence != next_sequence) {
                anchored = false;
                key.reset();
            }
            next_sequence = sequence + 1;
            if (anchored) {
                EXPECT_EQ(key_offset, key ? p.offset - *key : 0) << "packet at " << p.offset;
                ++chained;
            }
            if (type == ZKV_FRAME_TYPE_I) {
                key = p.offset;
                anchored = true;
                ++key_frames;
            }
            if (!anchored || !IsVideo(type)) continue;
            if (decoder->Decode(p.payload.data(), p.payload.size()) ==
                zkv::h264::Decoder::Result::kPicture)
                ++pictures;
        }
        EXPECT_GT(chained, 0);
        EXPECT_GE(key_frames, 2);
        EXPECT_GT(pictures, 0);
        EXPECT_EQ(decoder->width(), static_cast<int>(parsed->header.info.width));
        EXPECT_EQ(decoder->height(), static_cast<int>(parsed->header.info.height));
        EXPECT_EQ(streams[0].width, static_cast<int>(parsed->header.info.width));
        EXPECT_EQ(streams[0].height, static_cast<int>(parsed->header.info.height));

        // Play File on port 0: the record file's pictures reach the video window, and the
        // playback SDK counts the file's video frames.
        // The reader counts frames by the video packets' sequence numbers, first to last.
        std::optional<std::uint32_t> first_video, last_video;
        for (const auto& p : parsed->packets) {
            const std::uint32_t type = p.header.frame_type;
            const auto sequence = static_cast<std::uint32_t>(p.header.sequence);
            if (!IsVideo(type)) continue;
            if (!first_video) first_video = sequence;
            last_video = sequence;
        }
        ASSERT_TRUE(first_video);
        ASSERT_TRUE(driver::Click(window, IDC_PLAY_FILE));
        const std::uint64_t before_play = CellSignature(video, RECT{0, 0, 10000, 10000});
        ASSERT_TRUE(driver::Click(window, IDC_PLAY));
        ASSERT_TRUE(dialog.running());
        EXPECT_EQ(ZKV_Kino_GetFileTotalFrames(0), *last_video - *first_video + 1u);
        std::uint64_t last = before_play;
        int changes = 0;
        EXPECT_TRUE(PumpUntil([&] {
            const std::uint64_t now = CellSignature(video, RECT{0, 0, 10000, 10000});
            if (now != last) ++changes;
            last = now;
            return changes >= 3;
        })) << "the played pictures did not reach the window";
        EXPECT_TRUE(driver::SavePicture(video, PngPath("system_play_file.png")));
        ASSERT_TRUE(driver::Click(window, IDC_STOP));
        EXPECT_FALSE(dialog.running());

        // GPIO pin 3 of board 0 as an output at OFF clears its bit.
        cardsim::PokeWord(0, ZKV_GPIO_DATA_REG, 0xFF);
        ASSERT_TRUE(driver::Click(window, IDC_TEST_GPIO));
        ASSERT_NE(dialog.gpio(), nullptr);
        const HWND gpio = dialog.gpio()->m_hWnd;
        ASSERT_TRUE(driver::Click(gpio, IDC_PORT_OUT + 4 * 3));
        ASSERT_TRUE(driver::SelectComboItem(GetDlgItem(gpio, IDC_PORT_LEVEL + 3), 0));  // "OFF"
        ASSERT_TRUE(driver::Click(gpio, IDC_APPLY));
        EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_DATA_REG) & (1u << 3), 0u);
        EXPECT_EQ(cardsim::PeekWord(0, ZKV_GPIO_DIRECTION_REG) & (1u << 3), 0u);

        dialog.DestroyWindow();
    }
    EXPECT_EQ(g_deinits, 1);
    EXPECT_FALSE(testing_support::RtspConnection(url, 5).connected());
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return platform::OpenHandleCount() == handles_before; }, 30s))
        << platform::OpenHandleCount() << " handles, " << handles_before << " before";
    // The simulated card's encoder threads (the card's, not the kit's) end once the loops the
    // closed boards asked for are cut short.
    EXPECT_TRUE(cardsim::WaitForEncoderThreads(90000));
    EXPECT_TRUE(
        testing_support::WaitUntil([&] { return Threads().size() <= threads_before.size(); }, 30s))
        << Threads().size() << " threads, " << threads_before.size()
        << " before; new:" << NewThreads(threads_before, Threads());
    cardsim::ResetAll();
}

}  // namespace
}  // namespace cardbench_test
