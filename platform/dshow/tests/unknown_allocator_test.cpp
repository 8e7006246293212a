// CUnknown (aggregation, counts, deletion at the last release), samples and the pooled
// allocator (properties, commit and decommit, blocking GetBuffer with real threads, samples
// that outlive Decommit).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "dshow/base_classes.h"

namespace {

// {3C1D8A44-1B2E-4F5A-9C6D-7E8F90A1B2C3}
constexpr IID IID_ITestInner = {
    0x3C1D8A44, 0x1B2E, 0x4F5A, {0x9C, 0x6D, 0x7E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3}};
// Test interface with one method. The protected destructor means an ITestInner pointer cannot be
// passed to delete, so its lifetime is managed only through Release.
struct ITestInner : public IUnknown {
    virtual int STDMETHODCALLTYPE Answer() = 0;

  protected:
    ~ITestInner() = default;
};

// Counts the live Inner and Outer objects. Each test checks that it returns to 0, which proves
// that the last Release deleted everything.
std::atomic<int> g_live{0};

// Aggregatable test object. Through DECLARE_IUNKNOWN, its public IUnknown calls go to GetOwner(),
// which is the outer object when one is given. The NonDelegating methods work on its own count.
class Inner : public CUnknown, public ITestInner {
  public:
    explicit Inner(LPUNKNOWN outer) : CUnknown("inner", outer) { ++g_live; }
    ~Inner() override { --g_live; }
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override {
        // Inner answers only ITestInner itself. Everything else goes to the base, so Inner alone
        // has no IPersist, as the test of a failed creation expects.
        if (riid == IID_ITestInner) return GetInterface(static_cast<ITestInner*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }
    int STDMETHODCALLTYPE Answer() override { return 7; }
    // Create leaves the result untouched. Refuse reports E_ACCESSDENIED but still builds an
    // object, so CreateComObject has to delete it and return the error with a null output.
    static CUnknown* Create(LPUNKNOWN outer, HRESULT*) { return new Inner(outer); }
    static CUnknown* Refuse(LPUNKNOWN outer, HRESULT* result) {
        *result = E_ACCESSDENIED;
        return new Inner(outer);
    }
};

// An outer object that aggregates an Inner and exposes its ITestInner.
class Outer : public CUnknown, public IPersist {
  public:
    // Passing GetOwner() makes the inner delegate to this object. The request must be for
    // IID_IUnknown, because aggregation with any other IID is refused, as the creation test
    // checks. inner_ then holds the inner's nondelegating IUnknown.
    Outer() : CUnknown("outer", nullptr) {
        ++g_live;
        EXPECT_EQ(platform::dshow::CreateComObject(&Inner::Create, GetOwner(), IID_IUnknown,
                                                   reinterpret_cast<void**>(&inner_)),
                  S_OK);
    }
    ~Outer() override {
        // This is the nondelegating Release, so it deletes Inner instead of touching this object's
        // own count.
        inner_->Release();
        --g_live;
    }
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), object);
        // The inner answers the query, but the AddRef on the returned ITestInner goes to the
        // outer. So a caller holding the inner interface keeps the outer object alive.
        if (riid == IID_ITestInner) return inner_->QueryInterface(riid, object);
        return CUnknown::NonDelegatingQueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
        *clsid = GUID_NULL;
        return S_OK;
    }
    // Owned by Outer and released only in its destructor.
    IUnknown* inner_ = nullptr;
};

TEST(CUnknownTest, AggregatedObjectsDelegateToTheirOuterAndFreeAtTheLastRelease) {
    // A newly built object starts at a count of 0, so this NonDelegatingAddRef gives the caller
    // the single reference. g_live is 2 because the constructor also built an Inner.
    auto* outer = new Outer;
    outer->NonDelegatingAddRef();
    EXPECT_EQ(g_live, 2);

    ITestInner* inner = nullptr;
    ASSERT_EQ(outer->QueryInterface(IID_ITestInner, reinterpret_cast<void**>(&inner)), S_OK);
    EXPECT_EQ(inner->Answer(), 7);
    // Through the inner interface, every IUnknown call reaches the outer object.
    IPersist* persist = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    // The IPersist reached through the inner interface is the outer's own, which proves the
    // inner's QueryInterface was delegated.
    EXPECT_EQ(persist, static_cast<IPersist*>(outer));
    IUnknown* identity_a = nullptr;
    IUnknown* identity_b = nullptr;
    inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity_a));
    persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity_b));
    // COM identity: IUnknown queried from either interface must be the same pointer.
    EXPECT_EQ(identity_a, identity_b);
    identity_a->Release();
    identity_b->Release();
    persist->Release();

    // The count drops from 2 to 1. Releasing `inner` then brings the outer to 0, and its
    // destructor releases Inner, so both counted objects go and g_live reads 0.
    EXPECT_EQ(outer->NonDelegatingRelease(), 1u);  // `inner` still holds the outer object
    EXPECT_EQ(g_live, 2);
    inner->Release();
    EXPECT_EQ(g_live, 0);
}

