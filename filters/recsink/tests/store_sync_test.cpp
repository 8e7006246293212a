// The recording store's files on the disk: synced within a second of being written, at a switch
// and at the close, without the streaming thread doing it; a recording that survives a file
// system taken down without a flush (a pulled disk) up to what was synced; and a recording folder
// removed while recording, noticed, reported and recorded on in a new folder and file.
#include <chrono>
#include <thread>

#include "store_test_support.h"
#include "testing/loop_fs.h"
#include "testing/wait_until.h"

namespace recsink_test {
namespace {

using testing_support::WaitUntil;

TEST_F(StoreTest, WrittenDataIsSyncedWithinAPeriodAtASwitchAndAtTheClose) {
    ASSERT_EQ(Write(Frame(0, I, 100)), S_OK);
    ASSERT_EQ(Write(Frame(1, I, 100)), S_OK);
    EXPECT_FALSE(store_.AllSynced());
    clock_.clock().Advance(999);
    ASSERT_EQ(Write(Frame(0, P, 200)), S_OK);
    EXPECT_EQ(store_.Syncs(), 0u);
    clock_.clock().Advance(1);  // a period after the first write
    ASSERT_TRUE(WaitUntil([&] { return store_.AllSynced(); }));
    EXPECT_EQ(store_.Syncs(), 2u);

    // A switch hands the old file to the syncer at once; the clock need not move.
    ASSERT_EQ(Write(Frame(0, P, 300)), S_OK);
    const std::filesystem::path first = FileOf(0);
    store_.RequestFileSwitch(0, folder_.string() + "/next.vexa");
    ASSERT_EQ(Write(Frame(0, I, 400)), S_OK);
    ASSERT_NE(FileOf(0), first);
    ASSERT_TRUE(WaitUntil([&] { return store_.Syncs() == 3; }));
    EXPECT_FALSE(store_.AllSynced());  // the new file waits for its period
    store_.CloseAll();                 // returns once both open files are on the disk
    EXPECT_EQ(store_.Syncs(), 5u);
    EXPECT_TRUE(store_.AllSynced());
    EXPECT_EQ(ParseFile(first).packets.size(), 6u);
}

TEST_F(StoreTest, ARemovedFolderIsNoticedReportedAndRecordedOnInANewFolder) {
    ASSERT_EQ(Write(Frame(0, I, 100)), S_OK);
    ASSERT_EQ(Write(Frame(1, I, 100)), S_OK);
    const std::filesystem::path first = FileOf(0);
    testing_support::DebugCapture debug;
    std::filesystem::remove_all(folder_);
    clock_.clock().Advance(1000);  // the syncer looks at its files once a period
    std::uint64_t time = 200;
    // Samples keep coming meanwhile; they are lost with the removed file.
    ASSERT_TRUE(WaitUntil(
        [&] {
            EXPECT_EQ(Write(Frame(0, P, time += 400)), S_OK);
            std::lock_guard lock(host_.mutex);
            return !host_.gone.empty();
        },
        std::chrono::seconds(20)));
    {
        std::lock_guard lock(host_.mutex);
        ASSERT_EQ(host_.gone.size(), 1u);
        EXPECT_EQ(host_.gone[0].first, 0);
        EXPECT_TRUE(host_.failures.empty());
    }
    bool said = false;
    for (const std::string& line : debug.Lines())
        said = said ||
               (line.find("channel 0: " + first.string() + " was removed") != std::string::npos);
    EXPECT_TRUE(said);
    // The sample that found it out is the first of a new file in the folder made again.
    const std::filesystem::path second = FileOf(0);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.parent_path(), folder_);
    const ParsedFile fresh = ParseFile(second);
    ASSERT_EQ(fresh.packets.size(), 2u);
    EXPECT_EQ(Val(fresh.packets[0].header.timestamp), time);
    EXPECT_EQ(Val(fresh.packets[0].header.key_offset), 0u);
    // Channel 1's file went with it: its samples find that out too.
    ASSERT_TRUE(WaitUntil(
        [&] {
            EXPECT_EQ(Write(Frame(1, P, 200)), S_OK);
            std::lock_guard lock(host_.mutex);
            return host_.gone.size() == 2;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(FileOf(1).parent_path(), folder_);
}

// A file system taken down without a flush, as a pulled disk would: every packet written a
// period before it went down is there when it is mounted again.
TEST(StoreOnDisk, ARecordingSurvivesAPulledDiskUpToItsLastSync) {
    testing_support::LoopFileSystem disk;
    if (!disk.ok()) GTEST_SKIP() << "no loop-device file system here: " << disk.why();
    const std::filesystem::path folder = disk.root() / "Media";
    ScopedEnv env(kRecordingFolderVariable, folder.string());
    constexpr int kSamples = 50;  // two seconds of two channels
    std::vector<std::filesystem::path> paths;
    {
        FakeHost host;
        recsink::RecordingStore store(host);
        for (int i = 0; i < kSamples; ++i)
            for (std::uint32_t ch : {0u, 1u}) {
                const auto sample = Frame(ch, i % 25 ? P : I, 400000ull * (i + 1), 3000);
                ASSERT_EQ(store.WriteSample(sample.data(), static_cast<LONG>(sample.size())), S_OK);
            }
        paths = {store.OpenFileName(0), store.OpenFileName(1)};
        // Not a single sync is asked for: the store's own, within a period, is awaited.
        ASSERT_TRUE(WaitUntil([&] { return store.AllSynced(); }));
        ASSERT_TRUE(disk.Shutdown()) << disk.why();
    }  // the store's last syncs fail on the dead file system
    ASSERT_TRUE(disk.Remount()) << disk.why();
    for (std::size_t ch = 0; ch < paths.size(); ++ch) {
        SCOPED_TRACE(paths[ch].string());
        const ParsedFile file = ParseFile(paths[ch]);
        ASSERT_TRUE(file.has_head);
        ASSERT_EQ(file.packets.size(), 2u * kSamples);
        for (int i = 0; i < kSamples; ++i) {
            EXPECT_EQ(Val(file.packets[2 * i].header.timestamp), 400000ull * (i + 1));
            EXPECT_EQ(file.payloads[2 * i].size(), 3000u);
        }
    }
}

}  // namespace
}  // namespace recsink_test
