// The Reg* calls over the registry store (registry_store.cpp): key handles, subkey paths, values
// and their enumeration, and the narrow forms. Any thread may call them; each call runs under the
// store's lock, against the file as it is at that moment.
#include "win32/registry.h"

#include "registry_store.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win32/strings.h"

namespace platform::registry {

namespace {

// Resolves a key handle (store lock held).
std::optional<OpenKey> Resolve(Store& store, HKEY key) {
    // The three predefined roots need no table entry and always carry KEY_ALL_ACCESS;
    // HKEY_CLASSES_ROOT stands for HKEY_LOCAL_MACHINE\Software\Classes, which EnsureRoots keeps in
    // every loaded tree.
    if (key == HKEY_LOCAL_MACHINE) return OpenKey{{kLocalMachine}, KEY_ALL_ACCESS};
    if (key == HKEY_CURRENT_USER) return OpenKey{{kCurrentUser}, KEY_ALL_ACCESS};
    if (key == HKEY_CLASSES_ROOT)
        return OpenKey{{kLocalMachine, u"Software", u"Classes"}, KEY_ALL_ACCESS};
    // Any other handle must come from InsertKey and not yet be closed. The OpenKey is returned by
    // copy, so it stays valid when a later InsertKey in the same call grows the table.
    auto it = store.handles.find(reinterpret_cast<ULONG_PTR>(key));
    if (it == store.handles.end()) return std::nullopt;
    return it->second;
}

// The key a handle names, when the handle is known, grants `access` and its key still exists.
LSTATUS OpenedKey(Store& store, Key& top, HKEY key, REGSAM access, Key*& at) {
    const auto opened = Resolve(store, key);
    if (!opened) return ERROR_INVALID_HANDLE;
    // Every bit asked for must be among those the handle was opened with, and an `access` of 0
    // always passes. A handle holds a path, not a pointer, so a key deleted after it was opened
    // shows up as ERROR_KEY_DELETED.
    if ((opened->access & access) != access) return ERROR_ACCESS_DENIED;
    at = Find(top, opened->path);
    return at ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Hands out the next number, stepping by 4, and records the path and granted access under it;
// next_handle only grows, so a closed handle's number is not handed out again.
HKEY InsertKey(Store& store, OpenKey key) {
    const ULONG_PTR value = store.next_handle;
    store.next_handle += 4;
    store.handles.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

// Splits a subkey path; NULL and "" give no names, one trailing backslash is allowed.
LSTATUS SplitPath(LPCWSTR sub_key, Path& out) {
    // "Software\App\" gives {Software, App}. "A\\B", a leading backslash or a lone "\" leave an
    // empty part and give ERROR_BAD_PATHNAME. A part over kMaxKeyName units gives
    // ERROR_INVALID_PARAMETER.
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

// A null name and an empty one both mean the key's unnamed value.
std::u16string_view ValueName(LPCWSTR name) {
    return name ? std::u16string_view(name) : std::u16string_view();
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Copies value data to a caller's buffer by the query rules.
LSTATUS CopyOut(const std::vector<BYTE>& data, DWORD value_type, LPDWORD type, LPBYTE out,
                LPDWORD size) {
    // With a buffer, `size` is its capacity in bytes; without one, a non-null `size` just receives
    // the needed count. For a 12-byte value and *size of 8, *size becomes 12 and ERROR_MORE_DATA
    // comes back with nothing copied.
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

// Converts from the ANSI code page in two passes: the first call only measures the result in
// UTF-16 units, the second fills a string of that length.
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

}  // namespace platform::registry

using namespace platform::registry;

// The reserved argument is ignored and `desired` becomes the new handle's access. Each part is
// matched case-insensitively, but the stored path takes each key's own spelling.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM desired, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Path sub;
    // The path is split before the lock is taken, so a malformed path fails without touching the
    // file.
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
                // Adding the first missing key needs KEY_CREATE_SUB_KEY on the base handle; once
                // `changed` is set, deeper missing parts are added without another check. For
                // "A\B" where only A exists, B is added and the disposition is
                // REG_CREATED_NEW_KEY.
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

// Closing a predefined root does nothing. Other handles only touch the handle table, so the mutex
// is taken directly instead of through Run, and the file is neither read nor locked.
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
    // A null buffer is allowed only with size 0, which stores an empty value.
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
            // Writing the same type and bytes leaves `changed` false, so the file is not
            // rewritten.
            if (existing->type == type && existing->data == bytes) return ERROR_SUCCESS;
            existing->type = type;
            existing->data = std::move(bytes);
        } else {
            // A new value goes to the end; rewriting an existing one keeps its place and its first
            // spelling.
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
        // Names match case-insensitively; the remaining values keep their order.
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
    // RegDeleteKeyW needs a subkey to remove; only the tree form accepts an empty one, and then
    // empties the handle's own key.
    if (sub.empty() && !tree) return ERROR_INVALID_PARAMETER;
    Store& store = TheStore();
    return store.Run(true, [&](Key& top, bool& changed) -> LSTATUS {
        Key* at = nullptr;
        // Deleting asks for no access bits, so any known handle whose key still exists qualifies.
        if (const LSTATUS status = OpenedKey(store, top, key, 0, at); status != ERROR_SUCCESS)
            return status;
        if (sub.empty()) {  // the key's contents, the key itself kept
            // `changed` stays false for a key that is already empty, so nothing is saved.
            changed = !at->values.empty() || !at->children.empty();
            at->values.clear();
            at->children.clear();
            return ERROR_SUCCESS;
        }
        for (std::size_t i = 0; i + 1 < sub.size(); ++i) {
            at = at->Child(sub[i]);
            if (!at) return ERROR_FILE_NOT_FOUND;
        }
        // The last part is looked up by folded name directly to get the iterator erase needs.
        // Handles opened on the removed key or below it stay in the table and later fail with
        // ERROR_KEY_DELETED.
        auto it = at->children.find(Fold(sub.back()));
        if (it == at->children.end()) return ERROR_FILE_NOT_FOUND;
        // Without the tree form, a key that still has subkeys is refused; its values alone do not
        // block the delete.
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
    // `capacity` counts UTF-16 units including the terminator on the way in, and the length
    // without it on the way out. For "Run", a capacity of 3 gives ERROR_MORE_DATA and leaves
    // *capacity at 3; a capacity of 4 copies four units and sets it to 3.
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
        // Keys come in the map's order, sorted by folded name rather than by creation, and
        // std::advance walks the map one step per index.
        if (index >= at->children.size()) return ERROR_NO_MORE_ITEMS;
        auto it = at->children.begin();
        std::advance(it, index);
        const LSTATUS status = CopyName(it->second->name, name, capacity);
        if (status != ERROR_SUCCESS) return status;
        // There are no class names or write times: a class buffer with room gets an empty string,
        // and the time is written as 8 zero bytes.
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
        // Values come in the order first set. The name is copied before the data, so a data buffer
        // that is too small still leaves the name written.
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
    // Only the subkey is converted; the narrow class argument is not passed on. A null subkey
    // stays null, so the wide call sees no path.
    const std::u16string wide = sub_key ? Widen(sub_key) : std::u16string();
    return RegCreateKeyExW(key, sub_key ? wide.c_str() : nullptr, reserved, nullptr, options,
                           desired, security, result, disposition);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size) {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    const std::u16string name = value_name ? Widen(value_name) : std::u16string();
    // Only string types are converted; other types and a null buffer pass through byte for byte.
    // The given size is converted as is, so a counted terminator is widened too: "ab" with its
    // NUL, 3 bytes, is stored as 3 units, 6 bytes.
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
    // The first query only measures. Each wide call takes the store lock on its own, so if the
    // value grew in between, the second returns ERROR_MORE_DATA and that status is passed on.
    LSTATUS status =
        RegQueryValueExW(key, name.c_str(), reserved, &value_type, nullptr, &wide_size);
    if (status != ERROR_SUCCESS) return status;
    std::vector<BYTE> raw(wide_size);
    status = RegQueryValueExW(key, name.c_str(), reserved, &value_type, raw.data(), &wide_size);
    if (status != ERROR_SUCCESS) return status;
    raw.resize(wide_size);
    // String data goes back to the ANSI code page and `size` is then counted in those bytes: a
    // stored 6-byte "ab" with its terminator comes out as 3 bytes for ASCII text. An odd trailing
    // byte is dropped by the division.
    if (IsStringType(value_type)) {
        std::u16string wide(raw.size() / sizeof(WCHAR), u'\0');
        if (!wide.empty()) std::memcpy(wide.data(), raw.data(), wide.size() * sizeof(WCHAR));
        const std::string narrow = Narrow(wide);
        raw.assign(narrow.begin(), narrow.end());
    }
    return CopyOut(raw, value_type, type, data, size);
}
