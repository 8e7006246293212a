// The channel's run-time settings as the simulated board receives them: a golden table of
// operations and their DSP commands, the OSD lines command byte for byte, the stored state after
// good and failing commands, the registry copy of the picture settings, the layering checks and
// the refusal of bad input.
#include <climits>
#include <cstring>
#include <functional>

#include "board_fixture.h"
#include "channel_probe.h"
#include "channel_commands.h"
#include "osd_clock_text.h"
#include "registry_settings.h"

namespace boardkit_test {
namespace {

using boardkit::CChannel;
using boardkit::CDeviceManager;

// One DSP command as board 0 logged it; the defaulted equality lets whole expected and actual
// lists be compared with EXPECT_EQ.
struct Sent {
    std::uint32_t command;
    std::uint32_t channel;
    std::vector<BYTE> payload;
    bool operator==(const Sent&) const = default;
};

// Lets gtest print a mismatching command, with its payload bytes in hex.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
    os << "command " << s.command << " channel " << s.channel << " payload";
    for (BYTE b : s.payload) os << ' ' << std::hex << int{b} << std::dec;
    return os;
}

// The DSP commands the board received since the log was last cleared, the daily date excepted.
std::vector<Sent> SentCommands() {
    std::vector<Sent> out;
    for (const auto& entry : cardsim::Requests(0)) {
        if (entry.kind != cardsim::RequestKind::kDspCommand) continue;
        const ZKV_DSP_COMMAND_HEADER h = entry.command();
        if (h.command == 244) continue;
        out.push_back({h.command, h.channel, entry.data()});
    }
    return out;
}

// Packs each value little-endian in two bytes, low byte first; for example 300 gives 0x2C, 0x01.
std::vector<BYTE> U16s(std::initializer_list<std::uint16_t> values) {
    std::vector<BYTE> bytes;
    for (std::uint16_t v : values) {
        bytes.push_back(static_cast<BYTE>(v));
        bytes.push_back(static_cast<BYTE>(v >> 8));
    }
    return bytes;
}

// An OSD line: x, y, the codes and the 0 code.
std::vector<WORD> Line(WORD x, WORD y, const std::u16string& codes) {
    std::vector<WORD> line{x, y};
    line.insert(line.end(), codes.begin(), codes.end());
    line.push_back(0);
    return line;
}

// One board with four channels; the request log is cleared after Init so each test sees only the
// commands it causes.
class ChannelCommands : public BoardFixture {
  protected:
    void SetUp() override {
        BoardFixture::SetUp();
        ASSERT_EQ(Init(), 4);
        board_ = boardkit::ProcessSdk().Boards()[0].get();
        cardsim::ClearRequests(0);
    }
    // Refers straight into the board's own channel array, so the board-level calls accept these
    // channels as belonging to it.
    CChannel& Channel(int k) { return board_->m_Channels[k]; }

