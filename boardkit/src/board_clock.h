// The board's two timers: a one-second clock timer whose callback queues an APC that rebuilds
// the board's OSD clock text on the primary thread, and a daily date timer that sends the next
// day's date to the DSP (command 244, channel 1) on a timer-queue thread. The primary thread
// creates both before its read loop and deletes both after it; each delete waits for a running
// callback. The clock line and text are guarded by the board's m_OsdClockLock: writers and
// readers on other threads go through StoreOsdClockFormat and CopyOsdClockText.
#pragma once

#include <span>

#include "device_manager.h"
#include "win32/types.h"

namespace boardkit {

inline constexpr DWORD kClockPeriodMs = 1000;
inline constexpr DWORD kDatePeriodMs = 86400000;

// Creates m_hDateTimer and m_hClockTimer on the default timer queue; the date timer first fires
// after (36 - h) hours, h being the local hour now.
void CreateBoardTimers(CDeviceManager& board);
// Deletes both timers, waiting for a running callback of each, and sets the handles NULL.
void DeleteBoardTimers(CDeviceManager& board);

void ClockTimerCallback(PVOID board, BOOLEAN fired);
void DateTimerCallback(PVOID board, BOOLEAN fired);
// The APC: rebuilds m_OsdClockText from m_OsdClockFormat at the local time, when a clock line
// is stored (its x is not 0). Runs on the board's primary thread.
void BuildOsdClockText(CDeviceManager& board);
// Sends tomorrow's date as BCD with command 244, channel 1; the result is not used.
void SendTomorrowDate(CDeviceManager& board);

// Stores a clock line (x, y, codes, 0); the elements behind the line and past 125 are cleared
// or dropped. An empty line clears the stored one.
void StoreOsdClockFormat(CDeviceManager& board, std::span<const WORD> line);
// Copies the clock text with its terminator into `out` (cut to fit, always terminated).
void CopyOsdClockText(CDeviceManager& board, std::span<WCHAR> out);

}  // namespace boardkit
