// The host decoder of a board channel's decoded preview: the channel's video packets in (each a
// whole packet, frame header and payload), planar 4:2:0 pictures out, into a buffer the decoder
// owns for its whole life (the decoder library is handed the address of a copy of the buffer's
// pointer, so it cannot move it). Decoding starts at a key frame after each preview start or stop
// (ForgetKeyFrame). The decoder library's handle is opened at the first picture to decode, once:
// a handle that cannot be opened is not asked for again and the decoded preview stays blank; a
// channel previewed raw, or not at all, holds none. Decode runs on the capture engine's delivery
// thread; ForgetKeyFrame comes from the application threads that start and stop the preview.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "win32/types.h"

namespace boardkit {

class PreviewDecoder {
  public:
    // The picture buffer holds `bytes` (none when its memory cannot be had: nothing is decoded).
    explicit PreviewDecoder(std::size_t bytes);
    // Closes the decoder library's handle.
    ~PreviewDecoder();
    PreviewDecoder(const PreviewDecoder&) = delete;
    PreviewDecoder& operator=(const PreviewDecoder&) = delete;

    // Decodes one packet of `packetType` whose picture takes `picture_bytes`: the picture when
    // one is ready (in the decoder's buffer, until the next Decode), else nullptr (no packet, no
    // payload, no key frame yet, a picture larger than the buffer, no decoder).
    const BYTE* Decode(const BYTE* packet, int length, int packetType, std::size_t picture_bytes);
    // The next picture decoded follows a key frame again.
    void ForgetKeyFrame() { m_bKeyFrameSeen = 0; }

    HANDLE handle() const { return m_hDecoder; }
    const BYTE* picture() const { return m_pPicture.get(); }
    BYTE key_frame_seen() const { return m_bKeyFrameSeen.load(); }

  private:
    friend class ChannelProbe;  // tests: a decoder whose open failed

    HANDLE m_hDecoder = nullptr;
    bool m_bDecoderTried = false;
    std::atomic<BYTE> m_bKeyFrameSeen{0};
    std::unique_ptr<BYTE[]> m_pPicture;
    const std::size_t m_nPictureBytes;
};

}  // namespace boardkit
