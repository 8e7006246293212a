// recscan: reads a recording file with the kit's packet reader and prints what a soak checks:
// the packets by kind, the gaps in packet numbers, record numbers and picture times, and whether
// the file ends with a whole packet.
//
//   recscan [--fps N] file
//     --fps N  pictures a second of the recording (default 25): one picture slot is 1/N s
//
// Exit status: 0 when the recording has no gap and ends with a whole packet, 1 when it has a gap
// or its packets stop early, 2 for a usage error or a file that cannot be read or has no stream
// header.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "recording_scan.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: recscan [--fps N] file\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t frame_time = recscan::kDefaultFrameTime;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fps" && i + 1 < argc) {
            char* end = nullptr;
            const long fps = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || fps < 1 || fps > 1000) return Usage();
            frame_time = 10000000 / static_cast<std::uint64_t>(fps);
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else if (path.empty()) {
            path = arg;
        } else {
            return Usage();
        }
    }
    if (path.empty()) return Usage();

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "recscan: %s: cannot be read\n", path.c_str());
        return 2;
    }
    std::string error;
    const auto scan = recscan::ScanRecording(in, error, frame_time);
    if (!scan) {
        std::fprintf(stderr, "recscan: %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    std::fputs(recscan::FormatScan(path, *scan).c_str(), stdout);
    return scan->Clean() ? 0 : 1;
}
