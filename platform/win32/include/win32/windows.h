// The Windows platform as this kit uses it. Include this umbrella header.
#pragma once

#include "win32/types.h"
#include "win32/kernel.h"
#include "win32/clock.h"
#include "win32/debug.h"
#include "win32/strings.h"
#include "win32/registry.h"
#include "win32/timerqueue.h"
#include "win32/thread_timer.h"
#include "win32/module.h"
#include "win32/window.h"
#include "win32/fileapi.h"
#include "win32/ioapiset.h"
#include "win32/setupapi.h"
