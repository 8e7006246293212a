// Internals of the test hooks, used by every object of the software device.
#pragma once

#include "d3d9/test_hooks.h"

namespace platform::d3d9detail {

class Device;

// Counts the call and answers its injected failure, or D3D_OK. Never called with a device lock
// held (the hooks lock comes first).
HRESULT Enter(d3d9test::Call call);
bool FormatSupported(D3DFORMAT format);
UINT PitchAlignment();
void ObjectCreated();
void ObjectDestroyed();
// Lock-free: read and counted by draws under a device lock.
bool FastPathEnabled();
bool VectorCodeEnabled();
void CountDraw(bool fast);
void RegisterDevice(Device* device, const d3d9test::DeviceRecord& record);
void UnregisterDevice(Device* device);

}  // namespace platform::d3d9detail