    CDeviceManager* board_ = nullptr;
};

// result is what op must return; sent lists the commands expected after the log is cleared, in
// order.
struct GoldenCase {
    const char* name;
    int channel;
    std::function<HRESULT(CChannel&)> op;
    HRESULT result;
    std::vector<Sent> sent;  // channel filled in from the case
};

TEST_F(ChannelCommands, GoldenTableOfCommandsAndPayloads) {
    // Each mask setup sends an all-off command 67, then command 66 with the count and two words
    // per rectangle, then command 67 with a 1 per mask; a count above five sends five, and zero
    // masks still send all three commands with an empty enable list.
    const RECT two_masks[2] = {{50, 50, 100, 100}, {150, 150, 250, 180}};
    const RECT five_masks[5] = {
        {0, 0, 16, 20}, {16, 20, 32, 40}, {32, 40, 48, 60}, {48, 60, 64, 80}, {64, 80, 80, 100}};
    // The loop resets every case's channel to mode 1, in which SetupBitrateControl sends nothing,
    // so the rate cases switch to rate mode first.
    auto by_rate = [](CChannel& c) { c.Settings().m_nBitrateMode = boardkit::kBitrateByRate; };
    // The rectangle words expected for five_masks: the count, then per rectangle a top-left and a
    // bottom-right word with y in the high 16 bits and x in the low. For k = 1, {16, 20, 32, 40}
    // becomes (21 << 16) | 16 and (41 << 16) | 32: x stays on its multiple of 16 and y gains 1.
    auto five_rect_words = [] {
        std::vector<std::uint32_t> words{5};
        for (int k = 0; k < 5; ++k) {
            words.push_back((static_cast<std::uint32_t>(20 * k + 1) << 16) | (16 * k));
            words.push_back((static_cast<std::uint32_t>(20 * k + 21) << 16) | (16 * k + 16));
        }
        return words;
    };
    // Raw bytes of the words in host order; the empty check keeps memcpy away from a data pointer
    // that may be null.
    auto bytes_of = [](const std::vector<std::uint32_t>& words) {
        std::vector<BYTE> b(4 * words.size());
        if (!words.empty()) std::memcpy(b.data(), words.data(), b.size());
        return b;
    };
    // Picture payloads are ordered hue, contrast, saturation, brightness, each clamped: (300, -5,
    // 200, 128) sends 128, 0, 127, 255. The key-frame word holds the B-frame count in its high
    // half and the first argument divided by B + 1, minus 1, in its low half: 30 / 3 - 1 = 9 and
    // -5 / 2 - 1 = -3, sent as 0xFFFD; the frame rate follows in command 34, and the third
    // argument does not appear in either payload.
    const std::vector<GoldenCase> cases = {
        {"picture values clamped",
         2,
         [](CChannel& c) { return c.SetVideoPara(300, -5, 200, 128); },
         S_OK,
         {{5, 0, U16s({128, 0, 127, 255})}}},
        {"picture values in range",
         0,
         [](CChannel& c) { return c.SetVideoPara(0, 127, 64, 255); },
         S_OK,
         {{5, 0, U16s({255, 127, 64, 0})}}},
        {"key-frame word and frame rate",
         1,
         [](CChannel& c) { return c.SetIBPMode(30, 2, 77, 25); },
         S_OK,
         {{36, 0, U32s({0x00020009})}, {34, 0, U32s({25})}}},
        {"key-frame word without B frames",
         3,
         [](CChannel& c) { return c.SetIBPMode(10, 0, 0, 12); },
         S_OK,
         {{36, 0, U32s({0x00000009})}, {34, 0, U32s({12})}}},
        {"key-frame word truncates toward zero",
         0,
         [](CChannel& c) { return c.SetIBPMode(-5, 1, 0, -1); },
         S_OK,
         {{36, 0, U32s({0x0001FFFD})}, {34, 0, U32s({0xFFFFFFFF})}}},
        {"B-frame count -1 refused",
         0,
         [](CChannel& c) { return c.SetIBPMode(30, -1, 0, 25); },
         ERROR_INVALID_PARAMETER,
         {}},
        {"bit-rate mode by rate",
         0,
         [](CChannel& c) { return c.SetBitrateControlMode(0); },
         S_OK,
         {{37, 0, U32s({0})}}},
        {"bit-rate mode by quantiser",
         1,
         [](CChannel& c) { return c.SetBitrateControlMode(1); },
         S_OK,
         {{37, 0, U32s({2})}}},
        {"bit-rate mode 2 refused",
         0,
         [](CChannel& c) { return c.SetBitrateControlMode(2); },
         ERROR_INVALID_PARAMETER,
         {}},
        {"bit-rate mode -1 refused",
         0,
         [](CChannel& c) { return c.SetBitrateControlMode(-1); },
         ERROR_INVALID_PARAMETER,
         {}},
        {"bit rates: rate above the top",
         0,
         [&](CChannel& c) {
             // Rates are held between 64 and 8192 and sent peak first: (100, 9000) sends 8192
             // twice, (-1, 100) sends 8192 and 100, and (10, 0) sends 64 twice.
             by_rate(c);
             return c.SetupBitrateControl(100, 9000);
         },
         S_OK,
         {{39, 0, U32s({8192, 8192})}}},
        {"bit rates in range",
         2,
         [&](CChannel& c) {
             by_rate(c);
             return c.SetupBitrateControl(5000, 2000);
         },
         S_OK,
         {{39, 0, U32s({5000, 2000})}}},
        {"bit rates: negative peak",
         0,
         [&](CChannel& c) {
             by_rate(c);
             return c.SetupBitrateControl(-1, 100);
         },
         S_OK,
         {{39, 0, U32s({8192, 100})}}},
        {"bit rates below the bottom",
         0,
         [&](CChannel& c) {
             by_rate(c);
             return c.SetupBitrateControl(10, 0);
         },
         S_OK,
         {{39, 0, U32s({64, 64})}}},
        {"bit rates ignored by quantiser",
         0,
         [](CChannel& c) { return c.SetupBitrateControl(1000, 1000); },
         S_OK,
         {}},
        {"quantisers as given",
         3,
         [](CChannel& c) { return c.SetDefaultQuant(20, 25, -3); },
         S_OK,
         {{38, 0, U32s({20, 25, 0xFFFFFFFD})}}},
        {"quantisers ignored by rate",
         0,
         [&](CChannel& c) {
             // In rate mode SetDefaultQuant sends nothing yet succeeds; in mode 1 the quantisers
             // go out unclamped, -3 as 0xFFFFFFFD.
             by_rate(c);
             return c.SetDefaultQuant(20, 25, 30);
         },
         S_OK,
         {}},
        {"key frame now",
         1,
         [](CChannel& c) { return c.CaptureIFrame(); },
         S_OK,
         {{40, 0, U32s({1})}}},
        {"two masks",
         0,
         [&](CChannel& c) { return c.SetupMask(two_masks, 2); },
         S_OK,
         {{67, 0, U32s({0, 0, 0, 0, 0})},
          {66, 0, U32s({2, 0x00290030, 0x00650070, 0x008D0090, 0x00B50100})},
          {67, 0, U32s({1, 1})}}},
        {"mask count 7 sends five",
         1,
         [&](CChannel& c) { return c.SetupMask(five_masks, 7); },
         S_OK,
         {{67, 0, U32s({0, 0, 0, 0, 0})},
          {66, 0, bytes_of(five_rect_words())},
          {67, 0, U32s({1, 1, 1, 1, 1})}}},
        // A negative count says nothing of how many rectangles the caller has: refused.
        {"mask count -1 refused",
         2,
         [&](CChannel& c) { return c.SetupMask(five_masks, -1); },
         E_INVALIDARG,
         {}},
        {"no masks",
         0,
         [](CChannel& c) { return c.SetupMask(nullptr, 0); },
         S_OK,
         {{67, 0, U32s({0, 0, 0, 0, 0})}, {66, 0, U32s({0})}, {67, 0, {}}}},
        {"masks without rectangles refused",
         0,
         [](CChannel& c) { return c.SetupMask(nullptr, 2); },
         E_POINTER,
         {}},
        {"masks off", 3, [](CChannel& c) { return c.StopMask(); }, S_OK, {{67, 0, U32s({0})}}},
        {"OSD on", 0, [](CChannel& c) { return c.SetOsd(TRUE); }, S_OK, {{65, 0, U32s({1, 1})}}},
        {"OSD off", 1, [](CChannel& c) { return c.SetOsd(FALSE); }, S_OK, {{65, 0, U32s({0, 0})}}},
        {"motion detection on",
         2,
         [](CChannel& c) { return c.StartMotionDetection(); },
         S_OK,
         {{68, 0, U32s({0x4000, 2})}, {69, 0, U32s({1})}}},
        {"motion detection off",
         2,
         [](CChannel& c) { return c.StopMotionDetection(); },
         S_OK,
         {{69, 0, U32s({0})}}},
    };
    // Each case starts from mode 1 and an empty log; the expected commands get the case's channel,
    // which the table leaves at 0.
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Channel(c.channel).Settings().m_nBitrateMode = 1;
        cardsim::ClearRequests(0);
        EXPECT_EQ(c.op(Channel(c.channel)), c.result);
        std::vector<Sent> expected = c.sent;
        for (Sent& s : expected) s.channel = static_cast<std::uint32_t>(c.channel);
        EXPECT_EQ(SentCommands(), expected);
    }
    // Every command above reached the board's settings.
    const cardsim::BoardSettings s = cardsim::Settings(0);
    // The board keeps the last value each channel received: channel 2's picture comes from the
    // clamped case, channel 3's anchor count of 9 from the case without B frames, and channel 0
    // has no rectangles or enables after the no-masks case, since the refused cases after it sent
    // nothing.
    EXPECT_EQ(s.channels[2].picture[0], 128);
    EXPECT_EQ(s.channels[2].picture[3], 255);
    EXPECT_EQ(s.channels[3].anchor_count, 9);
    EXPECT_EQ(s.channels[1].bitrate_mode, 2u);
    EXPECT_EQ(s.channels[2].peak_rate, 5000u);
    EXPECT_EQ(s.channels[2].bit_rate, 2000u);
    EXPECT_EQ(s.channels[3].quant[1], 25u);
    EXPECT_EQ(s.channels[1].key_frame_requests, 1);
    // Ten words: two per rectangle for the five masks sent on channel 1.
    EXPECT_EQ(s.channels[1].mask_rects.size(), 10u);
    EXPECT_EQ(s.channels[0].mask_rects.size(), 0u);
    EXPECT_TRUE(s.channels[0].mask_enables.empty());
    EXPECT_EQ(s.channels[3].mask_enables, std::vector<std::uint32_t>{0});
    EXPECT_TRUE(s.channels[0].osd_text_on);
    EXPECT_FALSE(s.channels[1].osd_clock_on);
    // The motion setup stays stored after motion detection is turned off.
    EXPECT_EQ(s.channels[2].motion_setup[0], 0x4000u);
    EXPECT_FALSE(s.channels[2].motion_on);
}

