// The graph manager's events: EC_COMPLETE once every renderer has ended, other codes passed
// through from any thread, the event handle and waits, and notices posted to a window that is
// pumped on another thread or that is gone.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "graph_test_support.h"
#include "win32/window.h"

namespace {

using graph_test::GraphTest;
using graph_test::Query;
using graph_test::Ref;
using graph_test::Stream;
using testing_support::dshow::kHarnessWait;
using testing_support::dshow::TestRenderer;
using testing_support::dshow::TestStreamSource;
using testing_support::dshow::VideoType;

constexpr LONG EC_CHANNEL_STATUS = EC_USER + 0x64;
constexpr UINT kNotifyMessage = WM_APP + 20;

class CompletionTest : public GraphTest {
  protected:
    // A fatal failure in any of these ASSERTs makes GoogleTest skip the test body, so each test
    // can rely on both source/renderer pairs being connected directly.
    void SetUp() override {
        GraphTest::SetUp();
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(graph_->AddFilter(sources_[i].filter(), nullptr), S_OK);
            ASSERT_EQ(graph_->AddFilter(renderers_[i].filter(), nullptr), S_OK);
            ASSERT_EQ(graph_->Connect(sources_[i].pin(), renderers_[i].pin()), S_OK);
        }
    }
    // The next event, waiting for it as long as the harness waits.
    LONG WaitEvent(LONG_PTR* param1 = nullptr, LONG_PTR* param2 = nullptr) {
        // GetEvent's result is checked before anything is copied out, so a timeout or failure
        // gives code 0 ("no event") and leaves the caller's param1 and param2 untouched.
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events_->GetEvent(&code, &p1, &p2, static_cast<LONG>(kHarnessWait.count())) != S_OK)
            return 0;
        if (param1) *param1 = p1;
        if (param2) *param2 = p2;
        return code;
    }

    // The two streams have different lengths (3 and 5 samples), so EC_COMPLETE can come only after
    // the longer one has ended, not when the first renderer finishes.
    TestStreamSource sources_[2] = {TestStreamSource(Stream(3)), TestStreamSource(Stream(5))};
    TestRenderer renderers_[2];
};

