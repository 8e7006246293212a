// Captures debugger output for the lifetime of the object, so tests can assert exact lines.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "win32/debug.h"

namespace testing_support {

class DebugCapture {
  public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // Every text written so far, one entry per OutputDebugString call.
    std::vector<std::string> Lines() const;
    // How many entries equal `text` exactly.
    int Count(const std::string& text) const;
    void Clear();

  private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    platform::DebugSink previous_;
};

}  // namespace testing_support
