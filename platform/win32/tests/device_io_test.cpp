// Device interfaces, device handles and overlapped reads through a test driver, ordinary files,
// and the mapping table of device memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "win32/driver.h"
#include "win32/mapped_memory.h"
#include "win32/windows.h"

namespace {

// This program loads no driver library: only the test driver below is present.
const bool kNoDriverLibraries = [] { return setenv("ZKV_DRIVERS", "", 1) == 0; }();

constexpr GUID kTestClass = {0x1234ABCD, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
// These differ from kTestClass only in their third field, so enumeration must compare the whole
// GUID and leave out this class's interface.
constexpr GUID kOtherClass = {0x1234ABCD, 0x1111, 0x2223, {1, 2, 3, 4, 5, 6, 7, 8}};

// Device numbers come from registration, and number 99 fails to open. Each file records its
// pending reads for the test to complete or cancel later, and all of this shared state is guarded
// by lock.
struct TestDriver : platform::DeviceDriver, std::enable_shared_from_this<TestDriver> {
    struct File : platform::DeviceFile {
        TestDriver& driver;
        explicit File(TestDriver& d) : driver(d) {}
        // Tests count these destructor calls to check that CloseHandle destroyed the driver's
        // file.
        ~File() override {
            std::lock_guard lock(driver.lock);
            driver.closes++;
        }
        DWORD Control(DWORD code, BYTE* buffer, DWORD in_size, DWORD out_size,
                      DWORD* returned) override {
            if (code != 0x42) return ERROR_INVALID_FUNCTION;
            // Echoes the input reversed.
            std::vector<BYTE> in(buffer, buffer + in_size);
            for (DWORD i = 0; i < out_size && i < in_size; ++i) buffer[i] = in[in_size - 1 - i];
            *returned = std::min(in_size, out_size);
            return ERROR_SUCCESS;
        }
        // A read is never finished here: it stays pending until a test takes it from reads. With
        // refuse_reads set, it fails at once instead.
        DWORD Read(std::shared_ptr<platform::DeviceRead> read) override {
            std::lock_guard lock(driver.lock);
            if (driver.refuse_reads) return ERROR_NOT_READY;
            driver.reads.push_back(read);
            return ERROR_IO_PENDING;
        }
    };
    // device is the number given as the last argument of RegisterDeviceInterface.
    DWORD Open(std::uint32_t device, std::unique_ptr<platform::DeviceFile>* file) override {
        if (device == 99) return ERROR_GEN_FAILURE;
        *file = std::make_unique<File>(*this);
        return ERROR_SUCCESS;
    }
    std::mutex lock;
    std::vector<std::shared_ptr<platform::DeviceRead>> reads;
    bool refuse_reads = false;
    int closes = 0;
};

class DeviceIo : public ::testing::Test {
  protected:
    void SetUp() override {
        // The environment variable is set during static initialization. The assertion makes each
        // test stop if setenv failed.
        ASSERT_TRUE(kNoDriverLibraries);
        driver = std::make_shared<TestDriver>();
        ASSERT_TRUE(platform::RegisterDeviceInterface(kTestClass, kPathA, driver, 0));
        ASSERT_TRUE(platform::RegisterDeviceInterface(kTestClass, kPathB, driver, 1));
        ASSERT_TRUE(platform::RegisterDeviceInterface(kOtherClass, kPathOther, driver, 2));
    }
    void TearDown() override {
        platform::UnregisterDeviceInterface(kPathA);
        platform::UnregisterDeviceInterface(kPathB);
        platform::UnregisterDeviceInterface(kPathOther);
        // One test registers kPathBroken under device 99, so teardown unregisters it as well.
        platform::UnregisterDeviceInterface(kPathBroken);
    }
    // A share mode of 0 asks for exclusive access. FILE_FLAG_OVERLAPPED lets reads stay pending.
    HANDLE Open(const char16_t* path, DWORD share = 0) {
        return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    }
    // Reads are handed back oldest first.
    std::shared_ptr<platform::DeviceRead> TakeRead() {
        std::lock_guard lock(driver->lock);
        if (driver->reads.empty()) return nullptr;
        auto read = driver->reads.front();
        driver->reads.erase(driver->reads.begin());
        return read;
    }

    static constexpr const char16_t* kPathA = u"\\\\?\\test#dev#0#{a}";
    static constexpr const char16_t* kPathB = u"\\\\?\\test#dev#1#{a}";
    static constexpr const char16_t* kPathOther = u"\\\\?\\test#other#0#{b}";
    static constexpr const char16_t* kPathBroken = u"\\\\?\\test#broken#{a}";
    std::shared_ptr<TestDriver> driver;
};

TEST_F(DeviceIo, EnumerationAsksTheSizeFirstThenGivesThePath) {
    HDEVINFO set =
        SetupDiGetClassDevsW(&kTestClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> paths;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kTestClass, i, &data)) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
            break;
        }
        DWORD required = 0;
        // A query with no detail buffer fails on purpose: it sets ERROR_INSUFFICIENT_BUFFER and
        // reports the size needed in required.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        ASSERT_GT(required, sizeof(DWORD));
        // Storage of uint64_t words keeps the record 8-byte aligned. Here, required / 8 + 1 words
        // always hold at least required bytes.
        std::vector<std::uint64_t> storage(required / 8 + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        // cbSize is the fixed size of the structure, not the size of the buffer.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        EXPECT_FALSE(
            SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required - 2, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        ASSERT_TRUE(
            SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
        paths.emplace_back(detail->DevicePath);
    }
    // Only the two interfaces of kTestClass are listed, in the order they were registered.
    EXPECT_EQ(paths, (std::vector<std::u16string>{kPathA, kPathB}));

    // A record of the wrong size is refused.
    SP_DEVICE_INTERFACE_DATA bad{};
    bad.cbSize = 4;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kTestClass, 0, &bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));

    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // Once destroyed, the set's handle is no longer accepted.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    // Without DIGCF_DEVICEINTERFACE the call fails.
    EXPECT_EQ(SetupDiGetClassDevsW(&kTestClass, nullptr, nullptr, DIGCF_PRESENT),
              INVALID_HANDLE_VALUE);
}

