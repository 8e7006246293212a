// A platform event (CreateEventW) owned by one object: the renderers wait on it together with a
// reference clock's advise, which signals such events.
#pragma once

#include "win32/kernel.h"

namespace platform::dshow::renderers {

class PlatformEvent {
  public:
    explicit PlatformEvent(bool manual_reset)
        : handle_(CreateEventW(nullptr, manual_reset, FALSE, nullptr)) {}
    ~PlatformEvent() {
        if (handle_) CloseHandle(handle_);
    }
    PlatformEvent(const PlatformEvent&) = delete;
    PlatformEvent& operator=(const PlatformEvent&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    void Set() { SetEvent(handle_); }
    void Reset() { ResetEvent(handle_); }

  private:
    HANDLE handle_;
};

}  // namespace platform::dshow::renderers
