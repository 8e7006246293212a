// The device's COM objects: reference counted by platform/com's RefCounted, and counted alive
// for the test hooks from construction to destruction.
#pragma once

#include "com/object.h"
#include "d3d9/unknown.h"
#include "hooks_internal.h"

namespace platform::d3d9detail {

template <typename Interface>
class ComObject : public com::RefCounted<Interface> {
  public:
    ComObject() { ObjectCreated(); }
    ~ComObject() override { ObjectDestroyed(); }
};

}  // namespace platform::d3d9detail
