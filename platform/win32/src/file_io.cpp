// Ordinary files under CreateFileW, ReadFile, WriteFile and friends, on POSIX descriptors, and
// the dispatch of the file calls to the handle's object (file or device).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>

#include "io_internal.h"
#include "win32/ioapiset.h"
#include "win32/strings.h"

namespace platform::detail {

// Any object that does not override an operation (a device handle, for one, has no Write) reports
// ERROR_INVALID_FUNCTION through these defaults, so ReadFile, WriteFile and the others can
// dispatch blindly.
BOOL IoObject::Read(void*, DWORD, DWORD*, OVERLAPPED*) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}
BOOL IoObject::Write(const void*, DWORD, DWORD*, OVERLAPPED*) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}
// Writes piece by piece through the object's own synchronous Write, skipping empty pieces. Counts
// are added to *written even when a piece fails part way, so the caller must zero it first, as
// WriteFileGathered does, and sees the bytes that made it out.
BOOL IoObject::WriteGathered(const FILE_WRITE_PIECE* pieces, DWORD count, ULONGLONG* written) {
    for (DWORD i = 0; i < count; ++i) {
        if (!pieces[i].length) continue;
        DWORD n = 0;
        const BOOL ok = Write(pieces[i].buffer, pieces[i].length, &n, nullptr);
        *written += n;
        if (!ok) return FALSE;
    }
    return TRUE;
}
BOOL IoObject::Control(DWORD, void*, DWORD, void*, DWORD, DWORD*) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}
BOOL IoObject::Seek(LONGLONG, DWORD, LONGLONG*) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}
BOOL IoObject::Size(LONGLONG*) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}
BOOL IoObject::Truncate() {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}
BOOL IoObject::Flush() {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}
BOOL IoObject::Information(BY_HANDLE_FILE_INFORMATION*) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

// Reverses the encoding in CompleteOverlapped: an error of 5 is stored as 0xC0000005, and masking
// with 0x0FFFFFFF gives back 5. Zero means success. STATUS_PENDING must be ruled out before
// calling this.
DWORD StatusToError(ULONG_PTR status) {
    return status == 0 ? ERROR_SUCCESS : static_cast<DWORD>(status & 0x0FFFFFFFu);
}

namespace {

// Requests without an event: GetOverlappedResult waits here for their status to change.
struct EventlessCompletions {
    std::mutex lock;
    std::condition_variable changed;
};

// Holds one lock and one condition variable shared by every eventless request in the process, so a
// completion wakes all eventless waiters and each re-checks its own OVERLAPPED.
EventlessCompletions& Eventless() {
    static auto* completions = new EventlessCompletions;  // used by threads ending at exit
    return *completions;
}

}  // namespace

// Publishes a finished request. The byte count is stored before the status, and the status is
// stored with release order, so a reader that loads the status with acquire order also sees the
// count. A caller may pass a null event and signal the event itself later, as PendingRead::Finish
// does after leaving its list.
void CompleteOverlapped(OVERLAPPED* overlapped, HANDLE event, DWORD error, DWORD bytes) {
    // Read first: the caller may free the OVERLAPPED as soon as it sees the status.
    const bool eventless = overlapped->hEvent == nullptr;
    // Success is stored as 0. Any other error gets the high bits 0xC0000000, so it can never equal
    // STATUS_PENDING or 0.
    const ULONG_PTR status = error == ERROR_SUCCESS ? 0 : (0xC0000000u | error);
    __atomic_store_n(&overlapped->InternalHigh, static_cast<ULONG_PTR>(bytes), __ATOMIC_RELAXED);
    __atomic_store_n(&overlapped->Internal, status, __ATOMIC_RELEASE);
    if (event) SetEvent(event);
    // The check uses hEvent as read before the store, not the event argument. A request that has
    // an event is never woken through the condition variable, even when the caller passes a null
    // event.
    if (eventless) {
        // Taken after the store, so a waiter that saw the request pending is already waiting.
        { std::lock_guard guard(Eventless().lock); }
        Eventless().changed.notify_all();
    }
}

namespace {

// Maps errno values to the nearest Win32 codes. Anything not listed becomes ERROR_GEN_FAILURE, so
// callers can always show some error.
DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOSPC:
        case EFBIG:  // past the process's file-size limit
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// One open POSIX descriptor, owned and closed by this object when the last reference to the handle
// goes.
class RegularFile final : public IoObject {
  public:
    explicit RegularFile(int fd) : fd_(fd) {}
    ~RegularFile() override { ::close(fd_); }