// Masks set on channel 1 are aligned: {50, 50, 100, 100} becomes {48, 41, 112, 101}.
TEST_F(ChannelCommands, MaskStateAndPreviewQuads) {
    CChannel& ch = Channel(1);
    const boardkit::PreviewOverlays& masks = Probe(ch).overlays();
    const RECT rects[2] = {{50, 50, 100, 100}, {150, 150, 250, 180}};
    ASSERT_EQ(ch.SetupMask(rects, 2), S_OK);
    EXPECT_EQ(masks.m_nMaskCount, 2);
    const RECT want[2] = {{48, 41, 112, 101}, {144, 141, 256, 181}};
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(masks.m_MaskRects[k].left, want[k].left);
        EXPECT_EQ(masks.m_MaskRects[k].top, want[k].top);
        EXPECT_EQ(masks.m_MaskRects[k].right, want[k].right);
        EXPECT_EQ(masks.m_MaskRects[k].bottom, want[k].bottom);
    }
    // The preview quad is the aligned rectangle halved, in the order top-left, top-right,
    // bottom-left, bottom-right: 48 / 2 = 24 and 101 / 2 = 50.
    const float quad0[4][2] = {{24, 20}, {56, 20}, {24, 50}, {56, 50}};
    for (int v = 0; v < 4; ++v) {
        const boardkit::PREVIEW_VERTEX& p = masks.m_MaskQuads[0][v];
        EXPECT_EQ(p.x, quad0[v][0]) << v;
        EXPECT_EQ(p.y, quad0[v][1]) << v;
        EXPECT_EQ(p.z, 0.0f);
        EXPECT_EQ(p.rhw, 1.0f);
        EXPECT_EQ(p.colour, boardkit::kOverlayColour);
    }
    EXPECT_EQ(masks.m_MaskQuads[1][3].x, 128.0f);
    EXPECT_EQ(masks.m_MaskQuads[1][3].y, 90.0f);

    // One mask: the entries behind it keep their rectangles, the count says what is active.
    const RECT one = {-17, -21, -1, -1};
    ASSERT_EQ(ch.SetupMask(&one, 1), S_OK);
    EXPECT_EQ(masks.m_nMaskCount, 1);
    // Negative corners: left -17 moves to -16 and top -21 to -19, toward zero, while right and
    // bottom -1 move up to 0 and 1; halving -19 gives -9, truncated toward zero.
    EXPECT_EQ(masks.m_MaskRects[0].left, -16);
    EXPECT_EQ(masks.m_MaskRects[0].top, -19);
    EXPECT_EQ(masks.m_MaskRects[0].right, 0);
    EXPECT_EQ(masks.m_MaskRects[0].bottom, 1);
    EXPECT_EQ(masks.m_MaskQuads[0][0].x, -8.0f);
    EXPECT_EQ(masks.m_MaskQuads[0][0].y, -9.0f);
    EXPECT_EQ(masks.m_MaskRects[1].left, 144);

    ASSERT_EQ(ch.StopMask(), S_OK);
    // StopMask clears the count and every stored rectangle, not only the active ones.
    EXPECT_EQ(masks.m_nMaskCount, 0);
    for (const RECT& r : masks.m_MaskRects) EXPECT_EQ(r.right, 0);
}

