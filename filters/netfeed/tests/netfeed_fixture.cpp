// The net receiver's test fixtures.
#include "netfeed_fixture.h"

#include <gtest/gtest.h>

namespace netfeed_test {

// Takes the card's 352 x 288 stream info and sets bit_rate to a value with four distinct bytes, so
// a misplaced field shows in byte-for-byte comparisons.
ZKV_STREAM_INFO CifInfo() {
    ZKV_STREAM_INFO info = testing_support::CardStreamInfo(352, 288);
    info.bit_rate = 0x01020304;
    return info;
}

std::vector<std::uint8_t> CifHead(bool has_video, bool has_audio) {
    return testing_support::MakeStreamHead(CifInfo(), has_video, has_audio);
}

std::vector<std::uint8_t> Packet(std::uint32_t frame_type, std::uint32_t payload_length,
                                 std::uint32_t seed) {
    return testing_support::MakeFilledPacket(frame_type, payload_length, seed);
}

// Assumes at least ZKV_FRAME_HEADER_SIZE bytes, as every packet from Packet has.
std::vector<BYTE> PayloadOf(const std::vector<std::uint8_t>& packet) {
    return {packet.begin() + ZKV_FRAME_HEADER_SIZE, packet.end()};
}

// CreateInstance returns the object without references; this AddRef is the one reference the
// destructor gives back.
Receiver::Receiver() {
    HRESULT hr = S_OK;
    filter_ = static_cast<netfeed::CFilterNetReceiver*>(
        netfeed::CFilterNetReceiver::CreateInstance(nullptr, &hr));
    EXPECT_EQ(hr, S_OK);
    filter_->NonDelegatingAddRef();
}

// The filter is stopped before this reference goes. The connections may still hold others, which
// Feed's member order releases last.
Receiver::~Receiver() {
    filter_->Stop();
    filter_->NonDelegatingRelease();
}

// The head is taken by value, so OpenStream reads a heap copy of exactly the bytes given.
BOOL Receiver::Open(std::vector<std::uint8_t> head) const {
    return filter_->OpenStream(0, head.data(), static_cast<LONG>(head.size()), 0);
}

// The head must come first, since a pin refuses every type before OpenStream. Connect with no type
// lets the pin offer its one type.
Feed::Feed(bool video, bool audio) : video_connected(video), audio_connected(audio) {
    EXPECT_EQ(receiver.Open(CifHead()), TRUE);
    if (video) {
        EXPECT_EQ(receiver.video()->Connect(video_sink.pin(), nullptr), S_OK);
    }
    if (audio) {
        EXPECT_EQ(receiver.audio()->Connect(audio_sink.pin(), nullptr), S_OK);
    }
}

Feed::~Feed() {
    Stop();
}

HRESULT Feed::Run() {
    return testing_support::dshow::SetState(
        {video_sink.filter(), audio_sink.filter(), receiver.base()}, State_Running);
}

HRESULT Feed::Pause() {
    return testing_support::dshow::SetState(
        {video_sink.filter(), audio_sink.filter(), receiver.base()}, State_Paused);
}

HRESULT Feed::Stop() {
    return testing_support::dshow::SetState(
        {video_sink.filter(), audio_sink.filter(), receiver.base()}, State_Stopped);
}

// The packet is copied because the Input methods take a non-const pointer, so the caller's packet
// is left as it was and can be pushed again.
BOOL Feed::PushVideo(const std::vector<std::uint8_t>& packet) const {
    auto bytes = packet;
    return receiver.net()->InputVideoData(0, bytes.data(), static_cast<LONG>(bytes.size()));
}

BOOL Feed::PushAudio(const std::vector<std::uint8_t>& packet) const {
    auto bytes = packet;
    return receiver.net()->InputAudioData(0, bytes.data(), static_cast<LONG>(bytes.size()));
}

BOOL Feed::PushMixed(const std::vector<std::uint8_t>& packet) const {
    auto bytes = packet;
    return receiver.net()->InputData(0, bytes.data(), static_cast<LONG>(bytes.size()));
}

}  // namespace netfeed_test
