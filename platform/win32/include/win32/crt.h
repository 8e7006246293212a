// The C runtime's file access test, as the kit's libraries call it: UTF-16 paths, backslashes
// taken as separators. Safe from any thread.
#pragma once

#include "win32/types.h"

// Mode 0 tests existence, 2 writing, 4 reading, 6 both. 0 when the path allows it, else -1.
int _waccess(const WCHAR* path, int mode);
