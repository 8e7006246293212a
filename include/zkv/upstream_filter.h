// The filter upstream of a filter: the owner of the pin connected to the filter's first
// connected input pin, as the stream relay and the recording writer look for the capture filter.
// C++ only (media platform interfaces).
#pragma once

#include "dshow/interfaces.h"

namespace zkv {

// S_OK and the filter (with a reference); E_FAIL when no input pin is connected (a pin whose
// direction cannot be read ends the search); E_UNEXPECTED when the connected pin names no filter.
inline HRESULT FindUpstreamFilter(IBaseFilter* filter, IBaseFilter** upstream) {
    if (!filter || !upstream) return E_POINTER;
    *upstream = nullptr;
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return E_FAIL;
    HRESULT result = E_FAIL;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        const bool readable = SUCCEEDED(pin->QueryDirection(&direction));
        IPin* peer = nullptr;
        if (readable && direction == PINDIR_INPUT && SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
            PIN_INFO info{};
            result = E_UNEXPECTED;
            if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
                *upstream = info.pFilter;
                result = S_OK;
            }
            peer->Release();
            pin->Release();
            break;
        }
        pin->Release();
        if (!readable) break;
    }
    pins->Release();
    return result;
}

}  // namespace zkv
