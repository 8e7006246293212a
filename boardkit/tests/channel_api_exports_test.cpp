// The channel exports with live handles from ZKV_ChannelOpen: each call reaches the board channel
// its handle names, the result codes when the driver refuses, the bit-rate gates, the registry
// side of the picture and format exports, the video signal, preview, capture, statistics, live
// audio, the original image and snapshots.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "channel_probe.h"
#include "packet_collector.h"
#include "d3d9/test_hooks.h"
#include "dsound/dsound_test_hooks.h"
#include "registry_settings.h"
#include "stream_forwarder.h"
#include "win32/registry.h"
#include "win32/window.h"
#include "zkv/boardkit.h"
#include "zkv/packet_stream.h"

namespace boardkit_test {
namespace {

using namespace std::chrono_literals;
using boardkit::ChannelValueName;

// DspCommands leaves this command out, so a command list does not depend on when the board's clock
// happens to send it.
constexpr std::uint32_t kDailyDateCommand = 244;  // sent by the board's clock at its own pace

// One logged DSP command reduced to its number, its board channel and whether the simulated board
// accepted it.
struct Command {
    std::uint32_t command;
    std::uint32_t channel;
    bool accepted;
};

// The DSP commands the board received since its log was last cleared, the daily date excepted.
std::vector<Command> DspCommands(int board) {
    // Keeps only DSP commands, in the order the board logged them, so a test can compare whole
    // sequences.
    std::vector<Command> out;
    for (const auto& entry : cardsim::Requests(board)) {
        if (entry.kind != cardsim::RequestKind::kDspCommand) continue;
        const ZKV_DSP_COMMAND_HEADER h = entry.command();
        if (h.command == kDailyDateCommand) continue;
        out.push_back({h.command, h.channel, entry.accepted});
    }
    return out;
}

// Just the numbers, in order, so a result compares directly with CommandCase::commands.
std::vector<std::uint32_t> CommandNumbers(const std::vector<Command>& commands) {
    std::vector<std::uint32_t> out;
    for (const Command& c : commands) out.push_back(c.command);
    return out;
}

// Writes a picture value under the same per-channel name the SDK reads. The name is built from the
// board channel, not the global channel number.
void StoreAmp(int board_channel, const char* name, DWORD value) {
    boardkit::WriteRegDword(boardkit::SubkeyPath(boardkit::kProcAmpSubkey),
                            ChannelValueName(board_channel, name), value);
}

void StoreStandard(DWORD value) {
    boardkit::WriteRegDword(boardkit::SubkeyPath(boardkit::kControlSubkey), u"VideoStandard",
                            value);
}

// The ASSERT returns only from this helper if the key cannot be opened; the calling test carries
// on.
void DeleteValue(const WCHAR* subkey, const std::u16string& name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, boardkit::SubkeyPath(subkey).c_str(), 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, name.c_str()), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Each field starts at -1, so a field the export did not write stays recognisable.
struct VideoPara {
    int standard = -1, brightness = -1, contrast = -1, saturation = -1, hue = -1;
};

int GetVideoPara(ZKV_CHANNEL_HANDLE h, VideoPara* p) {
    // The export takes saturation before hue, so the assertions check the fields by name and not
    // by position.
    return ZKV_GetVideoPara(h, &p->standard, &p->brightness, &p->contrast, &p->saturation, &p->hue);
}

const WORD kOsdLine[] = {16, 20, 'A', 'B', 0};
const WORD kNoLine[] = {0, 0, 0};
// One rectangle, used both as a mask and as a virtual area.
const RECT kMask{50, 50, 100, 100};

// One export, called with fixed arguments, and the DSP command numbers it must send to its
// handle's board channel.
struct CommandCase {
    const char* name;
    std::function<int(ZKV_CHANNEL_HANDLE)> call;
    std::vector<std::uint32_t> commands;  // as the board receives them, in order
    int refused_result;                   // the export's result when the driver refuses them all
    int mode = -1;                        // the bit-rate mode the case needs, -1 for any
};

// Every command export, and those that send no command. The stream type starts as both.
std::vector<CommandCase> CommandCases() {
    // Several cases return ZKV_OK even when the board refuses their commands; only
    // SetupBitrateControl, SetupMask and StopMask give ZKV_ERR_FAILED, and SetOsdDisplayMode gives
    // ZKV_ERR_SETTING_FAILED. SetDefaultQuant needs the by-quantiser mode and SetupBitrateControl
    // the by-rate mode. The last three cases send no command and take part only in the routing
    // test.
    return {
        {"CaptureIFrame", [](ZKV_CHANNEL_HANDLE h) { return ZKV_CaptureIFrame(h); }, {40}, ZKV_OK},
        {"SetIBPMode",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetIBPMode(h, 30, 2, 0, 25); },
         {36, 34},
         ZKV_OK},
        {"SetVideoPara",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetVideoPara(h, 100, 60, 70, 120); },
         {5},
         ZKV_OK},
        {"SetDefaultQuant",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetDefaultQuant(h, 10, 12, 14); },
         {38},
         ZKV_OK,
         ZKV_BITRATE_BY_QUANT},
        {"SetBitrateControlMode",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetBitrateControlMode(h, ZKV_BITRATE_BY_RATE); },
         {37},
         ZKV_OK},
        {"SetupBitrateControl",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetupBitrateControl(h, 2000, 1000); },
         {39},
         ZKV_ERR_FAILED,
         ZKV_BITRATE_BY_RATE},
        {"SetOsd", [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetOsd(h, 1); }, {65}, ZKV_OK},
        {"SetOsdDisplayMode",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetOsdDisplayMode(h, 5, 0, 0, kOsdLine, kNoLine); },
         {65, 64},
         ZKV_ERR_SETTING_FAILED},
        {"SetupMask",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetupMask(h, &kMask, 1); },
         {67, 66, 67},
         ZKV_ERR_FAILED},
        {"StopMask", [](ZKV_CHANNEL_HANDLE h) { return ZKV_StopMask(h); }, {67}, ZKV_ERR_FAILED},
        {"StartMotionDetection",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_StartMotionDetection(h); },
         {68, 69},
         ZKV_OK},
        {"StopMotionDetection",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_StopMotionDetection(h); },
         {69},
         ZKV_OK},
        {"SetStreamType",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetStreamType(h, ZKV_STREAM_TYPE_VIDEO); },
         {33, 49},
         ZKV_OK},
        {"SetVirtualArea",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetVirtualArea(h, &kMask, 1, 0); },
         {},
         ZKV_OK},
        {"SetVideoStandard",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetVideoStandard(h, ZKV_STANDARD_PAL); },
         {},
         ZKV_OK},
        {"SetEncoderPictureFormat",
         [](ZKV_CHANNEL_HANDLE h) { return ZKV_SetEncoderPictureFormat(h, 1); },
         {},
         ZKV_OK},
    };
}

