// The test hooks' process-wide state.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "device.h"
#include "hooks_internal.h"
#include "rasterizer.h"

namespace platform::d3d9detail {

namespace {

// A call without a failure fails never.
struct Failure {
    HRESULT result = D3D_OK;
    FaultCount count{.skip = 0, .times = 0};
};

constexpr std::size_t kCalls = static_cast<std::size_t>(d3d9test::Call::kCount);
const std::set<D3DFORMAT> kDefaultFormats = {D3DFMT_UYVY, D3DFMT_YUY2, D3DFMT_X8R8G8B8,
                                             D3DFMT_A8R8G8B8};

// Everything here is guarded by mutex. The initial values below are the ones ResetHooks restores,
// except devices, which it keeps.
struct Hooks {
    std::mutex mutex;
    // Indexed by the call's enumerator value; kCount sizes both arrays.
    Failure failures[kCalls];
    int counts[kCalls] = {};
    std::set<D3DFORMAT> formats = kDefaultFormats;
    UINT pitch_alignment = 256;
    std::map<Device*, d3d9test::DeviceRecord> devices;
    // Set by each registration and not cleared when a device unregisters, so it can outlive the
    // device it describes; only ResetHooks clears it.
    std::optional<d3d9test::DeviceRecord> last_device;
};

Hooks& HookState() {
    static auto* hooks = new Hooks;  // never destroyed: objects may outlive static destructors
    return *hooks;
}

// These counters and switches are atomics outside the hooks lock, so draws can read and count them
// while holding a device lock without taking the hooks lock.
std::atomic<int> g_live_objects{0};
std::atomic<bool> g_fast_path{true};
std::atomic<bool> g_vector_code{true};
std::atomic<int> g_fast_draws{0};
std::atomic<int> g_general_draws{0};

}  // namespace

HRESULT Enter(d3d9test::Call call) {
    const auto index = static_cast<std::size_t>(call);
    std::lock_guard lock(HookState().mutex);
    // Counted even when the call is then failed, so CallCount includes injected failures.
    HookState().counts[index]++;
    Failure& failure = HookState().failures[index];
    return failure.count.Fire() ? failure.result : D3D_OK;
}

bool FormatSupported(D3DFORMAT format) {
    std::lock_guard lock(HookState().mutex);
    return HookState().formats.count(format) != 0;
}

UINT PitchAlignment() {
    std::lock_guard lock(HookState().mutex);
    return HookState().pitch_alignment;
}

void ObjectCreated() {
    g_live_objects++;
}
void ObjectDestroyed() {
    g_live_objects--;
}

bool FastPathEnabled() {
    return g_fast_path.load(std::memory_order_relaxed);
}

bool VectorCodeEnabled() {
    return g_vector_code.load(std::memory_order_relaxed);
}

void CountDraw(bool fast) {
    (fast ? g_fast_draws : g_general_draws).fetch_add(1, std::memory_order_relaxed);
}

void RegisterDevice(Device* device, const d3d9test::DeviceRecord& record) {
    std::lock_guard lock(HookState().mutex);
    // A second registration of the same device replaces its record.
    HookState().devices[device] = record;
    HookState().last_device = record;
}

void UnregisterDevice(Device* device) {
    std::lock_guard lock(HookState().mutex);
    HookState().devices.erase(device);
}

}  // namespace platform::d3d9detail

namespace platform::d3d9test {

using namespace platform::d3d9detail;

void FailCall(Call call, HRESULT result, FaultCount count) {
    std::lock_guard lock(HookState().mutex);
    // Replaces any earlier failure for this call; its call count is left alone.
    HookState().failures[static_cast<std::size_t>(call)] = Failure{result, count};
}

void ClearFaults() {
    std::lock_guard lock(HookState().mutex);
    // Only failures are cleared; call counts keep running, unlike in ResetHooks.
    for (auto& failure : HookState().failures) failure = Failure{};
}

int CallCount(Call call) {
    std::lock_guard lock(HookState().mutex);
    return HookState().counts[static_cast<std::size_t>(call)];
}

// The device lock is taken under the hooks lock here; devices never take the hooks lock while
// holding their own, so the order is always hooks, then device.
void LoseDevice(IDirect3DDevice9* device) {
    std::lock_guard lock(HookState().mutex);
    // The map is keyed by Device*, so each entry is converted to the interface before comparing. A
    // pointer that matches no registered device is ignored.
    for (auto& [ours, record] : HookState().devices)
        if (static_cast<IDirect3DDevice9*>(ours) == device) ours->Lose();
}

void LoseAllDevices() {
    std::lock_guard lock(HookState().mutex);
    for (auto& [ours, record] : HookState().devices) ours->Lose();
}

void SetTextureFormatSupported(D3DFORMAT format, bool supported) {
    std::lock_guard lock(HookState().mutex);
    if (supported)
        HookState().formats.insert(format);
    else
        HookState().formats.erase(format);
}

void SetTexturePitchAlignment(UINT bytes) {
    std::lock_guard lock(HookState().mutex);
    // Zero is raised to 1, so SetTexturePitchAlignment(0) stores 1.
    HookState().pitch_alignment = std::max(bytes, 1u);
}

void SetFastPathEnabled(bool enabled) {
    g_fast_path = enabled;
}

void SetVectorCodeEnabled(bool enabled) {
    g_vector_code = enabled;
}

DrawPaths DrawPathCounts() {
    // The two counters are read separately, so a draw between the loads can make the pair
    // inconsistent.
    return DrawPaths{g_fast_draws.load(), g_general_draws.load()};
}

std::optional<DeviceRecord> LastCreateDevice() {
    std::lock_guard lock(HookState().mutex);
    return HookState().last_device;
}

std::optional<DeviceRecord> DescribeDevice(IDirect3DDevice9* device) {
    std::lock_guard lock(HookState().mutex);
    for (auto& [ours, record] : HookState().devices)
        if (static_cast<IDirect3DDevice9*>(ours) == device) return record;
    return std::nullopt;
}

Image BackBuffer(IDirect3DDevice9* device) {
    std::lock_guard lock(HookState().mutex);
    // The hooks lock is held across the copy, so UnregisterDevice for this device waits until it
    // ends. An unregistered or foreign device gives an empty Image.
    for (auto& [ours, record] : HookState().devices)
        if (static_cast<IDirect3DDevice9*>(ours) == device) return ours->CopyBackBuffer();
    return Image{};
}

int LiveObjects() {
    return g_live_objects;
}

std::uint32_t UyvyToXrgb(int y, int u, int v) {
    return YuvToXrgb(y, u, v);
}

// Registered devices and the live-object count are kept; everything else returns to its initial
// value.
void ResetHooks() {
    std::lock_guard lock(HookState().mutex);
    for (auto& failure : HookState().failures) failure = Failure{};
    for (int& count : HookState().counts) count = 0;
    HookState().formats = kDefaultFormats;
    HookState().pitch_alignment = 256;
    HookState().last_device.reset();
    g_fast_path = true;
    g_vector_code = true;
    g_fast_draws = 0;
    g_general_draws = 0;
}

}  // namespace platform::d3d9test
