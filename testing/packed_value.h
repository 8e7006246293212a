// A copy of a field of a packed record, for assertions that bind references (a reference to a
// packed field may be misaligned).
#pragma once

namespace testing_support {

template <typename T>
T Val(T value) {
    return value;
}

}  // namespace testing_support