TEST_F(BoardFixture, EachCommandExportReachesTheBoardChannelOfItsHandle) {
    Boards(2);
    ASSERT_EQ(Init(), 8);
    // With four channels a board, 6 / 4 = 1 with remainder 2.
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(6);  // board 1, board channel 2
    ASSERT_NE(h, ZKV_NO_CHANNEL);
    for (const CommandCase& c : CommandCases()) {
        SCOPED_TRACE(c.name);
        // The mode is set before the logs are cleared, so its own command 37 is not counted
        // against the case.
        if (c.mode != -1) {
            ASSERT_EQ(ZKV_SetBitrateControlMode(h, c.mode), ZKV_OK);
        }
        // Both logs are cleared for each case, so board 1 holds only this call's commands and
        // board 0's must stay empty.
        cardsim::ClearRequests(0);
        cardsim::ClearRequests(1);
        EXPECT_EQ(c.call(h), ZKV_OK);
        const std::vector<Command> sent = DspCommands(1);
        EXPECT_EQ(CommandNumbers(sent), c.commands);
        for (const Command& s : sent) {
            EXPECT_EQ(s.channel, 2u);
            EXPECT_TRUE(s.accepted);
        }
        EXPECT_TRUE(DspCommands(0).empty());
    }
}

TEST_F(BoardFixture, OnlyTheFailureReportingExportsPassOnARefusedCommand) {
    ASSERT_EQ(Init(), 4);
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(2);
    // Refuses every DSP command for board channel 2 of board 0, as often as it is sent.
    cardsim::Fault refuse;
    refuse.kind = cardsim::RequestKind::kDspCommand;
    refuse.channel = 2;
    refuse.count.times = platform::FaultCount::kAlways;
    for (const CommandCase& c : CommandCases()) {
        if (c.commands.empty()) continue;
        SCOPED_TRACE(c.name);
        // The mode is set while the driver still takes commands.
        cardsim::ClearFaults(0);
        if (c.mode != -1) {
            ASSERT_EQ(ZKV_SetBitrateControlMode(h, c.mode), ZKV_OK);
        }
        // The fault is injected only after the mode call and removed again at the start of each
        // round, so the mode call itself is never refused.
        cardsim::InjectFault(0, refuse);
        cardsim::ClearRequests(0);
        EXPECT_EQ(c.call(h), c.refused_result);
        const std::vector<Command> sent = DspCommands(0);
        // At least one command must have gone out, and each one must have reached channel 2 and
        // been refused.
        ASSERT_FALSE(sent.empty());
        for (const Command& s : sent) {
            EXPECT_EQ(s.channel, 2u);
            EXPECT_FALSE(s.accepted);
        }
    }
}

