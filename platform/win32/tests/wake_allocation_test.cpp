// The platform's per-wake and per-read paths allocate nothing once warm: a SetEvent that wakes
// a waiter, the waiter's wait, and an overlapped device read with its completion wait. The
// heap allocations of the calling thread are counted by this program's operator new.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "win32/driver.h"
#include "win32/windows.h"

namespace {

thread_local bool t_counting = false;
thread_local long t_allocations = 0;

// Counts the calling thread's allocations while `t_counting` is set.
class CountAllocations {
  public:
    CountAllocations() {
        t_allocations = 0;
        t_counting = true;
    }
    ~CountAllocations() { t_counting = false; }
    long count() const { return t_allocations; }
};

}  // namespace

// The replacements below pair malloc with free themselves; GCC, seeing new and free meet once
// they are inlined, would warn.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t bytes) {
    if (t_counting) ++t_allocations;
    if (void* p = std::malloc(bytes ? bytes : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
    return operator new(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    if (t_counting) ++t_allocations;
    return std::malloc(bytes ? bytes : 1);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return operator new(bytes, std::nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr int kWarmUp = 20;
constexpr int kRounds = 200;

// Two threads hand a turn to each other through two auto-reset events, each waiting while the
// other signals, so that every SetEvent wakes a sleeping waiter.
TEST(WakeAllocation, SetEventAndTheWaitTheyEndAllocateNothing) {
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(ping && pong);
    long other_thread = -1;
    std::thread partner([&] {
        for (int i = 0; i < kWarmUp; ++i) {
            WaitForSingleObject(ping, INFINITE);
            SetEvent(pong);
        }
        CountAllocations count;
        for (int i = 0; i < kRounds; ++i) {
            WaitForSingleObject(ping, INFINITE);
            SetEvent(pong);
        }
        other_thread = count.count();
    });
    for (int i = 0; i < kWarmUp; ++i) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    long this_thread;
    {
        CountAllocations count;
        for (int i = 0; i < kRounds; ++i) {
            SetEvent(ping);
            WaitForSingleObject(pong, INFINITE);
        }
        this_thread = count.count();
    }
    partner.join();
    EXPECT_EQ(this_thread, 0);
    EXPECT_EQ(other_thread, 0);
    CloseHandle(ping);
    CloseHandle(pong);
}

// A driver that keeps one read and completes it from its own thread, as a board does.
struct OneReadDriver : platform::DeviceDriver {
    struct File : platform::DeviceFile {
        OneReadDriver& driver;
        explicit File(OneReadDriver& d) : driver(d) {}
        DWORD Control(DWORD, BYTE*, DWORD, DWORD, DWORD*) override {
            return ERROR_INVALID_FUNCTION;
        }
        DWORD Read(std::shared_ptr<platform::DeviceRead> read) override {
            {
                std::lock_guard lock(driver.lock);
                driver.pending = std::move(read);
            }
            driver.arrived.notify_one();
            return ERROR_IO_PENDING;
        }
    };
    DWORD Open(std::uint32_t, std::unique_ptr<platform::DeviceFile>* file) override {
        *file = std::make_unique<File>(*this);
        return ERROR_SUCCESS;
    }
    // Completes `count` reads, each with 64 bytes of its number. Each read is let go only when
    // the next one has come, so that two reads are always in use, from the first on.
    void Serve(int count) {
        std::shared_ptr<platform::DeviceRead> last;
        for (int n = 0; n < count; ++n) {
            std::shared_ptr<platform::DeviceRead> read;
            {
                std::unique_lock lock(this->lock);
                arrived.wait(lock, [&] { return pending != nullptr; });
                read = std::move(pending);
            }
            last.reset();
            last = read;
            read->Complete([n](BYTE* buffer, DWORD length) {
                const DWORD bytes = length < 64 ? length : 64;
                for (DWORD i = 0; i < bytes; ++i) buffer[i] = static_cast<BYTE>(n);
                return bytes;
            });
        }
    }
    std::mutex lock;
    std::condition_variable arrived;
    std::shared_ptr<platform::DeviceRead> pending;
};

TEST(WakeAllocation, AnOverlappedDeviceReadAndItsWaitAllocateNothing) {
    ASSERT_EQ(setenv("ZKV_DRIVERS", "", 1), 0);  // the test driver alone
    constexpr GUID kClass = {0x5A5A0046, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    constexpr const char16_t* kPath = u"\\\\?\\wake#reads#0#{a}";
    auto driver = std::make_shared<OneReadDriver>();
    ASSERT_TRUE(platform::RegisterDeviceInterface(kClass, kPath, driver, 0));
    HANDLE device =
        CreateFileW(kPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread board([&] { driver->Serve(kWarmUp + kRounds); });
    BYTE block[256];
    bool all_read = true;
    const auto read_once = [&](int n) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = done;
        DWORD bytes = 0;
        if (ReadFile(device, block, sizeof block, &bytes, &overlapped) ||
            GetLastError() != ERROR_IO_PENDING ||
            WaitForSingleObject(done, INFINITE) != WAIT_OBJECT_0 ||
            !GetOverlappedResult(device, &overlapped, &bytes, TRUE) || bytes != 64 ||
            block[0] != static_cast<BYTE>(n))
            all_read = false;
    };
    for (int n = 0; n < kWarmUp; ++n) read_once(n);
    long allocations;
    {
        CountAllocations count;
        for (int n = kWarmUp; n < kWarmUp + kRounds; ++n) read_once(n);
        allocations = count.count();
    }
    board.join();
    EXPECT_TRUE(all_read);
    EXPECT_EQ(allocations, 0);
    CloseHandle(done);
    CloseHandle(device);
    platform::UnregisterDeviceInterface(kPath);
}

}  // namespace