    // Loops until length bytes are in or end of file is hit, retrying on EINTR. With an OVERLAPPED
    // it reads at the OVERLAPPED's offset with pread and leaves the descriptor's position alone.
    // The request is finished before returning, so it never reports ERROR_IO_PENDING.
    BOOL Read(void* buffer, DWORD length, DWORD* read, OVERLAPPED* overlapped) override {
        if (read) *read = 0;
        if (!buffer && length > 0) return Fail(ERROR_INVALID_PARAMETER, overlapped);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = overlapped
                                  ? ::pread(fd_, static_cast<char*>(buffer) + done, length - done,
                                            Offset(overlapped) + done)
                                  : ::read(fd_, static_cast<char*>(buffer) + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Fail(ErrorFromErrno(errno), overlapped);
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (read) *read = static_cast<DWORD>(done);
        if (overlapped) {
            // An overlapped read that starts at or past end of file fails with ERROR_HANDLE_EOF. A
            // plain read there returns TRUE with zero bytes.
            if (done == 0 && length > 0) return Fail(ERROR_HANDLE_EOF, overlapped);
            CompleteOverlapped(overlapped, overlapped->hEvent, ERROR_SUCCESS,
                               static_cast<DWORD>(done));
        }
        return TRUE;
    }

    // Loops until every byte is written or an error stops it. A write call that returns 0 is taken
    // as a full disk, so the loop cannot spin forever on a descriptor that accepts nothing.
    BOOL Write(const void* buffer, DWORD length, DWORD* written, OVERLAPPED* overlapped) override {
        if (written) *written = 0;
        if (!buffer && length > 0) return Fail(ERROR_INVALID_PARAMETER, overlapped);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n =
                overlapped ? ::pwrite(fd_, static_cast<const char*>(buffer) + done, length - done,
                                      Offset(overlapped) + done)
                           : ::write(fd_, static_cast<const char*>(buffer) + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Fail(n < 0 ? ErrorFromErrno(errno) : ERROR_DISK_FULL, overlapped);
            done += static_cast<std::size_t>(n);
        }
        if (written) *written = static_cast<DWORD>(done);
        if (overlapped)
            CompleteOverlapped(overlapped, overlapped->hEvent, ERROR_SUCCESS,
                               static_cast<DWORD>(done));
        return TRUE;
    }

    // Keeps the position as (index, into), the piece and the offset within it. Each pass packs at
    // most 64 remaining pieces into an iovec array on the stack and then advances by the writev
    // result. For example, with pieces of 3 and 5 bytes and a writev that returns 4, the advance
    // leaves index 1 and into 1, so the next batch starts 1 byte into the second piece.
    BOOL WriteGathered(const FILE_WRITE_PIECE* pieces, DWORD count, ULONGLONG* written) override {
        // A bounded batch of pieces per system call keeps the call free of allocation.
        constexpr int kBatch = 64;
        DWORD index = 0;       // first piece not yet wholly written
        std::size_t into = 0;  // bytes of pieces[index] already written
        for (;;) {
            // Steps over pieces already written in full, and over empty pieces too, since their
            // length equals into (0).
            while (index < count && pieces[index].length == into) {
                ++index;
                into = 0;
            }
            if (index == count) return TRUE;
            iovec batch[kBatch];
            int used = 0;
            for (DWORD i = index; i < count && used < kBatch; ++i) {
                const std::size_t skip = i == index ? into : 0;
                // Empty pieces are left out of the batch. They are still walked past below,
                // because their rest is 0.
                if (pieces[i].length == skip) continue;
                batch[used++] =
                    iovec{const_cast<char*>(static_cast<const char*>(pieces[i].buffer)) + skip,
                          pieces[i].length - skip};
            }
            const ssize_t n = ::writev(fd_, batch, used);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Fail(n < 0 ? ErrorFromErrno(errno) : ERROR_DISK_FULL, nullptr);
            *written += static_cast<ULONGLONG>(n);
            // Past what was written, partly into a piece when the write fell short.
            std::size_t left = static_cast<std::size_t>(n);
            while (left > 0) {
                const std::size_t rest = pieces[index].length - into;
                if (left < rest) {
                    into += left;
                    break;
                }
                left -= rest;
                ++index;
                into = 0;
            }
        }
    }

    // Works out the target itself and moves with an absolute SEEK_SET. That lets a target below
    // zero fail with ERROR_NEGATIVE_SEEK and leave the position where it was. For example, at
    // position 10 a FILE_CURRENT move of -20 gives -10 and fails without moving.
    BOOL Seek(LONGLONG distance, DWORD method, LONGLONG* position) override {
        int whence = SEEK_SET;
        if (method == FILE_CURRENT)
            whence = SEEK_CUR;
        else if (method == FILE_END)
            whence = SEEK_END;
        else if (method != FILE_BEGIN)
            return Fail(ERROR_INVALID_PARAMETER, nullptr);
        const off_t current = ::lseek(fd_, 0, SEEK_CUR);
        off_t base = 0;
        if (whence == SEEK_CUR) base = current;
        if (whence == SEEK_END) {
            struct stat st {};
            if (::fstat(fd_, &st) != 0) return Fail(ErrorFromErrno(errno), nullptr);
            base = st.st_size;
        }
        if (base + distance < 0) return Fail(ERROR_NEGATIVE_SEEK, nullptr);
        const off_t result = ::lseek(fd_, static_cast<off_t>(base + distance), SEEK_SET);
        if (result < 0) return Fail(ErrorFromErrno(errno), nullptr);
        if (position) *position = result;
        return TRUE;
    }

    BOOL Size(LONGLONG* size) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return Fail(ErrorFromErrno(errno), nullptr);
        *size = st.st_size;
        return TRUE;
    }

