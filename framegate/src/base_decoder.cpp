// The decoder behind every handle.
#include "base_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "moxdecode/moxdecode.h"
#include "win32/clock.h"
#include "win32/debug.h"
#include "win32/strings.h"
#include "zkv/packet_reader.h"

namespace framegate {

namespace {

// Video decodes of every handle, for the debugger line only.
std::atomic<int> g_video_decodes{0};

// The decoder's debugger lines go out as UTF-16.
[[gnu::format(printf, 1, 2)]] void DebugLine(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    OutputDebugStringW(platform::Utf8ToUtf16(text).c_str());
}

// The size of a planar 4:2:0 picture: for even sides width x height x 3 / 2; odd sides take
// their chroma rows and columns rounded up, as the decoder writes them.
std::uint64_t PictureSize(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t w = width, h = height;
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// Whole seconds scaled by 64 without overflow: the elapsed time in 1/64 s, at most 2^32 - 1.
std::uint32_t ElapsedUnits(std::uint64_t first, std::uint64_t current) {
    if (current <= first) return 0;
    constexpr std::uint64_t kTicksPerSecond = 10000000;
    const std::uint64_t ticks = current - first;
    const unsigned __int128 units = static_cast<unsigned __int128>(ticks) * 64 / kTicksPerSecond;
    return units > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(units);
}

}  // namespace

CFrameRingBuffer::Options InputRingOptions() {
    CFrameRingBuffer::Options options;
    options.capacity = kInputRingCapacity;
    options.start_mode = ZKV_RING_START_NEVER;
    options.resync = true;
    options.report_resync = false;
    return options;
}

CZKVBaseDecoder::CZKVBaseDecoder() : CZKVDecoder(InputRingOptions()) {}

CZKVBaseDecoder::~CZKVBaseDecoder() {
    ReleaseAll();
}

void CZKVBaseDecoder::ReleaseAll() {
    if (m_hMox != 0) moxDestroy(m_hMox);
    m_hMox = 0;
    m_bBuffersReady = false;
    std::vector<std::uint8_t>().swap(m_Picture);
    std::vector<std::uint8_t>().swap(m_Pcm);
    std::vector<std::uint8_t>().swap(m_Packet);
    m_nPictureSize = 0;
}

int CZKVBaseDecoder::Open(const std::uint8_t* header, int length, int buffer_size) {
    // A decoder opens once; a second Open changes nothing of the open one.
    if (m_bOpen || m_hMox != 0) return Fail(ZKV_STD_ERR_ALREADY_OPEN);
    if (!header || length <= 0 || buffer_size <= 0) return Fail(ZKV_STD_ERR_BAD_ARGUMENT);
    const auto head = zkv::FindStreamHead(header, static_cast<std::size_t>(length));
    if (!head) return Fail(ZKV_STD_ERR_BAD_HEADER);
    // Packets behind the head must fit the largest input ring.
    const std::uint64_t initial = static_cast<std::uint64_t>(length) - head->size;
    if (initial > ZKV_RING_MAX_CAPACITY) return Fail(ZKV_STD_ERR_BAD_ARGUMENT);

    const ZKV_STREAM_INFO& info = head->header.info;
    if (info.width == 0 || info.height == 0 || info.width > kMaxPictureSide ||
        info.height > kMaxPictureSide)
        return Fail(ZKV_STD_ERR_BAD_HEADER);
    m_nWidth = info.width;
    m_nHeight = info.height;
    m_nPictureSize = PictureSize(m_nWidth, m_nHeight);
    m_nChannels = info.channels;
    m_nSampleRate = info.samples_per_sec;
    m_nBitsPerSample = info.bits_per_sample;
    try {
        m_Picture.assign(m_nPictureSize, 0);
        m_Pcm.assign(kInitialPcmSize, 0);
    } catch (const std::bad_alloc&) {
        ReleaseAll();
        return Fail(ZKV_STD_ERR_NO_MEMORY);
    }

    if (!moxCreate(&m_hMox) || m_hMox == 0) {
        m_hMox = 0;
        ReleaseAll();
        return Fail(ZKV_STD_ERR_DECODER_CREATE);
    }
    // The ring takes at least the packets that came with the header.
    const std::uint64_t capacity =
        std::max<std::uint64_t>(static_cast<std::uint64_t>(buffer_size), initial);
    if (!m_InputBuffer.Resize(capacity)) {
        ReleaseAll();
        return Fail(ZKV_STD_ERR_NO_MEMORY);
    }
    if (initial > 0 && m_InputBuffer.Write(header + head->size, initial) != ZKV_RING_WRITE_OK) {
        ReleaseAll();
        return Fail(ZKV_STD_ERR_NO_MEMORY);
    }
    m_bOpen = true;
    return 1;
}

int CZKVBaseDecoder::InputData(const std::uint8_t* data, int length) {
    DebugLine("InputData\n");
    if (length < 0 || (length > 0 && !data)) return Fail(ZKV_STD_ERR_BAD_ARGUMENT);
    if (length == 0) return 1;
    if (m_InputBuffer.Write(data, static_cast<std::uint64_t>(length)) != ZKV_RING_WRITE_OK)
        return Fail(ZKV_STD_ERR_BUFFER_FULL);
    return 1;
}

int CZKVBaseDecoder::GetOneFrame(ZKV_STD_FRAME* frame) {
    DebugLine("GetOneFrame\n");
    if (!frame) return Fail(ZKV_STD_ERR_BAD_ARGUMENT);
    for (;;) {
        std::uint32_t skipped = 0;
        if (!m_InputBuffer.HasFrame(&skipped)) {
            if (skipped > 0) continue;  // stepped over bytes that are no packet: look again
            break;
        }
        std::uint32_t length = 0;
        if (!m_InputBuffer.ReadFrame(nullptr, 0, &length) || length == 0) break;
        if (m_Packet.size() < std::size_t{length} + 4) m_Packet.assign(std::size_t{length} + 4, 0);
        if (!m_InputBuffer.ReadFrame(m_Packet.data(), static_cast<std::uint32_t>(m_Packet.size()),
                                     &length))
            break;  // cannot happen with a buffer of the packet's size; never spin on it
        const auto header = zkv::LoadRecord<ZKV_FRAME_HEADER>(m_Packet.data());
        const std::uint8_t* payload = m_Packet.data() + ZKV_FRAME_HEADER_SIZE;
        const std::uint32_t payload_length = length - ZKV_FRAME_HEADER_SIZE;
        m_rtCurrent = header.timestamp;
        const int time_low = static_cast<int>(static_cast<std::uint32_t>(header.timestamp));

        Outcome outcome;
        if (zkv::IsAudioFrameType(header.frame_type)) {
            DebugLine("Current Time A= [%d20]\n", time_low);
            if (m_bSkipAudio != 0) {
                DebugLine("SkipAudioData\n");
                continue;
            }
            DebugLine("InputAudioData\n");
            outcome = DecodeAudio(payload, payload_length, frame);
        } else if (zkv::IsVideoFrameType(header.frame_type)) {
            DebugLine("Current Time V= [%d20]\n", time_low);
            DebugLine("InputVideoData\n");
            outcome = DecodeVideo(payload, payload_length, frame);
            if (outcome == Outcome::kError) DebugLine("FALSE to InputVideoData\n");
        } else {
            DebugLine("SkipOtherData\n");
            continue;
        }
        if (outcome == Outcome::kFrame) return 1;
        if (outcome == Outcome::kError) return Fail(ZKV_STD_ERR_DECODE);
        // A packet that yields nothing (before the first parameter sets, or audio bytes that
        // only wait for their group of three): the next one may.
    }
    return Fail(ZKV_STD_ERR_NO_FRAME);
}

CZKVBaseDecoder::Outcome CZKVBaseDecoder::DecodeVideo(const std::uint8_t* payload,
                                                      std::uint32_t length, ZKV_STD_FRAME* frame) {
    DebugLine("DecodeVideoData [Count : %d] [Size : %d]\n", g_video_decodes.fetch_add(1),
              static_cast<int>(length));
    if (length > static_cast<std::uint32_t>(INT32_MAX)) return Outcome::kError;
    const int n = static_cast<int>(length);
    int profile = 0, level = 0;
    const int sets = moxDecodeSPSDirectX(m_hMox, payload, n, &profile, &level);
    if (sets < 0 || sets > n) return Outcome::kError;
    // The buffers come with the first parameter sets, whatever came before them (audio, or the
    // pictures of a stream joined between key frames).
    if (sets > 0 && !m_bBuffersReady) {
        moxAllocBufDirectX(m_hMox);
        m_bBuffersReady = true;
    }
    if (!m_bBuffersReady) return Outcome::kNoFrame;  // nothing decodes before parameter sets
    const int decoded = moxDecodeOneFrameDirectX(m_hMox, payload + sets, n - sets, 0, 10, 0);
    if (decoded < 0) return Outcome::kError;
    if (decoded == 0) return Outcome::kNoFrame;
    // Only a picture of the header's size is copied, and exactly into the picture buffer.
    const int copied = moxGetVideoDirectX(m_hMox, m_Picture.data(), MOX_FORMAT_I420,
                                          static_cast<int>(m_nPictureSize));
    if (copied <= 0 || static_cast<std::uint64_t>(copied) != m_nPictureSize) return Outcome::kError;
    frame->kind = ZKV_STD_FRAME_VIDEO;
    frame->data = m_Picture.data();
    frame->width = m_nWidth;
    frame->height = m_nHeight;
    frame->rate = (m_nHeight == 240 || m_nHeight == 480) ? 30 : 25;
    frame->data_size = static_cast<std::uint32_t>(m_nPictureSize);
    FillCommon(frame);
    return Outcome::kFrame;
}

CZKVBaseDecoder::Outcome CZKVBaseDecoder::DecodeAudio(const std::uint8_t* payload,
                                                      std::uint32_t length, ZKV_STD_FRAME* frame) {
    const std::uint32_t needed = AdpcmOutputBytes(m_Adpcm, length);
    if (m_Pcm.size() < needed) m_Pcm.assign(needed, 0);
    std::uint32_t produced = 0;
    if (!::DecodeAudio(&m_Adpcm, payload, length, m_Pcm.data(),
                       static_cast<std::uint32_t>(m_Pcm.size()), &produced))
        return Outcome::kError;
    if (produced == 0) return Outcome::kNoFrame;
    frame->kind = ZKV_STD_FRAME_AUDIO;
    frame->data = m_Pcm.data();
    frame->width = m_nChannels;
    frame->height = m_nBitsPerSample;
    frame->rate = kPcmRate;
    frame->data_size = produced;
    FillCommon(frame);
    return Outcome::kFrame;
}

void CZKVBaseDecoder::FillCommon(ZKV_STD_FRAME* frame) {
    frame->frame_index = m_nFrameCount++;
    if (!m_bHaveFirst) {
        m_rtFirst = m_rtCurrent;
        m_bHaveFirst = true;
    }
    frame->elapsed = ElapsedUnits(m_rtFirst, m_rtCurrent);
    static_assert(sizeof(SYSTEMTIME) == sizeof(ZKV_STD_TIME));
    const FILETIME file_time{static_cast<DWORD>(m_rtCurrent),
                             static_cast<DWORD>(m_rtCurrent >> 32)};
    SYSTEMTIME time{};
    if (!FileTimeToSystemTime(&file_time, &time)) time = SYSTEMTIME{};
    std::memcpy(&frame->time, &time, sizeof time);
}

}  // namespace framegate