TEST_F(ChannelCommands, AlignmentNeverOverflows) {
    const RECT extreme = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    // INT_MIN is already a multiple of 16, so the aligned left stays there; KeyFrameStructureWord
    // accepts both extreme pairings and refuses a B-frame count of -1.
    const RECT a = boardkit::AlignMaskRect(extreme);
    EXPECT_EQ(a.left % 16, 0);
    EXPECT_EQ(a.left, INT_MIN);
    std::uint32_t word = 0;
    EXPECT_TRUE(boardkit::KeyFrameStructureWord(INT_MIN, INT_MAX, &word));
    EXPECT_TRUE(boardkit::KeyFrameStructureWord(INT_MAX, INT_MIN, &word));
    EXPECT_FALSE(boardkit::KeyFrameStructureWord(30, -1, &word));
}

// Colour 0 is raised to 1 and the coordinates are made even, 33 to 34 and -3 to -4; the channel
// stores half of each even coordinate, 17 and -2, while the board's clock format keeps the raw
// clock line.
TEST_F(ChannelCommands, OsdLinesCommandByteForByte) {
    CChannel& ch = Channel(2);
    const boardkit::OsdState& osd = Probe(ch).osd();
    const auto text = Line(33, static_cast<WORD>(-3), u"ch 1/2");
    const auto clock = Line(100, 200, u"\x9000-\x9003");
    ASSERT_EQ(ch.SetOsdDisplayMode(0, 0, 99, text.data(), clock.data()), S_OK);
    // Digit swapping turns 0x31 and 0x32 into 0x01 and 0x02 and the ending 0 into 0x30, as
    // SwapOsdDigits does.
    const std::vector<BYTE> lines = {
        0x2B, 0x01, 0x00, 0x00,                          // attribute: colour 1, box 0
        0x22, 0x00, 0xFC, 0xFF,                          // text origin (34, -4)
        0x63, 0x68, 0x20, 0x01, 0x2F, 0x02, 0x30, 0xFF,  // "ch 1/2", digits swapped, terminator
        0x64, 0x00, 0xC8, 0x00,                          // clock origin (100, 200)
        0x8F, 0x8E, 0x8D, 0x8C, 0x2F, 0x8B, 0x8A, 0x2F, 0x89, 0x88,
        0x0C, 0x85, 0x84, 0x3A, 0x83, 0x82, 0x3A, 0x81, 0x80, 0x30,
    };
    EXPECT_EQ(SentCommands(), (std::vector<Sent>{{65, 2, U32s({1, 1})}, {64, 2, lines}}));
    EXPECT_EQ(cardsim::Settings(0).channels[2].osd_lines, lines);

    EXPECT_EQ(osd.m_nOsdColour, 1);
    EXPECT_EQ(osd.m_nOsdBoxMode, 0);
    EXPECT_EQ(osd.m_bOsdTextShown, 1);
    EXPECT_EQ(osd.m_bOsdClockShown, 1);
    EXPECT_EQ(osd.m_bOsdConfigured, 1);
    EXPECT_EQ(osd.m_nOsdTextLength, 6);
    EXPECT_EQ(std::u16string(osd.m_szOsdText), u"ch 1/2");
    EXPECT_EQ(osd.m_ptOsdText[0], 17);
    EXPECT_EQ(osd.m_ptOsdText[1], -2);
    EXPECT_EQ(osd.m_ptOsdClock[0], 50);
    EXPECT_EQ(osd.m_ptOsdClock[1], 100);
    const std::vector<WORD> format(board_->m_OsdClockFormat, board_->m_OsdClockFormat + 7);
    EXPECT_EQ(format, (std::vector<WORD>{100, 200, 0x9000, '-', 0x9003, 0, 0}));
    // OSD enable leaves the lines' flags to the enable.
    EXPECT_EQ(osd.m_bOsdEnabled, 0);
}

