// The host decoder of a board channel's decoded preview.
#include "preview_decoder.h"

#include <new>

#include "vidunit/vidunit.h"
#include "zkv/packet_stream.h"

namespace boardkit {

PreviewDecoder::PreviewDecoder(std::size_t bytes)
    : m_pPicture(new (std::nothrow) BYTE[bytes]()), m_nPictureBytes(bytes) {}

PreviewDecoder::~PreviewDecoder() {
    if (m_hDecoder) {
        CloseDecoder(m_hDecoder);
        m_hDecoder = nullptr;
    }
}

const BYTE* PreviewDecoder::Decode(const BYTE* packet, int length, int packetType,
                                   std::size_t picture_bytes) {
    if (!packet || length <= 0 || (!m_hDecoder && m_bDecoderTried)) return nullptr;
    if (packetType == ZKV_FRAME_TYPE_I) m_bKeyFrameSeen = 1;
    if (!m_bKeyFrameSeen) return nullptr;
    if (length - ZKV_FRAME_HEADER_SIZE <= 0) return nullptr;
    if (!m_pPicture || picture_bytes == 0 || picture_bytes > m_nPictureBytes) return nullptr;
    if (!m_hDecoder) {
        // Once: a decoder that cannot be opened leaves the decoded preview blank, as before.
        m_bDecoderTried = true;
        m_hDecoder = OpenDecoder();
        if (!m_hDecoder) return nullptr;
    }
    // The decoder gets the address of a copy: it cannot move the buffer's own pointer.
    BYTE* target = m_pPicture.get();
    if (::Decode(m_hDecoder, packet + ZKV_FRAME_HEADER_SIZE, length - ZKV_FRAME_HEADER_SIZE,
                 &target, static_cast<int>(picture_bytes)) == 0)
        return nullptr;
    return m_pPicture.get();
}

}  // namespace boardkit
