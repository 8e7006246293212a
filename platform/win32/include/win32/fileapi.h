// Files and the OVERLAPPED record: CreateFileW opens ordinary files (POSIX underneath, UTF-16
// paths, backslashes taken as separators) and device interface paths (see ioapiset.h); ReadFile
// and WriteFile work on both kinds, and WriteFileGathered writes several buffers in one call.
// Every call is safe from any thread.
#pragma once

#include "win32/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_OVERLAPPED 0x40000000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#ifndef ERROR_FILE_EXISTS
#define ERROR_FILE_EXISTS 80L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif
#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131L
#endif
#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784L
#endif

// Internal holds the state of the request: STATUS_PENDING while it runs, 0 when it succeeded,
// otherwise 0xC0000000 | the Windows error. InternalHigh holds the bytes transferred.
#define STATUS_PENDING 0x00000103u

struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

#define HasOverlappedIoCompleted(ov) \
    (__atomic_load_n(&(ov)->Internal, __ATOMIC_ACQUIRE) != STATUS_PENDING)

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE template_file);
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE template_file);
#define CreateFile CreateFileW

// On a device an OVERLAPPED read is required; it returns FALSE with ERROR_IO_PENDING until the
// driver completes it. On a file with an OVERLAPPED the transfer runs at its Offset at once and
// signals its event.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED overlapped);

// One buffer of a gathered write.
struct FILE_WRITE_PIECE {
    LPCVOID buffer;
    DWORD length;
};

// Writes `count` pieces back to back at the file's current position, in as few system calls as
// the pieces allow (any count: they go in batches), carrying on after short writes and
// interruptions until every byte is written or the file refuses one. Pieces of length 0 are
// skipped. `written` (may be NULL) receives the bytes written, also when the call fails, so a
// caller can cut the file back. Fails with ERROR_INVALID_PARAMETER, before anything is written,
// for NULL pieces with a nonzero count or a NULL buffer with a nonzero length; a full disk or a
// file-size limit gives ERROR_DISK_FULL. Not for overlapped use.
BOOL WriteFileGathered(HANDLE file, const FILE_WRITE_PIECE* pieces, DWORD count,
                       ULONGLONG* written);
DWORD GetFileSize(HANDLE file, LPDWORD size_high);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
// Removes an ordinary file (not a folder); ERROR_FILE_NOT_FOUND when there is none.
BOOL DeleteFileW(LPCWSTR path);
BOOL DeleteFileA(LPCSTR path);

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;  // 0 once the open file's last name is gone
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;

// An open ordinary file's size, links, identity and last write time (creation and access times
// are those the file system keeps). ERROR_INVALID_FUNCTION for a device.
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
