// fuzz-libs: capture_core platform::win32 zkv::headers
// Arbitrary bytes as capture records on a capturing channel: the first bytes choose the stream
// type and where the input is cut into records; nothing may be read outside a record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture_manager.h"
#include "win32/debug.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    platform::SetDebugSink([](std::string_view) {});
    capture::CCaptureManager manager;
    manager.SetStreamType(0, data[0] & 7);
    manager.SetMotionDetection(0, (data[0] & 8) != 0);
    ZKV_STREAM_INFO info{};
    manager.StartVideoCapture(0, &info);
    const std::size_t cut = 160 + data[1] * 16u;
    data += 2;
    size -= 2;
    while (size > 0) {
        const std::size_t n = size < cut ? size : cut;
        // A copy of exactly n bytes, so that any read past the record is caught.
        std::vector<std::uint8_t> record(data, data + n);
        manager.OnCaptureNew(0, record.data(), record.size());
        data += n;
        size -= n;
    }
    while (manager.GetChannel(0)->queue().Pop()) {
    }
    return 0;
}
