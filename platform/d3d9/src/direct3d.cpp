// The Direct3D object: one adapter, devices bound to a live window.
#include "com_object.h"
#include "d3d9/d3d9.h"
#include "device.h"
#include "win32/window.h"

namespace platform::d3d9detail {

namespace {

// Reports a single adapter; CreateDevice resolves the window and back-buffer size, creates the
// software device, and writes the chosen values back into the caller's parameters.
class Direct3D final : public ComObject<IDirect3D9> {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, object, {&IID_IDirect3D9});
    }
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window,
                                           DWORD behavior_flags, D3DPRESENT_PARAMETERS* params,
                                           IDirect3DDevice9** device) override {
        // The call is counted, and possibly failed, before any argument is checked, so an injected
        // failure is returned even for null arguments.
        if (HRESULT hr = Enter(d3d9test::Call::kCreateDevice); FAILED(hr)) return hr;
        if (!params || !device) return D3DERR_INVALIDCALL;
        *device = nullptr;
        d3d9test::DeviceRecord record{adapter, type, focus_window, behavior_flags, *params};
        // The device window wins over the focus window. With neither, or with a window whose
        // client rectangle cannot be read, the call is refused.
        HWND window = params->hDeviceWindow ? params->hDeviceWindow : focus_window;
        RECT client{};
        if (!window || !GetClientRect(window, &client)) return D3DERR_INVALIDCALL;
        // A zero back-buffer size takes the client area, whose origin from GetClientRect is 0,0,
        // so right and bottom are its size. A zero result then becomes 1: a 640x0 client with zero
        // sizes gives a 640x1 buffer.
        UINT width =
            params->BackBufferWidth ? params->BackBufferWidth : static_cast<UINT>(client.right);
        UINT height =
            params->BackBufferHeight ? params->BackBufferHeight : static_cast<UINT>(client.bottom);
        width = width ? width : 1;
        height = height ? height : 1;
        HRESULT result = D3D_OK;
        Device* created = Device::Create(record, window, width, height, &result);
        if (!created) return result;
        // These are written back only after the device exists, so a refused call leaves params as
        // given.
        params->BackBufferWidth = width;
        params->BackBufferHeight = height;
        if (params->BackBufferFormat == D3DFMT_UNKNOWN) params->BackBufferFormat = D3DFMT_X8R8G8B8;
        if (params->BackBufferCount == 0) params->BackBufferCount = 1;
        *device = created;
        return D3D_OK;
    }
};

}  // namespace

}  // namespace platform::d3d9detail

IDirect3D9* WINAPI Direct3DCreate9(UINT sdk_version) {
    using namespace platform::d3d9detail;
    if (FAILED(Enter(platform::d3d9test::Call::kDirect3DCreate9))) return nullptr;
    if (sdk_version != D3D_SDK_VERSION) return nullptr;
    return new Direct3D;
}
