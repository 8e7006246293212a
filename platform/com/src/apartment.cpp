// Per-thread COM initialisation: the apartment and the count of CoInitializeEx calls live in
// the calling thread.
#include "com/com.h"

namespace {

// Per-thread state: count is the number of CoInitializeEx calls not yet balanced by
// CoUninitialize, and model only matters while count is above zero.
struct Apartment {
    int count = 0;
    DWORD model = COINIT_MULTITHREADED;
};
thread_local Apartment t_apartment;

}  // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit) {
    if (reserved) return E_INVALIDARG;
    // Only the bits of COINIT_APARTMENTTHREADED are kept, so extra flags such as
    // COINIT_DISABLE_OLE1DDE do not change the model compared below.
    const DWORD model = coinit & COINIT_APARTMENTTHREADED;
    Apartment& apartment = t_apartment;
    if (apartment.count > 0) {
        // A nested call asking for the other model fails and leaves the count as it was.
        if (apartment.model != model) return RPC_E_CHANGED_MODE;
        ++apartment.count;
        return S_FALSE;
    }
    apartment.model = model;
    apartment.count = 1;
    return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    // An unbalanced call on an uninitialised thread does nothing; model is left stale and is
    // overwritten by the next first initialisation.
    if (t_apartment.count > 0) --t_apartment.count;
}

HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
    if (!type || !qualifier) return E_INVALIDARG;
    *qualifier = APTTYPEQUALIFIER_NONE;
    if (t_apartment.count == 0) {
        *type = APTTYPE_CURRENT;
        return CO_E_NOTINITIALIZED;
    }
    *type = t_apartment.model == COINIT_APARTMENTTHREADED ? APTTYPE_STA : APTTYPE_MTA;
    return S_OK;
}