// With default handling on, the renderers' separate EC_COMPLETE notices are merged into a single
// event for the application.
TEST_F(CompletionTest, CompleteComesOnceWhenEveryRendererHasEnded) {
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    LONG_PTR result = -1;
    EXPECT_EQ(WaitEvent(&result), EC_COMPLETE);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(renderers_[0].ShownSamples().size(), 3u);
    EXPECT_EQ(renderers_[1].ShownSamples().size(), 5u);
    // Nothing may follow the one EC_COMPLETE: a second renderer's notice must not leak through on
    // its own.
    EXPECT_EQ(NextEvent(), 0);
    LONG code = 0;
    // After the event has been taken, WaitForCompletion with a zero timeout still reports the
    // completed run and its code.
    EXPECT_EQ(events_->WaitForCompletion(0, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);

    // Pausing and running on brings no second one.
    ASSERT_EQ(control_->Pause(), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    // The short wait gives a late, unwanted second EC_COMPLETE time to arrive before the queue is
    // judged empty.
    EXPECT_EQ(NextEvent(20), 0);

    // A seek starts the streams again: once more, once.
    LONGLONG start = 0;
    // Only the current position is set and the stop is left alone, so the running streams restart
    // from 0 and play to their ends again.
    ASSERT_EQ(seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                     AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(WaitEvent(), EC_COMPLETE);
    EXPECT_EQ(NextEvent(), 0);

    // And after a stop, the next run.
    ASSERT_EQ(control_->Stop(), S_OK);
    // SUCCEEDED rather than S_OK because Run may return S_FALSE when the graph has not yet
    // finished moving to running.
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_EQ(WaitEvent(), EC_COMPLETE);
    EXPECT_EQ(NextEvent(), 0);
}

TEST_F(CompletionTest, WithoutDefaultHandlingEveryRendererReports) {
    // Once default handling is cancelled, each renderer's EC_COMPLETE is passed on with the
    // sending filter as param2. The arrival order is not fixed, so the two pointers are compared
    // as a set.
    ASSERT_EQ(events_->CancelDefaultHandling(EC_COMPLETE), S_OK);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    LONG_PTR first = 0, second = 0;
    EXPECT_EQ(WaitEvent(nullptr, &first), EC_COMPLETE);
    EXPECT_EQ(WaitEvent(nullptr, &second), EC_COMPLETE);
    EXPECT_EQ(std::set<LONG_PTR>({first, second}),
              std::set<LONG_PTR>({reinterpret_cast<LONG_PTR>(renderers_[0].filter()),
                                  reinterpret_cast<LONG_PTR>(renderers_[1].filter())}));
    EXPECT_EQ(events_->RestoreDefaultHandling(EC_COMPLETE), S_OK);
    // EC_USERABORT is not one of the codes whose default handling may be cancelled, so the call
    // must be refused.
    EXPECT_EQ(events_->CancelDefaultHandling(EC_USERABORT), E_INVALIDARG);
}

TEST_F(GraphTest, FilterEventsPassThroughFromAnyThread) {
    Ref<IMediaEventSink> sink = Query<IMediaEventSink>(graph_.get(), IID_IMediaEventSink);
    OAEVENT handle = 0;
    // The event handle tracks the queue: it is unsignalled while the queue is empty and signalled
    // while any event waits.
    ASSERT_EQ(events_->GetEventHandle(&handle), S_OK);
    HANDLE waiting = reinterpret_cast<HANDLE>(handle);
    EXPECT_EQ(WaitForSingleObject(waiting, 0), WAIT_TIMEOUT);

    // Joining before the checks guarantees that all three notices are queued before the main
    // thread looks at the handle and the queue.
    std::thread streaming([&] {
        sink->Notify(EC_CHANNEL_STATUS, (5 << 16) | 2, 1);
        sink->Notify(EC_ERRORABORT, E_FAIL, 0);
        sink->Notify(EC_USERABORT, 0, 0);
    });
    streaming.join();
    EXPECT_EQ(WaitForSingleObject(waiting, 0), WAIT_OBJECT_0);
    LONG_PTR param1 = 0;
    EXPECT_EQ(NextEvent(0, &param1), EC_CHANNEL_STATUS);
    // The packed value (5 << 16) | 2 = 327682 must come back exactly as sent, showing that params
    // pass through the graph unchanged.
    EXPECT_EQ(param1, (5 << 16) | 2);
    EXPECT_EQ(NextEvent(0, &param1), EC_ERRORABORT);
    EXPECT_EQ(param1, E_FAIL);
    EXPECT_EQ(NextEvent(), EC_USERABORT);
    // Taking the last waiting event resets the handle.
    EXPECT_EQ(WaitForSingleObject(waiting, 0), WAIT_TIMEOUT);

    // A renderer's EC_COMPLETE while the graph is stopped belongs to no run: dropped.
    sink->Notify(EC_COMPLETE, S_OK, 0);
    EXPECT_EQ(NextEvent(), 0);

    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // With an empty queue, a timed-out GetEvent returns E_ABORT; a null code pointer is rejected
    // before any wait.
    EXPECT_EQ(events_->GetEvent(&code, &p1, &p2, 20), E_ABORT);
    EXPECT_EQ(events_->GetEvent(nullptr, &p1, &p2, 0), E_POINTER);
    // The notice may come before or during the infinite wait; either way GetEvent must return it,
    // and the join comes only afterwards.
    std::thread late([&] { sink->Notify(EC_CHANNEL_STATUS, 0, 0); });
    EXPECT_EQ(events_->GetEvent(&code, &p1, &p2, static_cast<LONG>(INFINITE)), S_OK);
    EXPECT_EQ(code, EC_CHANNEL_STATUS);
    late.join();
}

// A window on a thread of its own that drains the graph's events when notified.
class ListenerWindow {
  public:
    // The thread starts only in the body, so mutex_ and changed_ are already built when Pump runs.
    // If the window is not published within the harness wait, window_ stays null, which the test
    // asserts on.
    explicit ListenerWindow(IMediaEventEx* events) : events_(events) {
        thread_ = std::thread([this] { Pump(); });
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kHarnessWait, [this] { return window_ != nullptr; });
    }
    // WM_CLOSE goes through DefWindowProcW, which destroys the window; WM_DESTROY then posts
    // WM_QUIT, which ends Pump's loop, so the join returns.
    ~ListenerWindow() {
        PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND window() { return window_; }
    // This counts notification messages (instances_), not events, because one message may drain
    // several events.
    bool WaitForMessages(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHarnessWait,
                                 [&] { return static_cast<int>(instances_.size()) >= count; });
    }
    std::vector<LONG> codes() {
        std::lock_guard lock(mutex_);
        return codes_;
    }
    std::vector<LPARAM> instances() {
        std::lock_guard lock(mutex_);
        return instances_;
    }
    std::thread::id thread() { return thread_.get_id(); }

  private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // GWLP_USERDATA is zero until Pump stores this object, so messages sent during
        // CreateWindowExW go straight to DefWindowProcW.
        auto* self = reinterpret_cast<ListenerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == kNotifyMessage) {
            // As a notification window does: take every event waiting.
            std::vector<LONG> taken;
            LONG code;
            LONG_PTR p1, p2;
            // The queue is drained with a zero timeout, outside the lock, and each event's params
            // are freed once taken. The results are added to the shared lists in one step under
            // mutex_.
            while (self->events_->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                self->events_->FreeEventParams(code, p1, p2);
                taken.push_back(code);
            }
            std::lock_guard lock(self->mutex_);
            self->codes_.insert(self->codes_.end(), taken.begin(), taken.end());
            self->instances_.push_back(lparam);
            self->changed_.notify_all();
            return 0;
        }
        if (message == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(window, message, wparam, lparam);
    }
    void Pump() {
        // The class is registered once per process; a second ListenerWindow would otherwise try to
        // register the same class name again.
        static std::once_flag registered;
        std::call_once(registered, [] {
            WNDCLASSEXW window_class{};
            window_class.cbSize = sizeof window_class;
            window_class.lpfnWndProc = &Procedure;
            window_class.lpszClassName = u"graph event listener";
            RegisterClassExW(&window_class);
        });
        // The window is created on the pump thread, so messages posted to it are dispatched here
        // and not on the test thread.
        HWND window = CreateWindowExW(0, u"graph event listener", u"", 0, 0, 0, 10, 10, nullptr,
                                      nullptr, nullptr, nullptr);
        // The object pointer is stored before the window is published, so any notification that
        // arrives once the test has the handle finds self set.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        {
            std::lock_guard lock(mutex_);
            window_ = window;
            changed_.notify_all();
        }
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }

    IMediaEventEx* const events_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    HWND window_ = nullptr;
    // Every event code taken, across all messages, in the order it was taken.
    std::vector<LONG> codes_;
    // The lparam of each notification message, one entry per message received.
    std::vector<LPARAM> instances_;
};

