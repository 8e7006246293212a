// A channel's run-time settings as DSP commands: the pure pieces, the board's operations (which
// take the channel) and the channel's operations (which check for a board and call them). All run
// on the calling application thread; the application serialises the calls for one channel.
#include "channel_commands.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "board_channel.h"
#include "device_manager.h"
#include "registry_settings.h"
#include "win32/windows.h"
#include "zkv/capture.h"
#include "zkv/boardkit.h"

namespace boardkit {

namespace dsp = zkv::dsp;

int ClampPictureValue(int value, int top) {
    return std::clamp(value, 0, top);
}

std::uint32_t ClampBitrate(int value) {
    return std::clamp(static_cast<std::uint32_t>(value), kMinBitrate, kMaxBitrate);
}

bool KeyFrameStructureWord(int keyFrameInterval, int bFrames, std::uint32_t* word) {
    if (bFrames == -1) return false;
    // 64-bit arithmetic: neither the subtraction nor the division can overflow.
    const std::int64_t anchors = (std::int64_t{keyFrameInterval} - 1) / (std::int64_t{bFrames} + 1);
    *word = (static_cast<std::uint32_t>(anchors) & 0xFFFFu) |
            (static_cast<std::uint32_t>(bFrames) << 16);
    return true;
}

namespace {

// v rounded down (toward zero) to a multiple of `step`, plus `offset`; computed in 64 bits and
// kept to the 32 bits of a RECT field.
LONG AlignDown(std::int64_t v, std::int64_t step, std::int64_t offset) {
    return static_cast<LONG>(static_cast<std::uint32_t>((v / step) * step + offset));
}

}  // namespace

RECT AlignMaskRect(const RECT& r) {
    RECT a{};
    a.left = AlignDown(r.left, 16, 0);
    a.top = AlignDown(r.top, 20, 1);
    a.right = AlignDown(std::int64_t{r.right} + 15, 16, 0);
    a.bottom = AlignDown(std::int64_t{r.bottom} + 19, 20, 1);
    return a;
}

std::uint32_t MaskTopLeftWord(const RECT& r) {
    return (static_cast<std::uint32_t>(r.top) << 16) | static_cast<std::uint32_t>(r.left);
}

std::uint32_t MaskBottomRightWord(const RECT& r) {
    return (static_cast<std::uint32_t>(r.bottom) << 16) | static_cast<std::uint32_t>(r.right);
}

int ClampOsdColour(int colour) {
    return std::clamp(colour, kMinOsdColour, kMaxOsdColour);
}

std::uint32_t OsdAttributeWord(int colour, int boxMode) {
    return 0x2Bu | ((static_cast<std::uint32_t>(colour + 3) & 0x3Fu) << 6) |
           ((static_cast<std::uint32_t>(boxMode) & 3u) << 12);
}

int EvenOsdCoordinate(WORD value) {
    const int v = static_cast<std::int16_t>(value);
    return v + v % 2;
}

void SwapOsdDigits(std::span<BYTE> bytes) {
    for (BYTE& b : bytes) {
        if (b >= 0x30 && b <= 0x39)
            b = static_cast<BYTE>(b - 0x30);
        else if (b <= 0x09)
            b = static_cast<BYTE>(b + 0x30);
    }
}

std::uint32_t OsdOrigin(int x, int y) {
    return (static_cast<std::uint32_t>(x) & 0xFFFFu) | (static_cast<std::uint32_t>(y) << 16);
}

dsp::Payload OsdLinesPayload(std::uint32_t attribute, std::uint32_t text_origin,
                             std::span<const BYTE> text, std::uint32_t clock_origin) {
    if (text.size() > dsp::kMaxOsdTextBytes) return {};
    const std::size_t words = dsp::OsdTextWords(text.size());
    dsp::Payload out;
    out.U32(attribute).U32(text_origin).Bytes(text.data(), text.size());
    out.U8(dsp::kOsdTextTerminator).FillTo(dsp::kOsdHeadBytes + 4 * words, dsp::kOsdTextFill);
    out.U32(clock_origin).Bytes(dsp::kOsdClockTemplate, dsp::kOsdClockTemplateBytes);
    return out;
}

namespace {

constexpr HRESULT kInvalidParameter = ERROR_INVALID_PARAMETER;

bool IsClockCode(WORD code) {
    return code >= kFirstClockCode && code <= kLastClockCode;
}

// An OSD line as the application passed it, read no further than its 0 code or `max_codes`
// codes. A NULL line reads as an empty one.
struct OsdLine {
    WORD x = 0;
    WORD y = 0;
    std::vector<WORD> codes;
    bool terminated = true;  // a 0 code ended the codes within max_codes
    bool present = false;    // x, y or the first code is not 0
};

OsdLine ReadOsdLine(const WORD* line, std::size_t max_codes) {
    OsdLine out;
    if (!line) return out;
    out.x = line[0];
    out.y = line[1];
    out.present = line[0] != 0 || line[1] != 0 || line[2] != 0;
    out.terminated = false;
    for (std::size_t i = 0; i < max_codes + 1; ++i) {
        const WORD code = line[2 + i];
        if (code == 0) {
            out.terminated = true;
            break;
        }
        if (i == max_codes) break;
        out.codes.push_back(code);
    }
    return out;
}

bool HasClockCode(const OsdLine& line) {
    return std::any_of(line.codes.begin(), line.codes.end(), IsClockCode);
}

// Answers S_OK with the channel's index on `board`, E_POINTER for no channel and
// kInvalidParameter for a channel of another board. kInvalidParameter is a Win32 error code, not
// a failing HRESULT, so callers test for S_OK rather than FAILED().
HRESULT FindChannel(const CDeviceManager& board, const CChannel* channel, int& index) {
    if (!channel) return E_POINTER;
    index = board.GetChannelIndex(channel);
    return index < ZKV_CHANNELS_PER_BOARD ? S_OK : kInvalidParameter;
}

}  // namespace

// --- The board's operations --------------------------------------------------------------------

HRESULT CDeviceManager::SetVideoPara(CChannel* channel, int brightness, int contrast,
                                     int saturation, int hue) {
    int i = 0;
    if (const HRESULT found = FindChannel(*this, channel, i); found != S_OK) return found;
    brightness = ClampPictureValue(brightness, kMaxPictureLevel);
    contrast = ClampPictureValue(contrast, kMaxPictureGain);
    saturation = ClampPictureValue(saturation, kMaxPictureGain);
    hue = ClampPictureValue(hue, kMaxPictureLevel);
    const dsp::PictureSettings picture{
        static_cast<std::uint16_t>(hue), static_cast<std::uint16_t>(contrast),
        static_cast<std::uint16_t>(saturation), static_cast<std::uint16_t>(brightness)};
    const HRESULT hr =
        SendDSPCommand(dsp::kPictureCommand, static_cast<DWORD>(i), dsp::Payload().Put(picture));
    // The registry keeps the settings even when the DSP did not take them.
    const std::u16string amp = SubkeyPath(kProcAmpSubkey);
    WriteRegDword(amp, ChannelValueName(i, "Hue"), static_cast<DWORD>(hue));
    WriteRegDword(amp, ChannelValueName(i, "Contrast"), static_cast<DWORD>(contrast));
    WriteRegDword(amp, ChannelValueName(i, "Saturation"), static_cast<DWORD>(saturation));
    WriteRegDword(amp, ChannelValueName(i, "Brightness"), static_cast<DWORD>(brightness));
    return hr;
}

HRESULT CDeviceManager::SetIBPMode(CChannel* channel, int keyFrameInterval, int bFrames,
                                   int /*reserved*/, int frameRate) {
    int i = 0;
    if (const HRESULT found = FindChannel(*this, channel, i); found != S_OK) return found;
    std::uint32_t word = 0;
    if (!KeyFrameStructureWord(keyFrameInterval, bFrames, &word)) return kInvalidParameter;
    const HRESULT structure =
        SendDSPCommand(dsp::kKeyFrameStructureCommand, static_cast<DWORD>(i), {word});
    const HRESULT rate = SendDSPCommand(dsp::kFrameRateCommand, static_cast<DWORD>(i),
                                        {static_cast<std::uint32_t>(frameRate)});
    // The loss count follows the rate the DSP now streams at.
    if (SUCCEEDED(rate)) m_Channels[i].PictureLoss().SetFrameRate(frameRate);
    return structure | rate;
}

HRESULT CDeviceManager::SetBitrateControlMode(CChannel* channel, int mode) {
    int i = 0;
    if (const HRESULT found = FindChannel(*this, channel, i); found != S_OK) return found;
    if (mode != kBitrateByRate && mode != kBitrateByQuant) return kInvalidParameter;
    const HRESULT hr = SendDSPCommand(
        dsp::kBitrateModeCommand, static_cast<DWORD>(i),
        {mode == kBitrateByRate ? dsp::kBitrateModeByRate : dsp::kBitrateModeByQuant});
    if (hr == S_OK) channel->Settings().m_nBitrateMode = mode;
    return hr;
}

HRESULT CDeviceManager::SetupBitrateControl(CChannel* channel, int maxRate, int rate) {
    int i = 0;
    if (const HRESULT found = FindChannel(*this, channel, i); found != S_OK) return found;
    if (channel->Settings().m_nBitrateMode != kBitrateByRate) return S_OK;
    const std::uint32_t clamped_rate = ClampBitrate(rate);
    const std::uint32_t peak = std::max(ClampBitrate(maxRate), clamped_rate);
    return SendDSPCommand(dsp::kBitrateCommand, static_cast<DWORD>(i), {peak, clamped_rate});
}

HRESULT CDeviceManager::SetDefaultQuant(CChannel* channel, int q1, int q2, int q3) {
    int i = 0;
    if (const HRESULT found = FindChannel(*this, channel, i); found != S_OK) return found;
    if (channel->Settings().m_nBitrateMode != kBitrateByQuant) return S_OK;
    return SendDSPCommand(dsp::kQuantCommand, static_cast<DWORD>(i),
                          {static_cast<std::uint32_t>(q1), static_cast<std::uint32_t>(q2),
                           static_cast<std::uint32_t>(q3)});
}

HRESULT CDeviceManager::CaptureIFrame(CChannel* channel) {
    int i = 0;
    if (const HRESULT found = FindChannel(*this, channel, i); found != S_OK) return found;
    return SendDSPCommand(dsp::kKeyFrameNowCommand, static_cast<DWORD>(i), {1});
}

HRESULT CDeviceManager::SetupMask(CChannel* channel, const RECT* rects, int count) {
    int i = 0;
    if (const HRESULT found = FindChannel(*this, channel, i); found != S_OK) return found;
    // More than five rectangles are cut to five; a negative count gives no bound on what the
    // caller's array holds, so it is refused rather than read as five.
    if (count < 0) return E_INVALIDARG;
    const int n = std::min(count, static_cast<int>(dsp::kMaxMasks));
    if (n > 0 && !rects) return E_POINTER;
    for (int k = 0; k < n; ++k) channel->StoreMaskRect(k, AlignMaskRect(rects[k]));

    dsp::Payload all_off;
    for (std::size_t k = 0; k < dsp::kMaxMasks; ++k) all_off.U32(0);
    SendDSPCommand(dsp::kMaskEnableCommand, static_cast<DWORD>(i), all_off);
    dsp::Payload rects_payload{static_cast<std::uint32_t>(n)};
    for (int k = 0; k < n; ++k)
        rects_payload.U32(MaskTopLeftWord(channel->MaskRect(k)))
            .U32(MaskBottomRightWord(channel->MaskRect(k)));
    if (SendDSPCommand(dsp::kMaskRectsCommand, static_cast<DWORD>(i), rects_payload) != S_OK)
        return E_FAIL;
    dsp::Payload on;
    for (int k = 0; k < n; ++k) on.U32(1);
    if (SendDSPCommand(dsp::kMaskEnableCommand, static_cast<DWORD>(i), on) != S_OK) return E_FAIL;

    channel->ShowMasks(n);
    return 0;
}

HRESULT CDeviceManager::StopMask(CChannel* channel) {
    int i = 0;
    if (const HRESULT found = FindChannel(*this, channel, i); found != S_OK) return found;
    channel->ClearMasks();
    return SendDSPCommand(dsp::kMaskEnableCommand, static_cast<DWORD>(i), {0});
}

HRESULT CDeviceManager::SetOsd(CChannel* channel, BOOL enable) {
    int i = 0;
    if (const HRESULT found = FindChannel(*this, channel, i); found != S_OK) return found;
    const auto word = static_cast<std::uint32_t>(enable);
    const HRESULT hr = SendDSPCommand(dsp::kOsdEnableCommand, static_cast<DWORD>(i), {word, word});
    if (hr == S_OK) channel->SwitchOsd(enable);
    return hr;
}

HRESULT CDeviceManager::SetOsdDisplayMode(CChannel* channel, int colour, int boxMode,
                                          int /*reserved*/, const WORD* line1, const WORD* line2) {
    int i = 0;
    if (const HRESULT found = FindChannel(*this, channel, i); found != S_OK) return found;
    // Lines are read only as far as a line that can still succeed: a clock line of 122 codes, a
    // static text of 39 bytes (one more code tells that the text is too long).
    const bool clock_is_second = HasClockCode(ReadOsdLine(line2, kMaxOsdClockCodes));
    const OsdLine clock = ReadOsdLine(clock_is_second ? line2 : line1, kMaxOsdClockCodes);
    const OsdLine text_line = ReadOsdLine(clock_is_second ? line1 : line2, dsp::kMaxOsdTextBytes);
    // The clock format holds x, y, 122 codes and the 0 code; a longer line is refused.
    if (!clock.terminated) return E_FAIL;

    colour = ClampOsdColour(colour);
    const std::uint32_t attribute = OsdAttributeWord(colour, boxMode);
    std::vector<BYTE> text;
    for (WORD code : text_line.codes) text.push_back(static_cast<BYTE>(code));
    const bool text_on = text_line.present;
    const bool clock_on = clock.present;

    const int clock_x = EvenOsdCoordinate(clock.x), clock_y = EvenOsdCoordinate(clock.y);
    const int text_x = EvenOsdCoordinate(text_line.x), text_y = EvenOsdCoordinate(text_line.y);

    SendDSPCommand(dsp::kOsdEnableCommand, static_cast<DWORD>(i),
                   {text_on ? 1u : 0u, clock_on ? 1u : 0u});

    if (!text_line.terminated) return E_FAIL;  // 40 bytes or more
    // Off, the DSP takes one byte and the terminator.
    std::vector<BYTE> dsp_text(text_on ? text.size() : 1, 0);
    if (text_on) {
        std::copy(text.begin(), text.end(), dsp_text.begin());
        SwapOsdDigits(dsp_text);
    }
    const dsp::Payload payload = OsdLinesPayload(attribute, OsdOrigin(text_x, text_y), dsp_text,
                                                 OsdOrigin(clock_x, clock_y));
    if (SendDSPCommand(dsp::kOsdLinesCommand, static_cast<DWORD>(i), payload) != S_OK)
        return E_FAIL;

    {
        // The board's clock timer reads the line every second on the primary thread.
        std::lock_guard lock(m_OsdClockLock);
        std::fill(std::begin(m_OsdClockFormat), std::end(m_OsdClockFormat), std::uint16_t{0});
        m_OsdClockFormat[0] = clock.x;
        m_OsdClockFormat[1] = clock.y;
        std::copy(clock.codes.begin(), clock.codes.end(), m_OsdClockFormat + 2);
    }
    // A running raw preview draws these on its preview thread.
    const int text_origin[2] = {text_x, text_y};
    const int clock_origin[2] = {clock_x, clock_y};
    channel->ConfigureOsd(colour, boxMode, text_on, clock_on, text, text_origin, clock_origin);
    return 0;
}

HRESULT CDeviceManager::StartMotionDetection(CChannel* channel) {
    int i = 0;
    if (const HRESULT found = FindChannel(*this, channel, i); found != S_OK) return found;
    if (SendDSPCommand(dsp::kMotionSetupCommand, static_cast<DWORD>(i),
                       {dsp::kMotionSetupWords[0], dsp::kMotionSetupWords[1]}) != S_OK)
        return E_FAIL;
    return SendDSPCommand(dsp::kMotionOnCommand, static_cast<DWORD>(i), {1});
}

HRESULT CDeviceManager::StopMotionDetection(CChannel* channel) {
    int i = 0;
    if (const HRESULT found = FindChannel(*this, channel, i); found != S_OK) return found;
    return SendDSPCommand(dsp::kMotionOnCommand, static_cast<DWORD>(i), {0});
}

// --- The channel's operations ------------------------------------------------------------------

HRESULT CChannel::SetVideoPara(int brightness, int contrast, int saturation, int hue) {
    return m_pOwner ? m_pOwner->SetVideoPara(this, brightness, contrast, saturation, hue) : E_FAIL;
}

HRESULT CChannel::SetIBPMode(int keyFrameInterval, int bFrames, int reserved, int frameRate) {
    return m_pOwner ? m_pOwner->SetIBPMode(this, keyFrameInterval, bFrames, reserved, frameRate)
                    : E_FAIL;
}

HRESULT CChannel::SetBitrateControlMode(int mode) {
    return m_pOwner ? m_pOwner->SetBitrateControlMode(this, mode) : E_FAIL;
}

HRESULT CChannel::SetupBitrateControl(int maxRate, int rate) {
    if (m_Settings.m_nBitrateMode != kBitrateByRate) return S_OK;
    return m_pOwner ? m_pOwner->SetupBitrateControl(this, maxRate, rate) : E_FAIL;
}

HRESULT CChannel::SetDefaultQuant(int q1, int q2, int q3) {
    if (m_Settings.m_nBitrateMode != kBitrateByQuant) return S_OK;
    return m_pOwner ? m_pOwner->SetDefaultQuant(this, q1, q2, q3) : E_FAIL;
}

HRESULT CChannel::CaptureIFrame() {
    return m_pOwner ? m_pOwner->CaptureIFrame(this) : E_FAIL;
}

HRESULT CChannel::SetupMask(const RECT* rects, int count) {
    return m_pOwner ? m_pOwner->SetupMask(this, rects, count) : E_FAIL;
}

HRESULT CChannel::StopMask() {
    ClearMasks();
    return m_pOwner ? m_pOwner->StopMask(this) : E_FAIL;
}

HRESULT CChannel::SetOsd(BOOL enable) {
    return m_pOwner ? m_pOwner->SetOsd(this, enable) : E_FAIL;
}

HRESULT CChannel::SetOsdDisplayMode(int colour, int boxMode, int reserved, const WORD* line1,
                                    const WORD* line2) {
    return m_pOwner ? m_pOwner->SetOsdDisplayMode(this, colour, boxMode, reserved, line1, line2)
                    : E_FAIL;
}

HRESULT CChannel::StartMotionDetection() {
    const int index = m_nCaptureIndex.load();
    if (index != -1) CAP_StartMotionDetection(index);
    return m_pOwner ? m_pOwner->StartMotionDetection(this) : E_FAIL;
}

HRESULT CChannel::StopMotionDetection() {
    const int index = m_nCaptureIndex.load();
    if (index != -1) CAP_StopMotionDetection(index);
    return m_pOwner ? m_pOwner->StopMotionDetection(this) : E_FAIL;
}

}  // namespace boardkit
