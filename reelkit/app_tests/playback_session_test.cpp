// An application's session with the playback SDK through its exports alone (the test links the
// shared library, not its internals), with the real filters registered in a registry of its own:
// a recording plays in a window with seeking, pause, stepping, rate, sound, a snapshot BMP and
// the file-end message; the simulated card's live stream, pushed from the board SDK's stream
// callback into another port, shows pictures; and 16 ports play at once. Pictures are saved as
// PNGs among the build's artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cardsim/cardsim.h"
#include "dsound/dsound_test_hooks.h"
#include "testing/h264/h264_test_encoder.h"
#include "testing/dshow/filter_library.h"
#include "testing/recording_file.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "testing/wait_until.h"
#include "win32/kernel.h"
#include "win32/window.h"
#include "zkv/boardkit.h"
#include "zkv/packet_stream.h"
#include "zkv/reelkit.h"

namespace {

using namespace std::chrono_literals;

// Upper bound for every PumpUntil wait. A condition still false after this long makes PumpUntil
// answer false, and the ASSERT or EXPECT around it fails.
constexpr auto kPatience = 90s;
// The message number handed to ZKV_Kino_SetFileEndMsg. EndWindowProc records only this message;
// every other message goes straight to default handling.
constexpr UINT kFileEnd = WM_USER + 300;
// A 14-byte file header, a 40-byte info header and 352 x 288 pixels of 4 bytes: 54 + 405504 =
// 405558 bytes. It sizes the GetBMP buffer and is the size expected both from GetBMP and from the
// snapshot file.
constexpr std::size_t kBmpSize = 14 + 40 + 352 * 288 * 4;

// Joins the build-supplied PNG directory with `name`, so every saved picture lands among the
// build's artefacts rather than in the temporary directory.
std::string Artefact(const std::string& name) {
    return std::string(ZKV_REELKIT_APP_PNG_DIR) + "/" + name;
}

// File-end messages as the application's window receives them.
std::mutex g_endLock;
// Written by EndWindowProc during message dispatch and read by EndsOf, both under g_endLock. SetUp
// empties it, so each test counts only its own messages.
std::vector<std::pair<WPARAM, LPARAM>> g_ends;

// The procedure of every "playback-session" window. It logs each kFileEnd as its (wparam, lparam)
// pair, then passes every message, kFileEnd included, to DefWindowProcW.
LRESULT EndWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kFileEnd) {
        std::lock_guard lock(g_endLock);
        g_ends.emplace_back(wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Counts logged messages for `port` whose lparam is 0; a message for the same port with any other
// lparam is not counted. Example: log (0,0), (0,0), (2,0), (0,5) gives EndsOf(0) == 2.
int EndsOf(int port) {
    std::lock_guard lock(g_endLock);
    return static_cast<int>(std::count_if(g_ends.begin(), g_ends.end(), [&](const auto& end) {
        return end.first == static_cast<WPARAM>(port) && end.second == 0;
    }));
}

// Drains this thread's queue without blocking. Messages posted to windows this thread created are
// dispatched only when it pumps, so file-end messages reach EndWindowProc only through Pump.
void Pump() {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Each poll pumps before testing, so a condition that depends on a dispatched message can become
// true. Answers WaitUntil's result, false once kPatience has run out.
bool PumpUntil(const std::function<bool()>& condition) {
    return testing_support::WaitUntil(
        [&] {
            Pump();
            return condition();
        },
        kPatience);
}

// Samples every third pixel in both directions and masks off the top byte, so only RGB counts. A
// uniform window gives 1; a decoded picture gives many, and the tests demand more than 16 (8 for
// the small windows).
std::size_t Colours(HWND window) {
    const platform::SurfaceLock surface = platform::LockWindowSurface(window);
    std::set<std::uint32_t> seen;
    for (int y = 0; y < surface.height(); y += 3)
        for (int x = 0; x < surface.width(); x += 3) seen.insert(surface.at(x, y) & 0xFFFFFFu);
    return seen.size();
}

// Reads the buffer as native-order 16-bit samples. memcpy avoids unaligned access, and an odd
// trailing byte is ignored. Empty or all-zero PCM answers false; any nonzero sample answers true.
bool HasSound(const std::vector<std::uint8_t>& pcm) {
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, pcm.data() + i, 2);
        if (sample != 0) return true;
    }
    return false;
}

class PlaybackSession : public ::testing::Test {
  protected:
    // registry_ and dir_ already exist when SetUp runs, so each library registers into the test's
    // own registry. An ASSERT inside the loop ends SetUp at the first library that fails.
    void SetUp() override {
        for (const char* path : {ZKV_H264FILTER_LIBRARY, ZKV_RECSOURCE_LIBRARY, ZKV_NETFEED_LIBRARY,
                                 ZKV_VOXFILTER_LIBRARY, ZKV_CHROMASHIFT_LIBRARY}) {
            libraries_.push_back(std::make_unique<testing_support::dshow::RegisteredLibrary>(path));
            ASSERT_EQ(libraries_.back()->result(), S_OK) << path;
        }
        dsound_test::PaceByWriter(true);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        // Every window the fixture creates uses this class, so file-end messages to any of them
        // land in g_ends. The registration result is not checked.
        window_class.lpfnWndProc = &EndWindowProc;
        window_class.lpszClassName = u"playback-session";
        RegisterClassExW(&window_class);
        // Cleared after registration; messages left over from an earlier test in the same process
        // would otherwise raise EndsOf.
        std::lock_guard lock(g_endLock);
        g_ends.clear();
    }
    // Closes the stream on every port from 0 to ZKV_PLAY_MAX_PORTS - 1, whether or not the test
    // opened it, and ignores the answers. Only then does it destroy the windows those ports were
    // given.
    void TearDown() override {
        for (int port = 0; port < ZKV_PLAY_MAX_PORTS; ++port) ZKV_Kino_CloseStream(port);
        for (HWND window : windows_) DestroyWindow(window);
        dsound_test::ResetHooks();
    }
    // The default size matches the 352 x 288 test pictures. Every window is recorded so that
    // TearDown destroys it.
    HWND Window(int width = 352, int height = 288) {
        HWND window = CreateWindowExW(0, u"playback-session", u"", 0, 0, 0, width, height, nullptr,
                                      nullptr, nullptr, nullptr);
        windows_.push_back(window);
        return window;
    }
    // A recording of real H.264 pictures (352 x 288, a key frame every 10) and ADPCM sound.
    std::string Recording(const std::string& name, int frames) {
        // If opening the encoder fails, EXPECT_NE records the failure without stopping, and the
        // loop's `encoder &&` guard then writes a recording with no packets.
        auto encoder = zkv::h264::testing::Encoder::Open(352, 288, 10);
        EXPECT_NE(encoder, nullptr);
        testing_support::RecordingBuilder builder(testing_support::RecordingBuilder::DefaultInfo());
        builder.Flags(true, true);
        for (int n = 0; encoder && n < frames; ++n) {
            bool key = false;
            std::vector<std::uint8_t> unit =
                encoder->Encode(zkv::h264::testing::Pattern(352, 288, n), &key);
            // Both packets of picture n share the timestamp n * kFrameTime. Pictures 0, 10, 20,
            // ... come out of the encoder as key frames.
            const std::uint64_t time = static_cast<std::uint64_t>(n) * testing_support::kFrameTime;
            builder.Packet(key ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P, time, std::move(unit));
            builder.Packet(ZKV_FRAME_TYPE_AUDIO, time, 120);
        }
        return builder.Write(dir_.path() / name).string();
    }

    // Members are destroyed in reverse order, so libraries_ is released before dir_ and registry_,
    // while the registry it registered into still exists.
    testing_support::TempRegistry registry_;
    testing_support::TempDir dir_;
    std::vector<std::unique_ptr<testing_support::dshow::RegisteredLibrary>> libraries_;
    std::vector<HWND> windows_;
};

TEST_F(PlaybackSession, ARecordingPlaysWithSeekPauseStepRateSoundSnapshotAndFileEnd) {
    const std::string file = Recording("session.vexa", 100);
    HWND window = Window();
    constexpr int kPort = 0;
    ASSERT_EQ(ZKV_Kino_OpenFile(kPort, file.c_str()), 1);
    EXPECT_EQ(ZKV_Kino_GetFileTotalFrames(kPort), 199u);  // video and audio packets
    const DWORD seconds = ZKV_Kino_GetFileTime(kPort);
    EXPECT_EQ(seconds, 4u);  // 100 pictures of 40 ms
    // The file-end target is set before Play, so the end of the recording cannot come before the
    // window is known.
    ASSERT_EQ(ZKV_Kino_SetFileEndMsg(kPort, window, kFileEnd), 1);
    dsound_test::CapturePlayed(true);
    ASSERT_EQ(ZKV_Kino_Play(kPort, window), 1);

    // A picture in the window.
    std::vector<BYTE> bmp(kBmpSize);
    DWORD size = 0;
    // Polled with pumping until the player has a picture to hand out; GetBMP answers 1 only then.
    ASSERT_TRUE(PumpUntil([&] {
        return ZKV_Kino_GetBMP(kPort, bmp.data(), static_cast<DWORD>(bmp.size()), &size) == 1;
    }));
    // The full size shows a 32-bit picture of exactly 352 x 288.
    EXPECT_EQ(size, kBmpSize);
    int width = 0, height = 0;
    EXPECT_EQ(ZKV_Kino_GetPictureSize(kPort, &width, &height), 1);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);

    // Muted at the start; sound on brings the recording's sound.
    EXPECT_FALSE(HasSound(dsound_test::TakePlayed()));
    // PlaySoundShare only turns on this port's sound. ZKV_Kino_PlaySound would first mute every
    // port.
    ASSERT_EQ(ZKV_Kino_PlaySoundShare(kPort), 1);
    std::vector<std::uint8_t> played;
    // Each poll appends whatever TakePlayed hands back, so a nonzero sample from any poll counts.
    EXPECT_TRUE(PumpUntil([&] {
        const auto more = dsound_test::TakePlayed();
        played.insert(played.end(), more.begin(), more.end());
        return HasSound(played);
    }));

    // Pause, seek to the middle, step one picture at a time.
    ASSERT_EQ(ZKV_Kino_Pause(kPort, 1), 1);
    // Position 0.5 of a 4-second file is about 2000 ms. The tolerances, 0.11 of the position and
    // 410 ms, allow for the seek landing on a nearby picture.
    ASSERT_EQ(ZKV_Kino_SetPlayPos(kPort, 0.5f), 1);
    const float position = ZKV_Kino_GetPlayPos(kPort);
    EXPECT_NEAR(position, 0.5f, 0.11f);
    const DWORD at = ZKV_Kino_GetPlayedTimeEx(kPort);
    EXPECT_NEAR(static_cast<double>(at), 2000.0, 410.0);
    // Frame number before stepping. OneByOne must move it forward, which the wait below observes.
    const DWORD frame = ZKV_Kino_GetCurrentFrameNum(kPort);
    EXPECT_EQ(ZKV_Kino_OneByOne(kPort), 1);
    EXPECT_TRUE(PumpUntil([&] { return ZKV_Kino_GetCurrentFrameNum(kPort) > frame; }));

    // The paused picture as a BMP file, and the window as a PNG.
    ASSERT_EQ(ZKV_Kino_GetBMP(kPort, bmp.data(), static_cast<DWORD>(bmp.size()), &size), 1);
    const std::filesystem::path snapshot = dir_.path() / "snapshot.bmp";
    // The library writes the buffer byte for byte and ignores width, height and type. So the file
    // must equal GetBMP's output: the same size and the same "BM" header.
    ASSERT_EQ(
        ZKV_Kino_ConvertToBmpFile(bmp.data(), size, width, height, 7, snapshot.string().c_str()),
        1);
    {
        std::ifstream in(snapshot, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), kBmpSize);
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        std::uint32_t file_size = 0;
        // Bytes 2 to 5 of a BMP hold the file size, copied here in native (little-endian) order.
        std::memcpy(&file_size, bytes.data() + 2, 4);
        EXPECT_EQ(file_size, kBmpSize);
        // The image's pixels, bottom-up 32-bit, as a PNG a person can look at.
        std::vector<std::uint32_t> pixels(352 * 288);
        // BMP rows are stored bottom-up. Image row y comes from 54 + (287 - y) * 1408, so y = 0
        // reads offset 404150, the file's last row.
        for (int y = 0; y < 288; ++y)
            std::memcpy(&pixels[static_cast<std::size_t>(y) * 352],
                        bytes.data() + 54 + static_cast<std::size_t>(287 - y) * 352 * 4, 352 * 4);
        EXPECT_TRUE(platform::SavePixelsPng(pixels.data(), 352, 288, 352,
                                            Artefact("session_snapshot.png")));
        // More than 16 distinct pixel values shows a decoded picture rather than a blank one.
        EXPECT_GT(std::set<std::uint32_t>(pixels.begin(), pixels.end()).size(), 16u);
    }
    // SendMessageW paints synchronously, so the window is drawn before it is saved.
    SendMessageW(window, WM_PAINT, 0, 0);
    EXPECT_TRUE(platform::SaveWindowPng(window, Artefact("session_window.png")));
    EXPECT_GT(Colours(window), 16u);

    // Faster to the end: the file-end message arrives once with (port, 0).
    EXPECT_EQ(ZKV_Kino_Fast(kPort), 1);
    ASSERT_EQ(ZKV_Kino_Pause(kPort, 0), 1);
    ASSERT_TRUE(PumpUntil([&] { return EndsOf(kPort) > 0; }));
    // One more drain after the first end message lets any duplicate in the queue arrive, so the
    // count of exactly 1 checks the message comes once.
    Pump();
    EXPECT_EQ(EndsOf(kPort), 1);
    EXPECT_EQ(ZKV_Kino_Stop(kPort), 1);
    EXPECT_EQ(ZKV_Kino_CloseFile(kPort), 1);
    // The window has its own procedure back.
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)), &EndWindowProc);
}