TEST_F(GraphTest, NoticesArePostedToAWindowPumpedOnAnotherThread) {
    Ref<IMediaEventSink> sink = Query<IMediaEventSink>(graph_.get(), IID_IMediaEventSink);
    // This event is already queued when the window is set, so it must still get its own message at
    // that point.
    sink->Notify(EC_CHANNEL_STATUS, 1, 1);  // waits before the window is set
    ListenerWindow listener(events_.get());
    ASSERT_NE(listener.window(), nullptr);
    ASSERT_EQ(
        events_->SetNotifyWindow(reinterpret_cast<OAHWND>(listener.window()), kNotifyMessage, 77),
        S_OK);
    std::thread streaming([&] {
        sink->Notify(EC_CHANNEL_STATUS, 2, 0);
        sink->Notify(EC_USERABORT, 0, 0);
    });
    streaming.join();
    ASSERT_TRUE(listener.WaitForMessages(3));  // one message per event
    EXPECT_EQ(listener.codes(),
              (std::vector<LONG>{EC_CHANNEL_STATUS, EC_CHANNEL_STATUS, EC_USERABORT}));
    // Every message carries the instance value given to SetNotifyWindow as its lparam.
    for (LPARAM instance : listener.instances()) EXPECT_EQ(instance, 77);

    // Cancelled: the events wait for GetEvent, no message is posted.
    ASSERT_EQ(events_->SetNotifyWindow(0, 0, 0), S_OK);
    sink->Notify(EC_CHANNEL_STATUS, 3, 0);
    EXPECT_EQ(NextEvent(), EC_CHANNEL_STATUS);
    // The count stays at 3, so no message was posted after the window was cleared.
    EXPECT_EQ(listener.instances().size(), 3u);
}

