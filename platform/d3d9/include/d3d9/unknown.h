// The root COM interface for the Direct3D objects: the one IUnknown of platform/com.
#pragma once

#include "com/unknown.h"
