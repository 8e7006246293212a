// An open file's information (its size, and its links: none once its name is removed) and the
// removal of files: a file, with backslashes in its path; refused for a folder and a name that
// is not there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"
#include "win32/windows.h"

namespace {

TEST(Win32FileInformation, SizeAndLinksOfAnOpenFile) {
    testing_support::TempDir dir;
    const std::string path = (dir.path() / "info").string();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "12345", 5, &written, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(file, &info));
    EXPECT_EQ(info.nFileSizeLow, 5u);
    EXPECT_EQ(info.nFileSizeHigh, 0u);
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    EXPECT_NE(info.ftLastWriteTime.dwHighDateTime, 0u);
    std::filesystem::remove(path);
    ASSERT_TRUE(GetFileInformationByHandle(file, &info));
    EXPECT_EQ(info.nNumberOfLinks, 0u);  // open, but no name left
    EXPECT_FALSE(GetFileInformationByHandle(file, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(file);
    EXPECT_FALSE(GetFileInformationByHandle(file, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Win32DeleteFile, RemovesFilesOnly) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "sub");
    { std::ofstream(dir.path() / "sub" / "a.bmp") << "x"; }
    const std::string backslashed = dir.path().string() + "\\sub\\a.bmp";
    EXPECT_TRUE(DeleteFileA(backslashed.c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub" / "a.bmp"));
    EXPECT_FALSE(DeleteFileA(backslashed.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileA((dir.path() / "sub").string().c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "sub"));
    EXPECT_FALSE(DeleteFileA(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
