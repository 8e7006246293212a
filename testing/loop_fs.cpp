/*
 * Sets up an ext4 file system for a test in stages. The constructor creates an image file in a
 * temporary folder, formats it with mkfs.ext4 in a child process, attaches it to a free loop
 * device and mounts it. Each stage that fails stops the constructor and records a reason through
 * Fail, leaving mounted_ false so ok() reports it. Shutdown sends the ext4 shutdown request
 * through a descriptor opened on the mount point. Remount unmounts, retrying while the mount is
 * busy, and mounts the same device again. The destructor unmounts if still mounted and detaches
 * the loop device.
 */
#include "testing/loop_fs.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

// The file system's shutdown request (not in the exported headers).
#ifndef EXT4_IOC_SHUTDOWN
#define EXT4_IOC_SHUTDOWN _IOR('X', 125, std::uint32_t)
#endif
#ifndef EXT4_GOING_FLAGS_NOLOGFLUSH
#define EXT4_GOING_FLAGS_NOLOGFLUSH 0x2
#endif

namespace testing_support {

namespace {

// Reads errno at the moment of the call, so it has to run before anything else that can change
// errno; Shutdown saves and restores errno around close for this reason.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Runs a program with its output thrown away; true when it exited with 0.
bool RunQuietly(const std::vector<std::string>& arguments) {
    // A fork failure counts as the program failing.
    const pid_t child = ::fork();
    if (child < 0) return false;
    // In the child, standard output and error go to /dev/null; if that cannot be opened, the
    // output simply stays visible.
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> argv;
        // execvp needs a null-terminated array of mutable char pointers. The strings stay alive in
        // the child until exec replaces it.
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // Retries a wait interrupted by a signal. Any other error leaves status at 0, which WIFEXITED
    // then reads as a clean exit.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal, or an exec failure that exits with 127, both give false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

LoopFileSystem::LoopFileSystem(unsigned megabytes)
    : image_(dir_.path() / "disk.img"), mount_point_(dir_.path() / "mnt") {
    // Checked first so that a machine without root fails with a clear reason before any file is
    // created.
    if (::geteuid() != 0) {
        Fail("not root");
        return;
    }
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
        Fail(Errno("/dev/loop-control"));
        return;
    }
    {
        const int image = ::open(image_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // megabytes << 20 converts to bytes, so 64 gives 67108864. ftruncate sets the size without
        // writing data.
        if (image < 0 || ::ftruncate(image, static_cast<off_t>(megabytes) << 20) != 0) {
            Fail(Errno("the disk image"));
            if (image >= 0) ::close(image);
            return;
        }
        ::close(image);
    }
    // -F lets mkfs format a regular file without asking, and -q keeps it quiet.
    if (!RunQuietly({"mkfs.ext4", "-q", "-F", image_.string()})) {
        Fail("mkfs.ext4 failed or is missing");
        return;
    }
    const int image = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (image < 0 || control < 0) {
        Fail(Errno("opening the image or the loop control"));
        if (image >= 0) ::close(image);
        if (control >= 0) ::close(control);
        return;
    }
    // Another process may take the free device first: ask again.
    for (int attempt = 0; attempt < 20 && loop_fd_ < 0; ++attempt) {
        // Returns the number of a free loop device. A negative result ends the search, and then no
        // device is attached.
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) break;
        const std::string device = "/dev/loop" + std::to_string(number);
        struct stat st {};
        if (::stat(device.c_str(), &st) != 0)  // no device manager made the node
            ::mknod(device.c_str(), S_IFBLK | 0600, makedev(7, static_cast<unsigned>(number)));
        const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        // Attaching fails if another process took the device after it was reported free. The loop
        // then asks for a free device again, up to 20 times in all.
        if (::ioctl(fd, LOOP_SET_FD, image) != 0) {
            ::close(fd);
            continue;
        }
        // Detached by itself once it is unmounted and closed, whatever the test does.
        loop_info64 info{};
        // With autoclear the kernel detaches the device once it is unmounted and its last
        // descriptor closed. The result of setting it is not checked.
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        ::ioctl(fd, LOOP_SET_STATUS64, &info);
        loop_fd_ = fd;
        device_ = device;
    }
    ::close(control);
    ::close(image);
    if (loop_fd_ < 0) {
        Fail("no loop device could be attached");
        return;
    }
    std::error_code error;
    // An error here is ignored; Mount then fails on the missing directory and records its own
    // reason.
    std::filesystem::create_directories(mount_point_, error);
    Mount();
}

LoopFileSystem::~LoopFileSystem() {
    if (mounted_) Unmount();
    // Detaches explicitly as well as relying on autoclear, then releases the device descriptor.
    if (loop_fd_ >= 0) {
        ::ioctl(loop_fd_, LOOP_CLR_FD, 0);
        ::close(loop_fd_);
    }
}

// Returns false so callers can write return Fail(...). ok() reads only mounted_, so a Shutdown
// failure sets why() while ok() stays true.
bool LoopFileSystem::Fail(const std::string& why) {
    why_ = why;
    return false;
}

bool LoopFileSystem::Mount() {
    if (::mount(device_.c_str(), mount_point_.c_str(), "ext4", 0, "") != 0)
        return Fail(Errno("mounting " + device_));
    mounted_ = true;
    return true;
}

bool LoopFileSystem::Unmount() {
    // A file the kernel still releases keeps it busy for a moment.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::umount2(mount_point_.c_str(), 0) == 0) {
            mounted_ = false;
            return true;
        }
        // Any error other than busy is final, and errno is still the unmount's when Fail reads it.
        if (errno != EBUSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Fail(Errno("unmounting " + mount_point_.string()));
}

bool LoopFileSystem::Shutdown() {
    // The ioctl acts on the file system that holds the opened directory, here the mounted ext4.
    const int fd = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(Errno("opening the mount point"));
    std::uint32_t flags = EXT4_GOING_FLAGS_NOLOGFLUSH;
    const int result = ::ioctl(fd, EXT4_IOC_SHUTDOWN, &flags);
    const int error = errno;
    ::close(fd);
    errno = error;
    return result == 0 ? true : Fail(Errno("the shutdown request"));
}

bool LoopFileSystem::Remount() {
    // If the mount was already gone, this only mounts. A failed unmount returns false without
    // trying to mount.
    if (mounted_ && !Unmount()) return false;
    return Mount();
}

}  // namespace testing_support
