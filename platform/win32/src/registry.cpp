// The registry store: a tree of keys and values held in memory, loaded from its file when the
// file changed and written back whole after every change.
//
// File format (UTF-8 text, one record a line):
//   zkv-registry 1                      version line, always first
//   K <root>\<name>\<name>...           a key; the values that follow belong to it
//   V <type> =<name> :<hex data>        a value: decimal type, name, data as hex digits
// Names are escaped: '%', '\', space and control bytes become %XX. Keys appear parents first.
// A file that does not parse is reported (debugger output, and once on standard error) and read
// as an empty store; it is kept beside the store as "<file>.corrupt" when the store is next
// written. A file that exists but cannot be read (its permissions) is reported alike and is
// never written over: the store refuses writes. A store's path that is a symbolic link keeps
// the link: the file it leads to is the one replaced.
#include "win32/registry.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/debug.h"
#include "win32/kernel.h"
#include "win32/strings.h"

namespace platform {

namespace {

using Name = std::u16string;

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr char kVersionLine[] = "zkv-registry 1";
constexpr char16_t kLocalMachine[] = u"HKEY_LOCAL_MACHINE";
constexpr char16_t kCurrentUser[] = u"HKEY_CURRENT_USER";

// ---- names ----

locale_t FoldLocale() {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

char16_t FoldUnit(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    locale_t locale = FoldLocale();
    if (!locale) return c;
    const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

Name Fold(std::u16string_view name) {
    Name folded(name);
    for (auto& c : folded) c = FoldUnit(c);
    return folded;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
    return true;
}

// ---- the tree ----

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

void EnsureRoots(Key& top) {
    top.AddChild(kLocalMachine).AddChild(u"Software").AddChild(u"Classes");
    top.AddChild(kCurrentUser);
}

Key* Find(Key& top, const Path& path) {
    Key* key = &top;
    for (const auto& part : path) {
        key = key->Child(part);
        if (!key) return nullptr;
    }
    return key;
}

// ---- the file format ----

std::string Escape(std::u16string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : Utf16ToUtf8(name)) {
        if (c <= 0x20 || c == 0x7F || c == '%' || c == '\\') {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<Name> Unescape(std::string_view text) {
    std::string raw;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            raw.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return Utf8ToUtf16(raw);
}

void Serialize(const Key& key, std::string& path, std::string& out) {
    out += "K " + path + "\n";
    for (const auto& value : key.values) {
        out += "V " + std::to_string(value.type) + " =" + Escape(value.name) + " :";
        static constexpr char kHex[] = "0123456789abcdef";
        for (BYTE b : value.data) {
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
        out += "\n";
    }
    for (const auto& [folded, child] : key.children) {
        const std::size_t mark = path.size();
        path += "\\" + Escape(child->name);
        Serialize(*child, path, out);
        path.resize(mark);
    }
}

std::string Serialize(const Key& top) {
    std::string out = std::string(kVersionLine) + "\n";
    for (const auto& [folded, root] : top.children) {
        std::string path = Escape(root->name);
        Serialize(*root, path, out);
    }
    return out;
}

// Parses a whole file into `top`; on failure returns a short reason and leaves `top` undefined.
std::optional<std::string> Parse(std::string_view text, Key& top) {
    std::size_t line_no = 0;
    Key* current = nullptr;
    auto fail = [&](const char* what) {
        return std::string(what) + " at line " + std::to_string(line_no);
    };
    while (!text.empty()) {
        ++line_no;
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return fail("unterminated line");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line_no == 1) {
            if (line != kVersionLine) return fail("unknown version line");
            continue;
        }
        if (line.size() >= 2 && line.substr(0, 2) == "K ") {
            std::string_view rest = line.substr(2);
            current = &top;
            bool first = true;
            for (;;) {
                const std::size_t cut = rest.find('\\');
                auto name = Unescape(rest.substr(0, cut));
                if (!name || name->empty() || name->size() > kMaxKeyName) return fail("bad key");
                if (first && *name != kLocalMachine && *name != kCurrentUser)
                    return fail("unknown root");
                first = false;
                current = &current->AddChild(*name);
                if (cut == std::string_view::npos) break;
                rest.remove_prefix(cut + 1);
            }
        } else if (line.size() >= 2 && line.substr(0, 2) == "V ") {
            if (!current) return fail("value outside a key");
            const std::string_view rest = line.substr(2);
            const std::size_t name_at = rest.find(" =");
            const std::size_t data_at = rest.rfind(" :");
            if (name_at == std::string_view::npos || data_at == std::string_view::npos ||
                data_at < name_at || name_at == 0 || name_at > 10)
                return fail("bad value");
            std::uint64_t type = 0;
            for (char c : rest.substr(0, name_at)) {
                if (c < '0' || c > '9') return fail("bad value type");
                type = type * 10 + static_cast<unsigned>(c - '0');
            }
            if (type > 0xFFFFFFFFu) return fail("bad value type");
            auto name = Unescape(rest.substr(name_at + 2, data_at - name_at - 2));
            if (!name || name->size() > kMaxValueName) return fail("bad value name");
            const std::string_view hex = rest.substr(data_at + 2);
            if (hex.size() % 2 != 0) return fail("bad value data");
            Value value{*name, static_cast<DWORD>(type), {}};
            value.data.reserve(hex.size() / 2);
            for (std::size_t i = 0; i < hex.size(); i += 2) {
                const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
                if (hi < 0 || lo < 0) return fail("bad value data");
                value.data.push_back(static_cast<BYTE>(hi * 16 + lo));
            }
            if (Value* existing = current->FindValue(value.name))
                *existing = std::move(value);
            else
                current->values.push_back(std::move(value));
        } else {
            return fail("unknown record");
        }
    }
    if (line_no == 0) return std::string("empty file");
    return std::nullopt;
}

// ---- the store ----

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

std::filesystem::path DefaultPath() {
    if (const char* env = std::getenv("ZKV_REGISTRY_PATH"); env && *env) return env;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "zkv" / "registry";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "zkv" / "registry";
    return std::filesystem::temp_directory_path() / ("zkv-registry-" + std::to_string(getuid()));
}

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

LSTATUS ErrnoStatus(int error) {
    return (error == EACCES || error == EPERM || error == EROFS) ? ERROR_ACCESS_DENIED
                                                                 : ERROR_CANTWRITE;
}

// The file a store's path names: the path itself, or the file its symbolic links lead to, so a
// write replaces that file and keeps the links.
std::filesystem::path LinkTarget(std::filesystem::path path) {
    std::error_code error;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, error); ++hops) {
        const std::filesystem::path to = std::filesystem::read_symlink(path, error);
        if (error) break;
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return path;
}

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
    static std::optional<Stamp> StampOf(const std::filesystem::path& file, int* error = nullptr) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            if (error) *error = errno;
            return std::nullopt;
        }
        return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }

    // A store that is not as it should be says so on the debugger output every time it is read,
    // and once on standard error: playback and the boards fail without it, for a reason a person
    // must see to mend.
    void Tell(const std::string& line) {
        OutputDebugStringA(line.c_str());
        if (told_.insert(line).second) {
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
        }
    }

    void Refresh() {
        int stat_error = 0;
        const std::optional<Stamp> stamp = StampOf(path, &stat_error);
        if (loaded_ && stamp == stamp_) return;
        top_ = Key{};
        corrupt_ = false;
        unreadable_ = false;
        int read_error = 0;
        bool present = stamp.has_value();
        if (!present && stat_error != ENOENT && stat_error != ENOTDIR) read_error = stat_error;
        std::string text;
        if (present) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) read_error = errno;
            if (fd >= 0) {
                char buffer[65536];
                for (;;) {
                    const ssize_t n = ::read(fd, buffer, sizeof buffer);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) read_error = errno;
                    if (n <= 0) break;
                    text.append(buffer, static_cast<std::size_t>(n));
                }
                ::close(fd);
            }
        }
        if (read_error != 0) {
            unreadable_ = true;
            Tell("registry: " + path.string() + " cannot be read (" + std::strerror(read_error) +
                 "); it is left as it is, and nothing is written to it\n");
        } else if (present) {
            if (const std::optional<std::string> problem = Parse(text, top_)) {
                top_ = Key{};
                corrupt_ = true;
                Tell("registry: " + path.string() + ": " + *problem +
                     "; using an empty store (the damaged file is kept as " + path.string() +
                     ".corrupt at the next change)\n");
            }
        }
        EnsureRoots(top_);
        stamp_ = stamp;
        loaded_ = true;
    }

    // Writes the tree to a temporary file beside the store's file (the one its links lead to)
    // and renames it over that file. Returns 0 or errno.
    int Save() {
        const std::filesystem::path target = LinkTarget(path);
        const std::filesystem::path folder =
            target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
        std::error_code made;
        std::filesystem::create_directories(folder, made);
        if (corrupt_) {
            const std::string kept = target.string() + ".corrupt";
            ::rename(target.c_str(), kept.c_str());
            corrupt_ = false;
        }
        const std::string text = Serialize(top_);
        const std::string temp = target.string() + ".tmp" + std::to_string(::getpid());
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                ::close(fd);
                ::unlink(temp.c_str());
                return error;
            }
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            const int error = errno;
            ::unlink(temp.c_str());
            return error;
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(temp.c_str());
            return error;
        }
        if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        stamp_ = StampOf(path);
        return 0;
    }

    Key top_;
    bool loaded_ = false;
    bool corrupt_ = false;
    bool unreadable_ = false;     // the file exists but cannot be read: never written over
    std::set<std::string> told_;  // lines already shown on standard error
    std::optional<Stamp> stamp_;
};

