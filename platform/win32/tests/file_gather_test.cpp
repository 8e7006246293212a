// WriteFileGathered: pieces land back to back at the file position, empty pieces and any count
// of them, refused arguments and handles, a write cut short by a file-size limit, and writes cut
// short or interrupted by a signal while blocked on a full pipe.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "testing/file_size_limit.h"
#include "testing/recording_file.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"
#include "win32/windows.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Buffers of the given lengths with distinct contents, and the pieces over them.
struct PieceSet {
    explicit PieceSet(const std::vector<DWORD>& lengths) {
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            Bytes buffer(lengths[i]);
            for (DWORD b = 0; b < lengths[i]; ++b)
                buffer[b] = static_cast<std::uint8_t>(i * 13 + b * 7 + 1);
            expected.insert(expected.end(), buffer.begin(), buffer.end());
            buffers.push_back(std::move(buffer));
        }
        for (const Bytes& buffer : buffers)
            pieces.push_back(FILE_WRITE_PIECE{buffer.data(), static_cast<DWORD>(buffer.size())});
    }
    DWORD count() const { return static_cast<DWORD>(pieces.size()); }

    std::vector<Bytes> buffers;
    std::vector<FILE_WRITE_PIECE> pieces;
    Bytes expected;
};

HANDLE CreateFor(const std::filesystem::path& path, DWORD disposition) {
    return CreateFileA(path.string().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::vector<DWORD> Lengths(std::size_t count, DWORD modulo) {
    std::vector<DWORD> lengths(count);
    for (std::size_t i = 0; i < count; ++i) lengths[i] = static_cast<DWORD>(i % modulo);
    return lengths;
}

TEST(Win32FilesGathered, PiecesLandBackToBackAtThePosition) {
    struct Case {
        const char* what;
        std::vector<DWORD> lengths;
    };
    const Case cases[] = {
        {"one piece", {11}},
        {"empty pieces among them", {0, 3, 0, 0, 5, 1, 0}},
        {"only empty pieces", {0, 0, 0}},
        {"no pieces", {}},
        {"many more than one system call takes", Lengths(3000, 5)},
        {"large pieces", {70000, 1, 200000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir dir;
        const auto path = dir.path() / "out.bin";
        HANDLE file = CreateFor(path, CREATE_NEW);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD count = 0;
        ASSERT_TRUE(WriteFile(file, "head", 4, &count, nullptr));
        const PieceSet set(c.lengths);
        ULONGLONG written = 99;
        ASSERT_TRUE(WriteFileGathered(file, set.pieces.data(), set.count(), &written));
        EXPECT_EQ(written, set.expected.size());
        // The position moved past the pieces: the next write follows them.
        ASSERT_TRUE(WriteFile(file, "tail", 4, &count, nullptr));
        CloseHandle(file);
        Bytes expected = {'h', 'e', 'a', 'd'};
        expected.insert(expected.end(), set.expected.begin(), set.expected.end());
        expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
        EXPECT_EQ(testing_support::ReadFileBytes(path), expected);
    }
}

TEST(Win32FilesGathered, RefusedArgumentsAndHandlesWriteNothing) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "out.bin";
    HANDLE file = CreateFor(path, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const char text[] = "abc";
    const FILE_WRITE_PIECE with_null[] = {{text, 3}, {nullptr, 2}};
    const FILE_WRITE_PIECE null_but_empty[] = {{text, 3}, {nullptr, 0}};
    ULONGLONG written = 99;

    EXPECT_FALSE(WriteFileGathered(file, with_null, 2, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(WriteFileGathered(file, nullptr, 1, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetFileSize(file, nullptr), 0u);  // the valid first piece was not written either
    // No buffer is needed for a piece of no bytes; the count may be left out.
    EXPECT_TRUE(WriteFileGathered(file, null_but_empty, 2, nullptr));
    EXPECT_EQ(GetFileSize(file, nullptr), 3u);

    ASSERT_TRUE(CloseHandle(file));
    written = 99;
    EXPECT_FALSE(WriteFileGathered(file, null_but_empty, 1, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(testing_support::ReadFileBytes(path).size(), 3u);
}

TEST(Win32FilesGathered, AWriteCutShortByTheSizeLimitSaysHowFarItGot) {
    testing_support::TempDir dir;
    const auto path = dir.path() / "out.bin";
    HANDLE file = CreateFor(path, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const PieceSet set({600, 0, 600, 600});
    ULONGLONG written = 0;
    {
        testing_support::FileSizeLimit limit(1000);
        // The first system call writes 1000 bytes, the next one none: the disk is full.
        EXPECT_FALSE(WriteFileGathered(file, set.pieces.data(), set.count(), &written));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    }
    EXPECT_EQ(written, 1000u);
    EXPECT_EQ(GetFileSize(file, nullptr), 1000u);
    // The caller cuts the part written back off.
    LARGE_INTEGER start{};
    ASSERT_TRUE(SetFilePointerEx(file, start, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
    EXPECT_TRUE(testing_support::ReadFileBytes(path).empty());
}

std::atomic<int> g_signals{0};
void CountSignal(int) {
    g_signals.fetch_add(1);
}

// A writer blocked on a full pipe is interrupted by a signal (installed without restart): the
// first interruption ends the system call short, a second one finds it with nothing written yet
// (EINTR) or arrives between the calls. The call carries on and every byte arrives in order.
TEST(Win32FilesGathered, ShortAndInterruptedWritesCarryOn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer holds signals back until the blocked write returns";
#endif
    testing_support::TempDir dir;
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked write is interrupted
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::vector<DWORD> lengths(40, 16384);
    lengths[7] = 0;
    const PieceSet set(lengths);
    BOOL ok = FALSE;
    ULONGLONG written = 0;
    // Opened without waiting for a writer, then made blocking again.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    const int signals_before = g_signals.load();
    std::thread writer([&] {
        HANDLE file =
            CreateFileA(fifo.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        ok = WriteFileGathered(file, set.pieces.data(), set.count(), &written);
        CloseHandle(file);
    });
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    EXPECT_GT(capacity, 0);
    EXPECT_LT(static_cast<std::size_t>(capacity), set.expected.size());
    const auto pipe_full = [&] {
        int queued = 0;
        return ::ioctl(reader, FIONREAD, &queued) == 0 && queued >= capacity;
    };
    bool interrupted = true;
    for (int round = 1; round <= 2 && interrupted; ++round) {
        interrupted = testing_support::WaitUntil(pipe_full);
        pthread_kill(writer.native_handle(), SIGUSR1);
        interrupted = interrupted && testing_support::WaitUntil([&] {
                          return g_signals.load() >= signals_before + round;
                      });
    }
    EXPECT_TRUE(interrupted);
    // Drained in any case, so that the writer ends.
    Bytes received;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(reader, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.insert(received.end(), chunk, chunk + n);
    }
    writer.join();
    ::close(reader);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(written, set.expected.size());
    EXPECT_EQ(received, set.expected);
}

}  // namespace
