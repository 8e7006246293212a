// The filter base classes as one include.
#pragma once

#include "dshow/allocator.h"
#include "dshow/base_filter.h"
#include "dshow/builtin.h"
#include "dshow/dshow.h"
#include "dshow/lock.h"
#include "dshow/pins.h"
#include "dshow/seeking.h"
#include "dshow/source.h"
#include "dshow/transform.h"
#include "dshow/unknown_base.h"
