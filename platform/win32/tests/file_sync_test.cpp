// The sync schedule (a table of writes and syncs against the due times they leave) and the
// syncer on a virtual clock: a file synced one period after its oldest unsynced write and not
// before, files handed back synced and closed at once, a file whose name is gone reported once,
// and a sync that fails reported and tried again.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/virtual_clock.h"
#include "testing/wait_until.h"
#include "win32/file_sync.h"
#include "win32/windows.h"

namespace {

using platform::FileSyncer;
using platform::SyncSchedule;
using testing_support::WaitUntil;

// Each case runs its steps in order on one fresh schedule with a period of 1000, and each row
// holds dirty and due as they stand after that step. Example: a write at 100 gives due 1100; a
// later write at 1150 leaves it there, and the sync that began at 1100 then leaves the file dirty
// with due 2100, one period after the sync began.
TEST(Win32SyncSchedule, DueOnePeriodAfterTheOldestUnsyncedWrite) {
    struct Step {
        // A sync step passes the time the sync began, so a write stamped at or after that time is
        // still unsynced once it ends.
        char what;  // 'w' written at `at`, 's' a sync that began at `at` ended
        std::uint64_t at;
        bool dirty;         // afterwards
        std::uint64_t due;  // afterwards, when dirty
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"a write is due a period later", {{'w', 100, true, 1100}}},
        {"later writes keep the first one's due time",
         {{'w', 100, true, 1100}, {'w', 600, true, 1100}, {'w', 1099, true, 1100}}},
        {"a sync after the last write leaves it clean",
         {{'w', 100, true, 1100}, {'w', 900, true, 1100}, {'s', 1100, false, 0}}},
        {"a write during the sync is due a period after the sync began",
         {{'w', 100, true, 1100}, {'w', 1150, true, 1100}, {'s', 1100, true, 2100}}},
        {"a write in the sync's first millisecond waits for the next",
         {{'w', 100, true, 1100}, {'w', 1100, true, 1100}, {'s', 1100, true, 2100}}},
        {"a sync of a clean file changes nothing", {{'s', 500, false, 0}, {'w', 700, true, 1700}}},
        {"after a clean sync the next write starts afresh",
         {{'w', 0, true, 1000}, {'s', 1000, false, 0}, {'w', 5000, true, 6000}}},
    };
    for (const Case& c : cases) {
        SyncSchedule schedule(1000);
        int n = 0;
        for (const Step& step : c.steps) {
            // The trace names the case and the step index, so a failed expectation points at one
            // row of the table.
            SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(n++));
            if (step.what == 'w')
                schedule.Written(step.at);
            else
                schedule.Synced(step.at);
            EXPECT_EQ(schedule.Dirty(), step.dirty);
            if (step.dirty) {
                EXPECT_EQ(schedule.Due(), step.due);
                // Checks that IsDue turns true exactly at the due time and not one millisecond
                // earlier; every dirty row has a due of at least 1000, so due minus one cannot
                // wrap.
                EXPECT_FALSE(schedule.IsDue(step.due - 1));
                EXPECT_TRUE(schedule.IsDue(step.due));
            }
        }
    }
}

// Each test gets its own temporary directory and a manual virtual clock starting at 1000, so time,
// as the syncer sees it, moves only when a test calls Advance.
class Win32FileSyncer : public ::testing::Test {
  protected:
    HANDLE Create(const std::string& name) {
        const std::string path = (dir_.path() / name).string();
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // EXPECT rather than ASSERT, as a fatal assertion needs a function returning void; a
        // failed create is reported and the invalid handle still goes back to the caller.
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        return file;
    }
    // Both steps are needed: the bytes go through the handle, and Written() marks the file dirty
    // at the clock's current time, which starts its period.
    static void Write(FileSyncer::File& file) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.handle(), "data", 4, &written, nullptr));
        file.Written();
    }

    testing_support::TempDir dir_;
    testing_support::VirtualClockScope clock_{platform::VirtualClock::Mode::kManual, 1000};
};

