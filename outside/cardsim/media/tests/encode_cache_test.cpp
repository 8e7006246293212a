// The encode cache's two ways of making loops and its folder: requests are made on the encoder
// threads (shared, held and let through, withdrawn), loops are kept as files that another cache
// reads instead of encoding, and a loop file is taken only whole, sound and of its own settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "encode_cache.h"
#include "loop_file.h"
#include "test_pattern.h"
#include "testing/temp_dir.h"

namespace cardsim::media {
namespace {

VideoLoopParams SmallLoop(int pattern_id = 0) {
    VideoLoopParams p;
    p.pattern.pattern_id = pattern_id;
    p.pattern.width = 176;
    p.pattern.height = 144;
    p.pattern.loop_frames = 20;
    p.fps = 25;
    p.gop = 10;
    p.bitrate_kbps = 256;
    p.peak_kbps = 256;
    return p;
}

std::shared_ptr<const VideoLoop> Encode(const VideoLoopParams& params) {
    std::string error;
    auto loop = EncodeVideoLoop(params, error);
    EXPECT_NE(loop, nullptr) << error;
    return loop;
}

void ExpectSameLoop(const VideoLoop& a, const VideoLoop& b) {
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.gop, b.gop);
    ASSERT_EQ(a.units.size(), b.units.size());
    for (std::size_t i = 0; i < a.units.size(); ++i) {
        EXPECT_EQ(a.units[i].offset, b.units[i].offset) << i;
        EXPECT_EQ(a.units[i].size, b.units[i].size) << i;
        EXPECT_EQ(a.units[i].key, b.units[i].key) << i;
        EXPECT_EQ(a.units[i].kind, b.units[i].kind) << i;
    }
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    return files;
}

// Polls `done` in real time until it holds or a generous bound passes.
template <typename F>
bool Until(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void PutU64(std::vector<uint8_t>& bytes, std::size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(LoopFile, TheBytesGiveTheLoopBack) {
    const VideoLoopParams params = SmallLoop();
    const auto loop = Encode(params);
    ASSERT_NE(loop, nullptr);
    const std::vector<uint8_t> file = LoopFileBytes(params, *loop);
    const auto back = ParseLoopFile(file, params);
    ASSERT_NE(back, nullptr);
    ExpectSameLoop(*loop, *back);
}

// FNV-1a over the pattern's first pictures (I420), for patterns and sizes the card uses.
uint64_t PatternFingerprint() {
    uint64_t hash = 14695981039346656037ull;
    const auto add = [&](const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) {
            hash ^= b;
            hash *= 1099511628211ull;
        }
    };
    for (const auto& [id, width, height] : {std::tuple{0, 352, 288}, {5, 704, 576}}) {
        PatternParams params;
        params.pattern_id = id;
        params.width = width;
        params.height = height;
        const TestPattern pattern(params);
        const std::size_t luma = static_cast<std::size_t>(width) * height;
        for (int64_t index : {0, 17}) {
            std::vector<uint8_t> y(luma), u(luma / 4), v(luma / 4);
            pattern.RenderI420(index, y.data(), width, u.data(), v.data(), width / 2);
            add(y);
            add(u);
            add(v);
        }
    }
    return hash;
}

// A loop file's identity carries the loop revision: files of an older pattern are never taken for
// the current one, as long as every change of the pattern's pictures raises the revision. The
// fingerprint of the pattern recorded for each revision tells when it did not.
TEST(LoopFile, ThePatternsPicturesBelongToTheLoopRevision) {
    const std::map<uint32_t, uint64_t> recorded = {
        {1, 0xccde8af65ff69b58ull},  // the badge at the top left
        {2, 0x7bad2e5f3bba3699ull},  // the badge at the top right
    };
    const uint64_t fingerprint = PatternFingerprint();
    const auto it = recorded.find(kLoopRevision);
    ASSERT_NE(it, recorded.end()) << "no fingerprint recorded for revision " << kLoopRevision
                                  << "; this one is 0x" << std::hex << fingerprint;
    EXPECT_EQ(fingerprint, it->second)
        << "the pattern's pictures changed: raise kLoopRevision and record 0x" << std::hex
        << fingerprint << " for it";
}

TEST(LoopFile, DamagedOrForeignBytesAreRefused) {
    const VideoLoopParams params = SmallLoop();
    const auto loop = Encode(params);
    ASSERT_NE(loop, nullptr);
    const std::vector<uint8_t> good = LoopFileBytes(params, *loop);
    VideoLoopParams other = params;
    other.bitrate_kbps = 512;
    VideoLoop fewer = *loop;
    fewer.units.pop_back();
    VideoLoop moved_key = *loop;
    moved_key.units[1].key = true;

    // Where the unit table begins: the fixed header, then the identity (its length at 12).
    const std::size_t identity = good[12] | good[13] << 8 | good[14] << 16 | good[15] << 24;
    const std::size_t table = 32 + identity;
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> bytes;
    };
    const Case cases[] = {
        {"empty", [] { return std::vector<uint8_t>(); }},
        {"one byte short", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 1); }},
        {"one byte more",
         [&] {
             auto b = good;
             b.push_back(0);
             return b;
         }},
        {"another magic",
         [&] {
             auto b = good;
             b[0] ^= 1;
             return b;
         }},
        {"another format",
         [&] {
             auto b = good;
             b[8] += 1;
             return b;
         }},
        {"another identity",
         [&] {
             auto b = good;
             b[32] ^= 0x20;
             return b;
         }},
        {"another setting's file", [&] { return LoopFileBytes(other, *loop); }},
        {"a unit count of a billion",
         [&] {
             auto b = good;
             b[20] = 0;
             b[21] = 0xCA;
             b[22] = 0x9A;
             b[23] = 0x3B;
             return b;
         }},
        {"a unit outside the bytes",
         [&] {
             auto b = good;
             PutU64(b, table, loop->bytes.size());
             return b;
         }},
        {"a unit longer than the bytes",
         [&] {
             auto b = good;
             PutU64(b, table + 8, ~uint64_t{0});
             return b;
         }},
        {"a picture fewer", [&] { return LoopFileBytes(params, fewer); }},
        {"a key frame out of place", [&] { return LoopFileBytes(params, moved_key); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseLoopFile(c.bytes(), params), nullptr);
    }
}