TEST_F(DeviceIo, OpenIsExclusiveUntilTheHandleCloses) {
    HANDLE first = Open(kPathA);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(kPathA), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Sharing flags on the second open do not help while the first handle holds the device
    // exclusively.
    EXPECT_EQ(Open(kPathA, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    // This is path B in other letters, so it opens a different device from the one held.
    HANDLE other = Open(u"\\\\?\\TEST#DEV#1#{A}");  // paths match without regard to case
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(first));
    HANDLE again = Open(kPathA);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    CloseHandle(other);
    // Three files were opened and closed: first, again and other.
    EXPECT_EQ(driver->closes, 3);

    EXPECT_EQ(Open(u"\\\\?\\test#missing"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Device 99 makes the driver's Open fail, and CreateFileW passes the driver's error on.
    ASSERT_TRUE(platform::RegisterDeviceInterface(kTestClass, kPathBroken, driver, 99));
    EXPECT_EQ(Open(kPathBroken), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
}

TEST_F(DeviceIo, ControlRequestsUseOneBufferInAndOut) {
    HANDLE device = Open(kPathA);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    BYTE buffer[4] = {1, 2, 3, 4};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, 0x42, buffer, 4, buffer, 4, &returned, nullptr));
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[3], 1);
    // The driver's answer never reaches past the output size.
    BYTE small[2] = {0, 0};
    // The 4 input bytes are reversed, but only the 2 that fit are written.
    ASSERT_TRUE(DeviceIoControl(device, 0x42, buffer, 4, small, 2, &returned, nullptr));
    EXPECT_EQ(returned, 2u);
    EXPECT_FALSE(DeviceIoControl(device, 0x43, buffer, 4, buffer, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(device);
    EXPECT_FALSE(DeviceIoControl(device, 0x42, buffer, 4, buffer, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(DeviceIo, OverlappedReadCompletesFromAnotherThread) {
    HANDLE device = Open(kPathA);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    std::vector<BYTE> block(64, 0);
    // No byte count is requested. An overlapped read that stays pending returns FALSE with
    // ERROR_IO_PENDING.
    EXPECT_FALSE(ReadFile(device, block.data(), 64, nullptr, &ov));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
    DWORD bytes = 0;
    // Without waiting, asking for an unfinished result reports ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(GetOverlappedResult(device, &ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));

    auto read = TakeRead();
    ASSERT_TRUE(read);
    std::thread completer([&] {
        // Complete passes the caller's buffer and its length, and takes the byte count written.
        // Here 10 of the 64 bytes are filled.
        read->Complete([](BYTE* buffer, DWORD length) {
            std::memset(buffer, 0xAB, 10);
            return length < 10 ? length : 10u;
        });
    });
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    completer.join();
    // The event was already signalled, so waiting with TRUE returns at once.
    ASSERT_TRUE(GetOverlappedResult(device, &ov, &bytes, TRUE));
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(block[9], 0xAB);
    EXPECT_EQ(block[10], 0);
    // A second completion of the same read does nothing.
    EXPECT_FALSE(read->Complete([](BYTE*, DWORD) { return 1u; }));
    CloseHandle(event);
    CloseHandle(device);
}

TEST_F(DeviceIo, CancelIoAbortsPendingReadsAndSignalsTheirEvents) {
    HANDLE device = Open(kPathA);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    BYTE block[16] = {};
    EXPECT_FALSE(ReadFile(device, block, sizeof block, nullptr, &ov));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    HANDLE waited = event;
    std::thread canceller([&] {
        // The delay lets the main thread reach its wait before the cancel, as a rule.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        CancelIo(device);
    });
    EXPECT_EQ(WaitForSingleObject(waited, 5000), WAIT_OBJECT_0);
    canceller.join();
    DWORD bytes = 7;
    EXPECT_FALSE(GetOverlappedResult(device, &ov, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    // On an abort the byte count is set to 0, even though it held 7 before the call.
    EXPECT_EQ(bytes, 0u);
    // The driver's late completion neither writes the buffer nor signals again.
    auto read = TakeRead();
    ASSERT_TRUE(read);
    // A cancelled read is no longer pending, so the driver's Complete has no effect.
    EXPECT_FALSE(read->Pending());
    EXPECT_FALSE(read->Complete([](BYTE* buffer, DWORD) {
        buffer[0] = 1;
        return 1u;
    }));
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(event);
    CloseHandle(device);
}

TEST_F(DeviceIo, CloseAbortsPendingReadsAndReadsThatCannotStartFail) {
    HANDLE device = Open(kPathA);
    // The event resets manually, so it stays set after the close signals it.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    BYTE block[16] = {};
    EXPECT_FALSE(ReadFile(device, block, sizeof block, nullptr, &ov));
    // A device opened for overlapped reads refuses a read without an OVERLAPPED.
    EXPECT_FALSE(ReadFile(device, block, sizeof block, nullptr, nullptr));  // no OVERLAPPED
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(device);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    // Internal holds a status made of 0xC0000000 ORed with the Win32 error code.
    EXPECT_EQ(ov.Internal, 0xC0000000u | ERROR_OPERATION_ABORTED);
    // Closing destroys the driver's file even though a read on it was still pending.
    EXPECT_EQ(driver->closes, 1);

    device = Open(kPathA);
    driver->refuse_reads = true;
    // Without this reset, the zero-timeout wait below would see the signal left over from the
    // aborted read.
    ResetEvent(event);
    EXPECT_FALSE(ReadFile(device, block, sizeof block, nullptr, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    // A read that fails when it starts never signals its event.
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(device);
    CloseHandle(event);
}

TEST(Win32Files, WriteReadSeekAndSize) {
    testing_support::TempDir dir;
    const std::string native = (dir.path() / "data.bin").string();
    // Backslashes are separators too.
    std::u16string path = platform::Utf8ToUtf16((dir.path().string() + "\\data.bin"));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &count, nullptr));
    EXPECT_EQ(count, 11u);
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_EQ(GetFileSize(file, nullptr), 11u);
    // Offset 6 of "hello world" is where "world" begins.
    EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
    char text[16] = {};
    ASSERT_TRUE(ReadFile(file, text, sizeof text, &count, nullptr));
    EXPECT_EQ(count, 5u);
    EXPECT_STREQ(text, "world");
    ASSERT_TRUE(ReadFile(file, text, sizeof text, &count, nullptr));
    // At end of file a read succeeds but moves no bytes.
    EXPECT_EQ(count, 0u);  // end of file
    // Seeking 5 back from the end of an 11-byte file gives offset 6.
    EXPECT_EQ(SetFilePointer(file, -5, nullptr, FILE_END), 6u);
    // Going from 6 to -14 would land before the start, so the seek fails with ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(SetFilePointer(file, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_BEGIN), 5u);
    // The file is cut at the current pointer, 5, so "hello" is what remains.
    EXPECT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(GetFileSize(file, nullptr), 5u);
    CloseHandle(file);
    std::ifstream in(native);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "hello");
}

TEST(Win32Files, DispositionsAndErrors) {
    testing_support::TempDir dir;
    const std::u16string path = platform::Utf8ToUtf16((dir.path() / "f.bin").string());
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    // OPEN_ALWAYS on a file that exists still succeeds, but it sets ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(file);
    const std::u16string folder = platform::Utf8ToUtf16(dir.path().string());
    // A directory cannot be opened as a file.
    EXPECT_EQ(CreateFileW(folder.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    // A file read with an OVERLAPPED runs at its offset and signals its event.
    file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
    DWORD count = 0;
    WriteFile(file, "abcdef", 6, &count, nullptr);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.Offset = 2;
    ov.hEvent = event;
    char text[4] = {};
    // A file read finishes before ReadFile returns, so the call gives TRUE and the event is
    // already set.
    EXPECT_TRUE(ReadFile(file, text, 3, nullptr, &ov));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(file, &ov, &count, FALSE));
    EXPECT_EQ(count, 3u);
    // Three bytes from offset 2 of "abcdef" are "cde".
    EXPECT_STREQ(text, "cde");
    CloseHandle(event);
    CloseHandle(file);
}

TEST(Win32MappedMemory, AddressesResolveUntilUnmapped) {
    // The array deleter matches new BYTE[].
    std::shared_ptr<BYTE> memory(new BYTE[64](), std::default_delete<BYTE[]>());
    // Each mapping gets its own nonzero address, even when the memory is the same.
    const DWORD a = platform::MapIntoProcess(memory, 64);
    const DWORD b = platform::MapIntoProcess(memory, 64);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    auto view = platform::ResolveMappedAddress(a);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->data(), memory.get());
    EXPECT_EQ(view->size, 64u);
    // Only the start address of a mapping resolves, not an address inside it.
    EXPECT_FALSE(platform::ResolveMappedAddress(a + 4));
    // Zero never resolves, and MapIntoProcess returns it for a mapping it refuses.
    EXPECT_FALSE(platform::ResolveMappedAddress(0));
    platform::UnmapFromProcess(a);
    EXPECT_FALSE(platform::ResolveMappedAddress(a));
    EXPECT_TRUE(platform::ResolveMappedAddress(b));
    platform::UnmapFromProcess(b);
    // A size of 2^24 + 1 bytes is refused.
    EXPECT_EQ(platform::MapIntoProcess(memory, (std::size_t{1} << 24) + 1), 0u);
}

}  // namespace
