// An ext4 file system on a loop device, mounted in a temporary folder, that a test takes down at
// once, nothing flushed, as a pulled disk or a power cut would (the file system's shutdown
// request), and then mounts again to see what the disk kept. It needs root, the loop driver and
// mkfs.ext4; where the machine lacks one of them, ok() is false and why() says which, so the
// test skips.
#pragma once

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace testing_support {

class LoopFileSystem {
  public:
    explicit LoopFileSystem(unsigned megabytes = 64);
    ~LoopFileSystem();
    LoopFileSystem(const LoopFileSystem&) = delete;
    LoopFileSystem& operator=(const LoopFileSystem&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    // The mounted file system's root.
    const std::filesystem::path& root() const { return mount_point_; }

    // Takes the file system down without flushing anything, not even its journal: every later
    // write and sync on it fails. False (why() set) when the request was refused.
    bool Shutdown();
    // Unmounts and mounts again, replaying the journal: the files as the disk kept them. Every
    // file on it must be closed first. False (why() set) when either step failed.
    bool Remount();

  private:
    bool Fail(const std::string& why);
    bool Mount();
    bool Unmount();

    TempDir dir_;
    std::filesystem::path image_;
    std::filesystem::path mount_point_;
    std::string device_;
    int loop_fd_ = -1;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace testing_support
