// The process's Running Object Table and item monikers. The table keeps a reference on every
// registered object; revoking an entry releases it outside the table's lock, since the release
// may run the object's destructor, which may revoke entries of its own.
#include "com/rot.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "com/object.h"
#include "com/taskmem.h"

namespace {

// Folds only ASCII a to z; every other unit must match exactly.
char16_t Fold(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The case-insensitive comparison used both by IsEqual and by every table lookup.
bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

// A moniker whose whole identity is one string, the delimiter followed by the item.
class ItemMoniker final : public platform::com::RefCounted<IMoniker> {
  public:
    explicit ItemMoniker(std::u16string name) : name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, IID_IMoniker, object);
    }
    HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        if (!name) return E_POINTER;
        // The byte count includes the terminator, so the copy below ends the string.
        const std::size_t bytes = (name_.size() + 1) * sizeof(OLECHAR);
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*name) return E_OUTOFMEMORY;
        std::memcpy(*name, name_.c_str(), bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) override;
    HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) override {
        if (!hash) return E_POINTER;
        // Every unit is folded before mixing, so names that IsEqual treats as equal also hash
        // equally.
        DWORD h = 2166136261u;
        for (char16_t c : name_) h = (h ^ Fold(c)) * 16777619u;
        *hash = h;
        return S_OK;
    }

  private:
    std::u16string name_;
};

// The display name of any moniker, through its interface.
bool DisplayName(IMoniker* moniker, std::u16string* out) {
    // Fails for a null moniker, a failed GetDisplayName or a null name; the length is counted up
    // to the terminator.
    if (!moniker) return false;
    LPOLESTR name = nullptr;
    if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &name)) || !name) return false;
    std::size_t length = 0;
    while (name[length]) ++length;
    out->assign(name, length);
    // The name came from the moniker in task memory, so it is released here after being copied.
    CoTaskMemFree(name);
    return true;
}

HRESULT ItemMoniker::IsEqual(IMoniker* other) {
    std::u16string other_name;
    // Compares display names, so any moniker works as `other`; one whose name cannot be read is
    // simply unequal.
    if (!DisplayName(other, &other_name)) return S_FALSE;
    return SameName(name_, other_name) ? S_OK : S_FALSE;
}

// The one table of the process; entries stay in registration order and each holds a reference on
// its object.
class RunningObjectTable final : public IRunningObjectTable {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IRunningObjectTable) {
            *object = static_cast<IRunningObjectTable*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // One table for the process: it lives as long as the process does.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    // Never deletes: the counts are constant, so callers may AddRef and Release freely.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE Register(DWORD, IUnknown* object, IMoniker* name,
                                       DWORD* cookie) override {
        if (!object || !name || !cookie) return E_INVALIDARG;
        *cookie = 0;
        std::u16string display;
        // The display name is captured once; the entry never consults the moniker again.
        if (!DisplayName(name, &display)) return E_INVALIDARG;
        // This reference belongs to the entry and is given back by Revoke.
        object->AddRef();
        std::lock_guard lock(mutex_);
        // A duplicate name is still added as its own entry; only the return code tells the caller.
        bool duplicate = false;
        for (const auto& entry : entries_)
            duplicate = duplicate || SameName(entry.display_name, display);
        DWORD next = ++last_cookie_;
        // Skips 0 when the counter wraps: after 0xFFFFFFFF the increment gives 0 and the next
        // gives 1.
        if (next == 0) next = ++last_cookie_;
        entries_.push_back({next, display, object});
        *cookie = next;
        return duplicate ? MK_S_MONIKERALREADYREGISTERED : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Revoke(DWORD cookie) override {
        IUnknown* object = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Only the first entry with the cookie is removed, under the lock.
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->cookie != cookie) continue;
                object = it->object;
                entries_.erase(it);
                break;
            }
        }
        // An unknown or already revoked cookie releases nothing.
        if (!object) return E_INVALIDARG;
        // std::mutex is not recursive, so a destructor calling Revoke while the lock was held
        // would deadlock.
        object->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* name) override {
        std::u16string display;
        // A null or unreadable name is an argument error here, unlike in IsEqual.
        if (!DisplayName(name, &display)) return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (SameName(entry.display_name, display)) return S_OK;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetObject(IMoniker* name, IUnknown** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        std::u16string display;
        if (!DisplayName(name, &display)) return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        // With duplicate names the earliest registered entry wins.
        for (const auto& entry : entries_) {
            if (!SameName(entry.display_name, display)) continue;
            // Taken under the lock so a concurrent Revoke cannot release the object between
            // finding and adding the reference.
            entry.object->AddRef();
            *object = entry.object;
            return S_OK;
        }
        return MK_E_UNAVAILABLE;
    }

    // A copy of the entries; the object pointers in it carry no references.
    std::vector<platform::com::RunningObjectEntry> Entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    std::mutex mutex_;
    DWORD last_cookie_ = 0;
    std::vector<platform::com::RunningObjectEntry> entries_;
};

// A function-local static, built on first use with thread-safe initialisation.
RunningObjectTable& Table() {
    static RunningObjectTable table;
    return table;
}

}  // namespace

HRESULT GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* table) {
    if (!table) return E_INVALIDARG;
    *table = nullptr;
    if (reserved != 0) return E_INVALIDARG;
    *table = &Table();
    return S_OK;
}

HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, LPMONIKER* moniker) {
    if (!moniker) return E_INVALIDARG;
    *moniker = nullptr;
    std::u16string name;
    // A null delimiter or item counts as empty; the new moniker starts with the one reference the
    // caller owns.
    if (delimiter) name += delimiter;
    if (item) name += item;
    *moniker = new ItemMoniker(std::move(name));
    return S_OK;
}

namespace platform::com {

std::vector<RunningObjectEntry> RunningObjects() {
    return Table().Entries();
}

}  // namespace platform::com