TEST_F(Win32FileSyncer, AFileIsSyncedAPeriodAfterItsOldestUnsyncedWrite) {
    FileSyncer syncer(1000);
    const auto file = syncer.Add(Create("a"), nullptr);
    ASSERT_TRUE(file);
    EXPECT_TRUE(syncer.AllSynced());
    // First write at clock 1000, so due 2000; the second write at 1500 keeps that, 1999 still sees
    // no sync, and 2000 brings it.
    Write(*file);
    EXPECT_FALSE(syncer.AllSynced());
    clock_.Advance(500);
    Write(*file);  // the due time stays the first write's
    clock_.Advance(499);
    EXPECT_EQ(syncer.Syncs(), 0u);
    clock_.Advance(1);
    // Polled rather than checked at once, as the sync need not have happened yet when Advance
    // returns.
    ASSERT_TRUE(WaitUntil([&] { return syncer.Syncs() == 1; }));
    EXPECT_TRUE(syncer.AllSynced());
    // Nothing written: no further sync however long it waits.
    clock_.Advance(5000);
    // The clock is at 7000 here, so this write is due at 8000: 7999 sees no sync, 8000 does.
    Write(*file);
    clock_.Advance(999);
    EXPECT_EQ(syncer.Syncs(), 1u);
    clock_.Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return syncer.Syncs() == 2 && syncer.AllSynced(); }));
}

TEST_F(Win32FileSyncer, FilesHandedBackAreSyncedAndClosedAtOnce) {
    FileSyncer syncer(1000);
    std::vector<std::shared_ptr<FileSyncer::File>> files;
    for (const char* name : {"a", "b", "c"}) {
        files.push_back(syncer.Add(Create(name), nullptr));
        Write(*files.back());
    }
    for (const auto& file : files) syncer.Retire(file);
    // The counts are read straight after Drain, without polling.
    syncer.Drain();  // the clock has not moved: the hand-back alone syncs
    EXPECT_EQ(syncer.Syncs(), 3u);
    EXPECT_TRUE(syncer.AllSynced());
    // Each close fails because the syncer already closed the handle on hand-back.
    for (const auto& file : files) EXPECT_FALSE(CloseHandle(file->handle()));  // closed
    syncer.Retire(files[0]);  // a second hand-back does nothing
    syncer.Drain();
    EXPECT_EQ(syncer.Syncs(), 3u);
}

TEST_F(Win32FileSyncer, DestructionSyncsAndClosesEveryFile) {
    std::shared_ptr<FileSyncer::File> file;
    {
        FileSyncer syncer(1000);
        file = syncer.Add(Create("a"), nullptr);
        Write(*file);
    }
    // The shared File outlives the syncer; its handle's failed close shows the destructor closed
    // it.
    EXPECT_FALSE(CloseHandle(file->handle()));
}

TEST_F(Win32FileSyncer, AFileWithoutANameIsReportedOnce) {
    FileSyncer syncer(1000);
    std::atomic<int> unlinked{0};
    std::atomic<int> failed{0};
    // kUnlinked is counted apart from any other problem, so a report of the wrong kind shows up as
    // a failure.
    const auto file = syncer.Add(Create("a"), [&](FileSyncer::Problem problem, DWORD) {
        (problem == FileSyncer::Problem::kUnlinked ? unlinked : failed)++;
    });
    // Never written, so any report for it is counted as a failure.
    const auto kept = syncer.Add(Create("b"), [&](FileSyncer::Problem, DWORD) { failed++; });
    Write(*file);
    std::filesystem::remove(dir_.path() / "a");
    // Clock 2000 is one period after the write at 1000, when the missing name is first found.
    clock_.Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return unlinked == 1; }));
    clock_.Advance(1000);
    clock_.Advance(1000);
    // Two more periods passed before this; the final counts then show the missing name was
    // reported only once.
    ASSERT_TRUE(WaitUntil([&] { return syncer.Syncs() >= 1; }));
    syncer.Retire(file);
    syncer.Retire(kept);
    syncer.Drain();
    EXPECT_EQ(unlinked, 1);
    EXPECT_EQ(failed, 0);
}

TEST_F(Win32FileSyncer, AFailedSyncIsReportedAndTriedAgain) {
    FileSyncer syncer(1000);
    std::atomic<int> failures{0};
    std::atomic<DWORD> error{0};
    // Not a file: every sync of it fails.
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const auto file = syncer.Add(event, [&](FileSyncer::Problem problem, DWORD code) {
        if (problem == FileSyncer::Problem::kSyncFailed) {
            error = code;
            ++failures;
        }
    });
    // Marked dirty without a write, since the handle takes no data.
    file->Written();
    clock_.Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return failures == 1; }));
    EXPECT_NE(error.load(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(syncer.AllSynced());
    clock_.Advance(1000);
    // A failed sync leaves the file dirty, so one more period brings a second attempt and report.
    ASSERT_TRUE(WaitUntil([&] { return failures == 2; }));
    syncer.Retire(file);
    syncer.Drain();
    clock_.Advance(5000);
    EXPECT_EQ(failures, 2);  // no report once handed back
    // Failed attempts are not counted as syncs.
    EXPECT_EQ(syncer.Syncs(), 0u);
}

}  // namespace
