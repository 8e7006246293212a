// Device interfaces and device handles: the interface table that drivers fill, the loading of
// driver libraries, and the handle object that routes requests to the driver's DeviceFile and
// keeps its pending overlapped reads. The enumeration of the interfaces is in setupapi.cpp.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "io_internal.h"
#include "win32/setupapi.h"
#include "win32/strings.h"

namespace platform::detail {

namespace {

struct Interface {
    GUID interface_class;
    std::u16string path;
    std::shared_ptr<DeviceDriver> driver;
    std::uint32_t device;
    int opens = 0;           // guarded by the table lock
    bool exclusive = false;  // an open without sharing holds it
};

struct InterfaceTable {
    std::mutex lock;
    std::vector<std::shared_ptr<Interface>> interfaces;
};

InterfaceTable& Table() {
    static auto* table = new InterfaceTable;
    return *table;
}

char16_t Fold(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool SamePath(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return Fold(x) == Fold(y); });
}

std::shared_ptr<Interface> FindLocked(std::u16string_view path) {
    for (auto& entry : Table().interfaces)
        if (SamePath(entry->path, path)) return entry;
    return nullptr;
}

class PendingRead;

// The memory of a handle's read requests, reused: a reader issues one read after another, so
// after the first few a read allocates nothing. A block comes back when the last holder of its
// request (the handle's list, the driver) lets go, on whichever thread that is.
class ReadMemory {
  public:
    ReadMemory() { free_.reserve(kKept); }
    ~ReadMemory() {
        for (void* block : free_) ::operator delete(block);
    }
    ReadMemory(const ReadMemory&) = delete;
    ReadMemory& operator=(const ReadMemory&) = delete;

    void* Take(std::size_t bytes) {
        {
            std::lock_guard guard(lock_);
            if (bytes == block_bytes_ && !free_.empty()) {
                void* block = free_.back();
                free_.pop_back();
                return block;
            }
        }
        return ::operator new(bytes);
    }
    void Give(void* block, std::size_t bytes) {
        {
            std::lock_guard guard(lock_);
            if (block_bytes_ == 0) block_bytes_ = bytes;
            if (bytes == block_bytes_ && free_.size() < kKept) {
                free_.push_back(block);
                return;
            }
        }
        ::operator delete(block);
    }

