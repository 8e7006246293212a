// An X display for a test: the one $DISPLAY names when there is one, else a virtual one (Xvfb)
// started for the lifetime of the object and stopped afterwards. Xvfb picks a free display
// number itself, so tests of several programs may run at once.
#pragma once

#include <string>

#include <sys/types.h>

namespace testing_support {

class VirtualDisplay {
  public:
    VirtualDisplay(int width = 1280, int height = 1024);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N"; empty when no display could be had (Xvfb missing or not starting in 30 s).
    const std::string& name() const { return name_; }
    bool started_here() const { return pid_ > 0; }

  private:
    std::string name_;
    pid_t pid_ = -1;
};

}  // namespace testing_support
