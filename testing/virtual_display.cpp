/*
 * Uses $DISPLAY when it is set and not empty. Otherwise it forks and execs Xvfb, which reports its
 * chosen display number over a pipe, and reads that number for up to 30 seconds. The destructor
 * terminates and reaps the server only when this object forked it.
 */
#include "testing/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace testing_support {

VirtualDisplay::VirtualDisplay(int width, int height) {
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        name_ = display;
        return;
    }
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of Xvfb past exec; descriptor 3, made by dup2 below, does
    // not carry the flag, so only it survives.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server never outlives a test that died
        // Xvfb writes the display number it chose to the descriptor it is given.
        dup2(pipe_fds[1], 3);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit leaves the parent's buffered streams and exit
        // handlers alone.
        _exit(127);
    }
    // The parent drops its write end so that read sees end of file if Xvfb exits without writing a
    // number.
    close(pipe_fds[1]);
    if (pid_ < 0) {
        close(pipe_fds[0]);
        return;
    }
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        pollfd fd{pipe_fds[0], POLLIN, 0};
        // A quiet 200 ms poll loops back to recheck the deadline.
        if (poll(&fd, 1, 200) <= 0) continue;
        char c;
        const ssize_t n = read(pipe_fds[0], &c, 1);
        if (n <= 0) break;
        if (c == '\n') break;
        number.push_back(c);
    }
    close(pipe_fds[0]);
    // For example "99\n" gives ":99". With no number, name_ stays empty, but pid_ is still set, so
    // the destructor stops the child.
    if (!number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    // pid_ stays -1 when $DISPLAY was used or pipe or fork failed.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

}  // namespace testing_support
