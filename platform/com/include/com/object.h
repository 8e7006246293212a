// RefCounted: the reference count and interface answer of a small heap object that implements
// one interface (class objects, enumerators, monikers). It is deleted at its last Release.
#pragma once

#include <atomic>

#include "com/unknown.h"
#include "win32/types.h"

namespace platform::com {

template <typename Interface>
class RefCounted : public Interface {
  public:
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

    // Answers this object, with a reference, for IUnknown and `iid`; E_NOINTERFACE otherwise.
    HRESULT Answer(REFIID riid, REFIID iid, void** object) {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == iid) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

  private:
    std::atomic<ULONG> references_{1};
};

}  // namespace platform::com
