// Module file names, handles by address and name, and loading libraries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "win32/windows.h"

namespace {

// Resolves /proc/self/exe through canonical(), which removes symbolic links and relative parts, so
// the program's path is compared in its absolute, resolved form.
std::string ExePath() {
    return std::filesystem::canonical("/proc/self/exe").string();
}

// The string is built from the returned count rather than read up to a terminator, so a failed
// call, which returns 0, gives an empty string.
std::string FileName(HMODULE module) {
    char name[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(module, name, sizeof name);
    return std::string(name, n);
}

TEST(Win32Module, FileNamesOfTheProgramAndOfTheLibraryHoldingAnAddress) {
    // A null module means the program itself.
    EXPECT_EQ(FileName(nullptr), ExePath());
    HMODULE main = nullptr;
    // FROM_ADDRESS makes the second argument an address inside a module, which is why a function
    // pointer is cast to LPCWSTR; UNCHANGED_REFCOUNT takes no reference, so main is never freed.
    ASSERT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ExePath), &main));
    EXPECT_EQ(main, GetModuleHandleW(nullptr));
    EXPECT_EQ(FileName(main), ExePath());

    HMODULE platform_library = nullptr;
    // Without UNCHANGED_REFCOUNT this lookup takes a reference, and the FreeLibrary below gives it
    // back.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCWSTR>(&GetTickCount), &platform_library));
    const std::filesystem::path path = FileName(platform_library);
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_EQ(path.filename(), "libplatform_win32.so");
    EXPECT_TRUE(std::filesystem::exists(path));
    WCHAR wide[MAX_PATH * 4];
    // The wide and narrow forms must agree: the UTF-16 name, built from the returned unit count,
    // converts back to the same UTF-8 path.
    EXPECT_EQ(platform::Utf16ToUtf8(
                  std::u16string(wide, GetModuleFileNameW(platform_library, wide, MAX_PATH * 4))),
              path.string());
    // Looking up by base file name alone and by full path must both find the same library.
    EXPECT_EQ(GetModuleHandleW(u"libplatform_win32.so"), platform_library);
    EXPECT_EQ(GetModuleHandleW(platform::Utf8ToUtf16(path.string()).c_str()), platform_library);
    EXPECT_TRUE(FreeLibrary(platform_library));  // the reference the call took

    HMODULE none = nullptr;
    int on_stack = 0;
    // A stack address lies in no loaded library, so the lookup fails and the output handle stays
    // null.
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                    reinterpret_cast<LPCWSTR>(&on_stack), &none));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(GetModuleHandleW(u"libzkv-not-loaded.so"), nullptr);
}

TEST(Win32Module, FileNameTruncatesAsWindowsDoes) {
    const std::string full = ExePath();
    const DWORD length = static_cast<DWORD>(full.size());
    struct Case {
        DWORD size;
        DWORD result;
        DWORD error;
    } cases[] = {{length + 10, length, 0},
                 {length + 1, length, 0},
                 {length, length, ERROR_INSUFFICIENT_BUFFER},
                 {5, 5, ERROR_INSUFFICIENT_BUFFER},
                 {1, 1, ERROR_INSUFFICIENT_BUFFER}};
    // The cases show the truncation rule: if the name plus its terminator fits, the result is the
    // length and no error is set. If it does not fit, size-1 units and a terminator are written,
    // the result equals the buffer size, and ERROR_INSUFFICIENT_BUFFER is set. For a 20-unit name
    // in 20 units, 19 units are copied and 20 is returned.
    for (const auto& c : cases) {
        // The '#' fill exposes a missing terminator: c_str() would then read the fill as part of
        // the name.
        std::u16string buffer(c.size, u'#');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), c.size), c.result) << c.size;
        EXPECT_EQ(GetLastError(), c.error) << c.size;
        const std::u16string expected =
            platform::Utf8ToUtf16(full.substr(0, std::min(c.result, c.size - 1)));
        EXPECT_EQ(std::u16string(buffer.c_str()), expected) << c.size;
    }
    const HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x4321));
    WCHAR name[16];
    // A value that is not the handle of any loaded module makes the call return 0 and set
    // ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(GetModuleFileNameW(bogus, name, 16), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Win32Module, LoadLibraryFindsExportsAndCountsReferences) {
    HMODULE self = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&GetTickCount), &self));
    const std::string path = FileName(self);
    // Loading an already loaded library by its path returns the existing handle and adds one
    // reference.
    HMODULE loaded = LoadLibraryW(platform::Utf8ToUtf16(path).c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded, self);
    EXPECT_EQ(GetProcAddress(loaded, "NoSuchExport"), nullptr);
    // A missing export is reported both by a null result and through the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(loaded));
    EXPECT_FALSE(FreeLibrary(loaded));  // no reference left that this caller took

    // Exports with C linkage, as plug-ins give them.
    HMODULE libc = LoadLibraryA("libc.so.6");
    ASSERT_NE(libc, nullptr);
    // GetProcAddress returns a generic function pointer, which is cast through void* to getpid's
    // real signature.
    auto get_pid =
        reinterpret_cast<pid_t (*)()>(reinterpret_cast<void*>(GetProcAddress(libc, "getpid")));
    ASSERT_NE(get_pid, nullptr);
    EXPECT_EQ(get_pid(), getpid());
    EXPECT_TRUE(FreeLibrary(libc));
    EXPECT_TRUE(FreeLibrary(GetModuleHandleW(nullptr)));

    // A path that does not exist fails with the same error as an unknown handle.
    EXPECT_EQ(LoadLibraryA("/nonexistent/libzkv-none.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    const HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x4321));
    EXPECT_EQ(GetProcAddress(bogus, "GetTickCount"), nullptr);
    EXPECT_FALSE(FreeLibrary(bogus));
}

}  // namespace