TEST_F(GraphTest, EventsForAWindowThatIsGoneAreDropped) {
    Ref<IMediaEventSink> sink = Query<IMediaEventSink>(graph_.get(), IID_IMediaEventSink);
    // The window belongs to the test thread, so posted notices wait in this thread's queue and can
    // be read without a pump.
    HWND window = platform::CreateSurfaceWindow(8, 8);
    ASSERT_EQ(events_->SetNotifyWindow(reinterpret_cast<OAHWND>(window), kNotifyMessage, 0), S_OK);
    sink->Notify(EC_CHANNEL_STATUS, 1, 0);
    MSG msg;
    // The message is only a notice: the event itself still waits for GetEvent.
    ASSERT_TRUE(PeekMessageW(&msg, window, kNotifyMessage, kNotifyMessage, PM_REMOVE));
    EXPECT_EQ(NextEvent(), EC_CHANNEL_STATUS);

    sink->Notify(EC_CHANNEL_STATUS, 2, 0);  // its message waits in the queue
    ASSERT_TRUE(DestroyWindow(window));
    sink->Notify(EC_CHANNEL_STATUS, 3, 0);
    EXPECT_EQ(NextEvent(), 0);  // both went with the window

    // The graph has forgotten the window: later events queue as without one.
    sink->Notify(EC_CHANNEL_STATUS, 4, 0);
    LONG_PTR param1 = 0;
    EXPECT_EQ(NextEvent(0, &param1), EC_CHANNEL_STATUS);
    EXPECT_EQ(param1, 4);
    // A handle that no longer names a window is refused.
    EXPECT_EQ(events_->SetNotifyWindow(reinterpret_cast<OAHWND>(window), kNotifyMessage, 0),
              E_INVALIDARG);

    // Events waiting when a window is set get their messages then.
    HWND second = platform::CreateSurfaceWindow(8, 8);
    sink->Notify(EC_CHANNEL_STATUS, 5, 0);
    sink->Notify(EC_CHANNEL_STATUS, 6, 0);
    // Events 5 and 6 were queued with no window set, so setting one posts exactly two messages for
    // them, no more.
    ASSERT_EQ(events_->SetNotifyWindow(reinterpret_cast<OAHWND>(second), kNotifyMessage, 0), S_OK);
    EXPECT_TRUE(PeekMessageW(&msg, second, kNotifyMessage, kNotifyMessage, PM_REMOVE));
    EXPECT_TRUE(PeekMessageW(&msg, second, kNotifyMessage, kNotifyMessage, PM_REMOVE));
    EXPECT_FALSE(PeekMessageW(&msg, second, kNotifyMessage, kNotifyMessage, PM_REMOVE));
    // The window is cleared before it is destroyed, so the graph no longer holds its handle.
    ASSERT_EQ(events_->SetNotifyWindow(0, 0, 0), S_OK);
    DestroyWindow(second);
}

}  // namespace
