// The net receiver over arbitrary stream heads and pushed packets: a receiver connected to test
// sinks and running takes a head of fuzzed length through OpenStream, then pushes of fuzzed
// sizes through all three push methods, with restarts between them. Every block is exactly its
// size on the heap, so a read past the bytes given is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_harness.h"
#include "net_receiver.h"
#include "testing/dshow/filter_harness.h"
#include "testing/packet_builder.h"

namespace {

using testing_support::dshow::TestSink;

constexpr std::size_t kMaxPushes = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zkv::fuzz::SizeWithin(size, 1)) return 0;
    zkv::fuzz::Input input(data, size);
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

    // The head block: a length byte, then that many bytes.
    zkv::fuzz::Bytes head = input.Record(1);
    filter->OpenStream(0, head.empty() ? nullptr : head.data(), static_cast<LONG>(head.size()), 0);

    // Each push: a control byte (method, restart) and a 16-bit length, then that many bytes.
    zkv::fuzz::ForEachStep(input, 3, kMaxPushes, [&](zkv::fuzz::Input& in) {
        const std::uint8_t control = in.Byte();
        zkv::fuzz::Bytes packet = in.Record(2);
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
    });
    // Nothing delivered is longer than its sample.
    for (const auto& sample : video_sink.Samples())
        zkv::fuzz::Check(sample.actual <= sample.size, "a video sample longer than its buffer");
    for (const auto& sample : audio_sink.Samples())
        zkv::fuzz::Check(sample.actual <= sample.size, "an audio sample longer than its buffer");

    testing_support::dshow::SetState({video_sink.filter(), audio_sink.filter(), filter},
                                     State_Stopped);
    filter->NonDelegatingRelease();
    return 0;
}
