// The board's primary thread and its stream reader.
#include "primary_thread.h"
#include "board_sdk.h"

#include <cstring>
#include <memory>
#include <new>

#include "board_clock.h"
#include "debug_print.h"
#include "read_block.h"
#include "win32/ioapiset.h"
#include "win32/kernel.h"
#include "win32/owned_handle.h"
#include "zkv/boardkit.h"
#include "zkv/driver_interface.h"

namespace boardkit {

namespace {

int HandToCaptureEngine(int capture_index, const ZKV_CAPTURE_RECORD* record) {
    return CAP_OnCaptureNew(capture_index, record);
}

// The records of one read block go to the capture engine as one batch, so that its delivery
// thread is woken once for the block rather than once per record.
void ProcessBlockForEngine(CDeviceManager& board, std::span<const BYTE> bytes,
                           const CaptureSink& sink) {
    CAP_BeginCaptureBlock();
    ProcessReadBlock(board, bytes, board.Sdk().PreviewMode(), sink);
    CAP_EndCaptureBlock();
}

// Cancels the outstanding read and waits until it has completed, so the block is free again.
void CancelAndDrain(CDeviceManager& board, OVERLAPPED& overlapped) {
    CancelIo(board.m_hDevice);
    DWORD ignored = 0;
    GetOverlappedResult(board.m_hDevice, &overlapped, &ignored, TRUE);
}

// The bytes a read returned, never more than the block.
std::span<const BYTE> Returned(const BYTE* block, DWORD bytes) {
    return std::span<const BYTE>(block, bytes < kReadBlockBytes ? bytes : kReadBlockBytes);
}

// Frame slots the board skipped on a capturing channel (it drops a frame that no read took in
// time) are counted and said, where the reader sees them.
void NotePictureLoss(CChannel& channel, int index, const BlockRecord& record) {
    if (channel.CaptureRunning() == 0) {
        channel.PictureLoss().Idle();
        return;
    }
    if (!record.has_picture) return;
    const std::uint64_t missing =
        channel.PictureLoss().Observe(record.video_tick, channel.Sdk().PalStandard() == 1);
    if (missing)
        DebugPrint(u"[ZKVSDK]channel %d lost %llu pictures before device time %u!!\n", index,
                   static_cast<unsigned long long>(missing), record.video_tick);
}

}  // namespace

void ProcessReadBlock(CDeviceManager& board, std::span<const BYTE> bytes, int preview_mode,
                      const CaptureSink& sink) {
    const ParsedReadBlock block = ParseReadBlock(bytes);
    if (!block.parsed) return;
    for (std::size_t i = 0; i < block.record_count; ++i) {
        const BlockRecord& record = block.records[i];
        if (record.board_channel >= ZKV_DSP_CHANNELS) continue;
        CChannel& channel = board.m_Channels[record.board_channel];
        if (record.signal_valid) channel.SetVideoSignal(static_cast<int>(record.signal));
        const int index = channel.CaptureIndex();
        if (index == -1) continue;
        NotePictureLoss(channel, index, record);
        const BYTE* at = bytes.data() + record.offset;
        if (record.fixed_part_only) {
            ZKV_CAPTURE_RECORD fixed;
            std::memcpy(&fixed, at, sizeof fixed);
            fixed.record_length = ZKV_RECORD_FIXED_SIZE;
            sink(index, &fixed);
        } else {
            sink(index, reinterpret_cast<const ZKV_CAPTURE_RECORD*>(at));
        }
    }

    if (preview_mode != ZKV_PREVIEW_RAW || (block.preview_flags & 0xFFFu) == 0) return;
    const platform::MappedView& common = board.CommonBuffer();
    for (int k = 0; k < ZKV_CHANNELS_PER_BOARD; ++k) {
        const auto& offset = block.preview_offsets[static_cast<std::size_t>(k)];
        if (!offset || !common.data() || *offset + ZKV_COMMON_BUFFER_SLOT_SIZE > common.size)
            continue;
        // A copy goes to the channel's preview thread; the reader never waits for a draw.
        board.m_Channels[k].OfferPreviewFrame(common.data() + *offset, false);
    }
}

void ReadStreamLoop(CDeviceManager& board) {
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[kReadBlockBytes]);
    platform::OwnedEvent read_event(false);
    if (!block || !read_event.get()) return;
    OVERLAPPED overlapped{};
    overlapped.hEvent = read_event.get();
    const HANDLE waits[2] = {board.m_hStopEvent, read_event.get()};
    const CaptureSink sink = HandToCaptureEngine;

    // The block is not cleared between reads: only the bytes a read returned are ever looked at.
    for (;;) {
        DWORD bytes = 0;
        if (ReadFile(board.m_hDevice, block.get(), kReadBlockBytes, &bytes, &overlapped)) {
            // Completed at once: process it, and let queued APCs and a stop in.
            ProcessBlockForEngine(board, Returned(block.get(), bytes), sink);
            if (WaitForSingleObjectEx(board.m_hStopEvent, 0, TRUE) == WAIT_OBJECT_0) break;
            continue;
        }
        if (GetLastError() != ERROR_IO_PENDING) break;

        // Alertable for as long as APCs end the wait, so the clock text keeps being rebuilt
        // while the board delivers nothing.
        DWORD result;
        do {
            result = WaitForMultipleObjectsEx(2, waits, FALSE, INFINITE, TRUE);
        } while (result == WAIT_IO_COMPLETION);

        if (result != WAIT_OBJECT_0 + 1) {
            // The stop event, or a wait that failed: the read must end before the block goes.
            CancelAndDrain(board, overlapped);
            break;
        }
        // A failed read is not parsed; the next read starts only once this one has ended.
        if (!GetOverlappedResult(board.m_hDevice, &overlapped, &bytes, TRUE)) continue;
        ProcessBlockForEngine(board, Returned(block.get(), bytes), sink);
    }
}

DWORD WINAPI PrimaryThreadProc(LPVOID argument) {
    auto* board = static_cast<CDeviceManager*>(argument);
    if (!board) return 0;
    CreateBoardTimers(*board);
    ReadStreamLoop(*board);
    DeleteBoardTimers(*board);
    return 0;
}

}  // namespace boardkit
