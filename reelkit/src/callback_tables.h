// The process-wide per-port callback tables of the playback SDK: the FileRefCallback function
// and user value, the DisplayCallback function, and nine tables of callbacks that are only
// stored. They are empty at load, are not part of any player and outlive them. Every call is
// safe from any thread; a port outside 0..63 is refused and nothing is stored for it.
#pragma once

#include <cstdint>

#include "zkv/reelkit.h"

namespace reelkit {

struct FileRefEntry {
    FileRefCallback fn = nullptr;
    void* user = nullptr;
};

bool SetFileRefCallback(int port, FileRefCallback fn, void* user);
// The pair as it was last stored, read as one.
FileRefEntry GetFileRefCallback(int port);

bool SetDisplayCallback(int port, DisplayCallback fn);
DisplayCallback GetDisplayCallback(int port);

// The tables of the callbacks that are stored and never called, one per setter.
enum class StoredTable {
    kDec,
    kDecMend,
    kRegisterDraw,
    kRigisterDraw,
    kAudio,
    kEncTypeChange,
    kVerify,
    kSourceBuf,
    kOriginalFrame,
    kCount
};
bool StoreCallback(StoredTable table, int port, std::uintptr_t value);
std::uintptr_t StoredCallback(StoredTable table, int port);

}  // namespace reelkit
