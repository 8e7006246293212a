/*
 * Installs a debug-output sink for the object's lifetime that appends each text to a locked list,
 * and restores the previous sink on destruction. Readers copy, count or clear the list under that
 * same lock.
 */
#include "testing/debug_capture.h"

#include <algorithm>

namespace testing_support {

DebugCapture::DebugCapture() {
    previous_ = platform::SetDebugSink([this](std::string_view text) {
        std::lock_guard lock(lock_);
        lines_.emplace_back(text);
    });
}

DebugCapture::~DebugCapture() {
    platform::SetDebugSink(std::move(previous_));
}

std::vector<std::string> DebugCapture::Lines() const {
    std::lock_guard lock(lock_);
    return lines_;
}

int DebugCapture::Count(const std::string& text) const {
    std::lock_guard lock(lock_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), text));
}

void DebugCapture::Clear() {
    std::lock_guard lock(lock_);
    lines_.clear();
}

}  // namespace testing_support