TEST_F(BoardFixture, BitRatesAndQuantisersFollowTheBitRateMode) {
    ASSERT_EQ(Init(), 4);
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(1);
    cardsim::ClearRequests(0);
    // By quantiser, the mode after every open: the bit rates are not sent, the quantisers are.
    EXPECT_EQ(ZKV_SetupBitrateControl(h, 2000, 1000), ZKV_OK);
    EXPECT_TRUE(DspCommands(0).empty());
    EXPECT_EQ(ZKV_SetDefaultQuant(h, 10, 12, 14), ZKV_OK);
    EXPECT_EQ(CommandNumbers(DspCommands(0)), std::vector<std::uint32_t>{38});
    // The simulated board's record of the channel: quant[0] and quant[2] are the first and last of
    // the three values sent.
    cardsim::ChannelSettings s = cardsim::Settings(0).channels[1];
    EXPECT_EQ(s.quant[0], 10u);
    EXPECT_EQ(s.quant[2], 14u);

    // A refused mode changes nothing and still gives 0.
    cardsim::ClearRequests(0);
    // Mode 5 is refused without a command, and the channel's cached mode stays by quantiser.
    EXPECT_EQ(ZKV_SetBitrateControlMode(h, 5), ZKV_OK);
    EXPECT_TRUE(DspCommands(0).empty());
    EXPECT_EQ(Channel(h)->Settings().m_nBitrateMode, ZKV_BITRATE_BY_QUANT);

    // By rate: the bit rates are sent, the quantisers are not.
    EXPECT_EQ(ZKV_SetBitrateControlMode(h, ZKV_BITRATE_BY_RATE), ZKV_OK);
    // The board records the by-rate mode as bitrate_mode 0.
    EXPECT_EQ(cardsim::Settings(0).channels[1].bitrate_mode, 0u);
    cardsim::ClearRequests(0);
    EXPECT_EQ(ZKV_SetupBitrateControl(h, 2000, 1000), ZKV_OK);
    s = cardsim::Settings(0).channels[1];
    EXPECT_EQ(s.peak_rate, 2000u);
    EXPECT_EQ(s.bit_rate, 1000u);
    // In by-rate mode the quantisers are accepted with ZKV_OK but not sent, so only command 39 is
    // logged and the board keeps quant[0] at 10.
    EXPECT_EQ(ZKV_SetDefaultQuant(h, 20, 22, 24), ZKV_OK);
    EXPECT_EQ(CommandNumbers(DspCommands(0)), std::vector<std::uint32_t>{39});
    EXPECT_EQ(cardsim::Settings(0).channels[1].quant[0], 10u);

    cardsim::Fault refuse;
    refuse.kind = cardsim::RequestKind::kDspCommand;
    // A fault without a count refuses one matching command only, so the second identical call
    // below succeeds.
    refuse.command = 39;
    cardsim::InjectFault(0, refuse);
    EXPECT_EQ(ZKV_SetupBitrateControl(h, 3000, 1500), ZKV_ERR_FAILED);
    EXPECT_EQ(ZKV_SetupBitrateControl(h, 3000, 1500), ZKV_OK);  // the fault was for one command
    EXPECT_EQ(cardsim::Settings(0).channels[1].peak_rate, 3000u);

    // A close goes back to by quantiser.
    EXPECT_EQ(ZKV_ChannelClose(h), ZKV_OK);
    // Reopening gives a fresh by-quantiser channel: the same bit rates are again not sent.
    h = ZKV_ChannelOpen(1);
    cardsim::ClearRequests(0);
    EXPECT_EQ(ZKV_SetupBitrateControl(h, 2000, 1000), ZKV_OK);
    EXPECT_TRUE(DspCommands(0).empty());
}