// The board SDK's stream callback hands channel 0's packets to a playback port.
struct LiveFeed {
    int port = 0;
    std::mutex lock;
    // The first FILE_HEADER packet's bytes, kept once and never replaced. The callback thread
    // writes it and the test thread reads it, both under `lock`.
    std::vector<std::uint8_t> head;
    // Packets that arrive before the test sets this (after OpenStream and Play) are dropped and
    // counted nowhere.
    std::atomic<bool> open{false};
    std::atomic<int> refused{0};
    std::atomic<int> pushed{0};

    // Runs on the board SDK's thread. It handles only channel 0 with a positive length and always
    // answers 0. Headers are stored, and other packets go to ZKV_Kino_InputData; each answer of 1
    // counts in `pushed` and any other answer in `refused`.
    static int Deliver(int channel, uint8_t* packet, int length, int type, void* user) {
        auto* feed = static_cast<LiveFeed*>(user);
        if (channel != 0 || length <= 0) return 0;
        if (type == ZKV_FRAME_TYPE_FILE_HEADER) {
            std::lock_guard lock(feed->lock);
            if (feed->head.empty()) feed->head.assign(packet, packet + length);
            return 0;
        }
        if (!feed->open) return 0;
        if (ZKV_Kino_InputData(feed->port, packet, static_cast<uint32_t>(length)) == 1)
            ++feed->pushed;
        else
            ++feed->refused;
        return 0;
    }
};

