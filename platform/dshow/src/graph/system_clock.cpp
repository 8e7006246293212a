// The system reference clock on the platform clock.
#include "graph/system_clock.h"

#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "com/classes.h"
#include "com/object.h"
#include "dshow/errors.h"
#include "dshow/guids.h"
#include "win32/clock.h"
#include "win32/kernel.h"
#include "win32/owned_handle.h"

namespace platform::dshow::graph {

namespace {

REFERENCE_TIME Now() {
    return static_cast<REFERENCE_TIME>(GetTickCount64()) * MILLISECONDS;
}

// The platform clock's millisecond at which `time` has come (rounded up).
std::uint64_t DeadlineMs(REFERENCE_TIME time) {
    if (time <= 0) return 0;
    return static_cast<std::uint64_t>(time / MILLISECONDS + (time % MILLISECONDS != 0));
}

class SystemClock final : public platform::com::RefCounted<IReferenceClock> {
  public:
    SystemClock() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, IID_IReferenceClock, object);
    }

    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override {
        if (!time) return E_POINTER;
        *time = Now();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME base_time, REFERENCE_TIME stream_time,
                                         HEVENT event, DWORD_PTR* cookie) override {
        if (!cookie) return E_POINTER;
        *cookie = 0;
        if (!event) return E_INVALIDARG;
        if (base_time < 0 || stream_time < 0 || stream_time > MAX_TIME - base_time)
            return E_INVALIDARG;
        if (!wake_) return E_OUTOFMEMORY;
        bool wake;
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
            const DWORD_PTR id = ++last_cookie_;
            advises_.emplace(id, Advise{base_time + stream_time, reinterpret_cast<HANDLE>(event)});
            *cookie = id;
            // A thread that sleeps until an earlier time looks at this one then: no wake.
            wake =
                sleeping_until_ == kBusy || DeadlineMs(base_time + stream_time) < sleeping_until_;
        }
        if (wake) wake_.Set();
        return S_OK;
    }

    // Periodic advises release a semaphore, which the platform does not offer.
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE,
                                             DWORD_PTR* cookie) override {
        if (cookie) *cookie = 0;
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) override {
        std::lock_guard lock(mutex_);
        return advises_.erase(cookie) ? S_OK : S_FALSE;
    }

  private:
    struct Advise {
        REFERENCE_TIME time;
        HANDLE event;
    };

    ~SystemClock() override {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        if (wake_) wake_.Set();
        if (thread_.joinable()) thread_.join();
    }

    // The advise thread: signals every advise whose time has come, then sleeps until the
    // earliest one left or until a new advise or the end wakes it.
    void Serve() {
        SetThreadDescription(GetCurrentThread(), u"graph clock");
        for (;;) {
            std::uint64_t deadline = 0;
            bool any = false;
            {
                std::lock_guard lock(mutex_);
                sleeping_until_ = kBusy;
                if (ending_) return;
                const REFERENCE_TIME now = Now();
                for (auto it = advises_.begin(); it != advises_.end();) {
                    if (it->second.time <= now) {
                        SetEvent(it->second.event);
                        it = advises_.erase(it);
                        continue;
                    }
                    const std::uint64_t due = DeadlineMs(it->second.time);
                    if (!any || due < deadline) deadline = due;
                    any = true;
                    ++it;
                }
                sleeping_until_ = any ? deadline : kForever;
            }
            if (any)
                platform::WaitForSingleObjectUntil(wake_.get(), deadline);
            else
                WaitForSingleObject(wake_.get(), INFINITE);
        }
    }

    // What the advise thread sleeps until: a platform clock millisecond, kForever, or kBusy while
    // it looks at the advises (or has not started). Guarded by mutex_.
    static constexpr std::uint64_t kBusy = 0;
    static constexpr std::uint64_t kForever = ~std::uint64_t{0};
    std::uint64_t sleeping_until_ = kBusy;

    const platform::OwnedEvent wake_{false};
    std::mutex mutex_;
    std::map<DWORD_PTR, Advise> advises_;
    DWORD_PTR last_cookie_ = 0;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace

IReferenceClock* CreateSystemClock() {
    return new (std::nothrow) SystemClock;
}

HRESULT CreateSystemClockInstance(IUnknown* outer, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IReferenceClock* clock = CreateSystemClock();
    if (!clock) return E_OUTOFMEMORY;
    const HRESULT hr = clock->QueryInterface(riid, object);
    clock->Release();
    return hr;
}

}  // namespace platform::dshow::graph