// Never destroyed: other libraries' static destructors may still close keys.
Store& TheStore() {
    static auto* store = new Store;
    return *store;
}

// Resolves a key handle (store lock held).
std::optional<OpenKey> Resolve(Store& store, HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return OpenKey{{kLocalMachine}, KEY_ALL_ACCESS};
    if (key == HKEY_CURRENT_USER) return OpenKey{{kCurrentUser}, KEY_ALL_ACCESS};
    if (key == HKEY_CLASSES_ROOT)
        return OpenKey{{kLocalMachine, u"Software", u"Classes"}, KEY_ALL_ACCESS};
    auto it = store.handles.find(reinterpret_cast<ULONG_PTR>(key));
    if (it == store.handles.end()) return std::nullopt;
    return it->second;
}

// The key a handle names, when the handle is known, grants `access` and its key still exists.
LSTATUS OpenedKey(Store& store, Key& top, HKEY key, REGSAM access, Key*& at) {
    const auto opened = Resolve(store, key);
    if (!opened) return ERROR_INVALID_HANDLE;
    if ((opened->access & access) != access) return ERROR_ACCESS_DENIED;
    at = Find(top, opened->path);
    return at ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

HKEY InsertKey(Store& store, OpenKey key) {
    const ULONG_PTR value = store.next_handle;
    store.next_handle += 4;
    store.handles.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

// Splits a subkey path; NULL and "" give no names, one trailing backslash is allowed.
LSTATUS SplitPath(LPCWSTR sub_key, Path& out) {
    out.clear();
    if (!sub_key || !*sub_key) return ERROR_SUCCESS;
    std::u16string_view rest(sub_key);
    if (rest.back() == u'\\') rest.remove_suffix(1);
    for (;;) {
        const std::size_t cut = rest.find(u'\\');
        const std::u16string_view part = rest.substr(0, cut);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        if (part.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
        out.emplace_back(part);
        if (cut == std::u16string_view::npos) return ERROR_SUCCESS;
        rest.remove_prefix(cut + 1);
    }
}

std::u16string_view ValueName(LPCWSTR name) {
    return name ? std::u16string_view(name) : std::u16string_view();
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Copies value data to a caller's buffer by the query rules.
LSTATUS CopyOut(const std::vector<BYTE>& data, DWORD value_type, LPDWORD type, LPBYTE out,
                LPDWORD size) {
    if (out && !size) return ERROR_INVALID_PARAMETER;
    if (type) *type = value_type;
    if (!size) return ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(data.size());
    if (out && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (out && needed) std::memcpy(out, data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

std::u16string Widen(std::string_view text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string Narrow(std::u16string_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

}  // namespace

std::filesystem::path RegistryPath() {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    return store.path;
}

std::filesystem::path SetRegistryPath(std::filesystem::path path) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    std::swap(store.path, path);
    store.Invalidate();
    return path;
}

}  // namespace platform

using namespace platform;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM desired, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Path sub;
    if (const LSTATUS status = SplitPath(sub_key, sub); status != ERROR_SUCCESS) return status;
    Store& store = TheStore();
    return store.Run(false, [&](Key& top, bool&) -> LSTATUS {
        auto base = Resolve(store, key);
        if (!base) return ERROR_INVALID_HANDLE;
        Key* at = Find(top, base->path);
        if (!at) return ERROR_KEY_DELETED;
        OpenKey opened{base->path, desired};
        for (const auto& part : sub) {
            at = at->Child(part);
            if (!at) return ERROR_FILE_NOT_FOUND;
            opened.path.push_back(at->name);
        }
        *result = InsertKey(store, std::move(opened));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM desired,
                        LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Path sub;
    if (const LSTATUS status = SplitPath(sub_key, sub); status != ERROR_SUCCESS) return status;
    Store& store = TheStore();
    return store.Run(true, [&](Key& top, bool& changed) -> LSTATUS {
        auto base = Resolve(store, key);
        if (!base) return ERROR_INVALID_HANDLE;
        Key* at = Find(top, base->path);
        if (!at) return ERROR_KEY_DELETED;
        OpenKey opened{base->path, desired};
        for (const auto& part : sub) {
            Key* next = at->Child(part);
            if (!next) {
                if (!changed && !(base->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
                next = &at->AddChild(part);
                changed = true;
            }
            at = next;
            opened.path.push_back(at->name);
        }
        if (disposition) *disposition = changed ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = InsertKey(store, std::move(opened));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    return store.handles.erase(reinterpret_cast<ULONG_PTR>(key)) ? ERROR_SUCCESS
                                                                 : ERROR_INVALID_HANDLE;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD, DWORD type, const BYTE* data,
                       DWORD size) {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    const std::u16string_view name = ValueName(value_name);
    if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
    Store& store = TheStore();
    return store.Run(true, [&](Key& top, bool& changed) -> LSTATUS {
        Key* at = nullptr;
        if (const LSTATUS status = OpenedKey(store, top, key, KEY_SET_VALUE, at);
            status != ERROR_SUCCESS)
            return status;
        std::vector<BYTE> bytes(data, data + size);
        if (Value* existing = at->FindValue(name)) {
            if (existing->type == type && existing->data == bytes) return ERROR_SUCCESS;
            existing->type = type;
            existing->data = std::move(bytes);
        } else {
            at->values.push_back(Value{Name(name), type, std::move(bytes)});
        }
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD size) {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    const std::u16string_view name = ValueName(value_name);
    Store& store = TheStore();
    return store.Run(false, [&](Key& top, bool&) -> LSTATUS {
        Key* at = nullptr;
        if (const LSTATUS status = OpenedKey(store, top, key, KEY_QUERY_VALUE, at);
            status != ERROR_SUCCESS)
            return status;
        const Value* value = at->FindValue(name);
        if (!value) return ERROR_FILE_NOT_FOUND;
        return CopyOut(value->data, value->type, type, data, size);
    });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name) {
    const std::u16string_view name = ValueName(value_name);
    Store& store = TheStore();
    return store.Run(true, [&](Key& top, bool& changed) -> LSTATUS {
        Key* at = nullptr;
        if (const LSTATUS status = OpenedKey(store, top, key, KEY_SET_VALUE, at);
            status != ERROR_SUCCESS)
            return status;
        for (auto it = at->values.begin(); it != at->values.end(); ++it) {
            if (SameName(it->name, name)) {
                at->values.erase(it);
                changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

static LSTATUS DeleteKey(HKEY key, LPCWSTR sub_key, bool tree) {
    Path sub;
    if (const LSTATUS status = SplitPath(sub_key, sub); status != ERROR_SUCCESS) return status;
    if (sub.empty() && !tree) return ERROR_INVALID_PARAMETER;
    Store& store = TheStore();
    return store.Run(true, [&](Key& top, bool& changed) -> LSTATUS {
        Key* at = nullptr;
        if (const LSTATUS status = OpenedKey(store, top, key, 0, at); status != ERROR_SUCCESS)
            return status;
        if (sub.empty()) {  // the key's contents, the key itself kept
            changed = !at->values.empty() || !at->children.empty();
            at->values.clear();
            at->children.clear();
            return ERROR_SUCCESS;
        }
        for (std::size_t i = 0; i + 1 < sub.size(); ++i) {
            at = at->Child(sub[i]);
            if (!at) return ERROR_FILE_NOT_FOUND;
        }
        auto it = at->children.find(Fold(sub.back()));
        if (it == at->children.end()) return ERROR_FILE_NOT_FOUND;
        if (!tree && !it->second->children.empty()) return ERROR_ACCESS_DENIED;
        at->children.erase(it);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
    if (!sub_key) return ERROR_INVALID_PARAMETER;
    return DeleteKey(key, sub_key, false);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key) {
    return DeleteKey(key, sub_key, true);
}

// Copies a name with its terminator when it fits `capacity` units.
static LSTATUS CopyName(const Name& name, LPWSTR out, LPDWORD capacity) {
    if (!out || !capacity) return ERROR_INVALID_PARAMETER;
    if (name.size() + 1 > *capacity) return ERROR_MORE_DATA;
    std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *capacity = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD capacity, LPDWORD,
                      LPWSTR key_class, LPDWORD class_capacity, void* last_write_time) {
    Store& store = TheStore();
    return store.Run(false, [&](Key& top, bool&) -> LSTATUS {
        Key* at = nullptr;
        if (const LSTATUS status = OpenedKey(store, top, key, KEY_ENUMERATE_SUB_KEYS, at);
            status != ERROR_SUCCESS)
            return status;
        if (index >= at->children.size()) return ERROR_NO_MORE_ITEMS;
        auto it = at->children.begin();
        std::advance(it, index);
        const LSTATUS status = CopyName(it->second->name, name, capacity);
        if (status != ERROR_SUCCESS) return status;
        if (key_class && class_capacity && *class_capacity > 0) {
            key_class[0] = 0;
            *class_capacity = 0;
        }
        if (last_write_time) std::memset(last_write_time, 0, 8);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD capacity, LPDWORD, LPDWORD type,
                      LPBYTE data, LPDWORD size) {
    Store& store = TheStore();
    return store.Run(false, [&](Key& top, bool&) -> LSTATUS {
        Key* at = nullptr;
        if (const LSTATUS status = OpenedKey(store, top, key, KEY_QUERY_VALUE, at);
            status != ERROR_SUCCESS)
            return status;
        if (index >= at->values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& value = at->values[index];
        const LSTATUS status = CopyName(value.name, name, capacity);
        if (status != ERROR_SUCCESS) return status;
        return CopyOut(value.data, value.type, type, data, size);
    });
}

// ---- narrow forms ----

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR, DWORD options,
                        REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition) {
    const std::u16string wide = sub_key ? Widen(sub_key) : std::u16string();
    return RegCreateKeyExW(key, sub_key ? wide.c_str() : nullptr, reserved, nullptr, options,
                           desired, security, result, disposition);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size) {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    const std::u16string name = value_name ? Widen(value_name) : std::u16string();
    if (!IsStringType(type) || !data)
        return RegSetValueExW(key, name.c_str(), reserved, type, data, size);
    const std::u16string wide = Widen(std::string_view(reinterpret_cast<const char*>(data), size));
    return RegSetValueExW(key, name.c_str(), reserved, type,
                          reinterpret_cast<const BYTE*>(wide.data()),
                          static_cast<DWORD>(wide.size() * sizeof(WCHAR)));
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size) {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    const std::u16string name = value_name ? Widen(value_name) : std::u16string();
    DWORD value_type = REG_NONE;
    DWORD wide_size = 0;
    LSTATUS status =
        RegQueryValueExW(key, name.c_str(), reserved, &value_type, nullptr, &wide_size);
    if (status != ERROR_SUCCESS) return status;
    std::vector<BYTE> raw(wide_size);
    status = RegQueryValueExW(key, name.c_str(), reserved, &value_type, raw.data(), &wide_size);
    if (status != ERROR_SUCCESS) return status;
    raw.resize(wide_size);
    if (IsStringType(value_type)) {
        std::u16string wide(raw.size() / sizeof(WCHAR), u'\0');
        if (!wide.empty()) std::memcpy(wide.data(), raw.data(), wide.size() * sizeof(WCHAR));
        const std::string narrow = Narrow(wide);
        raw.assign(narrow.begin(), narrow.end());
    }
    return CopyOut(raw, value_type, type, data, size);
}
