// Points the process's registry at a fresh file in a temporary folder for the lifetime of the
// object, then restores the previous store. Create it before anything opens a key.
#pragma once

#include <filesystem>

#include "testing/temp_dir.h"

namespace testing_support {

class TempRegistry {
  public:
    TempRegistry();
    ~TempRegistry();
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;
    // The store's file (it exists once something was written).
    const std::filesystem::path& path() const { return path_; }

  private:
    TempDir dir_;
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

}  // namespace testing_support
