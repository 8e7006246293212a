// The registry store shared by the registry's files: the tree of keys and values, the store that
// holds it and its file (registry_store.cpp), and the key handles the Reg* calls
// (registry.cpp) hand out. One lock, the store's, guards the tree, the file and the handles.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "win32/registry.h"

namespace platform::registry {

using Name = std::u16string;

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr char16_t kLocalMachine[] = u"HKEY_LOCAL_MACHINE";
constexpr char16_t kCurrentUser[] = u"HKEY_CURRENT_USER";

// Names compare without case, as the platform's do: `Fold` gives the form a key is found by.
Name Fold(std::u16string_view name);
bool SameName(std::u16string_view a, std::u16string_view b);

struct Value {
    Name name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    Name name;
    std::map<Name, std::unique_ptr<Key>> children;  // by folded name
    std::vector<Value> values;                      // in the order first set

    Key* Child(std::u16string_view child) {
        auto it = children.find(Fold(child));
        return it == children.end() ? nullptr : it->second.get();
    }
    Key& AddChild(std::u16string_view child) {
        auto& slot = children[Fold(child)];
        if (!slot) {
            slot = std::make_unique<Key>();
            slot->name = Name(child);
        }
        return *slot;
    }
    Value* FindValue(std::u16string_view value) {
        for (auto& v : values)
            if (SameName(v.name, value)) return &v;
        return nullptr;
    }
};

using Path = std::vector<Name>;

// Adds the root keys the store always holds.
void EnsureRoots(Key& top);
// The key at `path` under `top`, or nullptr.
Key* Find(Key& top, const Path& path);

struct OpenKey {
    Path path;
    REGSAM access;
};

struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtime_sec = 0;
    long mtime_nsec = 0;
    bool operator==(const Stamp&) const = default;
};

// Where the store lives unless SetRegistryPath says otherwise: $ZKV_REGISTRY_PATH, else the
// user's configuration folder.
std::filesystem::path DefaultPath();
// The LSTATUS of a failed file operation.
LSTATUS ErrnoStatus(int error);

// An flock held on "<store>.lock" for the lifetime of the object; no lock when it cannot be
// opened (a read of a store whose folder does not exist).
class FileLock {
  public:
    FileLock(const std::filesystem::path& store, bool exclusive) {
        const std::string name = store.string() + ".lock";
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

class Store {
  public:
    // One lock for the tree, the file and the handle table: every call is short.
    std::mutex mutex;
    std::filesystem::path path = DefaultPath();
    std::unordered_map<ULONG_PTR, OpenKey> handles;
    ULONG_PTR next_handle = 0x20000;

    // Runs `op` (LSTATUS(Key& top, bool& changed)) on the current tree; a write op that changed
    // the tree is saved before the call returns. A store whose file cannot be read is empty to
    // the reads and refuses every write: what it holds is never written over.
    template <typename Op>
    LSTATUS Run(bool write, Op&& op) {
        std::lock_guard lock(mutex);
        if (write) {
            std::error_code error;
            std::filesystem::create_directories(path.parent_path(), error);
        }
        FileLock file_lock(path, write);
        if (write && !file_lock.held()) return ErrnoStatus(errno);
        Refresh();
        if (write && unreadable_) return ERROR_ACCESS_DENIED;
        bool changed = false;
        const LSTATUS status = op(top_, changed);
        if (!write || !changed || status != ERROR_SUCCESS) return status;
        const int error = Save();
        if (error == 0) return ERROR_SUCCESS;
        loaded_ = false;  // drop the unsaved change: the next call rereads the file
        return ErrnoStatus(error);
    }

    void Invalidate() { loaded_ = false; }

  private:
    // The file's stamp; none when it is missing (or `error` says why it could not be looked at).
    static std::optional<Stamp> StampOf(const std::filesystem::path& file, int* error = nullptr);
    // A store that is not as it should be says so on the debugger output every time it is read,
    // and once on standard error: playback and the boards fail without it, for a reason a person
    // must see to mend.
    void Tell(const std::string& line);
    // Reads the file again when it changed since it was last read.
    void Refresh();
    // Writes the tree to a temporary file beside the store's file (the one its links lead to)
    // and renames it over that file. Returns 0 or errno.
    int Save();

    Key top_;
    bool loaded_ = false;
    bool corrupt_ = false;
    bool unreadable_ = false;     // the file exists but cannot be read: never written over
    std::set<std::string> told_;  // lines already shown on standard error
    std::optional<Stamp> stamp_;
};

// The process's store.
Store& TheStore();

}  // namespace platform::registry
