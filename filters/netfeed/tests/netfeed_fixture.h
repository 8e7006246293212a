// Shared by the net receiver's tests: a receiver made as its class object makes it, stream
// heads and packets, and a receiver whose pins feed test sinks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net_receiver.h"
#include "testing/dshow/filter_harness.h"
#include "testing/packet_builder.h"

namespace netfeed_test {

using testing_support::dshow::TestSink;

// The card's CIF stream with distinctive values in the fields the types take.
ZKV_STREAM_INFO CifInfo();
std::vector<std::uint8_t> CifHead(bool has_video = true, bool has_audio = true);

// A packet of `frame_type` with `payload_length` payload bytes from `seed`.
std::vector<std::uint8_t> Packet(std::uint32_t frame_type, std::uint32_t payload_length = 64,
                                 std::uint32_t seed = 1);

// A receiver with one reference, released (after a Stop) at the end of its scope.
class Receiver {
  public:
    Receiver();
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    netfeed::CFilterNetReceiver* filter() const { return filter_; }
    INetReceiveFilter* net() const { return filter_; }
    IBaseFilter* base() const { return filter_; }
    IPin* video() const { return filter_->GetPin(0); }
    IPin* audio() const { return filter_->GetPin(1); }
    // OpenStream on the bytes as given.
    BOOL Open(std::vector<std::uint8_t> head) const;

  private:
    netfeed::CFilterNetReceiver* filter_;
};

// A receiver opened on the CIF head whose pins (those asked for) feed test sinks.
struct Feed {
    explicit Feed(bool video = true, bool audio = true);
    ~Feed();
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    BOOL PushVideo(const std::vector<std::uint8_t>& packet) const;
    BOOL PushAudio(const std::vector<std::uint8_t>& packet) const;
    BOOL PushMixed(const std::vector<std::uint8_t>& packet) const;

    // Declared first, so they go last: they break the connections, which hold the last
    // references on the receiver.
    TestSink video_sink;
    TestSink audio_sink;
    Receiver receiver;
    bool video_connected, audio_connected;
};

// The payload of a packet made by Packet.
std::vector<BYTE> PayloadOf(const std::vector<std::uint8_t>& packet);

}  // namespace netfeed_test
