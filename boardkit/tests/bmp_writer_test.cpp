// BMP snapshots: the file byte for byte, the bottom-up order of a CIF picture, what an outside
// reader makes of a written file, and the refusals and failures of names, sizes and writes.
#include "bmp_writer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pixel_convert.h"
#include "testing/temp_dir.h"

namespace boardkit {
namespace {

namespace fs = std::filesystem;

std::vector<BYTE> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

class BmpSnapshot : public ::testing::Test {
  protected:
    std::string PathOf(const std::string& name) const { return (dir_.path() / name).string(); }
    testing_support::TempDir dir_;
};

TEST_F(BmpSnapshot, TwoByTwoFileByteForByte) {
    // Rows top-down: (1,2,3) (4,5,6) / (7,8,9) (10,11,12), as blue, green, red.
    const BYTE rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::string path = PathOf("two.bmp");
    ASSERT_EQ(SaveRGB24AsBmp(path.c_str(), rgb, 2, 2), S_OK);
    const std::vector<BYTE> expected = {
        0x42, 0x4D, 70, 0,  0,  0,         // "BM", file size 70
        0,    0,    0,  0,                 // reserved
        54,   0,    0,  0,                 // pixel offset
        40,   0,    0,  0,                 // information header size
        2,    0,    0,  0,  2,  0,  0, 0,  // width, height (bottom-up)
        1,    0,    24, 0,                 // planes, bits per pixel
        0,    0,    0,  0,                 // BI_RGB
        16,   0,    0,  0,                 // image size: 2 rows of 8
        0,    0,    0,  0,  0,  0,  0, 0,  // resolutions
        0,    0,    0,  0,  0,  0,  0, 0,  // colours used, important
        7,    8,    9,  10, 11, 12, 0, 0,  // bottom row first, padded to 8
        1,    2,    3,  4,  5,  6,  0, 0,
    };
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(BmpSnapshot, CifSnapshotOfUyvyIsBottomUp) {
    constexpr int w = 352, h = 288;
    std::vector<BYTE> uyvy(w * h * 2);
    for (int row = 0; row < h; ++row)
        for (int i = 0; i < w * 2; ++i)
            uyvy[row * w * 2 + i] = static_cast<BYTE>(i % 2 ? row : (row * 7 + i) & 0xFF);
    std::vector<BYTE> rgb(w * h * 3);
    ASSERT_TRUE(ConvertUYVYToRGB24(w, h, rgb.data(), uyvy.data()));

    const std::string path = PathOf("cif.bmp");
    ASSERT_EQ(SaveUYVYAsBmp(path.c_str(), uyvy.data(), w, h), S_OK);
    const std::vector<BYTE> file = ReadFile(path);
    ASSERT_EQ(file.size(), 304182u);
    EXPECT_EQ(file[2] | file[3] << 8 | file[4] << 16 | file[5] << 24, 304182);
    EXPECT_EQ(file[34] | file[35] << 8 | file[36] << 16 | file[37] << 24, 288 * 1056);
    for (int r = 0; r < h; ++r) {
        const BYTE* stored = &file[54 + r * 1056];
        const BYTE* source = &rgb[(h - 1 - r) * w * 3];
        ASSERT_TRUE(std::equal(stored, stored + w * 3, source)) << "file row " << r;
    }
    // The same picture through SaveRGB24AsBmp gives the same file.
    const std::string rgb_path = PathOf("cif-rgb.bmp");
    ASSERT_EQ(SaveRGB24AsBmp(rgb_path.c_str(), rgb.data(), w, h), S_OK);
    EXPECT_EQ(ReadFile(rgb_path), file);
}

// A Python with Pillow, or empty. The system Python is tried as well as the one on the path.
std::string PythonWithPillow() {
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        const std::string probe = std::string(python) + " -c \"import PIL.Image\" >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return python;
    }
    return {};
}

TEST_F(BmpSnapshot, OutsideReaderOpensTheFile) {
    const std::string python = PythonWithPillow();
    if (python.empty()) GTEST_SKIP() << "no python3 with Pillow";
    // 5 x 3 so that every row carries padding.
    constexpr int w = 5, h = 3;
    std::vector<BYTE> rgb(w * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<BYTE>(i * 17 + 3);
    const std::string bmp = PathOf("reader.bmp");
    const std::string raw = PathOf("reader.raw");
    ASSERT_EQ(SaveRGB24AsBmp(bmp.c_str(), rgb.data(), w, h), S_OK);
    const std::string command = python +
                                " -c \"import sys, PIL.Image as I; im = I.open(sys.argv[1]); "
                                "assert im.format == 'BMP' and im.size == (5, 3), im.size; "
                                "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())\" '" +
                                bmp + "' '" + raw + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The reader gives rows top-down in red, green, blue order.
    std::vector<BYTE> expected;
    for (std::size_t p = 0; p < rgb.size(); p += 3)
        expected.insert(expected.end(), {rgb[p + 2], rgb[p + 1], rgb[p]});
    EXPECT_EQ(ReadFile(raw), expected);
}

TEST_F(BmpSnapshot, ReplacesAnExistingFile) {
    const std::string path = PathOf("again.bmp");
    std::ofstream(path) << std::string(1000, 'x');
    const BYTE rgb[12] = {};
    ASSERT_EQ(SaveRGB24AsBmp(path.c_str(), rgb, 2, 2), S_OK);
    EXPECT_EQ(fs::file_size(path), 70u);
}

TEST_F(BmpSnapshot, FileNamesThatDoNotFitAreRefusedNeverCut) {
    const BYTE rgb[12] = {};
    const std::string folder = dir_.path().string() + "/";
    ASSERT_LT(folder.size(), 100u);
    // 199 units fit; 200 do not.
    const std::string fits = folder + std::string(199 - folder.size(), 'a');
    EXPECT_EQ(SaveRGB24AsBmp(fits.c_str(), rgb, 2, 2), S_OK);
    EXPECT_TRUE(fs::exists(fits));
    const std::string too_long = folder + std::string(200 - folder.size(), 'b');
    EXPECT_EQ(SaveRGB24AsBmp(too_long.c_str(), rgb, 2, 2), E_INVALIDARG);
    EXPECT_FALSE(fs::exists(too_long));
    EXPECT_FALSE(fs::exists(too_long.substr(0, 199)));
    // Units count, not bytes: 100 two-byte characters are 100 units.
    std::string wide = folder;
    for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(SaveRGB24AsBmp(wide.c_str(), rgb, 2, 2), S_OK);
    EXPECT_TRUE(fs::exists(wide));
    // A name that is not valid in the code page would name another file.
    const std::string invalid = folder + "bad\xFF.bmp";
    EXPECT_EQ(SaveRGB24AsBmp(invalid.c_str(), rgb, 2, 2), E_INVALIDARG);
    EXPECT_FALSE(fs::exists(invalid));
    EXPECT_EQ(SaveRGB24AsBmp("", rgb, 2, 2), E_INVALIDARG);
}

TEST_F(BmpSnapshot, RefusedArgumentsWriteNoFile) {
    const BYTE pixels[64] = {};
    const std::string path = PathOf("refused.bmp");
    EXPECT_EQ(SaveRGB24AsBmp(nullptr, pixels, 2, 2), E_POINTER);
    EXPECT_EQ(SaveRGB24AsBmp(path.c_str(), nullptr, 2, 2), E_POINTER);
    EXPECT_EQ(SaveUYVYAsBmp(path.c_str(), nullptr, 2, 2), E_POINTER);
    const int sizes[][2] = {{0, 2}, {2, 0}, {-2, 2}, {2, -4}, {65536, 65536}};
    for (const auto& s : sizes) {
        EXPECT_EQ(SaveRGB24AsBmp(path.c_str(), pixels, s[0], s[1]), E_INVALIDARG);
        EXPECT_EQ(SaveUYVYAsBmp(path.c_str(), pixels, s[0], s[1]), E_INVALIDARG);
    }
    EXPECT_EQ(SaveUYVYAsBmp(path.c_str(), pixels, 3, 2), E_INVALIDARG);  // odd UYVY width
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(BuildBmpFile(pixels, 0, 1).empty());
    // An odd-width RGB24 picture is fine: 3 x 1 has one row of 12 bytes.
    EXPECT_EQ(BuildBmpFile(pixels, 3, 1).size(), 66u);
}

TEST_F(BmpSnapshot, FilesThatCannotBeWrittenReportFailure) {
    const BYTE rgb[12] = {};
    const std::string no_folder = PathOf("missing/snap.bmp");
    EXPECT_EQ(SaveRGB24AsBmp(no_folder.c_str(), rgb, 2, 2), E_FAIL);
    EXPECT_FALSE(fs::exists(no_folder));
    const std::string folder = PathOf("a-folder");
    fs::create_directory(folder);
    EXPECT_EQ(SaveRGB24AsBmp(folder.c_str(), rgb, 2, 2), E_FAIL);
    EXPECT_TRUE(fs::is_directory(folder));
    // A device that takes no bytes: creating succeeds, writing fails; the device stays.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(SaveRGB24AsBmp("/dev/full", rgb, 2, 2), E_FAIL);
        EXPECT_TRUE(fs::exists("/dev/full"));
    }
}

// A regular file that cannot be written whole (here: a file-size limit of 50 bytes) is removed,
// never left half-written.
TEST_F(BmpSnapshot, HalfWrittenFileIsRemoved) {
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 50;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const BYTE rgb[12] = {};
    const std::string path = PathOf("half.bmp");
    const HRESULT hr = SaveRGB24AsBmp(path.c_str(), rgb, 2, 2);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace boardkit
