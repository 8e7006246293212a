// A fresh temporary folder, removed with everything in it when the object goes.
#pragma once

#include <filesystem>

namespace testing_support {

class TempDir {
  public:
    TempDir();
    // In `base` instead of the system's temporary folder.
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace testing_support
