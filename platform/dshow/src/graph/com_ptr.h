// The graph manager's counted reference: the COM layer's ComPtr.
#pragma once

#include "com/com_ptr.h"

namespace platform::dshow::graph {

using platform::com::ComPtr;

}  // namespace platform::dshow::graph