  private:
    static constexpr std::size_t kKept = 8;
    std::mutex lock_;
    std::size_t block_bytes_ = 0;
    std::vector<void*> free_;  // capacity kKept, so giving back never allocates
};

// allocate_shared's allocator over a ReadMemory, which each block keeps alive.
template <typename T>
struct ReadAllocator {
    using value_type = T;
    std::shared_ptr<ReadMemory> memory;
    explicit ReadAllocator(std::shared_ptr<ReadMemory> m) : memory(std::move(m)) {}
    template <typename U>
    ReadAllocator(const ReadAllocator<U>& other) : memory(other.memory) {}
    T* allocate(std::size_t n) { return static_cast<T*>(memory->Take(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { memory->Give(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const ReadAllocator<U>& other) const {
        return memory == other.memory;
    }
};

// A device handle's reads that have not ended. Room for a few is kept, so that a read does
// not allocate an entry.
struct PendingList {
    PendingList() { reads.reserve(4); }
    std::mutex lock;
    std::vector<std::shared_ptr<PendingRead>> reads;
    void Forget(PendingRead* read) {
        std::lock_guard guard(lock);
        reads.erase(
            std::remove_if(reads.begin(), reads.end(), [read](auto& r) { return r.get() == read; }),
            reads.end());
    }
};

// One overlapped read on a device handle. When it ends it leaves its handle's list.
class PendingRead final : public DeviceRead {
  public:
    PendingRead(BYTE* buffer, DWORD length, OVERLAPPED* overlapped, std::weak_ptr<PendingList> list)
        : buffer_(buffer),
          length_(length),
          overlapped_(overlapped),
          event_(overlapped->hEvent),
          list_(std::move(list)) {}

    DWORD Length() const override { return length_; }
    bool Pending() const override {
        std::lock_guard lock(lock_);
        return pending_;
    }
    bool Complete(const std::function<DWORD(BYTE*, DWORD)>& fill) override {
        return Finish(ERROR_SUCCESS, &fill);
    }
    bool Fail(DWORD error) override {
        return Finish(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error, nullptr);
    }
    // The bytes of a read that completed within the driver's Read call.
    DWORD bytes() const {
        std::lock_guard lock(lock_);
        return bytes_;
    }
    DWORD error() const {
        std::lock_guard lock(lock_);
        return error_;
    }
    // Ends a read that never started: its status is set, its event is not signalled.
    void Abandon(DWORD error) {
        std::lock_guard lock(lock_);
        if (!pending_) return;
        pending_ = false;
        error_ = error;
        list_.reset();
        CompleteOverlapped(overlapped_, nullptr, error_, 0);
    }

  private:
    bool Finish(DWORD error, const std::function<DWORD(BYTE*, DWORD)>* fill) {
        std::weak_ptr<PendingList> list;
        {
            std::lock_guard lock(lock_);
            if (!pending_) return false;
            pending_ = false;
            if (fill && *fill) bytes_ = std::min((*fill)(buffer_, length_), length_);
            error_ = error;
            // The reader may free its OVERLAPPED and buffer as soon as it sees the status.
            CompleteOverlapped(overlapped_, nullptr, error_, bytes_);
            list = std::move(list_);
        }
        // Off the list before the reader can see the event and start its next read, so that a
        // reader that reads one block after another keeps one entry there.
        const HANDLE event = event_;  // the list may have held the last reference
        if (auto reads = list.lock()) reads->Forget(this);
        if (event) SetEvent(event);
        return true;
    }

    mutable std::mutex lock_;
    BYTE* const buffer_;
    const DWORD length_;
    OVERLAPPED* const overlapped_;
    const HANDLE event_;
    // The list reaches the read, never its handle: a driver thread that ends a read must not
    // keep the handle alive past the reader's CloseHandle, or the close would run later on that
    // thread and the device would still be open when CloseHandle returns.
    std::weak_ptr<PendingList> list_;
    bool pending_ = true;
    DWORD bytes_ = 0;
    DWORD error_ = ERROR_SUCCESS;
};

class DeviceHandleObject final : public IoObject,
                                 public std::enable_shared_from_this<DeviceHandleObject> {
  public:
    DeviceHandleObject(std::shared_ptr<Interface> iface, std::unique_ptr<DeviceFile> file)
        : interface_(std::move(iface)), file_(std::move(file)) {}

    // Runs when the last handle is closed and no call is in flight: pending reads end as
    // aborted, then the driver's file is closed and the interface can be opened again.
    ~DeviceHandleObject() override {
        AbortAll();
        file_.reset();
        std::lock_guard lock(Table().lock);
        if (--interface_->opens == 0) interface_->exclusive = false;
    }

    BOOL Read(void* buffer, DWORD length, DWORD* read, OVERLAPPED* overlapped) override {
        if (read) *read = 0;
        if (!overlapped || (!buffer && length > 0)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        __atomic_store_n(&overlapped->InternalHigh, static_cast<ULONG_PTR>(0), __ATOMIC_RELAXED);
        __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(STATUS_PENDING),
                         __ATOMIC_RELEASE);
        if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
        auto request = std::allocate_shared<PendingRead>(ReadAllocator<PendingRead>(memory_),
                                                         static_cast<BYTE*>(buffer), length,
                                                         overlapped, pending_);
        {
            std::lock_guard lock(pending_->lock);
            pending_->reads.push_back(request);
        }
        const DWORD result = file_->Read(request);
        if (result == ERROR_IO_PENDING) {
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        if (result != ERROR_SUCCESS) {
            // The read never started: it ends without signalling.
            request->Abandon(result);
            pending_->Forget(request.get());
            SetLastError(result);
            return FALSE;
        }
        if (request->Pending()) request->Fail(ERROR_GEN_FAILURE);  // a driver that lied
        if (read) *read = request->bytes();
        if (request->error() != ERROR_SUCCESS) {
            SetLastError(request->error());
            return FALSE;
        }
        return TRUE;
    }

    BOOL Control(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                 DWORD* returned) override {
        *returned = 0;
        if ((!in && in_size > 0) || (!out && out_size > 0)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The driver works on a system buffer of its own, never on the caller's memory.
        std::vector<BYTE> system(std::max(in_size, out_size));
        if (in_size > 0) std::memcpy(system.data(), in, in_size);
        DWORD count = 0;
        const DWORD error = file_->Control(code, system.data(), in_size, out_size, &count);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return FALSE;
        }
        count = std::min(count, out_size);
        if (count > 0) std::memcpy(out, system.data(), count);
        *returned = count;
        return TRUE;
    }

    BOOL Cancel() override {
        AbortAll();
        return TRUE;
    }

  private:
    void AbortAll() {
        std::vector<std::shared_ptr<PendingRead>> reads;
        {
            std::lock_guard lock(pending_->lock);
            reads.swap(pending_->reads);
        }
        for (auto& read : reads) read->Fail(ERROR_OPERATION_ABORTED);
    }

    const std::shared_ptr<Interface> interface_;
    std::unique_ptr<DeviceFile> file_;
    const std::shared_ptr<PendingList> pending_ = std::make_shared<PendingList>();
    const std::shared_ptr<ReadMemory> memory_ = std::make_shared<ReadMemory>();
};

std::vector<std::string> DriverNames() {
    const char* env = std::getenv("ZKV_DRIVERS");
    if (!env) return {"libzkv_cardsim.so"};
    std::vector<std::string> names;
    std::string text(env);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string PlatformFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&LoadDeviceDrivers), &info) || !info.dli_fname) return {};
    std::string path(info.dli_fname);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The driver libraries that could not be loaded, as "name: reason"; written once, under the
// loading's once flag.
std::vector<std::string>& LoadFailures() {
    static std::vector<std::string> failures;
    return failures;
}

void LoadDriver(const std::string& name, const std::string& folder) {
    void* library = nullptr;
    if (name.find('/') == std::string::npos && !folder.empty())
        library = dlopen((folder + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // A machine without that card; kept so that a caller finding no device can say why.
        const char* reason = dlerror();
        LoadFailures().push_back(name + ": " + (reason ? reason : "not found"));
        return;
    }
    using Entry = BOOL (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(library, "ZkvDriverEntry"));
    if (entry) entry();
    // Driver libraries stay loaded for the life of the process, as drivers do.
}

}  // namespace

bool IsDevicePath(std::u16string_view path) {
    return path.size() > 4 && path[0] == u'\\' && path[1] == u'\\' &&
           (path[2] == u'?' || path[2] == u'.') && path[3] == u'\\';
}

std::vector<InterfaceEntry> InterfacesOfClass(const GUID& interface_class) {
    std::lock_guard lock(Table().lock);
    std::vector<InterfaceEntry> result;
    for (auto& entry : Table().interfaces)
        if (entry->interface_class == interface_class)
            result.push_back({entry->interface_class, entry->path});
    return result;
}

HANDLE OpenDevice(std::u16string_view path, DWORD, DWORD share_mode, DWORD) {
    LoadDeviceDrivers();
    std::shared_ptr<Interface> iface;
    {
        std::lock_guard lock(Table().lock);
        iface = FindLocked(path);
        if (!iface) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        const bool exclusive = (share_mode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == 0;
        if (iface->opens > 0 && (exclusive || iface->exclusive)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
        // Reserve the open so that a concurrent open sees it.
        iface->opens++;
        if (exclusive) iface->exclusive = true;
    }
    std::unique_ptr<DeviceFile> file;
    const DWORD error = iface->driver->Open(iface->device, &file);
    if (error != ERROR_SUCCESS || !file) {
        std::lock_guard lock(Table().lock);
        if (--iface->opens == 0) iface->exclusive = false;
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = InsertHandle(std::make_shared<DeviceHandleObject>(iface, std::move(file)));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

}  // namespace platform::detail

namespace platform {

bool RegisterDeviceInterface(const GUID& interface_class, std::u16string_view path,
                             std::shared_ptr<DeviceDriver> driver, std::uint32_t device) {
    if (!driver || !detail::IsDevicePath(path)) return false;
    std::lock_guard lock(detail::Table().lock);
    if (detail::FindLocked(path)) return false;
    auto entry = std::make_shared<detail::Interface>();
    entry->interface_class = interface_class;
    entry->path = std::u16string(path);
    entry->driver = std::move(driver);
    entry->device = device;
    detail::Table().interfaces.push_back(std::move(entry));
    return true;
}

bool UnregisterDeviceInterface(std::u16string_view path) {
    std::lock_guard lock(detail::Table().lock);
    auto& list = detail::Table().interfaces;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](auto& entry) { return detail::SamePath(entry->path, path); });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

namespace {
std::once_flag g_drivers_loaded;
}  // namespace

void LoadDeviceDrivers() {
    std::call_once(g_drivers_loaded, [] {
        const std::string folder = detail::PlatformFolder();
        for (const std::string& name : detail::DriverNames()) detail::LoadDriver(name, folder);
    });
}

std::vector<std::string> DriverLoadFailures() {
    LoadDeviceDrivers();
    return detail::LoadFailures();
}

std::vector<std::string> DriverLibraryNames() {
    return detail::DriverNames();
}

}  // namespace platform
