// The stream relay between test pins: a test source that answers ICaptureDeviceControl through
// a stub, the relay (made directly from its class), a collecting sink, all in a test graph that
// records events; and capture samples built field by field.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "file_transporter.h"
#include "testing/debug_capture.h"
#include "testing/dshow/capture_device_stub.h"
#include "testing/dshow/filter_harness.h"
#include "testing/packed_value.h"
#include "zkv/packet_reader.h"

namespace relay_test {

using testing_support::Val;
using testing_support::dshow::CaptureDeviceStub;
using testing_support::dshow::TestGraph;
using testing_support::dshow::TestSink;
using testing_support::dshow::TestSource;

// The capture filter's type: UYVY in FORMAT_VideoInfo, fixed samples of `sample_size` bytes.
inline CMediaType CaptureType(ULONG sample_size = 8192, WORD bit_count = 12,
                              DWORD compression = ZKV_FOURCC_H264, DWORD bit_rate = 512000) {
    // A 704x576 picture; the bit count and compression go into the format block that GetStreamInfo
    // reads.
    CMediaType type =
        testing_support::dshow::VideoType(MEDIASUBTYPE_UYVY, 704, 576, bit_count, compression);
    // The bit rate is written into the VIDEOINFOHEADER after VideoType has built it.
    reinterpret_cast<VIDEOINFOHEADER*>(type.Format())->dwBitRate = bit_rate;
    // A fixed sample size, which the relay's output buffer size follows.
    type.SetSampleSize(sample_size);
    return type;
}

struct SampleShape {
    std::uint32_t channel = 0;
    std::uint64_t time = 1234567;
    std::uint8_t kind = ZKV_CAPTURE_KIND_I;
    std::uint8_t status = 0;
    std::size_t video = 100;
    std::size_t audio = 120;
};

// Video and audio use different patterns (1, 8, 15... against 5, 18, 31...), so a payload read
// from the wrong place fails its byte check.
inline std::uint8_t VideoByte(std::size_t i) {
    return static_cast<std::uint8_t>(i * 7 + 1);
}
inline std::uint8_t AudioByte(std::size_t i) {
    return static_cast<std::uint8_t>(i * 13 + 5);
}

// A head, then the audio bytes, then the video bytes (the relay must follow the offsets).
inline std::vector<BYTE> CaptureSample(const SampleShape& shape) {
    ZKV_CAPTURE_SAMPLE head{};
    head.head_size = sizeof(head);
    head.channel = shape.channel;
    head.time = shape.time;
    head.kind = shape.kind;
    head.status = shape.status;
    head.video_length = static_cast<std::uint32_t>(shape.video);
    head.audio_length = static_cast<std::uint32_t>(shape.audio);
    // Audio sits at 48 and video at 48 + audio, for example 168 with 120 audio bytes.
    head.audio_offset = sizeof(head);
    head.video_offset = static_cast<std::uint32_t>(sizeof(head) + shape.audio);
    std::vector<BYTE> bytes(sizeof(head) + shape.audio + shape.video);
    // The head is stored at the start; the two loops then fill the payloads at the head's offsets.
    zkv::StoreRecord(bytes.data(), head);
    for (std::size_t i = 0; i < shape.audio; ++i) bytes[head.audio_offset + i] = AudioByte(i);
    for (std::size_t i = 0; i < shape.video; ++i) bytes[head.video_offset + i] = VideoByte(i);
    return bytes;
}

class RelayRig {
  public:
    // Source allocator: 2 buffers of at least 8192 bytes, with alignment 1 and no prefix.
    // CaptureType(6000) therefore still gets 8192-byte source buffers.
    explicit RelayRig(CMediaType type = CaptureType(), bool with_control = true)
        : source_({type},
                  {2, std::max<LONG>(static_cast<LONG>(type.GetSampleSize()), 8192), 1, 0}) {
        stub_ = CaptureDeviceStub::Create();
        // Without this, the source offers no ICaptureDeviceControl and the relay's input
        // connection fails.
        if (with_control) source_.AnswerInterface(IID_ICaptureDeviceControl, stub_);
        HRESULT hr = S_OK;
        // The rig holds its own reference through NonDelegatingAddRef and drops it in the
        // destructor after the filter has left the graph.
        relay_ = static_cast<streamrelay::CZKVFileTransporter*>(
            streamrelay::CZKVFileTransporter::CreateInstance(nullptr, &hr));
        relay_->NonDelegatingAddRef();
        graph_ = TestGraph::Create();
        graph_->AddFilter(source_.filter(), u"source");
        graph_->AddFilter(relay(), u"relay");
        graph_->AddFilter(sink_.filter(), u"sink");
    }
    ~RelayRig() {
        // All three filters are stopped before they are removed from the graph, downstream first
        // as in Run.
        Stop();
        graph_->RemoveFilter(sink_.filter());
        graph_->RemoveFilter(relay());
        graph_->RemoveFilter(source_.filter());
        graph_->Release();
        relay_->NonDelegatingRelease();
        stub_->Release();
    }
    RelayRig(const RelayRig&) = delete;
    RelayRig& operator=(const RelayRig&) = delete;

    IBaseFilter* relay() { return relay_; }
    streamrelay::CZKVFileTransporter* transporter() { return relay_; }
    IPin* relay_in() { return testing_support::dshow::PinOf(relay_, 0); }
    IPin* relay_out() { return testing_support::dshow::PinOf(relay_, 1); }
    CaptureDeviceStub* stub() { return stub_; }
    TestSource& source() { return source_; }
    TestSink& sink() { return sink_; }
    TestGraph* graph() { return graph_; }

    HRESULT ConnectInput() { return graph_->ConnectDirect(source_.pin(), relay_in(), nullptr); }
    HRESULT ConnectOutput() { return graph_->ConnectDirect(relay_out(), sink_.pin(), nullptr); }
    // The output is connected only after the input, because the relay has no output type to offer
    // until its input is connected.
    HRESULT Connect() {
        const HRESULT hr = ConnectInput();
        return FAILED(hr) ? hr : ConnectOutput();
    }
    // States are set downstream first: sink, then relay, then source.
    HRESULT Run() {
        return testing_support::dshow::SetState({sink_.filter(), relay(), source_.filter()},
                                                State_Running);
    }
    HRESULT Stop() {
        return testing_support::dshow::SetState({sink_.filter(), relay(), source_.filter()},
                                                State_Stopped);
    }
    // Push builds a well-formed sample from the shape; PushBytes sends the given bytes as they
    // are, for malformed input.
    HRESULT Push(const SampleShape& shape) { return source_.Push(CaptureSample(shape), 0, 1); }
    HRESULT PushBytes(std::vector<BYTE> bytes) { return source_.Push(std::move(bytes), 0, 1); }

  private:
    CaptureDeviceStub* stub_;
    TestSource source_;
    TestSink sink_;
    streamrelay::CZKVFileTransporter* relay_;
    TestGraph* graph_;
};

}  // namespace relay_test
