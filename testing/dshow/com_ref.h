// COM references for tests: a reference released at the end of its scope, and QueryInterface
// into one.
#pragma once

#include <memory>

#include "com/unknown.h"

namespace testing_support::dshow {

struct Releaser {
    void operator()(IUnknown* object) const {
        if (object) object->Release();
    }
};
template <typename T>
using Ref = std::unique_ptr<T, Releaser>;

// `object`'s interface `iid` (of type T), or an empty reference.
template <typename T>
Ref<T> Query(IUnknown* object, REFIID iid) {
    void* found = nullptr;
    if (!object || FAILED(object->QueryInterface(iid, &found))) return nullptr;
    return Ref<T>(static_cast<T*>(found));
}

}  // namespace testing_support::dshow
