// The C runtime's file calls, as the kit's libraries and the demo call them: the access test
// (UTF-16 paths, backslashes taken as separators), and a C stream's descriptor and its commit to
// the disk. Safe from any thread.
#pragma once

#include <cstdio>

#include "win32/types.h"

// Mode 0 tests existence, 2 writing, 4 reading, 6 both. 0 when the path allows it, else -1.
int _waccess(const WCHAR* path, int mode);
// The descriptor of a C stream; -1 for NULL.
int _fileno(std::FILE* stream);
// Writes what the descriptor's file holds in the system's buffers to the disk: 0, or -1 with
// errno set. Blocks for as long as the disk takes.
int _commit(int descriptor);
