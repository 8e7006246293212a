// The recording store's files: the switch at the next key frame, a pending name that is already
// the open file, names in use, a folder that cannot be made, and write failures reported and
// retried at the next key frame with the file cut back to its last whole sample.
#include "store_test_support.h"
#include "testing/file_size_limit.h"

namespace recsink_test {
namespace {

TEST_F(StoreTest, SwitchTakesEffectAtTheNextKeyFrame) {
    ASSERT_EQ(Write(Frame(0, I, 100)), S_OK);
    ASSERT_EQ(Write(Frame(0, P, 200)), S_OK);
    const std::filesystem::path first = FileOf(0);
    const std::string next = folder_.string() + "/next.vexa";
    store_.RequestFileSwitch(0, next);
    ASSERT_EQ(Write(Frame(0, P, 300)), S_OK);  // still the old file
    EXPECT_EQ(FileOf(0), first);
    ASSERT_EQ(Write(Frame(0, I, 400)), S_OK);
    EXPECT_EQ(FileOf(0), next);
    ASSERT_EQ(Write(Frame(0, P, 500)), S_OK);
    const ParsedFile old = ParseFile(first);
    ASSERT_EQ(old.packets.size(), 6u);
    const ParsedFile fresh = ParseFile(next);
    ASSERT_EQ(fresh.packets.size(), 4u);
    EXPECT_EQ(fresh.packets[0].offset, 78u);
    EXPECT_EQ(Val(fresh.packets[0].header.frame_type), I);
    EXPECT_EQ(Val(fresh.packets[0].header.key_offset), 0u);
    EXPECT_EQ(Val(fresh.packets[0].header.sequence), 7u);  // the count goes on
    EXPECT_EQ(Val(fresh.packets[2].header.key_offset), fresh.packets[2].offset - 78);
    // Asking for the same name again changes nothing.
    store_.RequestFileSwitch(0, next);
    ASSERT_EQ(Write(Frame(0, I, 600)), S_OK);
    EXPECT_EQ(FileOf(0), next);
}

TEST_F(StoreTest, AFileOpenedForThePendingNameIsNotOpenedAgain) {
    const std::string name = folder_.string() + "/pending.vexa";
    std::filesystem::create_directories(folder_);
    store_.RequestFileSwitch(1, name);
    ASSERT_EQ(Write(Frame(1, P, 100)), S_OK);  // the channel's first file takes the name at once
    EXPECT_EQ(FileOf(1), name);
    ASSERT_EQ(Write(Frame(1, I, 200)), S_OK);  // and its first key frame keeps it
    ASSERT_EQ(Write(Frame(1, P, 300)), S_OK);
    EXPECT_EQ(FileOf(1), name);
    const ParsedFile file = ParseFile(name);
    ASSERT_EQ(file.packets.size(), 6u);
    EXPECT_EQ(Val(file.packets[0].header.frame_type), P);
    EXPECT_EQ(FilesIn(folder_).size(), 1u);
}

TEST_F(StoreTest, ANameInUseGetsASuffixAndTheOlderFileStays) {
    const std::string name = store_.MakeRecordingFileName(2);
    { std::ofstream(name, std::ios::binary) << "an older recording"; }
    ASSERT_EQ(Write(Frame(2, I, 100)), S_OK);
    const std::string expected = name.substr(0, name.size() - 5) + "_1.vexa";
    EXPECT_EQ(FileOf(2), expected);
    EXPECT_EQ(ReadBytes(name).size(), std::string("an older recording").size());
    // A second writer in the same second gets the next suffix.
    FakeHost other_host;
    recsink::RecordingStore other(other_host);
    const auto sample = Frame(2, I, 100);
    ASSERT_EQ(other.WriteSample(sample.data(), static_cast<LONG>(sample.size())), S_OK);
    EXPECT_EQ(other.OpenFileName(2), name.substr(0, name.size() - 5) + "_2.vexa");
    EXPECT_EQ(ParseFile(expected).packets.size(), 2u);
}

TEST_F(StoreTest, AFolderThatCannotBeMadeIsReported) {
    { std::ofstream(dir_.path() / "plain", std::ios::binary) << "x"; }
    ScopedEnv env(kRecordingFolderVariable, (dir_.path() / "plain" / "rec").string());
    testing_support::DebugCapture debug;
    EXPECT_TRUE(FAILED(Write(Frame(0, I, 100))));
    ASSERT_EQ(host_.failures.size(), 1u);
    EXPECT_EQ(host_.failures[0].first, 0);
    ASSERT_GE(debug.Lines().size(), 2u);
    EXPECT_NE(debug.Lines()[0].find("cannot be created"), std::string::npos) << debug.Lines()[0];
    // Later P-frames wait for a key frame; the key frame tries again.
    EXPECT_EQ(Write(Frame(0, P, 200)), S_FALSE);
    EXPECT_EQ(host_.failures.size(), 1u);
    EXPECT_TRUE(FAILED(Write(Frame(0, I, 300))));
    EXPECT_EQ(host_.failures.size(), 2u);
}

TEST_F(StoreTest, AWriteFailureIsReportedAndTheNextKeyFrameStartsANewFile) {
    testing_support::DebugCapture debug;
    std::filesystem::path first;
    {
        testing_support::FileSizeLimit limit(4096);
        ASSERT_EQ(Write(Frame(3, I, 100, 1000, 120)), S_OK);
        first = FileOf(3);
        HRESULT hr = S_OK;
        int stored = 1;
        while (hr == S_OK && stored < 10) {
            hr = Write(Frame(3, P, 200 + stored, 1000, 120));
            if (hr == S_OK) ++stored;
        }
        ASSERT_TRUE(FAILED(hr));
        EXPECT_EQ(stored, 3);  // 78 + 3 x 1216 bytes fit, a fourth sample does not
        ASSERT_EQ(host_.failures.size(), 1u);
        EXPECT_EQ(host_.failures[0].first, 3);
        EXPECT_EQ(host_.failures[0].second, hr);
        EXPECT_TRUE(FileOf(3).empty());
        // The file ends with its last whole sample.
        const ParsedFile cut = ParseFile(first);
        EXPECT_EQ(cut.stop, zkv::FrameWalker::Status::kEnd);
        EXPECT_EQ(cut.packets.size(), 6u);
        EXPECT_EQ(cut.size, 78u + 3 * 1216);
    }
    ASSERT_FALSE(debug.Lines().empty());
    EXPECT_NE(debug.Lines().back().find("next key frame"), std::string::npos);
    // P-frames wait; the next key frame opens a new file (the same second: a suffix).
    EXPECT_EQ(Write(Frame(3, P, 500)), S_FALSE);
    ASSERT_EQ(Write(Frame(3, I, 600)), S_OK);
    const std::filesystem::path second = FileOf(3);
    EXPECT_NE(second, first);
    const ParsedFile fresh = ParseFile(second);
    ASSERT_EQ(fresh.packets.size(), 2u);
    EXPECT_EQ(Val(fresh.packets[0].header.frame_type), I);
    EXPECT_EQ(Val(fresh.packets[0].header.key_offset), 0u);
    EXPECT_EQ(ParseFile(first).packets.size(), 6u);
}

TEST_F(StoreTest, SyncedPolicyWritesTheSameBytes) {
    FakeHost host;
    recsink::RecordingStore synced(host, recsink::FlushPolicy::kSyncEachSample);
    for (int i = 0; i < 4; ++i) {
        const auto sample = Frame(1, i % 2 ? P : I, 100 + i);
        ASSERT_EQ(synced.WriteSample(sample.data(), static_cast<LONG>(sample.size())), S_OK);
        ASSERT_EQ(Write(Frame(0, i % 2 ? P : I, 100 + i)), S_OK);
    }
    const ParsedFile a = ParseFile(synced.OpenFileName(1));
    const ParsedFile b = ParseFile(FileOf(0));
    ASSERT_EQ(a.packets.size(), b.packets.size());
    for (std::size_t i = 0; i < a.packets.size(); ++i) {
        EXPECT_EQ(Val(a.packets[i].header.key_offset), Val(b.packets[i].header.key_offset));
        EXPECT_EQ(a.payloads[i], b.payloads[i]);
    }
}

}  // namespace
}  // namespace recsink_test