    // Cuts the file, or extends it, to the current position, the one Seek leaves behind.
    BOOL Truncate() override {
        const off_t current = ::lseek(fd_, 0, SEEK_CUR);
        if (current < 0 || ::ftruncate(fd_, current) != 0)
            return Fail(ErrorFromErrno(errno), nullptr);
        return TRUE;
    }

    // Sends the file's data to storage with fsync, not just out of this process, so it can block
    // for a while.
    BOOL Flush() override {
        if (::fsync(fd_) != 0) return Fail(ErrorFromErrno(errno), nullptr);
        return TRUE;
    }

    // Fills the Win32 record from fstat. The attributes are always FILE_ATTRIBUTE_NORMAL, since
    // open refuses directories. The 64-bit size and inode are each split into high and low 32-bit
    // halves.
    BOOL Information(BY_HANDLE_FILE_INFORMATION* information) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return Fail(ErrorFromErrno(errno), nullptr);
        *information = BY_HANDLE_FILE_INFORMATION{};
        information->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        information->ftCreationTime = FileTime(st.st_ctim);
        information->ftLastAccessTime = FileTime(st.st_atim);
        information->ftLastWriteTime = FileTime(st.st_mtim);
        information->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        information->nFileSizeLow = static_cast<DWORD>(size);
        information->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
        const auto index = static_cast<std::uint64_t>(st.st_ino);
        information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
        information->nFileIndexLow = static_cast<DWORD>(index);
        return TRUE;
    }

  private:
    // 100-ns intervals since 1601.
    static FILETIME FileTime(const timespec& time) {
        // Adds the seconds between 1601 and 1970, then scales to 100 ns units. A time of 0 seconds
        // and 0 ns gives 11644473600 × 10,000,000 = 116444736000000000 ticks, split into low and
        // high DWORDs.
        constexpr std::int64_t kUnixEpochIn1601 = 11644473600;
        const std::uint64_t ticks =
            static_cast<std::uint64_t>(time.tv_sec + kUnixEpochIn1601) * 10000000u +
            static_cast<std::uint64_t>(time.tv_nsec) / 100u;
        return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    }
    // Joins the two 32-bit halves: OffsetHigh 1 and Offset 0 give 4294967296.
    static off_t Offset(const OVERLAPPED* overlapped) {
        return static_cast<off_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) |
                                  overlapped->Offset);
    }
    // Shared failure path. It marks an OVERLAPPED request done with the error and 0 bytes, so a
    // waiter is never left seeing it pending, and it sets the thread's last error.
    static BOOL Fail(DWORD error, OVERLAPPED* overlapped) {
        if (overlapped) CompleteOverlapped(overlapped, nullptr, error, 0);
        SetLastError(error);
        return FALSE;
    }
    const int fd_;
};

