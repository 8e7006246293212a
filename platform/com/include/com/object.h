// RefCounted: the reference count and interface answer of a heap object that implements a COM
// interface (class objects, enumerators, monikers, the Direct3D and DirectSound objects). It is
// deleted at its last Release. The count is atomic: any thread may add or release references.
#pragma once

#include <atomic>
#include <initializer_list>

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
    HRESULT Answer(REFIID riid, REFIID iid, void** object) { return Answer(riid, object, {&iid}); }
    // The same for IUnknown and each of `iids`.
    HRESULT Answer(REFIID riid, void** object, std::initializer_list<const IID*> iids) {
        if (!object) return E_POINTER;
        bool known = riid == IID_IUnknown;
        for (const IID* candidate : iids) known = known || riid == *candidate;
        if (!known) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<Interface*>(this);
        return S_OK;
    }

  private:
    std::atomic<ULONG> references_{1};
};

}  // namespace platform::com
