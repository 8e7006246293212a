// Arbitrary bytes as capture records on a capturing channel: the first bytes choose the stream
// type and where the input is cut into records; nothing may be read outside a record.
#include <cstddef>
#include <cstdint>

#include "capture_manager.h"
#include "fuzz_harness.h"
#include "win32/debug.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zkv::fuzz::SizeWithin(size, 2)) return 0;
    zkv::fuzz::Input input(data, size);
    platform::SetDebugSink([](std::string_view) {});
    capture::CCaptureManager manager;
    const std::uint8_t control = input.Byte();
    manager.SetStreamType(0, control & 7);
    manager.SetMotionDetection(0, (control & 8) != 0);
    ZKV_STREAM_INFO info{};
    manager.StartVideoCapture(0, &info);
    // Records of 160 to 4240 bytes, each a copy of exactly its bytes.
    const std::size_t cut = 160 + input.Byte() * 16u;
    zkv::fuzz::ForEachChunk(input.rest_view(), cut, [&](const zkv::fuzz::Bytes& record) {
        manager.OnCaptureNew(0, record.data(), record.size());
    });
    while (manager.GetChannel(0)->queue().Pop()) {
    }
    return 0;
}
