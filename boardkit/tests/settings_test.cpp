// Registry settings, resolution codes, preview mode, the channel object and board information.
#include <chrono>
#include <cstring>
#include <thread>

#include "board_fixture.h"
#include "channel_probe.h"
#include "board_info.h"
#include "registry_settings.h"
#include "resolution.h"
#include "win32/registry.h"
#include "zkv/boardkit.h"

namespace boardkit_test {
namespace {

using boardkit::ChannelValueName;

// Collects, in logged order, the payload of every DSP command that the simulated board `board`
// received with the given command id. The tests below expect one payload per channel, so index k
// is channel k.
std::vector<std::vector<BYTE>> CommandPayloads(int board, std::uint32_t command) {
    std::vector<std::vector<BYTE>> out;
    for (const auto& entry : cardsim::Requests(board))
        if (entry.kind == cardsim::RequestKind::kDspCommand && entry.command().command == command)
            out.push_back(entry.data());
    return out;
}

// Writes the per-channel EncodeRes value under the control subkey. Tests call it before Init(), so
// the boot reads the stored code instead of the default.
void StoreEncodeRes(int board_channel, DWORD code) {
    boardkit::WriteRegDword(boardkit::SubkeyPath(boardkit::kControlSubkey),
                            ChannelValueName(board_channel, "EncodeRes"), code);
}

// Starting from an empty registry, Init() writes the defaults for each of the four channels:
// EncodeRes 0 and the proc-amp values 134, 80, 138 and 128.
TEST_F(BoardFixture, AnEmptyRegistryFillsWithTheDefaults) {
    ASSERT_EQ(Init(), 4);
    for (int k = 0; k < 4; ++k) {
        DWORD v = 99;
        EXPECT_TRUE(StoredDword(u"VEXALCONTROL", ChannelValueName(k, "EncodeRes"), &v));
        EXPECT_EQ(v, 0u);
        const std::pair<const char*, DWORD> amp[] = {
            {"Brightness", 134}, {"Contrast", 80}, {"Hue", 138}, {"Saturation", 128}};
        for (const auto& [name, def] : amp) {
            EXPECT_TRUE(StoredDword(u"PROC_AMP", ChannelValueName(k, name), &v)) << name;
            EXPECT_EQ(v, def) << name;
        }
    }
    DWORD standard = 0;
    // VideoStandard is not among the values the boot fills in, so it stays absent.
    EXPECT_FALSE(StoredDword(u"VEXALCONTROL", u"VideoStandard", &standard));
}

// Maps each stored EncodeRes code to the DSP code sent and the capture size. Codes 0 and the
// out-of-range 7 give DSP code 1 and 352 wide. Codes 1, 2 and 3 give DSP codes 2, 3 and 0, all 704
// wide. Height comes from the standard: 288/576 under PAL, 240/480 under NTSC.
TEST_F(BoardFixture, ResolutionCodesUnderPalAndNtsc) {
    struct Case {
        int pal;
        DWORD stored;
        std::uint32_t dsp_code;
        int width, height;
    };
    const Case cases[] = {
        {1, 0, 1, 352, 288}, {1, 1, 2, 704, 576}, {1, 2, 3, 704, 576}, {1, 3, 0, 704, 576},
        {1, 7, 1, 352, 288}, {0, 0, 1, 352, 240}, {0, 2, 3, 704, 480}, {0, 3, 0, 704, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pal " << c.pal << " code " << c.stored);
        // Each case tears down the previous boot first, so its standard and stored code are read
        // by a fresh boot.
        boardkit::ProcessSdk().DeInitDSPs();
        Boards(1);
        boardkit::ProcessSdk().SetPalStandard(c.pal);
        StoreEncodeRes(1, c.stored);
        ASSERT_EQ(Init(), 4);
        // Only channel 1 has a stored code; the others read the default 0 and send DSP code 1.
        // Example: pal 1, stored 3 sends 0 for channel 1 and gives it 704x576.
        const auto res = CommandPayloads(0, 4);
        ASSERT_EQ(res.size(), 4u);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(WordAt(res[k], 0), k == 1 ? c.dsp_code : 1u) << "channel " << k;
        const auto standard = CommandPayloads(0, 0);
        ASSERT_EQ(standard.size(), 4u);
        // The standard command carries the PAL flag itself, 1 or 0, as its first word.
        EXPECT_EQ(WordAt(standard[0], 0), static_cast<std::uint32_t>(c.pal));
        boardkit::CDeviceManager& board = *boardkit::ProcessSdk().Boards()[0];
        EXPECT_EQ(board.m_Channels[1].CaptureWidth(), c.width);
        EXPECT_EQ(board.m_Channels[1].CaptureHeight(), c.height);
        EXPECT_EQ(board.m_Channels[0].CaptureWidth(), 352);
        EXPECT_EQ(board.m_Channels[0].CaptureHeight(), c.pal ? 288 : 240);
        // Width and height in the stream info follow the channel's capture size; the remaining
        // fields checked here are the same in every case.
        const ZKV_STREAM_INFO info = board.m_Channels[1].StreamInfo();
        EXPECT_EQ(+info.width, static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(+info.height, static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(+info.compression, 0x34363248u);
        EXPECT_EQ(+info.bit_count, 12);
        EXPECT_EQ(+info.avg_bytes_per_sec, 3000u);
        EXPECT_EQ(+info.samples_per_sec, 1500u);
    }
}

// Decoded preview mode makes every one of the four per-channel payloads of command 16 carry 0 as
// its first word.
TEST_F(BoardFixture, PreviewModeDecodedTurnsTheRawPreviewOff) {
    boardkit::ProcessSdk().SetPreviewMode(ZKV_PREVIEW_DECODED);
    ASSERT_EQ(Init(), 4);
    const auto preview = CommandPayloads(0, 16);
    ASSERT_EQ(preview.size(), 4u);
    for (const auto& p : preview) EXPECT_EQ(WordAt(p, 0), 0u);
}

TEST_F(BoardFixture, AValueChangedBetweenBootsTakesEffectAtTheNext) {
    ASSERT_EQ(Init(), 4);
    EXPECT_EQ(boardkit::ProcessSdk().Boards()[0]->m_Channels[2].CaptureWidth(), 352);
    boardkit::CChannel* channel = &boardkit::ProcessSdk().Boards()[0]->m_Channels[2];
    // The call returns 0 and stores the code, but the capture size is only taken from the registry
    // at boot.
    EXPECT_EQ(boardkit::SetEncoderPictureFormat(channel, 1), 0);
    EXPECT_EQ(boardkit::ProcessSdk().Boards()[0]->m_Channels[2].CaptureWidth(), 352);  // not yet
    boardkit::ProcessSdk().DeInitDSPs();
    // Clearing the log makes CommandPayloads see only the second boot, so index 2 is channel 2 of
    // that boot. Stored code 1 then sends DSP code 2 and gives 704 wide, as in the table above.
    cardsim::ClearRequests(0);
    ASSERT_EQ(Init(), 4);
    EXPECT_EQ(WordAt(CommandPayloads(0, 4)[2], 0), 2u);
    EXPECT_EQ(boardkit::ProcessSdk().Boards()[0]->m_Channels[2].CaptureWidth(), 704);
}

// A refused command 33 for channel 2 ends the configuration, yet Init() still reports four
// channels. Channel 0 keeps 352x288 although its stored code 1 gives 704x576 in a full boot.
TEST_F(BoardFixture, ACommandThatFailsCutsTheConfigurationShort) {
    cardsim::Fault refuse;
    refuse.kind = cardsim::RequestKind::kDspCommand;
    refuse.command = 33;
    refuse.channel = 2;
    cardsim::InjectFault(0, refuse);
    boardkit::ProcessSdk().SetPalStandard(1);
    StoreEncodeRes(0, 1);
    ASSERT_EQ(Init(), 4);  // the boot still succeeds
    const auto log = cardsim::Requests(0);
    std::size_t failed = 0;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].kind == cardsim::RequestKind::kDspCommand && !log[i].accepted) failed = i;
    // `failed` holds the index of the last refused DSP command. It stays 0 when none was refused,
    // which this assertion rejects.
    ASSERT_GT(failed, 0u);
    EXPECT_EQ(log[failed].command().channel, 2u);
    // After the refused command only the common-buffer mapping follows, so every later
    // configuration command was skipped.
    ASSERT_EQ(failed + 2, log.size());  // only the mapping follows
    EXPECT_EQ(log.back().kind, cardsim::RequestKind::kMapCommonBuffer);
    EXPECT_EQ(boardkit::ProcessSdk().Boards()[0]->m_Channels[0].CaptureWidth(), 352);
    EXPECT_EQ(boardkit::ProcessSdk().Boards()[0]->m_Channels[0].CaptureHeight(), 288);
}

// Both values are read as missing: one is REG_BINARY of 8 bytes, the other REG_DWORD of only 2
// bytes. ReadRegDword therefore returns the default 138 for each.
TEST_F(BoardFixture, ValuesThatAreNotFourByteDwordsCountAsMissing) {
    const std::u16string amp = boardkit::SubkeyPath(boardkit::kProcAmpSubkey);
    const std::u16string name = ChannelValueName(2, "Hue");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, amp.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, eight, 8), ERROR_SUCCESS);
    const BYTE two[2] = {9, 9};
    const std::u16string other = ChannelValueName(3, "Hue");
    ASSERT_EQ(RegSetValueExW(key, other.c_str(), 0, REG_DWORD, two, 2), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(boardkit::ReadRegDword(amp, name, 138), 138u);
    EXPECT_EQ(boardkit::ReadRegDword(amp, other, 138), 138u);
    DWORD v = 0;
    // The 8-byte value has been replaced by a proper DWORD holding the default, which StoredDword
    // can read.
    EXPECT_TRUE(StoredDword(u"PROC_AMP", name, &v));  // written back with the default
    EXPECT_EQ(v, 138u);
}

TEST_F(BoardFixture, DefaultVideoStandardAndReadVideoPara) {
    DWORD v = 9;
    // The NTSC constant selects PalStandard 0 and stores 0. Every other value tried (2, 0 and 7)
    // selects PAL and stores 1.
    boardkit::SetDefaultVideoStandard(boardkit::ProcessSdk(), ZKV_STANDARD_NTSC);
    EXPECT_EQ(boardkit::ProcessSdk().PalStandard(), 0);
    EXPECT_TRUE(StoredDword(u"VEXALCONTROL", u"VideoStandard", &v));
    EXPECT_EQ(v, 0u);
    for (int standard : {2, 0, 7}) {
        boardkit::SetDefaultVideoStandard(boardkit::ProcessSdk(), standard);
        EXPECT_EQ(boardkit::ProcessSdk().PalStandard(), 1);
        EXPECT_TRUE(StoredDword(u"VEXALCONTROL", u"VideoStandard", &v));
        EXPECT_EQ(v, 1u);
    }
    boardkit::CDeviceManager board;
    boardkit::VideoPara para;
    // A null channel gives E_POINTER. A channel that `board` does not own gives
    // ERROR_INVALID_PARAMETER, and SetEncoderPictureFormat checks the same two cases.
    EXPECT_EQ(boardkit::ReadVideoPara(nullptr, &board, &para), E_POINTER);
    boardkit::CChannel foreign;
    EXPECT_EQ(boardkit::ReadVideoPara(&foreign, &board, &para), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(boardkit::SetEncoderPictureFormat(&foreign, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(boardkit::SetEncoderPictureFormat(nullptr, 1), E_POINTER);
    boardkit::WriteRegDword(boardkit::SubkeyPath(boardkit::kControlSubkey), u"VideoStandard", 0);
    board.m_Channels[2].Settings().m_nHue = 77;
    // The stored VideoStandard 0 is applied to the process-wide standard. The hue, missing from
    // the registry, is taken from the channel's current 77 and written back.
    EXPECT_EQ(boardkit::ReadVideoPara(&board.m_Channels[2], &board, &para), 0);
    EXPECT_EQ(para.hue, 77);  // missing: the current value, written back
    EXPECT_EQ(para.standard, 0);
    EXPECT_EQ(boardkit::ProcessSdk().PalStandard(), 0);
    EXPECT_TRUE(StoredDword(u"PROC_AMP", ChannelValueName(2, "Hue"), &v));
    EXPECT_EQ(v, 77u);
}

// Under each standard, a newly built manager gives each of its four channels these defaults, and
// GetChannel maps indices 0..3 to m_Channels. Afterwards Close() restores the capture index,
// capture width, proc-amp and bitrate mode, but not the OSD colour, which is set at construction
// only.
TEST_F(BoardFixture, ChannelDefaultsAndReset) {
    for (int pal : {1, 0}) {
        boardkit::ProcessSdk().SetPalStandard(pal);
        boardkit::CDeviceManager board;
        for (int k = 0; k < 4; ++k) {
            boardkit::CChannel& c = board.m_Channels[k];
            EXPECT_EQ(board.GetChannel(k), &c);
            EXPECT_EQ(board.GetChannelIndex(&c), k);
            EXPECT_EQ(c.Owner(), &board);
            EXPECT_EQ(c.CaptureIndex(), -1);
            EXPECT_EQ(c.Settings().m_nBitrateMode, 1);
            EXPECT_EQ(c.VideoSignal(), 1);
            EXPECT_EQ(c.Settings().m_nBrightness, 134);
            EXPECT_EQ(c.Settings().m_nContrast, 80);
            EXPECT_EQ(c.Settings().m_nHue, 138);
            EXPECT_EQ(c.Settings().m_nSaturation, 128);
            EXPECT_EQ(c.CaptureWidth(), 352);
            EXPECT_EQ(c.CaptureHeight(), pal ? 288 : 240);
            EXPECT_EQ(c.PreviewHeight(), pal ? 288 : 240);
            EXPECT_EQ(Probe(c).overlays().m_MaskQuads[4][3].colour, boardkit::kOverlayColour);
            EXPECT_EQ(Probe(c).surface().osd_box()[0].rhw, 1.0f);
            EXPECT_EQ(board.m_StreamType[k], 3);
        }
        // Indices outside 0..3 give null rather than a channel.
        EXPECT_EQ(board.GetChannel(4), nullptr);
        EXPECT_EQ(board.GetChannel(-1), nullptr);
        boardkit::CChannel& c = board.m_Channels[1];
        c.SetCaptureIndex(5);
        c.SetCaptureSize({704, c.CaptureHeight()});
        c.Settings().m_nHue = 1;
        c.Settings().m_nBitrateMode = 0;
        Probe(c).osd().m_nOsdColour = 9;
        EXPECT_EQ(c.Close(), 0);
        EXPECT_EQ(c.CaptureIndex(), -1);
        EXPECT_EQ(c.CaptureWidth(), 352);
        EXPECT_EQ(c.Settings().m_nHue, 138);
        EXPECT_EQ(c.Settings().m_nBitrateMode, 1);
        EXPECT_EQ(Probe(c).osd().m_nOsdColour, 9);  // construction only
    }
}

// StartCapture and StopCapture return E_FAIL while the capture index is -1. Once an index is set,
// they switch CaptureRunning between 1 and 0.
TEST_F(BoardFixture, CaptureStartNeedsAnOpenChannel) {
    ASSERT_EQ(Init(), 4);
    boardkit::CChannel& c = boardkit::ProcessSdk().Boards()[0]->m_Channels[3];
    EXPECT_EQ(c.StartCapture(), E_FAIL);
    EXPECT_EQ(c.StopCapture(), E_FAIL);
    EXPECT_EQ(c.CaptureRunning(), 0);
    c.SetCaptureIndex(3);
    EXPECT_EQ(c.StartCapture(), 0);
    EXPECT_EQ(c.CaptureRunning(), 1);
    EXPECT_EQ(c.StopCapture(), 0);
    EXPECT_EQ(c.CaptureRunning(), 0);
}

TEST_F(BoardFixture, TheSameStreamTypeSendsNoCommand) {
    ASSERT_EQ(Init(), 4);
    boardkit::CChannel& c = boardkit::ProcessSdk().Boards()[0]->m_Channels[1];
    cardsim::ClearRequests(0);
    // 3 is the default stream type, so nothing is sent. Changing to 2 sends two DSP commands and
    // leaves the simulated channel with video off and audio on.
    c.SetStreamType(3);
    EXPECT_EQ(CommandRequestCount(0), 0u);
    c.SetStreamType(2);
    EXPECT_EQ(CommandRequestCount(0), 2u);
    short type = 0;
    EXPECT_EQ(c.GetStreamType(&type), 0);
    EXPECT_EQ(type, 2);
    EXPECT_FALSE(cardsim::Settings(0).channels[1].video_on);
    EXPECT_TRUE(cardsim::Settings(0).channels[1].audio_on);
}

TEST_F(BoardFixture, AnOriginalImageRequestEndsWhenTheChannelIsReset) {
    boardkit::CChannel c;
    BYTE buffer[4];
    int size = -7;
    // A null buffer or a null size pointer returns 1 at once, without waiting.
    EXPECT_EQ(c.GetOriginalImage(nullptr, &size), 1);
    EXPECT_EQ(c.GetOriginalImage(buffer, nullptr), 1);
    // The closer spins until the request is registered as kOriginalRequested, so Close() runs
    // while GetOriginalImage is waiting and ends that wait. The call then returns 0 with `size`
    // untouched.
    std::thread closer([&] {
        while (Probe(c).original_image().state() != boardkit::kOriginalRequested)
            std::this_thread::yield();
        c.Close();
    });
    EXPECT_EQ(c.GetOriginalImage(buffer, &size), 0);
    closer.join();
    EXPECT_EQ(size, -7);
}

// With a 300 ms limit and no frame arriving, the call returns 2 after at least 300 ms. It puts the
// request back to kOriginalIdle and writes neither the buffer nor the size.
TEST_F(BoardFixture, AnOriginalImageRequestNoFrameTakesEndsAtItsTimeLimit) {
    boardkit::CChannel c;
    Probe(c).original_image().SetTimeLimit(300);
    BYTE buffer[4] = {1, 2, 3, 4};
    int size = -7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.GetOriginalImage(buffer, &size), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(Probe(c).original_image().state(), boardkit::kOriginalIdle);
    EXPECT_EQ(size, -7);
    const BYTE untouched[4] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(buffer, untouched, 4), 0);
}

// Every channel number gets the same seven head bytes; only the five tail bytes vary. Channels 0,
// 3 and -1 share one tail, 5 and 11 differ only in the last byte, and 12 and -4 share another.
TEST(BoardInfo, RecordsByChannelNumber) {
    struct Case {
        int channel;
        std::uint8_t tail[5];
    };
    const Case cases[] = {{0, {7, 8, 4, 9, 2}},  {3, {7, 8, 4, 9, 2}},  {5, {7, 8, 4, 9, 4}},
                          {11, {7, 8, 4, 9, 1}}, {12, {0, 3, 9, 0, 3}}, {-4, {0, 3, 9, 0, 3}},
                          {-1, {7, 8, 4, 9, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        const ZKV_BOARD_INFO info = boardkit::BoardInfo(c.channel);
        const std::uint8_t head[7] = {1, 1, 1, 2, 0, 0, 9};
        EXPECT_EQ(std::memcmp(info.bytes, head, 7), 0);
        EXPECT_EQ(std::memcmp(info.bytes + 7, c.tail, 5), 0);
    }
    const ZKV_CAPABILITY caps = boardkit::Capability();
    EXPECT_EQ(caps.bytes[0], 1);
    EXPECT_EQ(caps.bytes[1], 0);
    EXPECT_EQ(caps.bytes[2], 0);
    ZKV_VERSION_INFO version;
    // Filling the struct with 0xEE shows that StoreSdkVersion writes only bytes 16 to 19 and
    // leaves every other byte as it was.
    std::memset(&version, 0xEE, sizeof version);
    boardkit::StoreSdkVersion(&version);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&version);
    for (std::size_t i = 0; i < sizeof version; ++i)
        if (i < 16 || i >= 20) {
            EXPECT_EQ(bytes[i], 0xEE) << i;
        }
    const std::uint8_t word[4] = {0x03, 0x09, 0x09, 0x00};
    EXPECT_EQ(std::memcmp(bytes + 16, word, 4), 0);
}

}  // namespace
}  // namespace boardkit_test