TEST(CUnknownTest, CreationChecksAggregationAndDeletesFailedObjects) {
    IUnknown* object = nullptr;
    IUnknown* outer = reinterpret_cast<IUnknown*>(0x1);  // never called on these paths
    // With a non-null outer, any IID other than IID_IUnknown gives E_NOINTERFACE.
    EXPECT_EQ(platform::dshow::CreateComObject(&Inner::Create, outer, IID_ITestInner,
                                               reinterpret_cast<void**>(&object)),
              E_NOINTERFACE);
    EXPECT_EQ(platform::dshow::CreateComObject(&Inner::Refuse, nullptr, IID_IUnknown,
                                               reinterpret_cast<void**>(&object)),
              E_ACCESSDENIED);
    EXPECT_EQ(object, nullptr);
    // Without an outer, a failed query for an unsupported interface must also delete the new
    // object, which the g_live check below confirms.
    EXPECT_EQ(platform::dshow::CreateComObject(&Inner::Create, nullptr, IID_IPersist,
                                               reinterpret_cast<void**>(&object)),
              E_NOINTERFACE);
    // Each failed path leaves no live object behind, whether it was deleted or never built.
    EXPECT_EQ(g_live, 0);

    ITestInner* inner = nullptr;
    ASSERT_EQ(platform::dshow::CreateComObject(&Inner::Create, nullptr, IID_ITestInner,
                                               reinterpret_cast<void**>(&inner)),
              S_OK);
    // After a successful creation, the caller holds exactly one reference. AddRef gives 2 and two
    // Releases give 0, and the second Release deletes the object.
    EXPECT_EQ(inner->AddRef(), 2u);
    EXPECT_EQ(inner->Release(), 1u);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(g_live, 0);
}

// An allocator with one reference, released at the end of the test.
struct Allocator {
    // Holds the single reference from CreateMemoryAllocator and releases it when the wrapper goes
    // out of scope.
    IMemAllocator* get = nullptr;
    Allocator() { EXPECT_EQ(CreateMemoryAllocator(&get), S_OK); }
    ~Allocator() { get->Release(); }
    IMemAllocator* operator->() { return get; }
    // The cast relies on CreateMemoryAllocator handing out a CMemAllocator. It counts the samples
    // given out and not yet returned.
    LONG Outstanding() { return static_cast<CMemAllocator*>(get)->OutstandingSamples(); }
};

// Fills the fields in declaration order: cBuffers, cbBuffer, cbAlign, cbPrefix. By default there
// is no alignment constraint and no prefix.
ALLOCATOR_PROPERTIES Props(LONG buffers, LONG size, LONG align = 1, LONG prefix = 0) {
    return {buffers, size, align, prefix};
}