TEST_F(PlaybackSession, TheCardsLiveStreamPushedFromTheBoardCallbackShowsPictures) {
    cardsim::ResetAll();
    ASSERT_TRUE(cardsim::SetBoardCount(1));
    // With one simulated board, InitDSPs answers one board's worth of channels.
    ASSERT_EQ(ZKV_InitDSPs(), ZKV_CHANNELS_PER_BOARD);
    ZKV_CHANNEL_HANDLE channel = ZKV_ChannelOpen(0);
    ASSERT_NE(channel, ZKV_NO_CHANNEL);
    LiveFeed feed;
    feed.port = 7;
    // `feed` lives on this test's stack and is passed as `user`. The callback is unregistered
    // before the test returns, so the SDK is not left calling into a destroyed object.
    ASSERT_EQ(ZKV_RegisterStreamDirectReadCallback(&LiveFeed::Deliver, &feed), ZKV_OK);
    ASSERT_EQ(ZKV_StartVideoCapture(channel), ZKV_OK);
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(feed.lock);
        return !feed.head.empty();
    }));

    HWND window = Window();
    std::vector<std::uint8_t> head;
    {
        std::lock_guard lock(feed.lock);
        head = feed.head;
    }
    // The last argument passes 0 as the buffer pool size.
    ASSERT_EQ(ZKV_Kino_OpenStream(feed.port, head.data(), static_cast<DWORD>(head.size()), 0), 1);
    ASSERT_EQ(ZKV_Kino_Play(feed.port, window), 1);
    feed.open = true;
    std::vector<BYTE> bmp(kBmpSize);
    DWORD size = 0;
    EXPECT_TRUE(PumpUntil([&] {
        return ZKV_Kino_GetBMP(feed.port, bmp.data(), static_cast<DWORD>(bmp.size()), &size) == 1;
    }));
    // Pictures keep coming: the window changes.
    const auto generation = platform::SurfaceGeneration(window);
    // Requires more than 5 further surface generations, so pictures keep arriving rather than a
    // single one being drawn.
    EXPECT_TRUE(PumpUntil([&] { return platform::SurfaceGeneration(window) > generation + 5; }));
    SendMessageW(window, WM_PAINT, 0, 0);
    EXPECT_TRUE(platform::SaveWindowPng(window, Artefact("session_live_window.png")));
    EXPECT_GT(Colours(window), 16u);
    EXPECT_GT(feed.pushed, 0);
    EXPECT_EQ(ZKV_Kino_GetCurrentFrameNum(feed.port), 100u);

    // Capture stops and the callback is unregistered before the port closes, so no packet is
    // pushed into a port being torn down. Then the channel closes, the DSPs shut down and the
    // simulator resets.
    ZKV_StopVideoCapture(channel);
    ZKV_RegisterStreamDirectReadCallback(nullptr, nullptr);
    feed.open = false;
    EXPECT_EQ(ZKV_Kino_CloseStream(feed.port), 1);
    ZKV_ChannelClose(channel);
    ZKV_DeInitDSPs();
    cardsim::ResetAll();
}

