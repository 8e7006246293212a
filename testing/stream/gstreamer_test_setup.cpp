// Compiled into every test program that runs GStreamer: its registry cache beside the program,
// so tests never touch the user's. (What the sanitizers must know about GLib and GStreamer is
// compiled into every program of a sanitizer build: cmake/sanitizer_defaults.c.)
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

const bool registry_set = [] {
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return false;
    std::string registry(path, static_cast<std::size_t>(n));
    registry = registry.substr(0, registry.rfind('/') + 1) + "gst-registry.bin";
    setenv("GST_REGISTRY", registry.c_str(), 0);
    return true;
}();

}  // namespace
