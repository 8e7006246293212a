// The board's clock and date timers.
#include "board_clock.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "osd_clock_text.h"
#include "win32/clock.h"
#include "win32/kernel.h"
#include "win32/timerqueue.h"
#include "zkv/dsp_commands.h"

namespace boardkit {

namespace {

// Runs on the board's primary thread through the APC that ClockTimerCallback queues; the board
// pointer travels as the APC's ULONG_PTR argument.
void ClockApc(ULONG_PTR board) {
    BuildOsdClockText(*reinterpret_cast<CDeviceManager*>(board));
}

void DeleteTimer(HANDLE& timer) {
    if (!timer) return;
    // INVALID_HANDLE_VALUE makes the delete wait until a running callback of this timer returns;
    // the handle is then cleared, so a second call does nothing.
    DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
    timer = nullptr;
}

}  // namespace

void CreateBoardTimers(CDeviceManager& board) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The hours are counted from now, not from midnight, and minutes are ignored: at 10:45 the
    // first date goes out after (36 - 10) = 26 hours, 93,600,000 ms. The hour is 0 to 23, so the
    // delay is 13 to 36 hours and fits a DWORD.
    const DWORD first_date = static_cast<DWORD>(36 - now.wHour) * 3600000u;
    CreateTimerQueueTimer(&board.m_hDateTimer, nullptr, DateTimerCallback, &board, first_date,
                          kDatePeriodMs, WT_EXECUTEDEFAULT);
    CreateTimerQueueTimer(&board.m_hClockTimer, nullptr, ClockTimerCallback, &board, kClockPeriodMs,
                          kClockPeriodMs, WT_EXECUTEDEFAULT);
}

void DeleteBoardTimers(CDeviceManager& board) {
    DeleteTimer(board.m_hDateTimer);
    DeleteTimer(board.m_hClockTimer);
}

void ClockTimerCallback(PVOID board, BOOLEAN) {
    auto* b = static_cast<CDeviceManager*>(board);
    // This callback runs on a timer-queue thread; the text is rebuilt on the primary thread
    // instead.
    QueueUserAPC(ClockApc, b->m_hPrimaryThread, reinterpret_cast<ULONG_PTR>(b));
}

void DateTimerCallback(PVOID board, BOOLEAN) {
    SendTomorrowDate(*static_cast<CDeviceManager*>(board));
}

void BuildOsdClockText(CDeviceManager& board) {
    WORD line[kOsdClockFormatElements];
    {
        std::lock_guard lock(board.m_OsdClockLock);
        // The line is copied out under the lock, and the text is built with the lock released.
        std::memcpy(line, board.m_OsdClockFormat, sizeof line);
    }
    if (line[0] == 0) return;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    WCHAR text[kOsdClockTextUnits] = {};
    // When building fails, the text stored before stays as it was.
    if (!BuildOsdClockText(line, now, text)) return;
    std::lock_guard lock(board.m_OsdClockLock);
    std::memcpy(board.m_OsdClockText, text, sizeof text);
}

void SendTomorrowDate(CDeviceManager& board) {
    board.SendDSPCommand(zkv::dsp::kDateCommand, 1, {BcdDateWord(TomorrowDate()), 0});
}

void StoreOsdClockFormat(CDeviceManager& board, std::span<const WORD> line) {
    WORD stored[kOsdClockFormatElements] = {};
    std::size_t n = std::min(line.size(), kOsdClockFormatElements);
    // Up to and including the line's own terminator after x and y.
    for (std::size_t i = 2; i < n; ++i)
        if (line[i] == 0) {
            n = i + 1;
            break;
        }
    std::copy_n(line.begin(), n, stored);
    std::lock_guard lock(board.m_OsdClockLock);
    std::memcpy(board.m_OsdClockFormat, stored, sizeof stored);
}

void CopyOsdClockText(CDeviceManager& board, std::span<WCHAR> out) {
    if (out.empty()) return;
    std::lock_guard lock(board.m_OsdClockLock);
    // One unit is always kept for the terminator, so an `out` of size 1 receives only 0.
    const std::size_t n = std::min(out.size() - 1, kOsdClockTextUnits - 1);
    std::size_t i = 0;
    for (; i < n && board.m_OsdClockText[i] != 0; ++i) out[i] = board.m_OsdClockText[i];
    out[i] = 0;
}

}  // namespace boardkit
