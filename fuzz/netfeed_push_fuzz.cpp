// The net receiver over arbitrary stream heads and pushed packets: a receiver connected to test
// sinks and running takes a head of fuzzed length through OpenStream, then pushes of fuzzed
// sizes through all three push methods, with restarts between them. Every block is exactly its
// size on the heap, so a read past the bytes given is caught.
// fuzz-libs: netfeed_core zkv_testing_dshow
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net_receiver.h"
#include "testing/dshow/filter_harness.h"
#include "testing/packet_builder.h"

namespace {

using testing_support::dshow::TestSink;

constexpr std::size_t kMaxPushes = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    TestSink video_sink, audio_sink;
    HRESULT hr = S_OK;
    auto* filter = static_cast<netfeed::CFilterNetReceiver*>(
        netfeed::CFilterNetReceiver::CreateInstance(nullptr, &hr));
    filter->NonDelegatingAddRef();
    auto cif = testing_support::MakeStreamHead(testing_support::CardStreamInfo(352, 288));
    filter->OpenStream(0, cif.data(), static_cast<LONG>(cif.size()), 0);
    filter->GetPin(0)->Connect(video_sink.pin(), nullptr);
    filter->GetPin(1)->Connect(audio_sink.pin(), nullptr);
    testing_support::dshow::SetState({video_sink.filter(), audio_sink.filter(), filter},
                                     State_Running);

    // The first byte is the length of the head block.
    std::size_t at = 1;
    const std::size_t head_length = data[0] < size - at ? data[0] : size - at;
    std::vector<std::uint8_t> head(data + at, data + at + head_length);
    filter->OpenStream(0, head.empty() ? nullptr : head.data(), static_cast<LONG>(head.size()), 0);
    at += head_length;

    // Each push: a control byte (method, restart) and a 16-bit length, then that many bytes.
    std::size_t pushes = 0;
    while (at + 3 <= size && pushes++ < kMaxPushes) {
        const std::uint8_t control = data[at];
        std::size_t length = data[at + 1] | (data[at + 2] << 8);
        at += 3;
        if (length > size - at) length = size - at;
        std::vector<std::uint8_t> packet(data + at, data + at + length);
        at += length;
        if (control & 0x80) {
            filter->Stop();
            filter->Run(0);
        }
        BYTE* bytes = packet.empty() ? nullptr : packet.data();
        const LONG count = static_cast<LONG>(packet.size());
        switch (control % 3) {
            case 0:
                filter->InputVideoData(0, bytes, count);
                break;
            case 1:
                filter->InputAudioData(0, bytes, count);
                break;
            default:
                filter->InputData(0, bytes, count);
                break;
        }
    }
    // Nothing delivered is longer than its sample.
    for (const auto& sample : video_sink.Samples())
        if (sample.actual > sample.size) __builtin_trap();
    for (const auto& sample : audio_sink.Samples())
        if (sample.actual > sample.size) __builtin_trap();

    testing_support::dshow::SetState({video_sink.filter(), audio_sink.filter(), filter},
                                     State_Stopped);
    filter->NonDelegatingRelease();
    return 0;
}
