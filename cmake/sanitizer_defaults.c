/* Compiled into every program of a sanitizer build (test programs, fuzz targets, the demo, the
 * tools), so that a program run by hand behaves as it does under the test command: what the
 * sanitizers must know about the system libraries, which are not instrumented. Nothing of the
 * kit's own code is let through.
 *
 * - intercept_tls_get_addr=0: this toolchain's runtime misreads the size of the dynamic TLS
 *   blocks of libraries loaded at run time under this glibc; ThreadSanitizer then aborts at
 *   start and the leak checker faults at exit scanning a range that does not exist. The blocks
 *   are heap memory that the checker still reaches through each thread's DTV.
 * - GLib keeps the first block of its quark table (allocated by its constructor at load time)
 *   and, once more than 2048 quarks exist, replaces it by a larger one and drops the old one on
 *   purpose, so that lookups need no lock. GLib has no frame pointers: the fast unwinder stops
 *   at g_malloc, so the block is matched by the library's name, which holds for every unwinder.
 * - GLib's and GStreamer's locks are futexes that ThreadSanitizer cannot see: the checks its
 *   interceptors make on their behalf are turned off for those libraries. */

#define ZKV_SANITIZER_HOOK __attribute__((visibility("default"), used))

ZKV_SANITIZER_HOOK const char* __asan_default_options(void) {
    return "intercept_tls_get_addr=0";
}

ZKV_SANITIZER_HOOK const char* __lsan_default_suppressions(void) {
    return "leak:libglib-2.0.so\n";
}

ZKV_SANITIZER_HOOK const char* __tsan_default_options(void) {
    return "intercept_tls_get_addr=0";
}

ZKV_SANITIZER_HOOK const char* __tsan_default_suppressions(void) {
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
