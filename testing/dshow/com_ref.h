// Small helpers over COM objects for tests and tools that drive filters: a reference released
// at the end of its scope, QueryInterface into one, and breaking a pin's connection from both
// ends.
#pragma once

#include <memory>

#include "dshow/base_classes.h"

namespace testing_support::dshow {

struct Releaser {
    void operator()(IUnknown* object) const {
        if (object) object->Release();
    }
};
// A COM reference released at the end of its scope.
template <typename T>
using Ref = std::unique_ptr<T, Releaser>;

// The interface `iid` of `object` as a reference of its own, or nothing.
template <typename T>
Ref<T> Query(IUnknown* object, REFIID iid) {
    void* found = nullptr;
    if (!object || FAILED(object->QueryInterface(iid, &found))) return nullptr;
    return Ref<T>(static_cast<T*>(found));
}

// Breaks the connection of `pin` from both ends (nothing when it is not connected).
inline void Detach(IPin* pin) {
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) != S_OK) return;
    peer->Disconnect();
    peer->Release();
    pin->Disconnect();
}

}  // namespace testing_support::dshow
