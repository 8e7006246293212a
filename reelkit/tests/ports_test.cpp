// The port table and the players through the exports: the one-time initialisation, the open and
// close lifecycle, ports outside 0..63, the exports that create no player, stored settings and
// callbacks, the rate ladder, times and positions, sound, pictures and the last error.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "callback_tables.h"
#include "notify_window.h"
#include "play_port.h"
#include "player_fixture.h"
#include "testing/packet_builder.h"
#include "testing/wait_until.h"
#include "win32/kernel.h"
#include "win32/window.h"

namespace reelkit_test {
namespace {

using reelkit::g_portTable;

// Adds nothing to PlayerFixture: each test starts with an empty port table, and TearDown releases
// every port.
class Ports : public PlayerFixture {};

// Sixteen threads each make a first call on a different port at the same time; however the calls
// interleave, every call must yield a player, and only one notification window may come up.
TEST_F(Ports, ConcurrentFirstCallsBringUpOneNotificationWindow) {
    std::vector<std::thread> threads;
    std::atomic<int> players{0};
    for (int port = 0; port < 16; ++port)
        threads.emplace_back([&, port] { players += reelkit::GetPlayPort(port) != nullptr; });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(players, 16);
    const HWND notify = reelkit::NotifyWindow();
    ASSERT_NE(notify, nullptr);
    // Both the class name and the title are compared, so the handle that NotifyWindow returns is
    // the one registered window.
    EXPECT_EQ(FindWindowW(u"cdcdcdcd", nullptr), notify);
    WCHAR title[16] = {};
    InternalGetWindowText(notify, title, 16);
    EXPECT_EQ(std::u16string(title), u"cccccc");
    int windows = 0;
    // The captureless lambda converts to the enumeration callback type, and the counter travels
    // through the LPARAM; a count of one shows that no racing thread made a second top-level
    // window with that title.
    EnumWindows(
        [](HWND window, LPARAM count) {
            WCHAR name[16] = {};
            InternalGetWindowText(window, name, 16);
            *reinterpret_cast<int*>(count) += std::u16string(name) == u"cccccc";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    EXPECT_EQ(windows, 1);
    // There is one player per port, and the race duplicated none of them.
    EXPECT_EQ(g_portTable.Players().size(), 16u);
}

TEST_F(Ports, OpenAndCloseLifecycle) {
    const std::string file = Recording("life.vexa", 10);
    auto head = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
    const DWORD head_size = static_cast<DWORD>(head.size());

    // A close of a port that has nothing leaves no player behind.
    EXPECT_EQ(ZKV_Kino_CloseFile(3), 1);
    // Close answers 1 even when nothing is open; HasPlayer only looks in the table and creates
    // nothing.
    EXPECT_FALSE(HasPlayer(3));
    EXPECT_EQ(ZKV_Kino_CloseStream(3), 1);
    EXPECT_FALSE(HasPlayer(3));

    // A file that cannot be built: 0, no last error, the player stays.
    EXPECT_EQ(ZKV_Kino_OpenFile(3, (dir_.path() / "missing.vexa").string().c_str()), 0);
    EXPECT_TRUE(HasPlayer(3));
    // A missing file records no last error, unlike a graph that cannot be created (see the next
    // test).
    EXPECT_EQ(ZKV_Kino_GetLastError(3), 0u);
    EXPECT_EQ(ZKV_Kino_OpenFile(3, nullptr), 0);

    // A stream head that is too short or NULL is a failed build: the player goes.
    EXPECT_EQ(ZKV_Kino_OpenStream(4, head.data(), 77, 0), 0);
    // Unlike a failed file open, a failed stream open takes the player out of the table.
    EXPECT_FALSE(HasPlayer(4));
    EXPECT_EQ(ZKV_Kino_OpenStream(4, nullptr, head_size, 0), 0);
    EXPECT_FALSE(HasPlayer(4));

    // Opened: the file, then a stream on another port; a second stream open is refused.
    int calls = 0;
    // The callback adds 1 when called for port 3 and 100 for any other port, so a count of exactly
    // 1 proves one call, for port 3, on the successful open.
    ZKV_Kino_SetFileRefCallBack(
        3, [](int32_t port, void* user) { *static_cast<int*>(user) += port == 3 ? 1 : 100; },
        &calls);
    ASSERT_EQ(ZKV_Kino_OpenFile(3, file.c_str()), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(Player(3)->IsOpened());
    ASSERT_EQ(ZKV_Kino_OpenStream(4, head.data(), head_size, 0), 1);
    EXPECT_TRUE(Player(4)->IsStreamRunning());
    // A second OpenStream on a running stream answers 0 and leaves the first stream running.
    EXPECT_EQ(ZKV_Kino_OpenStream(4, head.data(), head_size, 0), 0);
    EXPECT_TRUE(Player(4)->IsStreamRunning());

    // A file opened on the streaming port closes the stream first; the player stays.
    const reelkit::PlayerPtr four = Player(4);
    ASSERT_EQ(ZKV_Kino_OpenFile(4, file.c_str()), 1);
    EXPECT_EQ(Player(4), four);
    EXPECT_FALSE(four->IsStreamRunning());
    // With its stream closed, the port refuses input data.
    EXPECT_EQ(ZKV_Kino_InputData(4, head.data(), 4), 0);
    EXPECT_EQ(calls, 1);  // port 4 has no callback

    // Closing each port removes its player.
    EXPECT_EQ(ZKV_Kino_CloseFile(3), 1);
    EXPECT_EQ(ZKV_Kino_CloseStream(4), 1);
    EXPECT_FALSE(HasPlayer(3));
    EXPECT_FALSE(HasPlayer(4));
}

TEST_F(Ports, AGraphThatCannotBeCreatedSetsTheOpenError) {
    // The loaded libraries are cleared and registered again without the decoder, so graph creation
    // itself fails; this records a last error, which a missing file does not.
    libraries_.clear();
    RegisterLibraries(/*decoder=*/false);
    const std::string file = Recording("nodecoder.vexa", 2);
    auto head = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
    EXPECT_EQ(ZKV_Kino_OpenFile(1, file.c_str()), 0);
    EXPECT_TRUE(HasPlayer(1));
    // Reading the last error returns the value for the failed file graph and clears it, so the
    // second read is 0; the failed stream graph below records a different value.
    EXPECT_EQ(ZKV_Kino_GetLastError(1), 7u);
    EXPECT_EQ(ZKV_Kino_GetLastError(1), 0u);
    EXPECT_EQ(ZKV_Kino_OpenStream(2, head.data(), static_cast<DWORD>(head.size()), 0), 0);
    // Here the player stays after the failed stream open, unlike with a malformed head.
    EXPECT_TRUE(HasPlayer(2));
    EXPECT_EQ(ZKV_Kino_GetLastError(2), 8u);
    EXPECT_EQ(ZKV_Kino_GetLastError(2), 0u);
}

TEST_F(Ports, PortsOutsideTheTableAreRefusedAndCreateNothing) {
    // The ports tried are negative ones, the first port past the table, one far beyond it, and the
    // int minimum; every export must refuse them.
    for (const int port : {-1, 64, 100, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(port);
        BYTE byte = 0;
        // The out values start at 7, so any write through the pointers shows in the checks at the
        // end of the loop.
        DWORD dword = 7, reserved = 7;
        int width = 7, height = 7, quality = 7;
        EXPECT_EQ(ZKV_Kino_OpenFile(port, "x.vexa"), 0);
        EXPECT_EQ(ZKV_Kino_CloseFile(port), 0);
        EXPECT_EQ(ZKV_Kino_OpenStream(port, &byte, 1, 0), 0);
        EXPECT_EQ(ZKV_Kino_CloseStream(port), 0);
        EXPECT_EQ(ZKV_Kino_Play(port, nullptr), 0);
        EXPECT_EQ(ZKV_Kino_Pause(port, 1), 0);
        EXPECT_EQ(ZKV_Kino_Stop(port), 0);
        EXPECT_EQ(ZKV_Kino_Fast(port), 0);
        EXPECT_EQ(ZKV_Kino_Slow(port), 0);
        EXPECT_EQ(ZKV_Kino_OneByOne(port), 0);
        EXPECT_EQ(ZKV_Kino_SetPlayPos(port, 0.5f), 0);
        // These getters return their fall-backs, the same values TimesAndPositions sees on a port
        // that has no graph.
        EXPECT_EQ(ZKV_Kino_GetPlayPos(port), 0.0f);
        EXPECT_EQ(ZKV_Kino_GetFileTime(port), 0xFFFFu);
        EXPECT_EQ(ZKV_Kino_GetPlayedTime(port), 0u);
        EXPECT_EQ(ZKV_Kino_GetPlayedTimeEx(port), 0u);
        EXPECT_EQ(ZKV_Kino_GetCurrentFrameNum(port), 100u);
        EXPECT_EQ(ZKV_Kino_GetFileTotalFrames(port), 200u);
        EXPECT_EQ(ZKV_Kino_GetPictureSize(port, &width, &height), 0);
        EXPECT_EQ(ZKV_Kino_GetBMP(port, &byte, 1, &dword), 0);
        EXPECT_EQ(ZKV_Kino_SetVolume(port, 100), 0);
        EXPECT_EQ(ZKV_Kino_GetVolume(port), 0);
        EXPECT_EQ(ZKV_Kino_PlaySound(port), 0);
        EXPECT_EQ(ZKV_Kino_PlaySoundShare(port), 0);
        EXPECT_EQ(ZKV_Kino_StopSoundShare(port), 0);
        EXPECT_EQ(ZKV_Kino_SetFileEndMsg(port, nullptr, 1), 0);
        EXPECT_EQ(ZKV_Kino_InputData(port, &byte, 1), 0);
        EXPECT_EQ(ZKV_Kino_InputAudioData(port, &byte, 1), 0);
        EXPECT_EQ(ZKV_Kino_InputVideoData(port, &byte, 1), 0);
        EXPECT_EQ(ZKV_Kino_ResetSourceBuffer(port), 0);
        EXPECT_EQ(ZKV_Kino_GetSourceBufferRemain(port), 0u);
        EXPECT_EQ(ZKV_Kino_GetLastError(port), 0u);
        EXPECT_EQ(ZKV_Kino_SetFileRefCallBack(port, nullptr, nullptr), 0);
        EXPECT_EQ(ZKV_Kino_SetDisplayCallBack(port, nullptr), 0);
        EXPECT_EQ(ZKV_Kino_SetEncChangeMsg(port, nullptr, 1), 0);
        EXPECT_EQ(ZKV_Kino_SetTimerType(port, 1, 1), 0);
        EXPECT_EQ(ZKV_Kino_GetTimerType(port, &dword, &reserved), 0);
        EXPECT_EQ(ZKV_Kino_SetDisplayType(port, 2), 0);
        EXPECT_EQ(ZKV_Kino_GetDisplayType(port), 0);
        EXPECT_EQ(ZKV_Kino_SetOverlayMode(port, 1, 1), 0);
        EXPECT_EQ(ZKV_Kino_GetOverlayMode(port), 0);
        EXPECT_EQ(ZKV_Kino_GetColorKey(port), 0u);
        EXPECT_EQ(ZKV_Kino_SetPicQuality(port, 1), 0);
        EXPECT_EQ(ZKV_Kino_GetPictureQuality(port, &quality), 0);
        EXPECT_EQ(ZKV_Kino_GetKeyFramePos(port, 0, 1, nullptr), 0);
        // PumpMessages serves only as a non-null address of the stored-callback type; these
        // assertions never call it.
        const auto fn = reinterpret_cast<ZKV_PLAY_STORED_CALLBACK>(&PumpMessages);
        EXPECT_EQ(ZKV_Kino_SetDecCallBack(port, fn), 0);
        EXPECT_EQ(ZKV_Kino_SetDecCallBackMend(port, fn, nullptr), 0);
        EXPECT_EQ(ZKV_Kino_RegisterDrawFun(port, fn, nullptr), 0);
        EXPECT_EQ(ZKV_Kino_RigisterDrawFun(port, fn, nullptr), 0);
        EXPECT_EQ(ZKV_Kino_SetAudioCallBack(port, fn, nullptr), 0);
        EXPECT_EQ(ZKV_Kino_SetEncTypeChangeCallBack(port, fn, nullptr), 0);
        EXPECT_EQ(ZKV_Kino_SetVerifyCallBack(port, 0, 0, fn, nullptr), 0);
        EXPECT_EQ(ZKV_Kino_SetSourceBufCallBack(port, 0, fn, nullptr, nullptr), 0);
        EXPECT_EQ(ZKV_Kino_GetOriginalFrameCallBack(port, 0, 0, 0, 0, 0, fn, nullptr), 0);
        // Nothing was written through the pointers.
        EXPECT_EQ(dword, 7u);
        EXPECT_EQ(reserved, 7u);
        EXPECT_EQ(width, 7);
        EXPECT_EQ(quality, 7);
    }
    // None of the exports, the getters included, added a player for any of these ports.
    EXPECT_TRUE(g_portTable.Players().empty());
}

TEST_F(Ports, ConstantStubAndCallbackExportsCreateNoPlayer) {
    constexpr int kPort = 9;
    // The constant exports answer fixed values whatever state the ports are in.
    EXPECT_EQ(ZKV_Kino_GetSdkVersion(), 0x00090005u);
    EXPECT_EQ(ZKV_Kino_GetFileHeadLength(), 78u);
    EXPECT_EQ(ZKV_Kino_GetCaps(), 511u);
    DWORD value = 7;
    // GetRefValue answers 1, writes 0 through a given out pointer, and also accepts a null one.
    EXPECT_EQ(ZKV_Kino_GetRefValue(kPort, nullptr, &value), 1);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(ZKV_Kino_GetRefValue(kPort, nullptr, nullptr), 1);
    EXPECT_EQ(ZKV_Kino_GetDisplayBuf(kPort), 0u);
    EXPECT_EQ(ZKV_Kino_GetStreamOpenMode(kPort), 0u);
    // ReleaseDDrawDevice returns nothing, so the test only calls it.
    ZKV_Kino_ReleaseDDrawDevice();
    // Each export in this list answers 1 without creating a player; the array initialiser calls
    // each one once, in order.
    const int ones[] = {
        ZKV_Kino_GetJPEG(kPort, nullptr, 0, nullptr),
        ZKV_Kino_CheckDiscontinuousFrameNum(kPort, 1),
        ZKV_Kino_SetDeflash(kPort, 1),
        ZKV_Kino_SetJpegQuality(50),
        ZKV_Kino_ConvertToJpegFile(nullptr, 0, 0, 0, 0, nullptr),
        ZKV_Kino_GetFileSpecialAttr(kPort, nullptr, nullptr, nullptr),
        ZKV_Kino_GetColor(kPort, 0, nullptr, nullptr, nullptr, nullptr),
        ZKV_Kino_SetColor(kPort, 0, 1, 2, 3, 4),
        ZKV_Kino_AdjustWaveAudio(kPort, 1),
        static_cast<int>(ZKV_Kino_GetBufferValue(kPort, 1)),
        ZKV_Kino_ResetBuffer(kPort, 1),
        ZKV_Kino_CloseStreamEx(kPort),
        ZKV_Kino_OpenStreamEx(kPort, nullptr, 0, 0),
        ZKV_Kino_SetRefValue(kPort, nullptr, 0),
        ZKV_Kino_SetDDrawDeviceEx(kPort, 0, 0),
        ZKV_Kino_RefreshPlayEx(kPort, 0),
        ZKV_Kino_SetDisplayRegion(kPort, 0, nullptr, nullptr, 0),
        ZKV_Kino_SetDecCBStream(kPort, 0),
        ZKV_Kino_ThrowBFrameNum(kPort, 0),
        ZKV_Kino_GetCapsEx(0),
        ZKV_Kino_GetDDrawDeviceInfo(0, nullptr, 0, nullptr, 0, nullptr),
        ZKV_Kino_SetDDrawDevice(kPort, 0),
        ZKV_Kino_GetDDrawDeviceTotalNums(),
        ZKV_Kino_InitDDrawDevice(),
        ZKV_Kino_GetNextKeyFramePos(kPort, 0, 1, nullptr),
        ZKV_Kino_SetCurrentFrameNum(kPort, 0),
        ZKV_Kino_OneByOneBack(kPort),
        ZKV_Kino_SetDisplayBuf(kPort, 0),
        ZKV_Kino_ResetSourceBufFlag(kPort),
        ZKV_Kino_RefreshPlay(kPort),
        ZKV_Kino_SetStreamOpenMode(kPort, 0),
        ZKV_Kino_SetPlayedTimeEx(kPort, 0),
        static_cast<int>(ZKV_Kino_GetCurrentFrameRate(kPort)),
        static_cast<int>(ZKV_Kino_GetPlayedFrames(kPort)),
        ZKV_Kino_RealeseDDraw(),
        ZKV_Kino_InitDDraw(nullptr),
        ZKV_Kino_SetFileRefCallBack(kPort, nullptr, nullptr),
        ZKV_Kino_StopSound(),
    };
    // The index is streamed on failure to show which export did not answer 1.
    for (std::size_t i = 0; i < std::size(ones); ++i) EXPECT_EQ(ones[i], 1) << i;

    // Each stored callback lands in its own table, the argument the setter keeps.
    using reelkit::StoredTable;
    // Two different function addresses let the checks below tell which setter wrote which table.
    const auto fn = reinterpret_cast<ZKV_PLAY_STORED_CALLBACK>(&PumpMessages);
    const auto other = reinterpret_cast<ZKV_PLAY_STORED_CALLBACK>(&PumpUntil);
    // A braced initialiser runs its elements in order, so each setter has run once before the loop
    // reads its table.
    const struct {
        StoredTable table;
        int result;
    } stored[] = {
        {StoredTable::kDec, ZKV_Kino_SetDecCallBack(kPort, fn)},
        {StoredTable::kDecMend, ZKV_Kino_SetDecCallBackMend(kPort, fn, nullptr)},
        {StoredTable::kRegisterDraw, ZKV_Kino_RegisterDrawFun(kPort, fn, nullptr)},
        {StoredTable::kAudio, ZKV_Kino_SetAudioCallBack(kPort, fn, nullptr)},
        {StoredTable::kEncTypeChange, ZKV_Kino_SetEncTypeChangeCallBack(kPort, fn, nullptr)},
        {StoredTable::kVerify, ZKV_Kino_SetVerifyCallBack(kPort, 1, 2, fn, nullptr)},
        {StoredTable::kSourceBuf, ZKV_Kino_SetSourceBufCallBack(kPort, 1, fn, nullptr, nullptr)},
        {StoredTable::kOriginalFrame,
         ZKV_Kino_GetOriginalFrameCallBack(kPort, 1, 2, 3, 4, 5, fn, nullptr)},
    };
    for (const auto& entry : stored) {
        EXPECT_EQ(entry.result, 1);
        // StoredCallback returns the stored address as an integer, so fn is cast for the
        // comparison.
        EXPECT_EQ(reelkit::StoredCallback(entry.table, kPort),
                  reinterpret_cast<std::uintptr_t>(fn));
    }
    // RigisterDrawFun has a table of its own: storing `other` there leaves the RegisterDraw entry
    // at fn.
    EXPECT_EQ(ZKV_Kino_RigisterDrawFun(kPort, other, nullptr), 1);
    EXPECT_EQ(reelkit::StoredCallback(StoredTable::kRigisterDraw, kPort),
              reinterpret_cast<std::uintptr_t>(other));
    EXPECT_EQ(reelkit::StoredCallback(StoredTable::kRegisterDraw, kPort),
              reinterpret_cast<std::uintptr_t>(fn));
    // The setters stored their callbacks without creating port 9's player, and no other port
    // gained one.
    EXPECT_FALSE(HasPlayer(kPort));
    EXPECT_TRUE(g_portTable.Players().empty());
}

TEST_F(Ports, SettingsAreLostOnCloseAndCallbacksKept) {
    constexpr int kPort = 12;
    DWORD type = 0, reserved = 7;
    int quality = 7;
    // On untouched port 12, GetTimerType brings up a player whose defaults are type 1 and reserved
    // 0.
    EXPECT_EQ(ZKV_Kino_GetTimerType(kPort, &type, &reserved), 1);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(reserved, 0u);
    // GetTimerType accepts null out pointers, but GetPictureQuality refuses one, answering 0.
    EXPECT_EQ(ZKV_Kino_GetTimerType(kPort, nullptr, nullptr), 1);
    EXPECT_EQ(ZKV_Kino_GetDisplayType(kPort), 1);
    EXPECT_EQ(ZKV_Kino_GetOverlayMode(kPort), 0);
    EXPECT_EQ(ZKV_Kino_GetColorKey(kPort), 0u);
    EXPECT_EQ(ZKV_Kino_GetPictureQuality(kPort, &quality), 1);
    EXPECT_EQ(quality, 0);
    EXPECT_EQ(ZKV_Kino_GetPictureQuality(kPort, nullptr), 0);
    // Key frame lookups with modes 1 and 2 answer 1 even with a null out pointer; mode 3 answers 0
    // and leaves the sentinel in the out value untouched.
    EXPECT_EQ(ZKV_Kino_GetKeyFramePos(kPort, 0, 1, nullptr), 1);
    EXPECT_EQ(ZKV_Kino_GetKeyFramePos(kPort, 0, 2, nullptr), 1);
    DWORD out = 0x5A5A5A5A;
    EXPECT_EQ(ZKV_Kino_GetKeyFramePos(kPort, 0, 3, &out), 0);
    EXPECT_EQ(out, 0x5A5A5A5Au);

    // Each setting is moved off its default, and Fast moves the rate off 1, so the checks after
    // the close can tell a reset from a kept value.
    EXPECT_EQ(ZKV_Kino_SetTimerType(kPort, 5, 6), 1);
    EXPECT_EQ(ZKV_Kino_SetDisplayType(kPort, 3), 1);
    EXPECT_EQ(ZKV_Kino_SetOverlayMode(kPort, 1, 0x00FF00FF), 1);
    EXPECT_EQ(ZKV_Kino_SetPicQuality(kPort, 1), 1);
    EXPECT_EQ(ZKV_Kino_SetEncChangeMsg(kPort, nullptr, 99), 1);
    EXPECT_EQ(ZKV_Kino_SetVolume(kPort, 1234), 1);
    ZKV_Kino_Fast(kPort);
    EXPECT_EQ(ZKV_Kino_GetTimerType(kPort, &type, &reserved), 1);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(reserved, 6u);
    EXPECT_EQ(ZKV_Kino_GetDisplayType(kPort), 3);
    EXPECT_EQ(ZKV_Kino_GetOverlayMode(kPort), 1);
    EXPECT_EQ(ZKV_Kino_GetColorKey(kPort), 0x00FF00FFu);
    ZKV_Kino_GetPictureQuality(kPort, &quality);
    EXPECT_EQ(quality, 1);
    EXPECT_EQ(ZKV_Kino_GetVolume(kPort), 1234);
    const auto fn = reinterpret_cast<ZKV_PLAY_STORED_CALLBACK>(&PumpMessages);
    ZKV_Kino_SetAudioCallBack(kPort, fn, nullptr);
    const FileRefCallback ref = [](int32_t, void*) {};
    ZKV_Kino_SetFileRefCallBack(kPort, ref, &out);

    // CloseFile takes the player out of the table (as OpenAndCloseLifecycle checks); the getters
    // below bring up a fresh one, so the settings, the volume and the rate are back at their
    // defaults.
    EXPECT_EQ(ZKV_Kino_CloseFile(kPort), 1);
    EXPECT_EQ(ZKV_Kino_GetTimerType(kPort, &type, &reserved), 1);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(ZKV_Kino_GetDisplayType(kPort), 1);
    EXPECT_EQ(ZKV_Kino_GetOverlayMode(kPort), 0);
    EXPECT_EQ(ZKV_Kino_GetColorKey(kPort), 0u);
    EXPECT_EQ(ZKV_Kino_GetVolume(kPort), 0xFFFF);
    EXPECT_EQ(Player(kPort)->Rate(), 1.0);
    // The callback tables are kept per port outside the player, so the audio and file-ref
    // callbacks survive the close.
    EXPECT_EQ(reelkit::StoredCallback(reelkit::StoredTable::kAudio, kPort),
              reinterpret_cast<std::uintptr_t>(fn));
    EXPECT_EQ(reelkit::GetFileRefCallback(kPort).fn, ref);
    EXPECT_EQ(reelkit::GetFileRefCallback(kPort).user, &out);
}

TEST_F(Ports, RateLadder) {
    constexpr int kPort = 2;
    // Without a graph only the stored rate moves.
    const struct {
        int (*step)(int32_t);
        int result;
        double rate;
    } steps[] = {
        {ZKV_Kino_Fast, 1, 2.0}, {ZKV_Kino_Fast, 1, 4.0},  {ZKV_Kino_Fast, 0, 4.0},
        {ZKV_Kino_Fast, 0, 4.0}, {ZKV_Kino_Slow, 1, 2.0},  {ZKV_Kino_Slow, 1, 1.0},
        {ZKV_Kino_Slow, 1, 0.5}, {ZKV_Kino_Slow, 1, 0.25}, {ZKV_Kino_Slow, 0, 0.25},
        {ZKV_Kino_Fast, 1, 0.5},
    };
    for (const auto& step : steps) {
        // No graph exists yet, so each result and rate comes from the stored value alone.
        EXPECT_EQ(step.step(kPort), step.result);
        EXPECT_EQ(Player(kPort)->Rate(), step.rate);
    }

    // On a running graph, Play resets it to 1 without rebinding.
    const std::string file = Recording("rate.vexa", 50);
    HWND window = windows_.Create();
    ASSERT_EQ(ZKV_Kino_OpenFile(kPort, file.c_str()), 1);
    // Opening the file keeps the stored 0.5.
    EXPECT_EQ(Player(kPort)->Rate(), 0.5);
    ASSERT_EQ(ZKV_Kino_Play(kPort, window), 1);
    // The first Play left 0.5 in place, because Fast now lands on 1.
    EXPECT_EQ(ZKV_Kino_Fast(kPort), 1);
    EXPECT_EQ(Player(kPort)->Rate(), 1.0);
    EXPECT_EQ(ZKV_Kino_Fast(kPort), 1);
    EXPECT_EQ(Player(kPort)->Rate(), 2.0);
    HWND other = windows_.Create();
    // A second Play on the running graph resets the rate to 1 and keeps the window bound by the
    // first Play instead of taking `other`.
    EXPECT_EQ(ZKV_Kino_Play(kPort, other), 1);
    EXPECT_EQ(Player(kPort)->Rate(), 1.0);
    EXPECT_EQ(Player(kPort)->DisplayWindow(), window);
}

TEST_F(Ports, TimesAndPositions) {
    constexpr int kPort = 6;
    // Without a graph: the fall-backs, and SetPlayPos fails.
    EXPECT_EQ(ZKV_Kino_GetFileTime(kPort), 0xFFFFu);
    EXPECT_EQ(ZKV_Kino_GetPlayPos(kPort), 0.0f);
    EXPECT_EQ(ZKV_Kino_GetPlayedTime(kPort), 0u);
    EXPECT_EQ(ZKV_Kino_GetPlayedTimeEx(kPort), 0u);
    EXPECT_EQ(ZKV_Kino_SetPlayPos(kPort, 0.5f), 0);
    // Without a graph, the frame getters fall back to 100 and 200, as they do for ports outside
    // the table.
    EXPECT_EQ(ZKV_Kino_GetCurrentFrameNum(kPort), 100u);
    EXPECT_EQ(ZKV_Kino_GetFileTotalFrames(kPort), 200u);

    // A 9.96 s recording (249 pictures at 25 per second, the last one's time 9.92 s).
    const std::string file = Recording("time.vexa", 249, /*audio=*/false);
    // Without audio, the total frame count is the picture count, 249; a recording with sound
    // counts 2n−1 packets.
    ASSERT_EQ(ZKV_Kino_OpenFile(kPort, file.c_str()), 1);
    // Before GetFileTime every position seeks to the start.
    EXPECT_EQ(ZKV_Kino_SetPlayPos(kPort, 0.5f), 1);
    // The played time stays 0, so the half-way request landed at the start.
    EXPECT_EQ(ZKV_Kino_GetPlayedTimeEx(kPort), 0u);
    EXPECT_EQ(ZKV_Kino_GetPlayPos(kPort), 0.0f);  // no duration yet

    double duration = 0;
    // The duration is read straight from the graph; GetFileTime truncates it to whole seconds and
    // keeps it in the player, which lets the seeks below work.
    ASSERT_TRUE(Player(kPort)->Graph().GetDuration(&duration));
    EXPECT_EQ(ZKV_Kino_GetFileTime(kPort), static_cast<DWORD>(duration));
    EXPECT_EQ(Player(kPort)->Duration(), duration);
    ASSERT_GT(duration, 9.0);

    // Requested positions are clamped into 0..1: 1.5 seeks to the end, −3 to the start, and NaN is
    // taken as the end.
    const struct {
        float position;
        double fraction;
    } seeks[] = {
        {0.5f, 0.5},  {0.0f, 0.0},   {1.5f, 1.0}, {std::numeric_limits<float>::quiet_NaN(), 1.0},
        {-3.0f, 0.0}, {0.25f, 0.25},
    };
    for (const auto& seek : seeks) {
        SCOPED_TRACE(seek.position);
        EXPECT_EQ(ZKV_Kino_SetPlayPos(kPort, seek.position), 1);
        double seconds = -1;
        ASSERT_TRUE(Player(kPort)->Graph().GetCurrentPosition(&seconds));
        // Seeks land on a key frame next to the target (one every 10 pictures, 0.4 s).
        const double target = duration * seek.fraction;
        // The 0.41 s tolerance covers the 0.4 s key frame spacing. For example, 0.25 of 9.96 s is
        // 2.49 s, and a landing at 2.4 s or 2.8 s is within it.
        EXPECT_NEAR(seconds, target, 0.41);
        // All three getters derive from the same graph position: milliseconds and seconds by
        // truncation, and the position as seconds divided by the duration.
        EXPECT_EQ(ZKV_Kino_GetPlayedTimeEx(kPort), static_cast<DWORD>(seconds * 1000));
        EXPECT_EQ(ZKV_Kino_GetPlayedTime(kPort), static_cast<DWORD>(seconds));
        EXPECT_FLOAT_EQ(ZKV_Kino_GetPlayPos(kPort), static_cast<float>(seconds / duration));
    }
    // The total is 249, because the recording has no audio packets.
    EXPECT_EQ(ZKV_Kino_GetFileTotalFrames(kPort), 249u);
}

TEST_F(Ports, SoundExclusiveAndShared) {
    const std::string file = Recording("sound.vexa", 50);
    // Three ports play one file. Each starts muted with its renderer at −10000, while GetVolume
    // still reports the stored full volume.
    for (int port = 0; port < 3; ++port) {
        ASSERT_EQ(ZKV_Kino_OpenFile(port, file.c_str()), 1);
        ASSERT_EQ(ZKV_Kino_Play(port, nullptr), 1);
        EXPECT_TRUE(Player(port)->IsMuted());
        EXPECT_EQ(Player(port)->Graph().GetVolume(), -10000);
        EXPECT_EQ(ZKV_Kino_GetVolume(port), 0xFFFF);  // full, as it was found
    }
    // Shared sound turns ports 0 and 1 on side by side; each renderer gets the stored full volume,
    // 0.
    EXPECT_EQ(ZKV_Kino_PlaySoundShare(0), 1);
    EXPECT_EQ(ZKV_Kino_PlaySoundShare(1), 1);
    EXPECT_TRUE(Player(0)->IsSoundOn());
    EXPECT_TRUE(Player(1)->IsSoundOn());
    EXPECT_EQ(Player(1)->Graph().GetVolume(), 0);
    // PlaySound is exclusive: it turns port 2 on and mutes every other port, sending ports 0 and 1
    // back to −10000.
    EXPECT_EQ(ZKV_Kino_PlaySound(2), 1);
    EXPECT_FALSE(Player(0)->IsSoundOn());
    EXPECT_FALSE(Player(1)->IsSoundOn());
    EXPECT_TRUE(Player(2)->IsSoundOn());
    EXPECT_EQ(Player(0)->Graph().GetVolume(), -10000);

    // The volume curve: 0 silent, 65535 full, half the amplitude about -6 dB.
    EXPECT_EQ(reelkit::VolumeToRenderer(0), -10000);
    EXPECT_EQ(reelkit::VolumeToRenderer(65535), 0);
    EXPECT_EQ(reelkit::VolumeToRenderer(32768), -602);
    EXPECT_EQ(reelkit::VolumeToRenderer(1), -9633);
    // Port 2 has sound on, so the new volume reaches its renderer at once.
    EXPECT_EQ(ZKV_Kino_SetVolume(2, 32768), 1);
    EXPECT_EQ(ZKV_Kino_GetVolume(2), 32768);
    EXPECT_EQ(Player(2)->Graph().GetVolume(), -602);
    // While muted, a new volume is stored and not applied.
    EXPECT_EQ(ZKV_Kino_SetVolume(1, 100), 1);
    EXPECT_EQ(Player(1)->Graph().GetVolume(), -10000);

    // Play, Stop, Play keeps the volume that sound-on brings back.
    EXPECT_EQ(ZKV_Kino_Stop(2), 1);
    EXPECT_EQ(ZKV_Kino_Play(2, nullptr), 1);
    EXPECT_FALSE(Player(2)->IsSoundOn());
    EXPECT_EQ(ZKV_Kino_Stop(2), 1);
    EXPECT_EQ(ZKV_Kino_Play(2, nullptr), 1);
    EXPECT_EQ(ZKV_Kino_PlaySoundShare(2), 1);
    EXPECT_EQ(Player(2)->Graph().GetVolume(), -602);
    // StopSoundShare mutes port 2 again.
    EXPECT_EQ(ZKV_Kino_StopSoundShare(2), 1);
    EXPECT_EQ(Player(2)->Graph().GetVolume(), -10000);
    // StopSound takes no port and answers 1.
    EXPECT_EQ(ZKV_Kino_StopSound(), 1);

    // Without a graph the sound exports fail; the volume is still stored.
    EXPECT_EQ(ZKV_Kino_PlaySoundShare(20), 0);
    EXPECT_EQ(ZKV_Kino_StopSoundShare(20), 0);
    // These calls create port 20's player; SetVolume succeeds, but only the stored value changes.
    EXPECT_EQ(ZKV_Kino_SetVolume(20, 7), 1);
    EXPECT_EQ(ZKV_Kino_GetVolume(20), 7);
}

TEST_F(Ports, SoundOnAStreamPortMutesItsAudio) {
    auto head = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
    ASSERT_EQ(ZKV_Kino_OpenStream(5, head.data(), static_cast<DWORD>(head.size()), 0), 1);
    // Play starts the stream port muted, like a file port, and shared sound toggles the mute both
    // ways.
    ASSERT_EQ(ZKV_Kino_Play(5, nullptr), 1);
    EXPECT_TRUE(Player(5)->IsMuted());
    EXPECT_EQ(ZKV_Kino_PlaySoundShare(5), 1);
    EXPECT_FALSE(Player(5)->IsMuted());
    EXPECT_EQ(ZKV_Kino_StopSoundShare(5), 1);
    EXPECT_TRUE(Player(5)->IsMuted());
    // A stream port reports the frame getters' fall-backs, 100 and 200, just as a port without a
    // graph does.
    EXPECT_EQ(ZKV_Kino_GetCurrentFrameNum(5), 100u);
    EXPECT_EQ(ZKV_Kino_GetFileTotalFrames(5), 200u);
}

TEST_F(Ports, PicturesAsBmpImages) {
    constexpr int kPort = 7;
    // The buffer is 16 bytes larger than the image and filled with 0xEE, to show that a larger
    // buffer is accepted.
    std::vector<BYTE> buffer(405558 + 16, 0xEE);
    DWORD size = 99;
    int width = -1, height = -1;
    // No graph: no picture, nothing written.
    EXPECT_EQ(ZKV_Kino_GetBMP(kPort, buffer.data(), static_cast<DWORD>(buffer.size()), &size), 0);
    EXPECT_EQ(size, 99u);
    // Without a graph, GetPictureSize still answers 1 and writes a size of 0 by 0.
    EXPECT_EQ(ZKV_Kino_GetPictureSize(kPort, &width, &height), 1);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);

    const std::string file = Recording("bmp.vexa", 10);
    HWND window = windows_.Create();
    ASSERT_EQ(ZKV_Kino_OpenFile(kPort, file.c_str()), 1);
    ASSERT_EQ(ZKV_Kino_Play(kPort, window), 1);
    // A picture exists only once the graph has rendered a frame, so the test pumps its window's
    // messages while it polls GetBMP.
    ASSERT_TRUE(PumpUntil([&] {
        return ZKV_Kino_GetBMP(kPort, buffer.data(), static_cast<DWORD>(buffer.size()), &size) == 1;
    }));
    EXPECT_EQ(size, 405558u);
    // The image starts with the BMP signature.
    EXPECT_EQ(buffer[0], 'B');
    EXPECT_EQ(buffer[1], 'M');
    EXPECT_EQ(ZKV_Kino_GetPictureSize(kPort, &width, &height), 1);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);
    // A null width pointer, a null buffer or a null size pointer is refused.
    EXPECT_EQ(ZKV_Kino_GetPictureSize(kPort, nullptr, &height), 0);
    EXPECT_EQ(ZKV_Kino_GetBMP(kPort, nullptr, 100, &size), 0);
    EXPECT_EQ(ZKV_Kino_GetBMP(kPort, buffer.data(), 100, nullptr), 0);

    // One byte short: refused, with the size it needs.
    size = 0;
    EXPECT_EQ(ZKV_Kino_GetBMP(kPort, buffer.data(), 405557, &size), 0);
    EXPECT_EQ(size, 405558u);
    size = 0;
    // A buffer of exactly the needed size is accepted.
    EXPECT_EQ(ZKV_Kino_GetBMP(kPort, buffer.data(), 405558, &size), 1);
    EXPECT_EQ(size, 405558u);

    // The image written to a file as it is; a file that cannot be made answers 0.
    const std::filesystem::path bmp = dir_.path() / "snap.bmp";
    // ConvertToBmpFile writes the given number of bytes from the buffer as they are. The width,
    // height and type arguments do not change the file, so a 10-byte buffer with zero dimensions
    // gives a 10-byte file, through the ZKV_KIno_ spelling too.
    EXPECT_EQ(ZKV_Kino_ConvertToBmpFile(buffer.data(), size, 352, 288, 7, bmp.string().c_str()), 1);
    EXPECT_EQ(std::filesystem::file_size(bmp), 405558u);
    EXPECT_EQ(ZKV_KIno_ConvertToBmpFile(buffer.data(), 10, 0, 0, 0, bmp.string().c_str()), 1);
    EXPECT_EQ(std::filesystem::file_size(bmp), 10u);
    const std::string unwritable = (dir_.path() / "no" / "such" / "dir.bmp").string();
    // A path in a missing directory answers 0 and leaves no file behind.
    EXPECT_EQ(ZKV_Kino_ConvertToBmpFile(buffer.data(), size, 0, 0, 0, unwritable.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(unwritable));
    // A null buffer or a null path is refused.
    EXPECT_EQ(ZKV_Kino_ConvertToBmpFile(nullptr, 10, 0, 0, 0, bmp.string().c_str()), 0);
    EXPECT_EQ(ZKV_Kino_ConvertToBmpFile(buffer.data(), 10, 0, 0, 0, nullptr), 0);
}

// Every export that takes a window refuses a handle that names none (a destroyed window, an X
// window id cast to a handle): 0, and the port's last error where the export keeps one; NULL
// stays "no window", and a live window is taken.
TEST_F(Ports, WindowExportsRefuseAHandleThatNamesNoWindow) {
    constexpr int kPort = 21;
    // One handle comes from a window that has since been destroyed, and the loop adds a made-up
    // integer; both must be refused.
    const HWND stale = platform::CreateSurfaceWindow(8, 8);
    ASSERT_TRUE(DestroyWindow(stale));
    const HWND live = platform::CreateSurfaceWindow(8, 8);
    for (HWND bogus : {stale, reinterpret_cast<HWND>(std::uintptr_t{0x1c00007})}) {
        EXPECT_EQ(ZKV_Kino_Play(kPort, bogus), 0);
        // Play, SetFileEndMsg and SetEncChangeMsg each record the invalid-window error on the
        // port, and each read returns it for the call just made.
        EXPECT_EQ(ZKV_Kino_GetLastError(kPort), static_cast<DWORD>(ZKV_PLAY_ERR_INVALID_WINDOW));
        EXPECT_EQ(ZKV_Kino_SetFileEndMsg(kPort, bogus, WM_APP), 0);
        EXPECT_EQ(ZKV_Kino_GetLastError(kPort), static_cast<DWORD>(ZKV_PLAY_ERR_INVALID_WINDOW));
        EXPECT_EQ(ZKV_Kino_SetEncChangeMsg(kPort, bogus, WM_APP), 0);
        EXPECT_EQ(ZKV_Kino_GetLastError(kPort), static_cast<DWORD>(ZKV_PLAY_ERR_INVALID_WINDOW));
        // SetDisplayRegion and InitDDraw refuse the handle too; only their result is checked.
        EXPECT_EQ(ZKV_Kino_SetDisplayRegion(kPort, 0, nullptr, bogus, 1), 0);
        EXPECT_EQ(ZKV_Kino_InitDDraw(bogus), 0);
    }
    for (HWND accepted : {static_cast<HWND>(nullptr), live}) {
        EXPECT_EQ(ZKV_Kino_SetFileEndMsg(kPort, accepted, WM_APP), 1);
        EXPECT_EQ(ZKV_Kino_SetEncChangeMsg(kPort, accepted, WM_APP), 1);
        EXPECT_EQ(ZKV_Kino_SetDisplayRegion(kPort, 0, nullptr, accepted, 1), 1);
        EXPECT_EQ(ZKV_Kino_InitDDraw(accepted), 1);
        // After the accepted calls, the port reports no error.
        EXPECT_EQ(ZKV_Kino_GetLastError(kPort), 0u);
    }
    // Closing removes the player that these exports created on port 21; the live window is not a
    // recording window, so it is destroyed here.
    ZKV_Kino_CloseFile(kPort);
    DestroyWindow(live);
}

TEST_F(Ports, AFullInputSetsErrorElevenOnce) {
    constexpr int kPort = 8;
    auto head = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
    BYTE byte = 0;
    // No stream open: refused without an error.
    EXPECT_EQ(ZKV_Kino_InputData(kPort, &byte, 1), 0);
    EXPECT_EQ(ZKV_Kino_GetLastError(kPort), 0u);
    // A stream whose graph never runs: its rings fill, then the input refuses.
    ASSERT_EQ(ZKV_Kino_OpenStream(kPort, head.data(), static_cast<DWORD>(head.size()), 0), 1);
    // A null data pointer is refused, also without recording an error.
    EXPECT_EQ(ZKV_Kino_InputData(kPort, nullptr, 10), 0);
    EXPECT_EQ(ZKV_Kino_GetLastError(kPort), 0u);
    const std::vector<BYTE> packet = testing_support::MakeFilledPacket(ZKV_FRAME_TYPE_P, 4000, 1);
    // The same packet is pushed until one is refused; the cap of 4000 tries keeps the loop finite
    // if the rings never fill.
    bool refused = false;
    for (int n = 0; n < 4000 && !refused; ++n)
        refused = ZKV_Kino_InputVideoData(kPort, const_cast<BYTE*>(packet.data()),
                                          static_cast<DWORD>(packet.size())) == 0;
    ASSERT_TRUE(refused);
    // The refused input recorded 11 once; reading clears it, so the second read is 0.
    EXPECT_EQ(ZKV_Kino_GetLastError(kPort), 11u);
    EXPECT_EQ(ZKV_Kino_GetLastError(kPort), 0u);
    // The demultiplexer sorts what waits into the audio and video rings.
    EXPECT_TRUE(
        testing_support::WaitUntil([] { return ZKV_Kino_GetSourceBufferRemain(kPort) > 0; }));
    // The debug log is cleared so the count below sees only what the reset records.
    debug_.Clear();
    EXPECT_EQ(ZKV_Kino_ResetSourceBuffer(kPort), 1);
    // The reset records exactly one ResetSourceBuffer entry in the debug log.
    EXPECT_EQ(debug_.Count("ResetSourceBuffer"), 1);
    // The reset empties what the demultiplexer had sorted into the rings.
    EXPECT_EQ(ZKV_Kino_GetSourceBufferRemain(kPort), 0u);
    EXPECT_EQ(ZKV_Kino_CloseStream(kPort), 1);
    // Closing the stream removes the player.
    EXPECT_FALSE(HasPlayer(kPort));
}

}  // namespace
}  // namespace reelkit_test