TEST(Allocator, PropertiesAreCheckedGrantedAndAnswered) {
    Allocator allocator;
    ALLOCATOR_PROPERTIES actual{};
    struct Case {
        ALLOCATOR_PROPERTIES request;
        HRESULT result;
        LONG granted_size;
    };
    // Worked sizes: 1000 with alignment 16 is 62.5 units, which rounds up to 63 units, or 1008
    // bytes. With an 8-byte prefix, 8 + 1000 is already 1008, which is 63 units, so the buffer
    // stays 1000.
    const Case cases[] = {
        {Props(2, 1000), S_OK, 1000},
        {Props(2, 1000, 16), S_OK, 1008},        // whole alignment units
        {Props(2, 1000, 16, 8), S_OK, 1000},     // prefix and buffer fill 1008
        {Props(2, 1000, 0), VFW_E_BADALIGN, 0},  // no alignment stated
        {Props(2, 1000, 12), VFW_E_BADALIGN, 0},
        {Props(-1, 1000), E_INVALIDARG, 0},
        {Props(1, -5), E_INVALIDARG, 0},
        {Props(1, 0x7FFFFFFF, 64), E_INVALIDARG, 0},  // rounding up would overflow
    };
    for (const auto& c : cases) {
        ALLOCATOR_PROPERTIES request = c.request;
        // The loop copies the request because SetProperties takes a non-const pointer. The
        // streamed cbBuffer identifies the failing case.
        EXPECT_EQ(allocator->SetProperties(&request, &actual), c.result) << c.request.cbBuffer;
        if (c.result == S_OK) {
            EXPECT_EQ(actual.cbBuffer, c.granted_size);
        }
    }
    // 4 + 512 = 516 is a multiple of 4, so nothing is added. GetProperties then answers exactly
    // what was granted.
    ALLOCATOR_PROPERTIES request = Props(3, 512, 4, 4);
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ALLOCATOR_PROPERTIES answered{};
    ASSERT_EQ(allocator->GetProperties(&answered), S_OK);
    EXPECT_EQ(answered.cBuffers, 3);
    EXPECT_EQ(answered.cbBuffer, 512);
    EXPECT_EQ(answered.cbAlign, 4);
    EXPECT_EQ(answered.cbPrefix, 4);

    ASSERT_EQ(allocator->Commit(), S_OK);
    // Properties are frozen while committed. After Decommit they are still refused while a sample
    // is out, and they are accepted only once it returns, so the pool survives Decommit until
    // then.
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    allocator->Decommit();
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
    sample->Release();
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
}

TEST(Allocator, BuffersAreAlignedBehindTheirPrefix) {
    Allocator allocator;
    // Each data pointer must sit on a 64-byte boundary with 16 writable prefix bytes in front of
    // it.
    ALLOCATOR_PROPERTIES request = Props(4, 100, 64, 16), actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* samples[4];
    for (auto*& sample : samples) {
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u);
        EXPECT_EQ(sample->GetSize(), actual.cbBuffer);
        // Writing the prefix and the whole granted buffer of every sample lets AddressSanitizer
        // catch a region that is shorter than promised.
        std::memset(data - 16, 0xAB, static_cast<std::size_t>(actual.cbBuffer) + 16);
    }
    for (auto* sample : samples) sample->Release();
}

TEST(Allocator, CommitAndGetBufferFollowTheAllocatorsState) {
    Allocator allocator;
    // The non-null preset proves that a failing GetBuffer clears its output. Commit before
    // SetProperties fails with VFW_E_SIZENOTSET.
    IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
    EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(sample, nullptr);

    ALLOCATOR_PROPERTIES request = Props(1, 64), actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    IMediaSample* second = nullptr;
    // The only buffer is out. AM_GBF_NOWAIT makes GetBuffer return VFW_E_TIMEOUT, where a plain
    // call would block this thread forever.
    EXPECT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(allocator.Outstanding(), 1);
    sample->Release();
    EXPECT_EQ(allocator.Outstanding(), 0);

    // A pool larger than the address space of the platform is refused.
    ALLOCATOR_PROPERTIES huge = Props(4, 0x7FFFFF00), granted{};
    // Decommit must come first, because SetProperties is refused while committed. Each buffer fits
    // in a LONG, but 4 × 0x7FFFFF00 bytes is about 8 GiB, so only Commit fails, and the allocator
    // stays uncommitted.
    allocator->Decommit();
    ASSERT_EQ(allocator->SetProperties(&huge, &granted), S_OK);
    EXPECT_EQ(allocator->Commit(), E_OUTOFMEMORY);
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST(Allocator, GetBufferWaitsForAReleaseAndDecommitWakesWaiters) {
    Allocator allocator;
    ALLOCATOR_PROPERTIES request = Props(1, 64), actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    // A waiter gets the sample that another thread releases.
    std::promise<IMediaSample*> got;
    // The waiter blocks because `held` owns the single buffer.
    std::thread waiter([&] {
        IMediaSample* sample = nullptr;
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        got.set_value(sample);
    });
    auto future = got.get_future();
    // 50 ms without a result shows the waiter has not returned before the release. The 30-second
    // bound below only guards against a hang.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    held->Release();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // With one buffer, the waiter's sample is the buffer that was just released, and it now
    // becomes `held`.
    held = future.get();
    waiter.join();
    EXPECT_EQ(held->GetSize(), 64);

    // Every waiter wakes with VFW_E_NOT_COMMITTED when the allocator is decommitted.
    std::vector<std::thread> waiters;
    std::atomic<int> woken{0};
    // Each waiter either blocks on the missing buffer or starts after Decommit. Either way it must
    // get VFW_E_NOT_COMMITTED, otherwise join would hang.
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            IMediaSample* sample = nullptr;
            EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
            ++woken;
        });
    }
    allocator->Decommit();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken, 3);
    // The sample goes back to a decommitted allocator.
    held->Release();
}

