// CUnknown: counting, lookup of IUnknown, and the deletion at the last release.
#include "dshow/unknown_base.h"

CUnknown::CUnknown(const char* name, LPUNKNOWN outer, HRESULT*)
    : name_(name), inner_(this), owner_(outer ? outer : &inner_) {}

CUnknown::~CUnknown() {
    if (counter_) --*counter_;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown) return GetInterface(&inner_, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG CUnknown::NonDelegatingRelease() {
    const LONG left = --m_cRef;
    if (left == 0) {
        // A destructor that hands out and releases its own interfaces must not reach zero again.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left);
}

void CUnknown::CountIn(std::atomic<long>* counter) {
    if (counter_ || !counter) return;
    counter_ = counter;
    ++*counter_;
}

HRESULT GetInterface(LPUNKNOWN unknown, void** object) {
    if (!object) return E_POINTER;
    *object = unknown;
    unknown->AddRef();
    return S_OK;
}