TEST_F(BoardFixture, TheVideoSignalIsTheLastWordTheChannelsRecordsCarried) {
    Boards(2);
    // Streaming is off on both boards, so no record can arrive before the first check.
    cardsim::SetAutoStream(0, false);
    cardsim::SetAutoStream(1, false);
    ASSERT_EQ(Init(), 8);
    ZKV_CHANNEL_HANDLE h6 = ZKV_ChannelOpen(6), h2 = ZKV_ChannelOpen(2), h1 = ZKV_ChannelOpen(1);
    // No record has arrived yet.
    EXPECT_EQ(cardsim::StreamStatistics(1).blocks, 0u);
    // Before any record has arrived, the signal reads 1.
    EXPECT_EQ(ZKV_GetVideoSignal(h6), 1);

    // Board 1, board channel 2 is handle 6.
    cardsim::SetVideoSignal(1, 2, 0);
    cardsim::SetVideoSignal(0, 1, 0x15);  // passed through as the driver gives it
    cardsim::SetAutoStream(0, true);
    cardsim::SetAutoStream(1, true);
    EXPECT_TRUE(Eventually([&] { return ZKV_GetVideoSignal(h6) == 0; }));
    EXPECT_TRUE(Eventually([&] { return ZKV_GetVideoSignal(h1) == 0x15; }));
    // Board 0's channel 2 kept its signal while board 1's lost it.
    EXPECT_TRUE(Eventually([] { return cardsim::StreamStatistics(0).records[2] > 0; }));
    EXPECT_EQ(ZKV_GetVideoSignal(h2), 1);

    // It follows the records back.
    cardsim::SetVideoSignal(1, 2, 1);
    EXPECT_TRUE(Eventually([&] { return ZKV_GetVideoSignal(h6) == 1; }));
}

