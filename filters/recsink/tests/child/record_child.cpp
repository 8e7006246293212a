// The recording child process: records channels 0 and 1 of the simulated board in real time
// into $ZKV_RECORDING_DIR (registry at $ZKV_REGISTRY_PATH) until it is killed. Prints
// "recording" once the graph runs.
#include <cstdio>

#include "record_graph.h"
#include "win32/kernel.h"

int main() {
    recsink_test::RecordGraph graph;
    HRESULT hr = graph.Build(7, 0x3, true, 0);
    if (SUCCEEDED(hr)) hr = graph.media_control->Run();
    if (FAILED(hr)) {
        std::fprintf(stderr, "record_child: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("recording\n");
    std::fflush(stdout);
    for (;;) Sleep(1000);
}