// The POSIX path of a file name: UTF-8, backslashes as separators.
std::string NativePath(std::u16string_view path) {
    // An empty result, whether from an empty name or one that fails conversion, is treated by
    // callers as ERROR_PATH_NOT_FOUND.
    std::string native = platform::Utf16ToUtf8(path);
    for (char& c : native)
        if (c == '\\') c = '/';
    return native;
}

HANDLE OpenRegularFile(std::u16string_view path, DWORD access, DWORD disposition) {
    const std::string native = NativePath(path);
    if (native.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    const bool reading = (access & GENERIC_READ) != 0;
    const bool writing = (access & GENERIC_WRITE) != 0;
    // Access with neither GENERIC_READ nor GENERIC_WRITE opens read-only, because open needs one
    // of the three modes.
    flags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // Checked before open, because once O_CREAT has made the file it is too late to tell whether
    // it existed. The answer only feeds ERROR_ALREADY_EXISTS below.
    const bool existed = ::access(native.c_str(), F_OK) == 0;
    // The 0666 mode applies only when the file is created, and the process umask still narrows it.
    const int fd = ::open(native.c_str(), flags, 0666);
    if (fd < 0) {
        // A file that is to be made but cannot be: its folder is missing.
        const bool missing_folder = errno == ENOENT && (flags & O_CREAT) != 0;
        SetLastError(missing_folder ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    // POSIX lets a directory be opened read-only, so directories are refused after the fact, and
    // their descriptor is closed.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = InsertHandle(std::make_shared<RegularFile>(fd));
    const bool reports_existing = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    // The last error is set even on success, because callers of CREATE_ALWAYS and OPEN_ALWAYS read
    // it to learn whether the file was already there.
    SetLastError(reports_existing && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Sets ERROR_INVALID_HANDLE when the handle is unknown or not an I/O object, so each API below can
// just return its failure value.
std::shared_ptr<IoObject> LookupIo(HANDLE handle) {
    auto object = LookupAs<IoObject>(handle);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

}  // namespace
}  // namespace platform::detail

using namespace platform::detail;

// Sends device paths to the interface table and all other paths to POSIX files. The share mode and
// flags reach only devices; ordinary files ignore them.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD flags, HANDLE) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string_view text(path, platform::WideLength(path));
    if (IsDevicePath(text)) {
        // A device can only be opened, never created or truncated.
        if (disposition != OPEN_EXISTING) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        return OpenDevice(text, access, share_mode, flags);
    }
    return OpenRegularFile(text, access, disposition);
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Treats the narrow path as UTF-8 and hands over to the wide version.
    const std::u16string wide = platform::Utf8ToUtf16(path);
    return CreateFileW(wide.c_str(), access, share_mode, attributes, disposition, flags,
                       template_file);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped) {
    auto object = LookupIo(file);
    return object ? object->Read(buffer, length, read, overlapped) : FALSE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written,
               LPOVERLAPPED overlapped) {
    auto object = LookupIo(file);
    return object ? object->Write(buffer, length, written, overlapped) : FALSE;
}

// A null written is redirected to a local, so the objects can always add to *written.
BOOL WriteFileGathered(HANDLE file, const FILE_WRITE_PIECE* pieces, DWORD count,
                       ULONGLONG* written) {
    ULONGLONG ignored = 0;
    if (!written) written = &ignored;
    *written = 0;
    auto object = LookupIo(file);
    if (!object) return FALSE;
    bool valid = pieces || count == 0;
    // Every piece that has bytes must have a buffer. An empty piece may have a null one.
    for (DWORD i = 0; valid && i < count; ++i) valid = pieces[i].buffer || !pieces[i].length;
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return object->WriteGathered(pieces, count, written);
}

// With size_high, returns the low half and stores the high half: a size of 0x100000005 gives 5 and
// high 1. Without it, sizes of 4 GiB or more fail, since they cannot fit.
DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
    auto object = LookupIo(file);
    LONGLONG size = 0;
    if (!object || !object->Size(&size)) return INVALID_FILE_SIZE;
    if (size_high)
        *size_high = static_cast<DWORD>(static_cast<ULONGLONG>(size) >> 32);
    else if (size > 0xFFFFFFFFll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_SIZE;
    }
    // Cleared on success, so a caller can tell a real size of 0xFFFFFFFF from INVALID_FILE_SIZE.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    auto object = LookupIo(file);
    if (!object) return FALSE;
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return object->Size(&size->QuadPart);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
    auto object = LookupIo(file);
    if (!object) return INVALID_SET_FILE_POINTER;
    // With distance_high the two halves form one 64-bit move: high 0 and distance -1 (0xFFFFFFFF)
    // move forward 4294967295. Without it, distance is sign-extended, so -1 moves back one byte.
    const LONGLONG move =
        distance_high ? static_cast<LONGLONG>(
                            (static_cast<ULONGLONG>(static_cast<DWORD>(*distance_high)) << 32) |
                            static_cast<DWORD>(distance))
                      : static_cast<LONGLONG>(distance);
    LONGLONG position = 0;
    if (!object->Seek(move, method, &position)) return INVALID_SET_FILE_POINTER;
    if (distance_high) *distance_high = static_cast<LONG>(position >> 32);
    SetLastError(ERROR_SUCCESS);
    // Cleared for the same reason as in GetFileSize: a low half of 0xFFFFFFFF must be told apart
    // from INVALID_SET_FILE_POINTER.
    return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method) {
    auto object = LookupIo(file);
    if (!object) return FALSE;
    LONGLONG result = 0;
    if (!object->Seek(distance.QuadPart, method, &result)) return FALSE;
    if (position) position->QuadPart = result;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
    auto object = LookupIo(file);
    return object ? object->Truncate() : FALSE;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto object = LookupIo(file);
    return object ? object->Flush() : FALSE;
}

BOOL DeleteFileW(LPCWSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string native = NativePath(std::u16string_view(path, platform::WideLength(path)));
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is deleted itself rather than its target.
    if (native.empty() || ::lstat(native.c_str(), &st) != 0) {
        SetLastError(native.empty() ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
        return FALSE;
    }
    // Directories are refused with ERROR_ACCESS_DENIED before unlink is tried.
    if (S_ISDIR(st.st_mode) || ::unlink(native.c_str()) != 0) {
        SetLastError(S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string wide = platform::Utf8ToUtf16(path);
    return DeleteFileW(wide.c_str());
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    auto object = LookupIo(file);
    if (!object) return FALSE;
    if (!information) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return object->Information(information);
}

// Always runs the control call to the end before returning. With an OVERLAPPED, the request is
// marked done at once with the same error and count, so a later GetOverlappedResult returns right
// away.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                     DWORD out_size, LPDWORD returned, LPOVERLAPPED overlapped) {
    auto object = LookupIo(device);
    if (!object) return FALSE;
    DWORD count = 0;
    const BOOL ok = object->Control(code, in, in_size, out, out_size, &count);
    // Captured before the completion and set again after it, so GetLastError still returns the
    // Control error whatever the completion's calls do to it.
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (returned) *returned = count;
    if (overlapped) CompleteOverlapped(overlapped, overlapped->hEvent, error, count);
    if (!ok) SetLastError(error);
    return ok;
}

// Reads the status from the OVERLAPPED itself. Without wait, a request still pending fails with
// ERROR_IO_INCOMPLETE.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!LookupIo(file)) return FALSE;
    const auto pending = [overlapped] {
        return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) == STATUS_PENDING;
    };
    // A request with no event has nothing to wait on, so it sleeps on the shared condition
    // variable. The status is re-checked under the lock, which CompleteOverlapped also takes after
    // its store, so the wakeup cannot be missed.
    if (wait && pending() && !overlapped->hEvent) {
        std::unique_lock lock(Eventless().lock);
        Eventless().changed.wait(lock, [&] { return !pending(); });
    }
    // Re-checks the status after each wake rather than trusting the event alone.
    while (wait && pending()) {
        if (WaitForSingleObject(overlapped->hEvent, INFINITE) == WAIT_FAILED) return FALSE;
    }
    const ULONG_PTR status = __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
    if (status == STATUS_PENDING) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (transferred)
        *transferred =
            static_cast<DWORD>(__atomic_load_n(&overlapped->InternalHigh, __ATOMIC_RELAXED));
    const DWORD error = StatusToError(status);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Passes the cancel to the handle's object. For a device handle, that ends every pending read as
// ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE file) {
    auto object = LookupIo(file);
    return object ? object->Cancel() : FALSE;
}
