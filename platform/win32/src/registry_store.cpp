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
#include "registry_store.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win32/debug.h"
#include "win32/strings.h"

namespace platform {

namespace registry {

namespace {

// Must be the file's exact first line; Parse rejects any other, and Serialize writes it first.
constexpr char kVersionLine[] = "zkv-registry 1";

// ---- names ----

locale_t FoldLocale() {
    // Made once, on first use; when the C.UTF-8 locale cannot be created this is null and FoldUnit
    // folds only ASCII.
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

char16_t FoldUnit(char16_t c) {
    // ASCII letters fold without the locale. Surrogate halves stay as they are, and an uppercase
    // form outside 16 bits keeps the original unit, so a folded name has the same length as the
    // name.
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    locale_t locale = FoldLocale();
    if (!locale) return c;
    const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

}  // namespace

// The key of Key::children: two names that fold alike name the same key.
Name Fold(std::u16string_view name) {
    Name folded(name);
    for (auto& c : folded) c = FoldUnit(c);
    return folded;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    // Each unit folds to exactly one unit, so names of different lengths never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
    return true;
}

void EnsureRoots(Key& top) {
    // AddChild returns an existing key unchanged, so this only fills in what is missing;
    // Software\Classes is kept so HKEY_CLASSES_ROOT resolves.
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

namespace {

// ---- the file format ----

std::string Escape(std::u16string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Escapes UTF-8 bytes, so non-ASCII text stays as it is and only space, controls, DEL, '%' and
    // '\' become %XX: "My Key" is written My%20Key. With spaces escaped, " =" and " :" cannot
    // occur inside a name; with '\' escaped, neither can the path separator.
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
        // A '%' needs two more characters: "%2" at the end fails, while "%20" (i = 0, size 3)
        // passes.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return Utf8ToUtf16(raw);
}

void Serialize(const Key& key, std::string& path, std::string& out) {
    // A key's line comes before its values and children, so each V line follows the K line of its
    // key and parents precede children. `path` grows per child and is cut back to `mark`, so one
    // string serves the whole walk.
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
        path += '\\';
        path += Escape(child->name);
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
        // Every line, the last included, must end in a newline.
        if (end == std::string_view::npos) return fail("unterminated line");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line_no == 1) {
            if (line != kVersionLine) return fail("unknown version line");
            continue;
        }
        // A K line walks from the top with AddChild, so a key named twice, or before its parent,
        // still appears once in the tree. The first part must spell a root name exactly; each part
        // must unescape to 1 to kMaxKeyName units.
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
            // The type is what precedes " =", at most 10 digits so the 64-bit sum cannot overflow
            // before the range check; the data follows the last " :". An empty name between them
            // is the unnamed value.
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
            // Two hex digits a byte, either case; an odd count fails. A value repeated under one
            // key replaces the earlier one in place.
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

// The file a store's path names: the path itself, or the file its symbolic links lead to, so a
// write replaces that file and keeps the links.
std::filesystem::path LinkTarget(std::filesystem::path path) {
    std::error_code error;
    // Follows at most 40 links, resolving a relative target against the link's own folder; a link
    // that cannot be read stops the walk at the path reached so far.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, error); ++hops) {
        const std::filesystem::path to = std::filesystem::read_symlink(path, error);
        if (error) break;
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return path;
}

}  // namespace

std::filesystem::path DefaultPath() {
    // The first non-empty one wins: $ZKV_REGISTRY_PATH as given, then
    // $XDG_CONFIG_HOME/zkv/registry, then $HOME/.config/zkv/registry, then a per-user name in the
    // temporary folder.
    if (const char* env = std::getenv("ZKV_REGISTRY_PATH"); env && *env) return env;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "zkv" / "registry";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "zkv" / "registry";
    return std::filesystem::temp_directory_path() / ("zkv-registry-" + std::to_string(getuid()));
}

LSTATUS ErrnoStatus(int error) {
    // Permission and read-only file system errors become access denied; every other errno becomes
    // ERROR_CANTWRITE.
    return (error == EACCES || error == EPERM || error == EROFS) ? ERROR_ACCESS_DENIED
                                                                 : ERROR_CANTWRITE;
}

std::optional<Stamp> Store::StampOf(const std::filesystem::path& file, int* error) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    // A rename over the file gives it a new inode, so another process's save is noticed even when
    // size and time match.
    return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void Store::Tell(const std::string& line) {
    OutputDebugStringA(line.c_str());
    // The set remembers each distinct line, so a repeated problem reaches standard error only the
    // first time.
    if (told_.insert(line).second) {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

void Store::Refresh() {
    int stat_error = 0;
    const std::optional<Stamp> stamp = StampOf(path, &stat_error);
    // A file missing before and still missing compares equal too (both empty), so the empty store
    // is not rebuilt on every call.
    if (loaded_ && stamp == stamp_) return;
    top_ = Key{};
    corrupt_ = false;
    unreadable_ = false;
    int read_error = 0;
    bool present = stamp.has_value();
    // A stat error other than ENOENT or ENOTDIR means the file may exist but cannot be looked at,
    // so it counts as unreadable, not absent.
    if (!present && stat_error != ENOENT && stat_error != ENOTDIR) read_error = stat_error;
    std::string text;
    if (present) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) read_error = errno;
        if (fd >= 0) {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                // Reads cut short by a signal are retried; any other error or the end of the file
                // stops the loop.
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
    // Roots are added in every case, so an empty, damaged or unreadable file still gives both
    // roots and Software\Classes.
    EnsureRoots(top_);
    // The stamp was taken before the read, so a change made after it makes the next stamp differ
    // and forces another read.
    stamp_ = stamp;
    loaded_ = true;
}

int Store::Save() {
    const std::filesystem::path target = LinkTarget(path);
    const std::filesystem::path folder =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    // The damaged file is moved aside just before the first save after it was read, and the flag
    // is cleared whatever the rename returns.
    if (corrupt_) {
        const std::string kept = target.string() + ".corrupt";
        ::rename(target.c_str(), kept.c_str());
        corrupt_ = false;
    }
    const std::string text = Serialize(top_);
    // The temporary file sits in the target's folder, so the later rename stays within one file
    // system; the process id keeps its name apart from other processes'.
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
    // The data reaches the disk before the rename, so the store's file is only ever replaced by
    // complete text; the folder is synced afterwards so the rename itself is recorded.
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
    // Recording the stamp of what was just written keeps the next Refresh from rereading it; stat
    // follows the links, as it does in Refresh.
    stamp_ = StampOf(path);
    return 0;
}

// Never destroyed: other libraries' static destructors may still close keys.
Store& TheStore() {
    // A function-local static, so it is created once even when first reached from several threads.
    static auto* store = new Store;
    return *store;
}

}  // namespace registry

using namespace registry;

std::filesystem::path RegistryPath() {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    return store.path;
}

std::filesystem::path SetRegistryPath(std::filesystem::path path) {
    Store& store = TheStore();
    std::lock_guard lock(store.mutex);
    // Returns the previous path. Invalidate makes the next call read the new file; open handles
    // keep their paths and resolve in the new file's tree.
    std::swap(store.path, path);
    store.Invalidate();
    return path;
}

}  // namespace platform
