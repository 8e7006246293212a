// Task memory, GUID strings in task memory, and the Running Object Table.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "com/com.h"

namespace {

TEST(TaskMemory, CountsBlocksAndFailsOnRequest) {
    // Counts are compared with the value before, since blocks held elsewhere in the process also
    // count.
    const long before = platform::com::TaskMemOutstanding();
    void* block = CoTaskMemAlloc(16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(platform::com::TaskMemOutstanding(), before + 1);
    // A reallocation moves the block but keeps the count at one extra block.
    block = CoTaskMemRealloc(block, 4096);
    ASSERT_NE(block, nullptr);
    {
        // Within this scope one more allocation succeeds and the ones after it fail.
        platform::com::ScopedTaskMemFailure failure(1);
        void* second = CoTaskMemAlloc(8);
        EXPECT_NE(second, nullptr);
        EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
        // A failed reallocation returns null and leaves the old block allocated; it is freed
        // below.
        EXPECT_EQ(CoTaskMemRealloc(block, 8192), nullptr);  // the old block stays valid
        CoTaskMemFree(second);
    }
    CoTaskMemFree(block);
    // Freeing null is allowed and leaves the count alone.
    CoTaskMemFree(nullptr);
    EXPECT_EQ(platform::com::TaskMemOutstanding(), before);
}

TEST(TaskMemory, ClassStringsComeInTaskMemory) {
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(IID_IUnknown, &text), S_OK);
    // The string is braced and upper-case, and was allocated as task memory, so it is freed with
    // CoTaskMemFree.
    EXPECT_EQ(std::u16string(text), u"{00000000-0000-0000-C000-000000000046}");
    CoTaskMemFree(text);
    // A null output pointer is refused with E_INVALIDARG.
    EXPECT_EQ(StringFromCLSID(IID_IUnknown, nullptr), E_INVALIDARG);
    // With no allocation allowed, the string cannot be made: E_OUTOFMEMORY, and the output is set
    // to null.
    platform::com::ScopedTaskMemFailure failure(0);
    EXPECT_EQ(StringFromIID(IID_IUnknown, &text), E_OUTOFMEMORY);
    EXPECT_EQ(text, nullptr);
}

// Counts its references; its destruction may revoke another table entry.
struct Counted final : public IUnknown {
    std::atomic<int>* live;
    // Cookie of a table entry to revoke when this object is destroyed; 0 revokes nothing.
    DWORD revoke_on_destruction = 0;
    std::atomic<ULONG> references{1};
    explicit Counted(std::atomic<int>* counter) : live(counter) { ++*live; }
    // Answers every interface with itself, which is all the table needs here.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        AddRef();
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references;
        if (left == 0) {
            // Revoking from inside Release makes the table handle a Revoke issued while it is
            // already releasing an entry.
            if (revoke_on_destruction) {
                IRunningObjectTable* table = nullptr;
                GetRunningObjectTable(0, &table);
                table->Revoke(revoke_on_destruction);
                table->Release();
            }
            --*live;
            delete this;
        }
        return left;
    }
};

IMoniker* Moniker(const char16_t* item) {
    IMoniker* moniker = nullptr;
    // The display name is the delimiter followed by the item, e.g. "!" and "a" give "!a".
    EXPECT_EQ(CreateItemMoniker(u"!", item, &moniker), S_OK);
    return moniker;
}

TEST(RunningObjectTable, EntriesHoldTheirObjectsUntilRevoked) {
    IRunningObjectTable* table = nullptr;
    // The reserved argument must be 0.
    EXPECT_EQ(GetRunningObjectTable(1, &table), E_INVALIDARG);
    ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
    // The table is shared across the process, so sizes are compared with the count before this
    // test.
    const std::size_t entries_before = platform::com::RunningObjects().size();

    std::atomic<int> live{0};
    auto* object = new Counted(&live);
    IMoniker* name = Moniker(u"FilterGraph 0000abcd pid 00000042");
    LPOLESTR display = nullptr;
    ASSERT_EQ(name->GetDisplayName(nullptr, nullptr, &display), S_OK);
    EXPECT_EQ(std::u16string(display), u"!FilterGraph 0000abcd pid 00000042");
    CoTaskMemFree(display);

    DWORD cookie = 0;
    ASSERT_EQ(table->Register(0, object, name, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    // The table holds its own reference, so the object stays alive after the test drops its one.
    object->Release();  // the table's reference keeps it
    EXPECT_EQ(live, 1);

    const auto view = platform::com::RunningObjects();
    ASSERT_EQ(view.size(), entries_before + 1);
    EXPECT_EQ(view.back().display_name, u"!FilterGraph 0000abcd pid 00000042");
    EXPECT_EQ(view.back().cookie, cookie);
    EXPECT_EQ(view.back().object, object);

    // Differs only in letter case; IsEqual, IsRunning and GetObject all treat it as the same name.
    IMoniker* same = Moniker(u"filtergraph 0000ABCD PID 00000042");
    EXPECT_EQ(name->IsEqual(same), S_OK);
    EXPECT_EQ(table->IsRunning(same), S_OK);
    IUnknown* found = nullptr;
    ASSERT_EQ(table->GetObject(same, &found), S_OK);
    EXPECT_EQ(found, object);
    found->Release();

    DWORD second_cookie = 0;
    // A second entry under the same name still gets its own cookie, with the success code
    // MK_S_MONIKERALREADYREGISTERED.
    EXPECT_EQ(table->Register(0, object, same, &second_cookie), MK_S_MONIKERALREADYREGISTERED);
    EXPECT_NE(second_cookie, cookie);
    EXPECT_EQ(table->Revoke(second_cookie), S_OK);

    // Revoking the last entry releases the table's reference, destroying the object.
    EXPECT_EQ(table->Revoke(cookie), S_OK);
    EXPECT_EQ(live, 0);
    // A cookie already revoked is refused with E_INVALIDARG.
    EXPECT_EQ(table->Revoke(cookie), E_INVALIDARG);
    EXPECT_EQ(table->IsRunning(name), S_FALSE);
    EXPECT_EQ(table->GetObject(name, &found), MK_E_UNAVAILABLE);
    EXPECT_EQ(platform::com::RunningObjects().size(), entries_before);
    name->Release();
    same->Release();
    table->Release();
}

TEST(RunningObjectTable, AnObjectMayRevokeEntriesAsItIsDestroyed) {
    IRunningObjectTable* table = nullptr;
    ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
    std::atomic<int> live{0};
    auto* inner = new Counted(&live);
    auto* outer = new Counted(&live);
    IMoniker* a = Moniker(u"a");
    IMoniker* b = Moniker(u"b");
    DWORD inner_cookie = 0, outer_cookie = 0;
    ASSERT_EQ(table->Register(0, inner, a, &inner_cookie), S_OK);
    ASSERT_EQ(table->Register(0, outer, b, &outer_cookie), S_OK);
    // Set after both registrations, once the inner cookie is known.
    outer->revoke_on_destruction = inner_cookie;
    inner->Release();
    outer->Release();
    // Revoking outer drops its last reference; its Release revokes inner's entry, destroying inner
    // too, so live reaches 0.
    EXPECT_EQ(table->Revoke(outer_cookie), S_OK);  // releases outer, which revokes inner
    EXPECT_EQ(live, 0);
    a->Release();
    b->Release();
    table->Release();
}

}  // namespace
