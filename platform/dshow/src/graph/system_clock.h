// The system reference clock (CLSID_SystemClock): reference time is the platform clock's
// monotonic milliseconds in 100 ns units, so a test's virtual clock drives it. Timed advises are
// served by one thread of the clock, started at the first advise and ended with the clock; it
// waits on the platform clock and signals each advise's event under the clock's lock, so an
// event is never signalled after Unadvise returned.
#pragma once

#include "dshow/interfaces.h"

namespace platform::dshow::graph {

// A new system clock, with one reference.
IReferenceClock* CreateSystemClock();

// Built-in class creator of CLSID_SystemClock (no aggregation).
HRESULT CreateSystemClockInstance(IUnknown* outer, REFIID riid, void** object);

}  // namespace platform::dshow::graph
