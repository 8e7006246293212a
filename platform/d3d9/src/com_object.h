// Reference counting shared by the device's COM objects: the object deletes itself when the
// last reference goes.
#pragma once

#include <atomic>

#include "d3d9/unknown.h"
#include "hooks_internal.h"

namespace platform::d3d9detail {

template <typename Interface>
class ComObject : public Interface {
  public:
    ComObject() { ObjectCreated(); }
    virtual ~ComObject() { ObjectDestroyed(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    // Answers this object for IUnknown and the listed interface identifiers.
    HRESULT Answer(REFIID iid, void** object, std::initializer_list<const IID*> iids) {
        if (!object) return E_POINTER;
        *object = nullptr;
        bool known = iid == IID_IUnknown;
        for (const IID* candidate : iids) known = known || iid == *candidate;
        if (!known) return E_NOINTERFACE;
        AddRef();
        *object = static_cast<Interface*>(this);
        return S_OK;
    }

  private:
    std::atomic<ULONG> references_{1};
};

}  // namespace platform::d3d9detail
