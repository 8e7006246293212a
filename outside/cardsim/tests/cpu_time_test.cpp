// The card's CPU time: its threads counted while they run and after they end, the callers'
// threads never, and the total read safely while threads come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "cardsim/cardsim.h"
#include "thread_cpu.h"
#include "win32/windows.h"

namespace {

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Keeps the calling thread busy until it has used `seconds` more of CPU.
void Burn(double seconds) {
    const double end = ThreadSeconds() + seconds;
    volatile unsigned sink = 0;
    while (ThreadSeconds() < end)
        for (int i = 0; i < 1000; ++i) sink = sink + static_cast<unsigned>(i);
}

// Reads the total over and over on a thread of its own until stopped; notes any step back.
class Poller {
  public:
    Poller()
        : thread_([this] {
              double last = cardsim::CpuSeconds();
              while (!stop_.load()) {
                  const double now = cardsim::CpuSeconds();
                  if (now < last - 1e-9) went_back_.store(true);
                  last = now;
              }
          }) {}
    ~Poller() { Stop(); }
    bool Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return !went_back_.load();
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> went_back_{false};
    std::thread thread_;
};

TEST(CardCpuTime, AThreadIsCountedWhileItRunsAndKeptWhenItEnds) {
    cardsim::ResetAll();  // no board open: no other card thread runs
    Poller poller;
    const double before = cardsim::CpuSeconds();

    std::atomic<int> step{0};
    std::thread card_thread([&] {
        const cardsim::detail::CardThreadScope counted;
        Burn(0.1);
        step.store(1);
        while (step.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (step.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double live = cardsim::CpuSeconds();
    EXPECT_GE(live - before, 0.1);
    step.store(2);
    card_thread.join();
    const double ended = cardsim::CpuSeconds();
    EXPECT_GE(ended, live);
    EXPECT_LT(ended - before, 0.1 + 0.05);

    // The caller's own work is not the card's.
    Burn(0.1);
    EXPECT_LT(cardsim::CpuSeconds() - ended, 0.01);
    EXPECT_TRUE(poller.Stop()) << "the total went back";
}

TEST(CardCpuTime, ABoardsStreamingThreadIsTheCards) {
    cardsim::ResetAll();
    Poller poller;
    const double before = cardsim::CpuSeconds();

    const std::u16string path = cardsim::DevicePath(0);
    HANDLE board = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(board, INVALID_HANDLE_VALUE);
    cardsim::SetRunning(0);
    cardsim::BoardSettings settings = cardsim::Settings(0);
    settings.channels[0].standard = 1;
    settings.channels[0].video_on = settings.channels[0].audio_on = true;
    settings.configured = true;
    cardsim::SetSettings(0, settings);

    // A few blocks on the real clock: the board's thread encodes and completes the reads.
    std::vector<BYTE> block(ZKV_DRIVER_READ_BLOCK_SIZE);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (int i = 0; i < 5; ++i) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        if (!ReadFile(board, block.data(), ZKV_DRIVER_READ_BLOCK_SIZE, nullptr, &ov)) {
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        }
        ASSERT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
    }
    const double open = cardsim::CpuSeconds();
    EXPECT_GT(open, before);

    CloseHandle(board);
    CloseHandle(event);
    EXPECT_FALSE(cardsim::IsOpen(0));
    const double closed = cardsim::CpuSeconds();
    EXPECT_GE(closed, open);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LT(cardsim::CpuSeconds() - closed, 0.01);  // its thread has ended
    EXPECT_TRUE(poller.Stop()) << "the total went back";
}

}  // namespace