TEST(EncodeCacheFolder, AnotherCacheReadsTheFileAndADamagedFileIsMadeAgain) {
    testing_support::TempDir dir;
    const std::string folder = (dir.path() / "loops").string();
    const VideoLoopParams params = SmallLoop();
    std::string error;

    EncodeCache first(EncodeCacheOptions{8, folder, nullptr});
    const auto made = first.Video(params, error);
    ASSERT_NE(made, nullptr) << error;
    const auto files = FilesIn(folder);
    ASSERT_EQ(files.size(), 1u);  // the loop, and no temporary file left behind
    EXPECT_EQ(files[0].extension(), ".loop");

    // A second process's cache finds the loop in the folder.
    EncodeCache second(EncodeCacheOptions{8, folder, nullptr});
    const auto read = second.Video(params, error);
    ASSERT_NE(read, nullptr) << error;
    ExpectSameLoop(*made, *read);

    // A damaged file is not taken: the loop is encoded again and the file mended.
    std::filesystem::resize_file(files[0], std::filesystem::file_size(files[0]) / 2);
    EncodeCache third(EncodeCacheOptions{8, folder, nullptr});
    const auto again = third.Video(params, error);
    ASSERT_NE(again, nullptr) << error;
    ExpectSameLoop(*made, *again);
    std::ifstream in(files[0], std::ios::binary);
    const std::vector<uint8_t> mended{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
    EXPECT_NE(ParseLoopFile(mended, params), nullptr);
    EXPECT_EQ(FilesIn(folder).size(), 1u);
}

TEST(EncodeCacheRequests, HeldRequestsWaitAreSharedAndEndOnce) {
    EncodeCache cache;
    cache.Hold(true);
    std::atomic<int> calls{0};
    auto a = cache.Request(SmallLoop(0), [&] { calls++; });
    auto b = cache.Request(SmallLoop(0), [&] { calls++; });  // the same loop: one encode
    auto c = cache.Request(SmallLoop(1), [&] { calls++; });
    EXPECT_FALSE(a->Done());
    EXPECT_EQ(cache.Waiting(), 2);
    EXPECT_FALSE(cache.WaitIdle(20));

    cache.Allow(1);  // the first loop asked for
    ASSERT_TRUE(Until([&] { return a->Done(); }));
    ASSERT_TRUE(b->Done());
    EXPECT_NE(a->Loop(), nullptr);
    EXPECT_EQ(a->Loop(), b->Loop());
    EXPECT_FALSE(c->Done());
    EXPECT_EQ(cache.Waiting(), 1);

    cache.Hold(false);
    ASSERT_TRUE(cache.WaitIdle(60000));
    ASSERT_TRUE(c->Done());
    EXPECT_NE(c->Loop(), nullptr);
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(cache.VideoEncodes(), 2u);
    // Asked for again, the loop is there at once and no callback runs.
    auto d = cache.Request(SmallLoop(1), [&] { calls++; });
    EXPECT_TRUE(d->Done());
    EXPECT_EQ(d->Loop(), c->Loop());
    EXPECT_EQ(calls.load(), 3);
}

TEST(EncodeCacheRequests, AWithdrawnRequestIsNotEncoded) {
    EncodeCache cache;
    cache.Hold(true);
    std::atomic<int> calls{0};
    auto request = cache.Request(SmallLoop(2), [&] { calls++; });
    EXPECT_EQ(cache.Waiting(), 1);
    request.reset();
    EXPECT_EQ(cache.Waiting(), 0);
    cache.Hold(false);
    EXPECT_TRUE(cache.WaitStopped(60000));
    EXPECT_EQ(cache.VideoEncodes(), 0u);
    EXPECT_EQ(calls.load(), 0);
    // A blocking caller still gets it, encoded on its own thread.
    std::string error;
    EXPECT_NE(cache.Video(SmallLoop(2), error), nullptr) << error;
    EXPECT_EQ(cache.VideoEncodes(), 1u);
}

}  // namespace
}  // namespace cardsim::media