TEST_F(BoardFixture, GetVideoParaReadsTheRegistryIntoTheChannelAndTheStandard) {
    ASSERT_EQ(Init(), 4);
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(2);
    StoreAmp(2, "Brightness", 10);
    StoreAmp(2, "Contrast", 20);
    StoreAmp(2, "Hue", 30);
    StoreAmp(2, "Saturation", 40);
    StoreStandard(1);
    VideoPara p;
    ASSERT_EQ(GetVideoPara(h, &p), ZKV_OK);
    EXPECT_EQ(p.standard, 1);
    EXPECT_EQ(p.brightness, 10);
    EXPECT_EQ(p.contrast, 20);
    EXPECT_EQ(p.saturation, 40);
    EXPECT_EQ(p.hue, 30);
    EXPECT_EQ(boardkit::ProcessSdk().PalStandard(), 1);
    boardkit::CChannel* c = Channel(h);
    EXPECT_EQ(c->Settings().m_nBrightness, 10);
    EXPECT_EQ(c->Settings().m_nContrast, 20);
    EXPECT_EQ(c->Settings().m_nSaturation, 40);
    EXPECT_EQ(c->Settings().m_nHue, 30);
    // Channel 3 was never read, so its cache still holds its own start value.
    EXPECT_EQ(Channel(ZKV_ChannelOpen(3))->Settings().m_nBrightness,
              134);  // another channel keeps its own

    // Missing values come from the channel's cached settings and the standard flag, and are
    // written back.
    DeleteValue(boardkit::kProcAmpSubkey, ChannelValueName(2, "Contrast"));
    DeleteValue(boardkit::kControlSubkey, u"VideoStandard");
    StoreAmp(2, "Brightness", 11);
    p = VideoPara{};
    ASSERT_EQ(GetVideoPara(h, &p), ZKV_OK);
    EXPECT_EQ(p.contrast, 20);
    EXPECT_EQ(p.brightness, 11);
    EXPECT_EQ(p.standard, 1);
    DWORD v = 0;
    // The values filled from the cache are written back under the same per-channel names StoreAmp
    // uses.
    EXPECT_TRUE(StoredDword(u"PROC_AMP", ChannelValueName(2, "Contrast"), &v));
    EXPECT_EQ(v, 20u);
    EXPECT_TRUE(StoredDword(u"VEXALCONTROL", u"VideoStandard", &v));
    EXPECT_EQ(v, 1u);

    // The standard read is the one the next start-up boots.
    ASSERT_EQ(boardkit::ProcessSdk().DeInitDSPs(), 0);
    ASSERT_EQ(Init(), 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(cardsim::Settings(0).channels[k].standard, 1u) << k;
    EXPECT_EQ(boardkit::ProcessSdk().Boards()[0]->m_Channels[0].CaptureHeight(), 288);

    StoreStandard(0);
    h = ZKV_ChannelOpen(0);
    ASSERT_EQ(GetVideoPara(h, &p), ZKV_OK);
    EXPECT_EQ(p.standard, 0);
    EXPECT_EQ(boardkit::ProcessSdk().PalStandard(), 0);
    ASSERT_EQ(boardkit::ProcessSdk().DeInitDSPs(), 0);
    ASSERT_EQ(Init(), 4);
    EXPECT_EQ(cardsim::Settings(0).channels[0].standard, 0u);
    EXPECT_EQ(boardkit::ProcessSdk().Boards()[0]->m_Channels[0].CaptureHeight(), 240);
}

// Value names come from the board channel, so handle 1 (board 0) and handle 5 (board 1) both use
// board channel 1's names.
TEST_F(BoardFixture, ChannelsAtOnePositionOfTwoBoardsShareTheirPictureValues) {
    Boards(2);
    ASSERT_EQ(Init(), 8);
    ZKV_CHANNEL_HANDLE h1 = ZKV_ChannelOpen(1), h5 = ZKV_ChannelOpen(5);
    // Stored as clamped through board 1's channel 1 ...
    ASSERT_EQ(ZKV_SetVideoPara(h5, 300, -5, 200, 128), ZKV_OK);
    EXPECT_EQ(Channel(h5)->Settings().m_nBrightness, 134);  // the cache changes only on reading
    // ... and read through board 0's.
    VideoPara p;
    ASSERT_EQ(GetVideoPara(h1, &p), ZKV_OK);
    EXPECT_EQ(p.brightness, 255);
    EXPECT_EQ(p.contrast, 0);
    EXPECT_EQ(p.saturation, 127);
    EXPECT_EQ(p.hue, 128);
    // Reading updates only the cache of the handle read through. Handle 5 keeps 134 until its own
    // read below.
    EXPECT_EQ(Channel(h1)->Settings().m_nBrightness, 255);
    EXPECT_EQ(Channel(h5)->Settings().m_nBrightness, 134);
    VideoPara q;
    ASSERT_EQ(GetVideoPara(h5, &q), ZKV_OK);
    EXPECT_EQ(q.brightness, 255);
    EXPECT_EQ(q.saturation, 127);
    EXPECT_EQ(Channel(h5)->Settings().m_nContrast, 0);
    // Another position keeps its values.
    ASSERT_EQ(GetVideoPara(ZKV_ChannelOpen(6), &q), ZKV_OK);
    EXPECT_EQ(q.brightness, 134);
}

TEST_F(BoardFixture, TheEncoderPictureFormatTakesEffectAtTheNextStartUp) {
    Boards(2);
    ASSERT_EQ(Init(), 8);
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(6);  // board 1, board channel 2
    EXPECT_EQ(ZKV_SetEncoderPictureFormat(h, 1), ZKV_OK);
    DWORD v = 0;
    // The value is stored under the control subkey and named by board channel 2 alone.
    EXPECT_TRUE(StoredDword(u"VEXALCONTROL", ChannelValueName(2, "EncodeRes"), &v));
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(cardsim::Settings(1).channels[2].encode_resolution, 1u);  // not yet
    // The capture width stays 352 until the next start-up.
    EXPECT_EQ(Channel(h)->CaptureWidth(), 352);

    ASSERT_EQ(boardkit::ProcessSdk().DeInitDSPs(), 0);
    ASSERT_EQ(Init(), 8);
    // The value is named by the board position: board channel 2 of both boards takes it.
    for (int board = 0; board < 2; ++board) {
        SCOPED_TRACE(board);
        const cardsim::BoardSettings s = cardsim::Settings(board);
        // After the restart, board channel 2 of each board boots with encode_resolution 2 and the
        // others with 1, and channel 2 captures at 704 × 480.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(s.channels[k].encode_resolution, k == 2 ? 2u : 1u);
        EXPECT_EQ(boardkit::ProcessSdk().Boards()[board]->m_Channels[2].CaptureWidth(), 704);
        EXPECT_EQ(boardkit::ProcessSdk().Boards()[board]->m_Channels[2].CaptureHeight(), 480);
    }

    // The video standard export only checks for a board.
    cardsim::ClearRequests(1);
    EXPECT_EQ(ZKV_SetVideoStandard(ZKV_ChannelOpen(6), ZKV_STANDARD_PAL), ZKV_OK);
    EXPECT_TRUE(DspCommands(1).empty());
    EXPECT_EQ(boardkit::ProcessSdk().PalStandard(), 0);
    // The standard export writes no registry value, changes no process standard and sends no
    // command.
    EXPECT_FALSE(StoredDword(u"VEXALCONTROL", u"VideoStandard", &v));
}

// The packets of every channel as the application's callback received them.
TEST_F(BoardFixture, CaptureStreamTypeAndStatisticsOnAnOpenChannel) {
    Boards(2);
    ASSERT_EQ(Init(), 8);
    Collector collector;
    boardkit::RegisterStreamCallback(Collect, &collector);
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(6);
    ASSERT_EQ(ZKV_StartVideoCapture(h), ZKV_OK);
    EXPECT_EQ(Channel(h)->CaptureRunning(), 1);
    // The collector is keyed by global channel number, so board 1's channel 2 appears as 6.
    EXPECT_TRUE(Eventually([&] { return collector.Count(6) >= 10; }));
    {
        std::lock_guard guard(collector.lock);
        EXPECT_EQ(collector.channels.size(), 1u);  // only the capturing channel
        const auto& packets = collector.channels[6];
        ASSERT_FALSE(packets.empty());
        ASSERT_EQ(packets[0].type, ZKV_FRAME_TYPE_FILE_HEADER);
        // The first packet is a file header of exactly ZKV_FILE_HEADER_SIZE bytes, copied out to
        // check the picture size it announces.
        ASSERT_EQ(packets[0].bytes.size(), std::size_t{ZKV_FILE_HEADER_SIZE});
        ZKV_FILE_HEADER head;
        std::memcpy(&head, packets[0].bytes.data(), sizeof head);
        EXPECT_EQ(+head.info.width, 352u);
        EXPECT_EQ(+head.info.height, 240u);
    }

    ZKV_FRAMES_STATISTICS stats;
    // Filling with 0xAB makes any field the export leaves unset show as 0xABABABAB; reserved1 must
    // come back zeroed.
    std::memset(&stats, 0xAB, sizeof stats);
    EXPECT_EQ(ZKV_GetFramesStatistics(h, &stats), ZKV_OK);
    EXPECT_GT(+stats.video_frames, 0u);
    EXPECT_NE(+stats.video_frames, 0xABABABABu);
    EXPECT_EQ(+stats.reserved1, 0u);

    // Only board 1's channel 2 changes. Board 0's channel 2, handle 2, still reports both streams.
    EXPECT_EQ(ZKV_SetStreamType(h, ZKV_STREAM_TYPE_AUDIO), ZKV_OK);
    short type = 0;
    EXPECT_EQ(ZKV_GetStreamType(h, &type), ZKV_OK);
    EXPECT_EQ(type, ZKV_STREAM_TYPE_AUDIO);
    EXPECT_FALSE(cardsim::Settings(1).channels[2].video_on);
    EXPECT_TRUE(cardsim::Settings(1).channels[2].audio_on);
    EXPECT_TRUE(cardsim::Settings(0).channels[2].video_on);  // the other board's channel 2
    EXPECT_EQ(ZKV_GetStreamType(ZKV_ChannelOpen(2), &type), ZKV_OK);
    EXPECT_EQ(type, ZKV_STREAM_TYPE_BOTH);

    EXPECT_EQ(ZKV_StopVideoCapture(h), ZKV_OK);
    EXPECT_EQ(Channel(h)->CaptureRunning(), 0);
    EXPECT_EQ(ZKV_ChannelClose(h), ZKV_OK);
    // Unregistered before the local collector goes out of scope, since the callback was given its
    // address.
    boardkit::RegisterStreamCallback(nullptr, nullptr);
}

// A window to preview into, filled with a sentinel colour, and the Direct3D test hooks.
class PreviewExports : public BoardFixture {
  protected:
    // Compared with the low 24 bits of a pixel, so any frame drawn over it shows as a change.
    static constexpr std::uint32_t kSentinel = 0x123456u;
    void SetUp() override {
        BoardFixture::SetUp();
        window_ = platform::CreateSurfaceWindow(400, 300);
        ASSERT_NE(window_, nullptr);
        platform::SurfaceLock surface = platform::LockWindowSurface(window_);
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x) surface.at(x, y) = kSentinel;
    }
    void TearDown() override {
        BoardFixture::TearDown();  // closes the boards, which ends their previews
        // Every Direct3D object must have been released once the boards are closed.
        EXPECT_EQ(platform::d3d9test::LiveObjects(), 0);
        if (window_) DestroyWindow(window_);
    }
    std::uint32_t Pixel(int x, int y) {
        platform::SurfaceLock surface = platform::LockWindowSurface(window_);
        // The top byte is masked off, so only the colour is compared with kSentinel.
        return surface.at(x, y) & 0xFFFFFFu;
    }

    platform::d3d9test::ScopedD3D9Hooks hooks_;
    HWND window_ = nullptr;
    // The destination matches the 352 × 240 capture size used by the image tests.
    const RECT dest_{0, 0, 352, 240};
};