TEST_F(PlaybackSession, SixteenPortsPlayAtOnce) {
    constexpr int kPorts = 16;
    const std::string file = Recording("sixteen.vexa", 25);
    // One small window receives every port's end message; the wparam tells the ports apart.
    HWND end_window = Window(64, 64);
    std::vector<HWND> displays;
    for (int n = 0; n < kPorts; ++n) displays.push_back(Window(176, 144));
    // All 16 ports are opened and set playing before any waiting, so they play at the same time.
    for (int n = 0; n < kPorts; ++n) {
        const int port = 3 * n + 2;  // spread over the table, up to 47
        ASSERT_EQ(ZKV_Kino_OpenFile(port, file.c_str()), 1) << port;
        ASSERT_EQ(ZKV_Kino_SetFileEndMsg(port, end_window, kFileEnd), 1);
        ASSERT_EQ(ZKV_Kino_Play(port, displays[n]), 1) << port;
    }
    // Waits until every port has at least one end message. After a final Pump, each port must have
    // exactly one.
    ASSERT_TRUE(PumpUntil([&] {
        for (int n = 0; n < kPorts; ++n)
            if (EndsOf(3 * n + 2) == 0) return false;
        return true;
    }));
    Pump();
    for (int n = 0; n < kPorts; ++n) {
        const int port = 3 * n + 2;
        EXPECT_EQ(EndsOf(port), 1) << port;
        SendMessageW(displays[n], WM_PAINT, 0, 0);
        // The smaller 176 x 144 windows need only more than 8 sampled colours.
        EXPECT_GT(Colours(displays[n]), 8u) << port;
        EXPECT_EQ(ZKV_Kino_CloseFile(port), 1);
    }
    // displays[15] belongs to port 3 * 15 + 2 = 47, hence the file name.
    EXPECT_TRUE(platform::SaveWindowPng(displays[kPorts - 1], Artefact("session_port_47.png")));
}

}  // namespace
