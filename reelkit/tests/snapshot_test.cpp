// Snapshots: the BMP file image around the renderer's DIB, its sizes, a buffer too small, and
// DIBs that do not match the size the native video size gives (never read past their end).
#include <cstring>

#include "fake_filters.h"
#include "graph_fixture.h"

namespace reelkit_test {
namespace {

using reelkit::CDXGraph;

// Copies a `T` out of the byte vector with memcpy, so offsets need no alignment; the caller must
// keep `at + sizeof(T)` within `bytes`, since nothing here checks it.
template <typename T>
T Read(const std::vector<BYTE>& bytes, std::size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// A file graph whose video renderer is a fake with the windowless control of `options`.
class Snapshot : public GraphFixture {
  protected:
    // Whatever `options` arrives with, the fake always gets both the filter config and the
    // windowless control, so every graph built here can take a snapshot unless the options make
    // the image itself fail or mismatch.
    void Build(FakeOptions options) {
        RegisterLibraries();
        options.filter_config = options.windowless = true;
        fake_ = std::make_unique<ClassOverride>(CLSID_VideoMixingRenderer, options);
        ASSERT_TRUE(graph_.Create());
        ASSERT_TRUE(graph_.BuildFileGraph(WriteRecording("snapshot.vexa", 3).string().c_str()));
    }
    // Undoes Build in reverse: the graph lets go of its filters before the override of the
    // renderer class goes away.
    void TearDown() override {
        graph_.Release();
        fake_.reset();
        GraphFixture::TearDown();
    }
    CDXGraph graph_;
    std::unique_ptr<ClassOverride> fake_;
};

TEST_F(Snapshot, ACifPictureGivesItsBmpFileImage) {
    Build(FakeOptions{});
    // 54 bytes of file and info header plus 352 x 288 pixels at 4 bytes each: 54 + 405504 =
    // 405558. The 0xCC fill shows which bytes were written.
    std::vector<BYTE> image(405558, 0xCC);
    DWORD size = 0;
    ASSERT_TRUE(graph_.GetBitmap(image.data(), static_cast<DWORD>(image.size()), &size));
    EXPECT_EQ(size, 405558u);
    // 0x4D42 is "BM" read little-endian; offset 10 holds 54, where the pixels begin after the
    // 14-byte file header and the 40-byte info header.
    EXPECT_EQ(Read<std::uint16_t>(image, 0), 0x4D42);
    EXPECT_EQ(Read<std::uint32_t>(image, 2), 405558u);
    EXPECT_EQ(Read<std::uint32_t>(image, 6), 0u);
    EXPECT_EQ(Read<std::uint32_t>(image, 10), 54u);
    EXPECT_EQ(Read<std::uint32_t>(image, 14), 40u);        // biSize
    EXPECT_EQ(Read<std::int32_t>(image, 18), 352);         // biWidth
    EXPECT_EQ(Read<std::int32_t>(image, 22), 288);         // biHeight
    EXPECT_EQ(Read<std::uint16_t>(image, 28), 32);         // biBitCount
    // Byte j of the DIB, counted from its info header at file offset 14, is j * 7 cut to a byte;
    // stepping by 4097 samples the pixels across their whole length.
    for (std::size_t i = 54; i < image.size(); i += 4097)  // the pixels as the fake made them
        ASSERT_EQ(image[i], static_cast<BYTE>((i - 14) * 7)) << i;
}

TEST_F(Snapshot, ABufferOneByteShortGetsNothingButTheSizeNeeded) {
    Build(FakeOptions{});
    std::vector<BYTE> image(405557, 0xCC);
    DWORD size = 0;
    EXPECT_FALSE(graph_.GetBitmap(image.data(), static_cast<DWORD>(image.size()), &size));
    EXPECT_EQ(size, 405558u);
    // A refused call only reports the size it needs and writes none of the buffer.
    EXPECT_EQ(std::count(image.begin(), image.end(), 0xCC), static_cast<long>(image.size()));
}

TEST_F(Snapshot, NullOutputsAreRefused) {
    Build(FakeOptions{});
    std::vector<BYTE> image(405558);
    DWORD size = 5;
    // With no buffer the size is not written either; only the buffer check runs before it.
    EXPECT_FALSE(graph_.GetBitmap(nullptr, 405558, &size));
    EXPECT_EQ(size, 5u);
    EXPECT_FALSE(graph_.GetBitmap(image.data(), 405558, nullptr));
}

TEST_F(Snapshot, NoPictureLeavesTheSizeAlone) {
    FakeOptions options;
    options.image_fails = true;
    Build(options);
    std::vector<BYTE> image(405558);
    DWORD size = 5;
    EXPECT_FALSE(graph_.GetBitmap(image.data(), 405558, &size));
    EXPECT_EQ(size, 5u);
}

TEST_F(Snapshot, WithoutAWindowlessControlThereIsNoSnapshot) {
    RegisterLibraries();
    FakeOptions options;
    options.filter_config = true;
    // The override is local here, so the graph is released at the end of the test, before `fake`
    // goes out of scope.
    ClassOverride fake(CLSID_VideoMixingRenderer, options);
    ASSERT_TRUE(graph_.Create());
    ASSERT_TRUE(graph_.BuildFileGraph(WriteRecording("plain.vexa", 3).string().c_str()));
    std::vector<BYTE> image(405558);
    DWORD size = 5;
    EXPECT_FALSE(graph_.GetBitmap(image.data(), 405558, &size));
    EXPECT_EQ(size, 5u);
    int width = -1, height = -1;
    // The video size call still succeeds, but reports a width of 0.
    EXPECT_TRUE(graph_.GetVideoSize(&width, &height));
    EXPECT_EQ(width, 0);
    graph_.Release();
}

// DIBs whose own header describes fewer bytes (or other ones) than the native size gives: the
// copy of the formula's size would read past their end, so they are refused.
struct Mismatch {
    const char* name;
    WORD bits;
    LONG width, height;
    LONG native_width, native_height;
};

// Lets GoogleTest print a parameter by its name.
void PrintTo(const Mismatch& mismatch, std::ostream* out) {
    *out << mismatch.name;
}

class SnapshotMismatch : public Snapshot, public ::testing::WithParamInterface<Mismatch> {};

TEST_P(SnapshotMismatch, IsRefusedWithoutReadingPastTheDib) {
    const Mismatch& m = GetParam();
    FakeOptions options;
    options.image_bits = m.bits;
    options.image_width = m.width;
    options.image_height = m.height;
    options.native_width = m.native_width;
    options.native_height = m.native_height;
    Build(options);
    // A 4 MiB buffer holds any correct CIF image, so a refusal can only come from the mismatch.
    // Example: "Rgb24" has 352 * 288 * 3 = 304128 pixel bytes where the formula copies 405504.
    // "Huge" would need 100000 * 100000 * 4 bytes, more than a DWORD can hold.
    std::vector<BYTE> image(4 << 20, 0xCC);
    DWORD size = 5;
    EXPECT_FALSE(graph_.GetBitmap(image.data(), static_cast<DWORD>(image.size()), &size));
    EXPECT_EQ(size, 5u);
    // Not even the file header is written when the DIB is refused.
    EXPECT_EQ(image[0], 0xCC);
}

INSTANTIATE_TEST_SUITE_P(Dibs, SnapshotMismatch,
                         ::testing::Values(Mismatch{"Rgb24", 24, 352, 288, 352, 288},
                                           Mismatch{"Rgb16", 16, 352, 288, 352, 288},
                                           Mismatch{"Narrower", 32, 176, 288, 352, 288},
                                           Mismatch{"Shorter", 32, 352, 144, 352, 288},
                                           Mismatch{"Huge", 32, 16, 16, 100000, 100000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reelkit_test