TEST(Allocator, SamplesOutliveDecommitAndTheLastExternalReference) {
    // A raw pointer is used because this test releases the allocator before its sample, which the
    // wrapper's destructor would not allow.
    IMemAllocator* allocator = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&allocator), S_OK);
    ALLOCATOR_PROPERTIES request = Props(2, 256), actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    allocator->Release();  // the sample keeps the allocator and its memory
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Writing all 256 bytes after the last external allocator reference is gone checks that the
    // memory is still owned through the sample.
    std::memset(data, 0x5A, 256);
    EXPECT_EQ(sample->SetActualDataLength(256), S_OK);
    sample->Release();  // everything goes now (AddressSanitizer checks)
}

TEST(Allocator, RecommitWhileSamplesAreOutKeepsThePool) {
    Allocator allocator;
    ALLOCATOR_PROPERTIES request = Props(2, 32), actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* out = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&out, nullptr, nullptr, 0), S_OK);
    allocator->Decommit();
    // Committing again while a sample is out keeps the existing pool. Once `out` returns, both
    // buffers are free, so two no-wait requests succeed.
    ASSERT_EQ(allocator->Commit(), S_OK);
    out->Release();
    IMediaSample* a = nullptr;
    IMediaSample* b = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    a->Release();
    b->Release();
}

TEST(MediaSample, PropertiesAnswerAndClearWhenTheSampleReturns) {
    Allocator allocator;
    ALLOCATOR_PROPERTIES request = Props(1, 100), actual{};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME start = -1, stop = -1;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME t0 = 400000, t1 = 800000;
    // With only a start time, GetTime answers VFW_S_NO_STOP_TIME and reports stop as start + 1:
    // 400000 gives 400001.
    sample->SetTime(&t0, nullptr);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, t0);
    EXPECT_EQ(stop, t0 + 1);
    sample->SetTime(&t0, &t1);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(stop, t1);
    // Passing two nulls clears the time again.
    sample->SetTime(nullptr, nullptr);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

    EXPECT_EQ(sample->GetActualDataLength(), 0);
    // The valid length range is 0 up to the buffer size of 100, so 101 and -1 are both refused.
    EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->SetActualDataLength(100), S_OK);

    // Member pointers pair each flag's getter and setter so that one loop checks all three flags.
    struct Flag {
        HRESULT (STDMETHODCALLTYPE IMediaSample::*is)();
        HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL);
    };
    const Flag flags[] = {{&IMediaSample::IsSyncPoint, &IMediaSample::SetSyncPoint},
                          {&IMediaSample::IsDiscontinuity, &IMediaSample::SetDiscontinuity},
                          {&IMediaSample::IsPreroll, &IMediaSample::SetPreroll}};
    for (const auto& flag : flags) {
        EXPECT_EQ((sample->*flag.is)(), S_FALSE);
        (sample->*flag.set)(TRUE);
        EXPECT_EQ((sample->*flag.is)(), S_OK);
    }

    // The non-null preset checks that GetMediaType clears the output when no type is set.
    AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    CMediaType video(&MEDIATYPE_Video);
    ASSERT_EQ(sample->SetMediaType(&video), S_OK);
    ASSERT_EQ(sample->GetMediaType(&type), S_OK);
    // The returned type belongs to the caller, who frees it with DeleteMediaType.
    EXPECT_TRUE(CMediaType(*type) == video);
    DeleteMediaType(type);

    LONGLONG media_start = 0, media_end = 0;
    EXPECT_EQ(sample->GetMediaTime(&media_start, &media_end), VFW_E_MEDIA_TIME_NOT_SET);
    LONGLONG m0 = 5, m1 = 6;
    sample->SetMediaTime(&m0, &m1);
    EXPECT_EQ(sample->GetMediaTime(&media_start, &media_end), S_OK);
    EXPECT_EQ(media_end, 6);

    sample->Release();
    // With one buffer in the pool, this GetBuffer hands out that buffer again. Its time, flags,
    // media type and data length must all start cleared.
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(sample->GetActualDataLength(), 0);
    sample->Release();
}

}  // namespace
