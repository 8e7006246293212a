// Compiled into every test program that runs GStreamer: its registry cache beside the program
// (so tests never touch the user's), and what the sanitizers must know about GLib and GStreamer,
// which are not instrumented. Their locks are futexes that ThreadSanitizer cannot see, so the
// checks that its interceptors make on their behalf are turned off for those libraries; the
// kit's own accesses stay checked. GLib allocates blocks at load time that it never frees.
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

extern "C" {

const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "called_from_lib:libgstreamer-1.0.so\n"
           "called_from_lib:libgstbase-1.0.so\n"
           "called_from_lib:libgstapp-1.0.so\n"
           "called_from_lib:libgstrtp-1.0.so\n"
           "called_from_lib:libgstrtsp-1.0.so\n"
           "called_from_lib:libgstrtspserver-1.0.so\n"
           "called_from_lib:libgstsdp-1.0.so\n"
           "called_from_lib:libgstnet-1.0.so\n"
           "called_from_lib:libgstrtpmanager.so\n"
           "called_from_lib:libgstrtp.so\n"
           "called_from_lib:libgstudp.so\n"
           "called_from_lib:libgstapp.so\n"
           "called_from_lib:libgstcoreelements.so\n";
}

// Leaks are found from full stacks (GLib has no frame pointers), so that only GLib's load-time
// blocks are let through.
const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n";
}
}
