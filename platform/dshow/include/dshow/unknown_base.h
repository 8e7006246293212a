// CUnknown: the reference-counted base of every object the base classes make. An object has a
// non-delegating IUnknown (its own count and lookup) and hands every interface's IUnknown
// methods to its owner: itself, or the outer object that aggregates it. The object is deleted
// at the last NonDelegatingRelease. Derived classes answer their interfaces in
// NonDelegatingQueryInterface and put DECLARE_IUNKNOWN in each interface-implementing class.
#pragma once

#include <atomic>

#include "com/unknown.h"
#include "win32/types.h"

struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

  protected:
    ~INonDelegatingUnknown() = default;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

class CUnknown : public INonDelegatingUnknown {
  public:
    // `outer` NULL: the object is its own owner. `result` is not touched (kept for the
    // constructors of derived classes, which report their own failures through it).
    CUnknown(const char* name, LPUNKNOWN outer, HRESULT* result = nullptr);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // The IUnknown every interface of the object delegates to.
    LPUNKNOWN GetOwner() const { return owner_; }
    // The object's own IUnknown: what an aggregating outer object holds.
    LPUNKNOWN NonDelegatingUnknown() { return &inner_; }
    const char* ObjectName() const { return name_; }

    // Answers IID_IUnknown with the non-delegating IUnknown.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // Counts the object in `counter` (a server library's count of live objects) until it is
    // destroyed.
    void CountIn(std::atomic<long>* counter);

  protected:
    std::atomic<LONG> m_cRef{0};

  private:
    // The non-delegating IUnknown as a real IUnknown.
    struct NonDelegatingFace final : public IUnknown {
        explicit NonDelegatingFace(CUnknown* self) : self(self) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
            return self->NonDelegatingQueryInterface(riid, object);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return self->NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return self->NonDelegatingRelease(); }
        CUnknown* self;
    };
    const char* name_;
    NonDelegatingFace inner_;
    LPUNKNOWN const owner_;
    std::atomic<long>* counter_ = nullptr;
};

// Hands out `unknown` (an interface pointer of the object) with a reference.
HRESULT GetInterface(LPUNKNOWN unknown, void** object);

// The IUnknown methods of an interface-implementing class: all go to the owner.
#define DECLARE_IUNKNOWN                                                            \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override { \
        return GetOwner()->QueryInterface(riid, object);                            \
    }                                                                               \
    ULONG STDMETHODCALLTYPE AddRef() override {                                     \
        return GetOwner()->AddRef();                                                \
    }                                                                               \
    ULONG STDMETHODCALLTYPE Release() override {                                    \
        return GetOwner()->Release();                                               \
    }
