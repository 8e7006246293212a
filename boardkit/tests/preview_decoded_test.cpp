// Decoded preview: H.264 packets decoded on the delivering thread and drawn at once, from the
// first key frame on, without overlays.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/h264/h264_test_encoder.h"
#include "pixel_convert.h"
#include "preview_fixture.h"
#include "preview_renderer.h"
#include "vidunit/vidunit.h"
#include "zkv/boardkit.h"
#include "zkv/packet_stream.h"

namespace boardkit_test {
namespace {

namespace hooks = platform::d3d9test;
namespace enc = zkv::h264::testing;

// This is one packet in the form DecodePreviewFrame takes it: the frame header copied as raw
// bytes, then the encoder's unit.
struct Packet {
    std::vector<BYTE> bytes;  // header and payload
    int type = ZKV_FRAME_TYPE_P;
};

class PreviewDecodedTest : public PreviewFixture {
  protected:
    void SetUp() override {
        PreviewFixture::SetUp();
        // This must follow PreviewFixture::SetUp, which sets the mode back to 0 and creates the
        // window.
        boardkit::ProcessSdk().SetPreviewMode(ZKV_PREVIEW_DECODED);
    }

    // Encodes `count` frames of the moving pattern as stream packets; the first is a key frame.
    std::vector<Packet> Encode(int count) {
        std::vector<Packet> packets;
        auto encoder = enc::Encoder::Open(Width(), Height(), 30);
        // An empty result means no encoder, and each test skips on it.
        if (!encoder) return packets;
        for (int n = 0; n < count; ++n) {
            bool key = false;
            const std::vector<std::uint8_t> unit =
                encoder->Encode(enc::Pattern(Width(), Height(), n), &key);
            // A failed encode discards the packets already made, so callers see the same empty
            // result as with no encoder.
            if (unit.empty()) return {};
            Packet p;
            // The encoder reports whether it made a key frame; the tests only assert that the
            // first packet is one.
            p.type = key ? ZKV_FRAME_TYPE_I : ZKV_FRAME_TYPE_P;
            ZKV_FRAME_HEADER header{};
            header.magic = ZKV_FRAME_MAGIC;
            header.frame_type = static_cast<std::uint32_t>(p.type);
            header.sequence = static_cast<std::uint64_t>(n);
            header.payload_length = static_cast<std::uint32_t>(unit.size());
            header.width = static_cast<std::uint16_t>(Width());
            header.height = static_cast<std::uint16_t>(Height());
            // The payload follows the header directly, so the decoder's input starts just past it.
            p.bytes.resize(sizeof header + unit.size());
            std::memcpy(p.bytes.data(), &header, sizeof header);
            std::memcpy(p.bytes.data() + sizeof header, unit.data(), unit.size());
            packets.push_back(std::move(p));
        }
        return packets;
    }

    // The pictures an independent decoder makes of the packets, in order.
    std::vector<std::vector<BYTE>> Reference(const std::vector<Packet>& packets) {
        std::vector<std::vector<BYTE>> pictures;
        HANDLE decoder = OpenDecoder();
        // The size of an I420 picture is luma w·h plus two quarter-size chroma planes, so a 4 × 4
        // picture takes 16 + 4 + 4 = 24 bytes.
        const int size = Width() * Height() * 3 / 2;
        for (const Packet& p : packets) {
            std::vector<BYTE> picture(static_cast<std::size_t>(size));
            BYTE* target = picture.data();
            const int payload = static_cast<int>(p.bytes.size()) - ZKV_FRAME_HEADER_SIZE;
            // A failed decode leaves an empty entry, so indexes still line up with the packets.
            if (Decode(decoder, p.bytes.data() + ZKV_FRAME_HEADER_SIZE, payload, &target, size))
                pictures.push_back(std::move(picture));
            else
                pictures.emplace_back();
        }
        CloseDecoder(decoder);
        return pictures;
    }

    // This follows the path the preview's texture takes: packed UYVY then the device's conversion
    // when UYVY textures are supported, otherwise the kit's RGB24 conversion. Note the converters'
    // differing argument orders.
    std::vector<std::uint32_t> Texels(const std::vector<BYTE>& i420, bool uyvy) {
        const int w = Width(), h = Height();
        if (uyvy) {
            std::vector<BYTE> packed(static_cast<std::size_t>(w) * h * 2);
            boardkit::ConvertI420ToUYVY(h, packed.data(), i420.data(), w);
            return UyvyTexels(w, h, packed);
        }
        std::vector<BYTE> rgb(static_cast<std::size_t>(w) * h * 3);
        boardkit::ConvertI420ToRGB24(rgb.data(), w, i420.data(), h);
        return RgbTexels(w, h, rgb);
    }

