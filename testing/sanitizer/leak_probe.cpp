// A program of the kit that leaks one block of 4242 bytes on purpose, after making GLib drop
// its first quark block as it does once more than 2048 quarks exist (GStreamer's types and
// elements make that many). Its test expects the leak checker to report exactly the planted
// block: the compiled-in suppressions let GLib's block through and nothing of the kit's.
#include <glib.h>

#include <string>
#include <thread>

int main() {
    for (int i = 0; i < 3000; ++i) g_quark_from_string(("zkv-probe-" + std::to_string(i)).c_str());
    // Leaked on a thread that has ended by the check, so no stale stack slot still points to it.
    std::thread([] {
        volatile char* block = new char[4242];
        block[0] = 1;
    }).join();
    return 0;
}
