// Test controls of the DirectSound stand-in: make any call fail, lose the buffers, and read back
// the bytes that secondary buffers played. Process-wide; ResetHooks restores normal behaviour.
#pragma once

#include <cstdint>
#include <vector>

#include "win32/fault_count.h"
#include "win32/types.h"

namespace dsound_test {

enum class Call {
    kCreate,  // DirectSoundCreate8
    kSetCooperativeLevel,
    kCreatePrimaryBuffer,  // CreateSoundBuffer with DSBCAPS_PRIMARYBUFFER
    kSetFormat,
    kCreateSecondaryBuffer,
    kQueryNotify,  // QueryInterface for IDirectSoundNotify
    kSetNotificationPositions,
    kGetStatus,
    kRestore,
    kLock,
    kUnlock,
    kSetCurrentPosition,
    kPlay,
    kStop,
};

// From now on the call fails with `result` as `count` says (by default the next call, once). A
// later FailCall of the call replaces it.
void FailCall(Call call, HRESULT result, platform::FaultCount count = {});
void ResetHooks();  // no failures, no capture, nothing lost

// Marks every live secondary buffer lost: it plays silence, Lock and Play answer
// DSERR_BUFFERLOST and GetStatus reports DSBSTATUS_BUFFERLOST until Restore. The play cursor and
// its notifications go on. Restore answers DSERR_BUFFERLOST `restore_refusals` times first.
void LoseBuffers(int restore_refusals = 0);

// While on, a playing buffer's cursor waits at bytes that were played and not written since
// (the initial and restored content count as written), so what is played does not depend on how
// promptly the writer was scheduled: a loaded machine only delays the sound, never repeats a stale
// part. After two seconds without fresh bytes the cursor plays on. Off after ResetHooks.
void PaceByWriter(bool on);

// While on, every byte that a secondary buffer plays is appended to a process-wide record.
void CapturePlayed(bool on);
std::vector<std::uint8_t> TakePlayed();  // the record so far, which is then cleared

int LiveBuffers();  // secondary and primary buffers not yet released
// Times the buffers' cursor threads woke and moved their cursor, since ResetHooks.
int CursorPasses();
int CallCount(Call call);  // calls made since ResetHooks

}  // namespace dsound_test
