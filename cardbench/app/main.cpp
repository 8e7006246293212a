// cardbench: the dialog program that tries the kit on a machine with boards. With a display it
// shows its main dialog; without one (or with --unattended) it runs its own session unattended
// and prints what it did.
//   cardbench [--unattended] [--seconds S] [--png-dir DIR]
// The unattended session's PNGs go to DIR, by default the program's folder.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cardbench_app.h"
#include "streaming_server_adapter.h"
#include "unattended_session.h"

namespace {

// The one application object, made before main runs.
cardbench::CCardbenchApp theApp;

}  // namespace

int main(int argc, char** argv) {
    bool unattended = false;
    cardbench::UnattendedOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--unattended") {
            unattended = true;
        } else if (arg == "--seconds" && i + 1 < argc) {
            options.capture_seconds = std::atof(argv[++i]);
        } else if (arg == "--png-dir" && i + 1 < argc) {
            options.png_dir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: cardbench [--unattended] [--seconds S] [--png-dir DIR]\n");
            return 2;
        }
    }
    if (options.png_dir.empty()) options.png_dir = StreamingServerAdapter::ProgramFolder();
    const char* display = std::getenv("DISPLAY");
    if (unattended || !display || !*display) return cardbench::RunUnattended(options);
    return AfxWinMain();
}