TEST_F(PreviewExports, StartAndStopPreviewOnAnOpenChannel) {
    ASSERT_EQ(Init(), 4);
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(1);
    // A null window or a null destination rectangle is refused.
    EXPECT_EQ(ZKV_StartVideoPreview(h, nullptr, &dest_, 0, 0, 0), ZKV_ERR_FAILED);
    EXPECT_EQ(ZKV_StartVideoPreview(h, window_, nullptr, 0, 0, 0), ZKV_ERR_FAILED);
    // A handle that names no window (destroyed, or an X window id cast to one) is refused as
    // NULL is, with the last error, and starts no thread.
    const HWND stale = platform::CreateSurfaceWindow(8, 8);
    DestroyWindow(stale);
    for (HWND bogus : {stale, reinterpret_cast<HWND>(std::uintptr_t{0x1c00007})}) {
        SetLastError(0);
        EXPECT_EQ(ZKV_StartVideoPreview(h, bogus, &dest_, 0, 0, 0), ZKV_ERR_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
    // None of the refused calls may leave a preview thread behind.
    EXPECT_EQ(Probe(*Channel(h)).preview_thread(), nullptr);

    ASSERT_EQ(ZKV_StartVideoPreview(h, window_, &dest_, 1, 2, 3), ZKV_OK);
    ASSERT_TRUE(Eventually([&] { return Channel(h)->PreviewRunning() == 1; }));
    // The board's raw preview frames reach the window.
    EXPECT_TRUE(Eventually([&] { return Pixel(100, 100) != kSentinel; }));
    // A second start while a preview is running is refused.
    EXPECT_EQ(ZKV_StartVideoPreview(h, window_, &dest_, 0, 0, 0), ZKV_ERR_FAILED);

    EXPECT_EQ(ZKV_StopVideoPreview(h), ZKV_OK);
    EXPECT_EQ(Probe(*Channel(h)).preview_thread(), nullptr);
    EXPECT_EQ(Channel(h)->PreviewRunning(), 0);
    EXPECT_EQ(platform::d3d9test::LiveObjects(), 0);
    EXPECT_EQ(ZKV_StopVideoPreview(h), ZKV_OK);  // none running
    // It starts again after a stop.
    ASSERT_EQ(ZKV_StartVideoPreview(h, window_, &dest_, 0, 0, 0), ZKV_OK);
    EXPECT_EQ(ZKV_StopVideoPreview(h), ZKV_OK);
}

TEST_F(PreviewExports, LiveAudioFollowsTheAudioPreviewOfAPreviewedChannel) {
    // Resets the hook counts so LiveBuffers starts from zero, and again at the end so later tests
    // start clean.
    dsound_test::ResetHooks();
    ASSERT_EQ(Init(), 4);
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(3);
    // Without a preview there is no live audio to switch on.
    EXPECT_EQ(ZKV_SetAudioPreview(h, 1), ZKV_OK);
    EXPECT_EQ(dsound_test::LiveBuffers(), 0);

    ASSERT_EQ(ZKV_StartVideoPreview(h, window_, &dest_, 0, 0, 0), ZKV_OK);
    ASSERT_TRUE(Eventually([&] { return Channel(h)->PreviewRunning() == 1; }));
    EXPECT_EQ(ZKV_SetAudioPreview(h, 1), ZKV_OK);
    EXPECT_GT(dsound_test::LiveBuffers(), 0);
    EXPECT_EQ(ZKV_SetAudioPreview(h, 0), ZKV_OK);
    EXPECT_EQ(dsound_test::LiveBuffers(), 0);
    // The preview's stop ends it too.
    EXPECT_EQ(ZKV_SetAudioPreview(h, 1), ZKV_OK);
    EXPECT_GT(dsound_test::LiveBuffers(), 0);
    EXPECT_EQ(ZKV_StopVideoPreview(h), ZKV_OK);
    EXPECT_EQ(dsound_test::LiveBuffers(), 0);
    dsound_test::ResetHooks();
}

TEST_F(PreviewExports, TheOriginalImageIsTheNextFrameThePreviewDraws) {
    ASSERT_EQ(Init(), 4);
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(1);
    ASSERT_EQ(ZKV_StartVideoPreview(h, window_, &dest_, 0, 0, 0), ZKV_OK);
    // Frames are being drawn before the request (whose wait is bounded) is made.
    ASSERT_TRUE(Eventually([&] { return Pixel(100, 100) != kSentinel; }));
    // Two bytes per pixel: 352 × 240 × 2 = 168960 bytes.
    const std::size_t bytes = 352 * 240 * 2;
    // Sixteen extra bytes of 0xEE past the image show whether the export writes beyond the size it
    // reports.
    std::vector<BYTE> buffer(bytes + 16, 0xEE);
    int size = -1;
    ASSERT_EQ(ZKV_GetOriginalImage(h, buffer.data(), &size), ZKV_OK);
    EXPECT_EQ(size, static_cast<int>(bytes));
    std::size_t untouched = 0;
    for (std::size_t i = 0; i < bytes; ++i) untouched += buffer[i] == 0xEE;
    // Fewer than half of the bytes may keep the fill value, so a frame was written; its content is
    // not checked.
    EXPECT_LT(untouched, bytes / 2);
    for (std::size_t i = bytes; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
    // The request is back to idle once it has been served.
    EXPECT_EQ(Probe(*Channel(h)).original_image().state(), boardkit::kOriginalIdle);
    EXPECT_EQ(ZKV_StopVideoPreview(h), ZKV_OK);
}

TEST_F(BoardFixture, AnOriginalImageRequestThatACloseWithdrawsReportsAFailure) {
    ASSERT_EQ(Init(), 4);
    ZKV_CHANNEL_HANDLE h = ZKV_ChannelOpen(3);  // no preview: no frame is drawn
    BYTE buffer[16];
    int size = -7;
    int result = -1;
    // With no preview no frame is drawn, so the call blocks; result is read only after the join.
    std::thread requester([&] { result = ZKV_GetOriginalImage(h, buffer, &size); });
    // The close must come after the request is registered, or there would be nothing for it to
    // withdraw.
    EXPECT_TRUE(Eventually([&] {
        return Probe(*Channel(h)).original_image().state() == boardkit::kOriginalRequested;
    }));
    EXPECT_EQ(ZKV_ChannelClose(h), ZKV_OK);
    requester.join();
    EXPECT_EQ(result, ZKV_ERR_FAILED);
    // On failure the size is left untouched.
    EXPECT_EQ(size, -7);
}

TEST(SnapshotExport, WritesTheFileOrReportsWhyNot) {
    testing_support::TempDir dir;
    const int w = 352, h = 240;
    std::vector<BYTE> uyvy(static_cast<std::size_t>(w) * h * 2);
    // A byte pattern of i × 7, truncated to eight bits, so the image is not uniform.
    for (std::size_t i = 0; i < uyvy.size(); ++i) uyvy[i] = static_cast<BYTE>(i * 7);
    const std::string path = (dir.path() / "snap.bmp").string();
    ASSERT_EQ(ZKV_SaveYUVToBmpFile(path.c_str(), uyvy.data(), w, h), ZKV_OK);
    // A 54-byte header plus 240 rows of 352 × 3 = 1056 bytes. 1056 is already a multiple of four,
    // so rows carry no padding.
    EXPECT_EQ(std::filesystem::file_size(path), 54u + 240u * 1056u);

    // Each case must fail: a zero width, a negative height, an odd width, a folder that does not
    // exist, and a path that is itself a folder.
    const struct {
        const char* name;
        std::string path;
        int width, height;
    } failures[] = {
        {"zero width", (dir.path() / "a.bmp").string(), 0, h},
        {"negative height", (dir.path() / "b.bmp").string(), w, -2},
        {"odd width", (dir.path() / "c.bmp").string(), 3, 2},
        {"missing folder", (dir.path() / "none" / "d.bmp").string(), w, h},
        {"a folder", dir.path().string(), w, h},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(ZKV_SaveYUVToBmpFile(f.path.c_str(), uyvy.data(), f.width, f.height),
                  ZKV_ERR_FAILED);
    }
    // Only snap.bmp may remain in the folder, so no failing call leaves a file behind.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "snap.bmp");
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace boardkit_test