    // Decodes on this thread; the picture is drawn on the preview thread.
    void Deliver(const Packet& p) {
        channel().DecodePreviewFrame(p.bytes.data(), static_cast<int>(p.bytes.size()), p.type);
        // The wait ends once the drawn and skipped counts reach the offered count; a packet that
        // offers nothing ends it at once.
        EXPECT_TRUE(WaitUntilDrawn());
    }

    // Overlays that the raw preview would draw; the decoded one must not.
    void SetOverlays() {
        // If drawn, these overlays would change pixels, so the mismatch and outside checks show
        // that the decoded preview leaves them out.
        boardkit::CChannel& c = channel();
        boardkit::PreviewOverlays& masks = Probe(c).overlays();
        for (int i = 0; i < 4; ++i) {
            // Bit 0 of i picks x and bit 1 picks y, giving corners at 10 and 100 on each axis.
            masks.m_MaskQuads[0][i].x = (i % 2) ? 100.0f : 10.0f;
            masks.m_MaskQuads[0][i].y = (i / 2) ? 100.0f : 10.0f;
        }
        masks.m_nMaskCount = 1;
        const RECT area{300, 40, 600, 300};
        c.SetVirtualArea(&area, 1, 0);
        boardkit::OsdState& osd = Probe(c).osd();
        osd.m_bOsdEnabled = osd.m_bOsdConfigured = osd.m_bOsdTextShown = 1;
        osd.m_szOsdText[0] = u'O', osd.m_szOsdText[1] = u'S', osd.m_szOsdText[2] = u'D';
        osd.m_ptOsdText[0] = 50, osd.m_ptOsdText[1] = 150;
        osd.m_nOsdColour = 17;
    }
};

TEST_F(PreviewDecodedTest, DrawsTheDecodedPictureAloneFromTheFirstKeyFrame) {
    std::vector<Packet> packets = Encode(4);
    if (packets.empty()) GTEST_SKIP() << "no H.264 encoder";
    ASSERT_EQ(packets[0].type, ZKV_FRAME_TYPE_I);
    ASSERT_EQ(packets[1].type, ZKV_FRAME_TYPE_P);
    const std::vector<std::vector<BYTE>> reference = Reference(packets);
    ASSERT_FALSE(reference[0].empty());
    ASSERT_FALSE(reference[1].empty());

    // There are two passes, with the UYVY texture format on and off, and Texels must follow the
    // same choice.
    for (bool uyvy : {true, false}) {
        SCOPED_TRACE(uyvy ? "UYVY texture" : "RGB texture");
        // Hooks are reset each pass, so the Present counts below start again from zero.
        hooks::ResetHooks();
        hooks::SetTextureFormatSupported(D3DFMT_UYVY, uyvy);
        FillSentinel();
        SetOverlays();
        const RECT dest = OneToOne(40, 50);
        StartAndWait(dest);
        // The channel's own picture buffer is checked later to stay the same from frame to frame.
        BYTE* const own = Probe(channel()).decoded_picture();

        // Before a key frame nothing is decoded or drawn.
        Deliver(packets[1]);
        Deliver(packets[2]);
        EXPECT_EQ(hooks::CallCount(hooks::Call::kPresent), 0);
        // An empty rectangle means every pixel must still be the sentinel.
        EXPECT_EQ(TouchedOutside(window_, RECT{0, 0, 0, 0}), 0);

        Deliver(packets[0]);
        EXPECT_EQ(hooks::CallCount(hooks::Call::kPresent), 1);
        EXPECT_EQ(MismatchedPixels(window_, dest, Width(), Height(), Texels(reference[0], uyvy)),
                  0);
        EXPECT_EQ(TouchedOutside(window_, dest), 0);
        Deliver(packets[1]);
        EXPECT_EQ(hooks::CallCount(hooks::Call::kPresent), 2);
        EXPECT_EQ(MismatchedPixels(window_, dest, Width(), Height(), Texels(reference[1], uyvy)),
                  0);
        // The buffer is reused for each decoded picture, not replaced.
        EXPECT_EQ(Probe(channel()).decoded_picture(), own);

        // A key-frame packet without payload is not decoded.
        Deliver(Packet{std::vector<BYTE>(packets[0].bytes.begin(),
                                         packets[0].bytes.begin() + ZKV_FRAME_HEADER_SIZE),
                       ZKV_FRAME_TYPE_I});
        EXPECT_EQ(hooks::CallCount(hooks::Call::kPresent), 2);

        // A stop forgets the key frame: after a restart the P frames wait for the next one.
        EXPECT_EQ(channel().StopPreview(), 0);
        FillSentinel();
        StartAndWait(dest);
        // Present counts carry over from before the stop, so later checks compare against this
        // snapshot.
        const int presented = hooks::CallCount(hooks::Call::kPresent);
        Deliver(packets[2]);
        Deliver(packets[3]);
        EXPECT_EQ(hooks::CallCount(hooks::Call::kPresent), presented);
        EXPECT_EQ(TouchedOutside(window_, RECT{0, 0, 0, 0}), 0);
        EXPECT_EQ(channel().StopPreview(), 0);
    }
}

// Without a started preview, decoding still fills the channel's picture, which must match the
// reference of the last packet byte for byte.
TEST_F(PreviewDecodedTest, DecodingGoesOnWithoutAPreviewWindow) {
    std::vector<Packet> packets = Encode(2);
    if (packets.empty()) GTEST_SKIP() << "no H.264 encoder";
    const std::vector<std::vector<BYTE>> reference = Reference(packets);
    Deliver(packets[0]);
    Deliver(packets[1]);
    const std::size_t size = reference[1].size();
    ASSERT_GT(size, 0u);
    EXPECT_EQ(std::memcmp(Probe(channel()).decoded_picture(), reference[1].data(), size), 0);
    EXPECT_EQ(hooks::CallCount(hooks::Call::kPresent), 0);
}

// A channel holds a decoder only once a decoded preview needs one: none while raw or before the
// first key frame.
TEST_F(PreviewDecodedTest, OpensItsDecoderAtTheFirstKeyFrame) {
    std::vector<Packet> packets = Encode(3);
    if (packets.empty()) GTEST_SKIP() << "no H.264 encoder";
    {
        // A channel that was only constructed holds no decoder.
        boardkit::CChannel raw;
        EXPECT_EQ(Probe(raw).decoder().handle(), nullptr);
    }
    StartAndWait(OneToOne(0, 0));
    EXPECT_EQ(Probe(channel()).decoder().handle(), nullptr);
    // This call does not go through Deliver, because only the decoder handle is checked, not
    // drawing.
    channel().DecodePreviewFrame(packets[1].bytes.data(), static_cast<int>(packets[1].bytes.size()),
                                 ZKV_FRAME_TYPE_P);
    EXPECT_EQ(Probe(channel()).decoder().handle(), nullptr);
    Deliver(packets[0]);
    EXPECT_NE(Probe(channel()).decoder().handle(), nullptr);
    EXPECT_EQ(hooks::CallCount(hooks::Call::kPresent), 1);
}

TEST_F(PreviewDecodedTest, NoPacketNoDecoderNothingDrawn) {
    std::vector<Packet> packets = Encode(1);
    if (packets.empty()) GTEST_SKIP() << "no H.264 encoder";
    StartAndWait(OneToOne(0, 0));
    // A null packet and a zero length are both ignored, even when typed as key frames.
    channel().DecodePreviewFrame(nullptr, 100, ZKV_FRAME_TYPE_I);
    channel().DecodePreviewFrame(packets[0].bytes.data(), 0, ZKV_FRAME_TYPE_I);
    EXPECT_EQ(Probe(channel()).decoder().key_frame_seen(), 0);
    // A decoder that could not be opened.
    ASSERT_EQ(Probe(channel()).decoder().handle(), nullptr);
    // Marking the open as already tried makes the key frame find no decoder, so nothing is decoded
    // or drawn.
    Probe(channel()).decoder_tried() = true;
    Deliver(packets[0]);
    EXPECT_EQ(Probe(channel()).decoder().handle(), nullptr);
    EXPECT_EQ(hooks::CallCount(hooks::Call::kPresent), 0);
}

}  // namespace
}  // namespace boardkit_test