// Clock codes in the first line make it the clock line, so command 65 sends text off and clock on,
// {0, 1}, and the empty second line becomes the static text.
TEST_F(ChannelCommands, OsdClockLineFirstAndNoStaticText) {
    CChannel& ch = Channel(0);
    const boardkit::OsdState& osd = Probe(ch).osd();
    const auto clock = Line(8, 16, u"\x9007:\x9009");
    const WORD empty[3] = {0, 0, 0};
    ASSERT_EQ(ch.SetOsdDisplayMode(41, 5, 0, clock.data(), empty), S_OK);
    const std::vector<Sent> sent = SentCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Sent{65, 0, U32s({0, 1})}));
    const std::vector<BYTE>& p = sent[1].payload;
    ASSERT_EQ(p.size(), 36u);
    // The attribute word is 0x2B plus the colour plus 3 from bit 6 and the box mode's low two bits
    // from bit 12: colour 41 is clamped to 40, giving 43.
    EXPECT_EQ(WordAt(p, 0), 0x2Bu | (43u << 6) | (1u << 12));  // colour 40, box mode 5 & 3
    EXPECT_EQ(WordAt(p, 4), 0u);
    EXPECT_EQ(p[9], 0x30);  // one byte, then the terminator
    EXPECT_EQ(p[10], 0xFF);
    EXPECT_EQ(p[11], 0xFF);
    // The clock origin packs x in the low half and y in the high half.
    EXPECT_EQ(WordAt(p, 12), 8u | (16u << 16));
    EXPECT_EQ(osd.m_bOsdTextShown, 0);
    EXPECT_EQ(osd.m_bOsdClockShown, 1);
    EXPECT_EQ(osd.m_nOsdTextLength, 0);
    EXPECT_EQ(osd.m_nOsdColour, 40);
    EXPECT_EQ(board_->m_OsdClockFormat[2], ZKV_OSD_HOUR);

    // NULL lines read as empty ones.
    cardsim::ClearRequests(0);
    // Colour -7 is clamped to 1, so the attribute is the same 0x12B as colour 1 with box mode 0.
    ASSERT_EQ(ch.SetOsdDisplayMode(-7, 0, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(SentCommands()[0], (Sent{65, 0, U32s({0, 0})}));
    EXPECT_EQ(WordAt(SentCommands()[1].payload, 0), 0x12Bu);
    EXPECT_EQ(osd.m_bOsdClockShown, 0);
}

// Static text of 39 codes gives a 72-byte lines command; 40 codes fail after command 65 has
// already been sent, and the stored OSD state keeps the values from the earlier success.
TEST_F(ChannelCommands, OsdTextOf39BytesFitsAnd40Fail) {
    CChannel& ch = Channel(3);
    const boardkit::OsdState& osd = Probe(ch).osd();
    // Without a clock code in line 2, line 1 is the clock line and line 2 the static line.
    const auto fits = Line(2, 2, std::u16string(39, u'A'));
    ASSERT_EQ(ch.SetOsdDisplayMode(1, 0, 0, nullptr, fits.data()), S_OK);
    EXPECT_EQ(SentCommands().front(), (Sent{65, 3, U32s({1, 0})}));
    EXPECT_EQ(SentCommands().back().payload.size(), 72u);
    EXPECT_EQ(osd.m_nOsdTextLength, 39);

    cardsim::ClearRequests(0);
    const auto too_long = Line(4, 4, std::u16string(40, u'B'));
    EXPECT_EQ(ch.SetOsdDisplayMode(5, 0, 0, nullptr, too_long.data()), E_FAIL);
    EXPECT_EQ(SentCommands(), (std::vector<Sent>{{65, 3, U32s({1, 0})}}));
    EXPECT_EQ(osd.m_nOsdTextLength, 39);
    EXPECT_EQ(osd.m_nOsdColour, 1);
    EXPECT_EQ(osd.m_szOsdText[0], u'A');
    EXPECT_EQ(osd.m_ptOsdText[0], 1);

    // Unterminated lines are read no further than the longest line that could succeed: 122
    // codes for the clock-code search and the clock line (the vectors hold no more).
    std::vector<WORD> unterminated{6, 6};
    unterminated.insert(unterminated.end(), 123, u'C');
    EXPECT_EQ(ch.SetOsdDisplayMode(5, 0, 0, nullptr, unterminated.data()), E_FAIL);
    std::vector<WORD> unterminated_clock{6, 6};
    unterminated_clock.insert(unterminated_clock.end(), 123, 0x9000);
    cardsim::ClearRequests(0);
    EXPECT_EQ(ch.SetOsdDisplayMode(5, 0, 0, unterminated_clock.data(), nullptr), E_FAIL);
    EXPECT_EQ(ch.SetOsdDisplayMode(5, 0, 0, nullptr, unterminated_clock.data()), E_FAIL);
    // A clock line longer than the board's clock format is refused before anything is sent.
    EXPECT_TRUE(SentCommands().empty());
    // 122 codes, the most the clock format holds: after the two coordinates they end at index 123,
    // with the 0 at 124.
    const auto longest_clock = Line(2, 2, std::u16string(122, u'\x9000'));
    EXPECT_EQ(ch.SetOsdDisplayMode(1, 0, 0, longest_clock.data(), nullptr), S_OK);
    EXPECT_EQ(board_->m_OsdClockFormat[123], 0x9000);
    EXPECT_EQ(board_->m_OsdClockFormat[124], 0);
}

TEST_F(ChannelCommands, OsdPiecesAndTheirCorners) {
    // Coordinates go to the even value away from zero, and 0x7FFF becomes 0x8000 without wrapping;
    // colours are clamped to 1 through 40; SwapOsdDigits exchanges 0x00-0x09 with 0x30-0x39 and
    // leaves 0x0A, 0x2F, 0x3A and 0xFF alone.
    EXPECT_EQ(boardkit::EvenOsdCoordinate(33), 34);
    EXPECT_EQ(boardkit::EvenOsdCoordinate(static_cast<WORD>(-3)), -4);
    EXPECT_EQ(boardkit::EvenOsdCoordinate(0x7FFF), 0x8000);
    EXPECT_EQ(boardkit::ClampOsdColour(0), 1);
    EXPECT_EQ(boardkit::ClampOsdColour(-7), 1);
    EXPECT_EQ(boardkit::ClampOsdColour(41), 40);
    EXPECT_EQ(boardkit::OsdAttributeWord(1, 0), 0x012Bu);
    BYTE digits[] = {0x00, 0x09, 0x0A, 0x2F, 0x30, 0x39, 0x3A, 0xFF};
    boardkit::SwapOsdDigits(digits);
    const BYTE want[] = {0x30, 0x39, 0x0A, 0x2F, 0x00, 0x09, 0x3A, 0xFF};
    EXPECT_EQ(std::memcmp(digits, want, sizeof want), 0);
}

TEST_F(ChannelCommands, FailingCommandsLeaveTheStoredState) {
    // Makes board 0 refuse a request for the given DSP command once skip such requests have gone
    // through.
    auto refuse = [](std::uint32_t command, int skip = 0) {
        cardsim::Fault f;
        f.kind = cardsim::RequestKind::kDspCommand;
        f.command = command;
        f.count.skip = skip;
        cardsim::InjectFault(0, f);
    };
    CChannel& ch = Channel(1);
    const boardkit::PreviewOverlays& masks = Probe(ch).overlays();
    const boardkit::OsdState& osd = Probe(ch).osd();

    refuse(37);
    // A refused mode command leaves the stored mode at 1.
    EXPECT_EQ(ch.SetBitrateControlMode(0), E_FAIL);
    EXPECT_EQ(ch.Settings().m_nBitrateMode, 1);

    refuse(65);
    EXPECT_EQ(ch.SetOsd(TRUE), E_FAIL);
    EXPECT_EQ(osd.m_bOsdEnabled, 0);
    EXPECT_EQ(osd.m_bOsdTextShown, 0);

    // Masks: the rectangles are replaced before the commands, the count only on success.
    const RECT first = {0, 0, 32, 40};
    ASSERT_EQ(ch.SetupMask(&first, 1), S_OK);
    const RECT second[2] = {{64, 60, 96, 80}, {100, 100, 200, 200}};
    refuse(66);
    // The refused rectangles still replace the stored ones, so left is 64 from the new first
    // rectangle, while the count and the preview quads stay from the one-mask setup: 32 / 2 = 16.
    EXPECT_EQ(ch.SetupMask(second, 2), E_FAIL);
    EXPECT_EQ(masks.m_nMaskCount, 1);
    EXPECT_EQ(masks.m_MaskRects[0].left, 64);
    EXPECT_EQ(masks.m_MaskQuads[0][1].x, 16.0f);  // the preview quad is the old one
    refuse(67, 1);                                // the enables after the rectangles
    EXPECT_EQ(ch.SetupMask(second, 2), E_FAIL);
    EXPECT_EQ(masks.m_nMaskCount, 1);
    refuse(67);  // the first, all-off command does not count
    // With only the all-off command refused, the setup succeeds and the new count takes effect.
    EXPECT_EQ(ch.SetupMask(second, 2), S_OK);
    EXPECT_EQ(masks.m_nMaskCount, 2);

    // OSD lines: nothing of the channel's OSD nor the board's clock format changes.
    const auto good = Line(10, 10, u"abc");
    const auto clock = Line(20, 20, u"\x9000");
    ASSERT_EQ(ch.SetOsdDisplayMode(3, 0, 0, good.data(), clock.data()), S_OK);
    const auto other = Line(30, 30, u"xyz");
    const auto other_clock = Line(40, 40, u"\x9009");
    refuse(64);
    // A refused lines command keeps the earlier colour, box mode, text, halved origin 10 / 2 = 5
    // and the board's clock format.
    EXPECT_EQ(ch.SetOsdDisplayMode(9, 1, 0, other.data(), other_clock.data()), E_FAIL);
    EXPECT_EQ(osd.m_nOsdColour, 3);
    EXPECT_EQ(osd.m_nOsdBoxMode, 0);
    EXPECT_EQ(std::u16string(osd.m_szOsdText), u"abc");
    EXPECT_EQ(osd.m_ptOsdText[0], 5);
    EXPECT_EQ(board_->m_OsdClockFormat[0], 20);
    EXPECT_EQ(board_->m_OsdClockFormat[2], 0x9000);

    // Motion: no "on" after a failed setup.
    refuse(68);
    cardsim::ClearRequests(0);
    // With the setup refused, the enable command is never sent.
    EXPECT_EQ(ch.StartMotionDetection(), E_FAIL);
    ASSERT_EQ(SentCommands().size(), 1u);
    EXPECT_EQ(SentCommands()[0].command, 68u);

    // Key-frame structure: the frame rate is still sent; the results are ORed.
    refuse(36);
    cardsim::ClearRequests(0);
    // Only the structure command was refused; the frame-rate request after it was accepted, yet
    // the call reports E_FAIL.
    EXPECT_EQ(ch.SetIBPMode(30, 2, 0, 25), E_FAIL);
    ASSERT_EQ(SentCommands().size(), 2u);
    EXPECT_TRUE(cardsim::Requests(0).back().accepted);

    refuse(67);
    // StopMask drops the count to 0 even when the board refuses the command.
    EXPECT_EQ(ch.StopMask(), E_FAIL);
    EXPECT_EQ(masks.m_nMaskCount, 0);
}

TEST_F(ChannelCommands, PictureSettingsGoToTheRegistryEvenWhenTheCommandFails) {
    CChannel& ch = Channel(2);
    ASSERT_EQ(ch.SetVideoPara(300, -5, 200, 128), S_OK);
    // Values are clamped before they are stored: brightness 300 becomes 255, contrast -5 becomes
    // 0, saturation 200 becomes 127.
    const std::pair<const char*, DWORD> stored[] = {
        {"Brightness", 255}, {"Contrast", 0}, {"Saturation", 127}, {"Hue", 128}};
    for (const auto& [name, value] : stored) {
        DWORD v = 0;
        EXPECT_TRUE(StoredDword(u"PROC_AMP", boardkit::ChannelValueName(2, name), &v)) << name;
        EXPECT_EQ(v, value) << name;
    }
    // The cached settings change only when the registry is read back.
    EXPECT_EQ(ch.Settings().m_nBrightness, 134);
    EXPECT_EQ(ch.Settings().m_nHue, 138);

    cardsim::Fault f;
    f.kind = cardsim::RequestKind::kDspCommand;
    f.command = 5;
    cardsim::InjectFault(0, f);
    // The registry is written whether or not the command succeeds, so the new values are there
    // despite E_FAIL.
    EXPECT_EQ(ch.SetVideoPara(10, 20, 30, 40), E_FAIL);
    DWORD v = 0;
    EXPECT_TRUE(StoredDword(u"PROC_AMP", boardkit::ChannelValueName(2, "Saturation"), &v));
    EXPECT_EQ(v, 30u);
    EXPECT_TRUE(StoredDword(u"PROC_AMP", boardkit::ChannelValueName(2, "Hue"), &v));
    EXPECT_EQ(v, 40u);
    // Other board channels keep theirs.
    EXPECT_TRUE(StoredDword(u"PROC_AMP", boardkit::ChannelValueName(1, "Hue"), &v));
    EXPECT_EQ(v, 138u);
}

// Board-level calls check the channel pointer before sending: null gives E_POINTER, and a channel
// outside this board's array, whether standalone or another manager's, gives
// ERROR_INVALID_PARAMETER.
TEST_F(ChannelCommands, NullForeignAndOwnerlessChannels) {
    const RECT rect = {0, 0, 16, 20};
    const auto line = Line(2, 2, u"a");
    using Op = std::function<HRESULT(CDeviceManager&, CChannel*)>;
    const std::vector<Op> ops = {
        [](CDeviceManager& b, CChannel* c) { return b.SetVideoPara(c, 1, 2, 3, 4); },
        [](CDeviceManager& b, CChannel* c) { return b.SetIBPMode(c, 30, 2, 0, 25); },
        [](CDeviceManager& b, CChannel* c) { return b.SetBitrateControlMode(c, 0); },
        [](CDeviceManager& b, CChannel* c) { return b.SetupBitrateControl(c, 100, 100); },
        [](CDeviceManager& b, CChannel* c) { return b.SetDefaultQuant(c, 1, 2, 3); },
        [](CDeviceManager& b, CChannel* c) { return b.CaptureIFrame(c); },
        [&](CDeviceManager& b, CChannel* c) { return b.SetupMask(c, &rect, 1); },
        [](CDeviceManager& b, CChannel* c) { return b.StopMask(c); },
        [](CDeviceManager& b, CChannel* c) { return b.SetOsd(c, TRUE); },
        [&](CDeviceManager& b, CChannel* c) {
            return b.SetOsdDisplayMode(c, 1, 0, 0, line.data(), nullptr);
        },
        [](CDeviceManager& b, CChannel* c) { return b.StartMotionDetection(c); },
        [](CDeviceManager& b, CChannel* c) { return b.StopMotionDetection(c); },
    };
    CChannel loose;  // no board
    const boardkit::PreviewOverlays& loose_masks = Probe(loose).overlays();
    const boardkit::OsdState& loose_osd = Probe(loose).osd();
    CDeviceManager other;
    for (std::size_t k = 0; k < ops.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(ops[k](*board_, nullptr), E_POINTER);
        EXPECT_EQ(ops[k](*board_, &loose), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(ops[k](*board_, &other.m_Channels[1]), ERROR_INVALID_PARAMETER);
    }
    // None of the refused calls sent a command, and the standalone channel's masks are untouched.
    EXPECT_TRUE(SentCommands().empty());
    EXPECT_EQ(loose_masks.m_nMaskCount, 0);
    EXPECT_EQ(loose_masks.m_MaskRects[0].right, 0);

    // Called directly, a channel with no board fails with E_FAIL and sends nothing; SetupMask also
    // leaves its mask count at 0.
    EXPECT_EQ(loose.SetVideoPara(1, 2, 3, 4), E_FAIL);
    EXPECT_EQ(loose.SetIBPMode(30, 2, 0, 25), E_FAIL);
    EXPECT_EQ(loose.SetBitrateControlMode(0), E_FAIL);
    EXPECT_EQ(loose.SetDefaultQuant(1, 2, 3), E_FAIL);  // mode 1 after reset
    EXPECT_EQ(loose.SetupBitrateControl(1, 2), S_OK);   // nothing to do in mode 1
    EXPECT_EQ(loose.CaptureIFrame(), E_FAIL);
    EXPECT_EQ(loose.SetupMask(&rect, 1), E_FAIL);
    EXPECT_EQ(loose_masks.m_nMaskCount, 0);
    EXPECT_EQ(loose.StopMask(), E_FAIL);
    EXPECT_EQ(loose.SetOsd(TRUE), E_FAIL);
    EXPECT_EQ(loose_osd.m_bOsdEnabled, 0);
    EXPECT_EQ(loose.SetOsdDisplayMode(1, 0, 0, line.data(), nullptr), E_FAIL);
    EXPECT_EQ(loose_osd.m_bOsdConfigured, 0);
    EXPECT_EQ(loose.StartMotionDetection(), E_FAIL);
    EXPECT_EQ(loose.StopMotionDetection(), E_FAIL);
    EXPECT_TRUE(SentCommands().empty());
}

}  // namespace
}  // namespace boardkit_test
