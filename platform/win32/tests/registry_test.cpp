// The registry: values and keys, the store file, concurrent users and damaged files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/debug_capture.h"
#include "testing/stderr_capture.h"
#include "testing/temp_dir.h"
#include "testing/temp_registry.h"
#include "win32/windows.h"

using testing_support::DebugCapture;
using testing_support::TempRegistry;

namespace {

// Several tests use this four-level path under HKEY_LOCAL_MACHINE. Creating it also creates every
// missing parent, as the first test checks.
constexpr const WCHAR* kDvr = u"Software\\Vexal4720\\DVR\\VEXALCONTROL";

// Rereads the store from its file, as another process would see it.
void Reload() {
    // Passing the current path back to SetRegistryPath is what forces the reread. Tests call this
    // after writing, so a value seen afterwards must have reached the file.
    platform::SetRegistryPath(platform::RegistryPath());
}

// A missing or unopenable file gives an empty string; the watcher thread skips that case.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates and writes the text exactly, with no temporary file or rename, so tests can plant
// precise file contents, damaged ones included.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A failed create records a test failure but still returns, with key null, so the caller carries
// on.
HKEY Create(HKEY root, const WCHAR* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, disposition),
              ERROR_SUCCESS);
    return key;
}

LSTATUS SetDword(HKEY key, const WCHAR* name, DWORD value) {
    // The four bytes are passed in memory order. On a little-endian machine the value 1 is stored
    // in the file as 01000000, as the first test expects.
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

// Reads a DWORD; ~0u when the query fails.
DWORD GetDword(HKEY key, const WCHAR* name) {
    // The type is not checked, so any value of four bytes or fewer is returned. A longer value
    // fails with ERROR_MORE_DATA and gives ~0u, which is indistinguishable from a stored
    // 0xFFFFFFFF.
    DWORD value = 0, size = 4, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        return ~0u;
    return value;
}

std::u16string W(const std::string& text) {
    return platform::Utf8ToUtf16(text);
}

// "t3_17": the value a writer names by its letter, its number and the value's number (built by
// appending: GCC 12 at -O3 warns falsely of overlapping copies in `"t" + std::to_string(t)`).
std::u16string ValueName(char who, int number, int i) {
    std::string name(1, who);
    name += std::to_string(number);
    name += '_';
    name += std::to_string(i);
    return W(name);
}

TEST(Win32Registry, ValuesPersistInTheFileAndKeysAreCreatedWithTheirParents) {
    TempRegistry registry;
    DWORD disposition = 0;
    HKEY key = Create(HKEY_LOCAL_MACHINE, kDvr, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(SetDword(key, u"VideoStandard", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Once closed, a handle is no longer known, so a second close fails instead of succeeding
    // twice.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    Reload();
    // After the reload the key exists only because it came from the file, so the create reports
    // that it opened it.
    HKEY again = Create(HKEY_LOCAL_MACHINE, kDvr, &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(GetDword(again, u"VideoStandard"), 1u);
    RegCloseKey(again);

    HKEY parent = nullptr;
    // The intermediate key was made as a side effect of creating kDvr.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vexal4720", 0, KEY_READ, &parent),
              ERROR_SUCCESS);
    RegCloseKey(parent);
    // The same names under another root are another key.
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kDvr, 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(other, nullptr);

    const std::string text = ReadFile(registry.path());
    // The file begins with the header line. Each key is a K line naming its root and full path.
    // Each value follows as a V line with its type, "=" and name, then ":" and its data in hex.
    EXPECT_EQ(text.rfind("zkv-registry 1\n", 0), 0u) << text;
    EXPECT_NE(text.find("K HKEY_LOCAL_MACHINE\\Software\\Vexal4720\\DVR\\VEXALCONTROL\n"
                        "V 4 =VideoStandard :01000000\n"),
              std::string::npos)
        << text;
    // Writes go through a temporary file beside the store, and none may be left once the write has
    // finished.
    for (const auto& entry : std::filesystem::directory_iterator(registry.path().parent_path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(Win32Registry, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
    TempRegistry registry;
    struct Case {
        const char* created;
        const char* opened;
        bool same;
    } cases[] = {{"Software\\Vexal4720", "SOFTWARE\\vexal4720", true},
                 {"PROC_AMP", "proc_amp", true},
                 {"Über\\Ärger", "über\\äRGER", true},
                 {"Straße", "STRASSE", false},  // one unit never folds to two
                 {"PROC_AMP", "PROC-AMP", false}};
    // Names compare with case folding applied one UTF-16 unit at a time. Accented Latin letters
    // fold to their other case, but "ß" cannot match "SS" because one unit would have to become
    // two. '_' and '-' remain different characters.
    for (const auto& c : cases) {
        HKEY key = Create(HKEY_CURRENT_USER, W(c.created).c_str());
        EXPECT_EQ(SetDword(key, u"Chan0_Hue", 138), ERROR_SUCCESS);
        RegCloseKey(key);
        HKEY opened = nullptr;
        const LSTATUS status =
            RegOpenKeyExW(HKEY_CURRENT_USER, W(c.opened).c_str(), 0, KEY_READ, &opened);
        if (!c.same) {
            EXPECT_EQ(status, ERROR_FILE_NOT_FOUND) << c.opened;
            continue;
        }
        ASSERT_EQ(status, ERROR_SUCCESS) << c.opened;
        // Value names fold the same way as key names: "CHAN0_hue" finds "Chan0_Hue".
        EXPECT_EQ(GetDword(opened, u"CHAN0_hue"), 138u) << c.opened;
        RegCloseKey(opened);
    }
    // Setting a value under another spelling replaces it and keeps the first name.
    HKEY key = Create(HKEY_CURRENT_USER, u"software\\VEXAL4720");
    EXPECT_EQ(SetDword(key, u"chan0_HUE", 5), ERROR_SUCCESS);
    WCHAR name[32];
    // Capacity is counted in WCHARs including the terminator. The call overwrites it with the
    // returned name's length.
    DWORD capacity = 32;
    ASSERT_EQ(RegEnumValueW(key, 0, name, &capacity, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Chan0_Hue");
    EXPECT_EQ(RegEnumValueW(key, 1, name, &capacity, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(GetDword(key, u"Chan0_Hue"), 5u);
    RegCloseKey(key);
}

TEST(Win32Registry, QueryFollowsTheSizeRules) {
    TempRegistry registry;
    HKEY key = Create(HKEY_LOCAL_MACHINE, kDvr);
    const DWORD dword = 0x11223344;
    const BYTE blob[6] = {1, 2, 3, 4, 5, 6};
    const std::u16string text = u"abc";
    ASSERT_EQ(SetDword(key, u"D", dword), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"B", 0, REG_BINARY, blob, 6), ERROR_SUCCESS);
    // 8 bytes are "abc" plus its terminator, at two bytes per UTF-16 unit.
    ASSERT_EQ(RegSetValueExW(key, u"S", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), 8),
              ERROR_SUCCESS);
    // A null name sets the default value, which is read back below under the empty name u"".
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(u"x"), 4),
              ERROR_SUCCESS);
    // Zero-length data with a null pointer is accepted, and it reads back as a size of 0.
    ASSERT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    Reload();

    struct Case {
        const WCHAR* name;
        DWORD buffer;  // bytes offered; 0 = size query only
        LSTATUS status;
        DWORD type;
        DWORD size;
    } cases[] = {
        {u"D", 4, ERROR_SUCCESS, REG_DWORD, 4},
        {u"D", 0, ERROR_SUCCESS, REG_DWORD, 4},
        {u"D", 3, ERROR_MORE_DATA, REG_DWORD, 4},
        {u"B", 4, ERROR_MORE_DATA, REG_BINARY, 6},  // longer than a DWORD: nothing read
        {u"B", 16, ERROR_SUCCESS, REG_BINARY, 6},
        {u"S", 8, ERROR_SUCCESS, REG_SZ, 8},
        {u"S", 7, ERROR_MORE_DATA, REG_SZ, 8},
        {u"", 4, ERROR_SUCCESS, REG_SZ, 4},
        {u"Empty", 4, ERROR_SUCCESS, REG_BINARY, 0},
        {u"Missing", 4, ERROR_FILE_NOT_FOUND, 99, 4},
    };
    for (const auto& c : cases) {
        BYTE out[16];
        std::memset(out, 0xEE, sizeof out);
        // Type starts at 99 so that a failed query shows it was left untouched, as the Missing
        // case expects; size starts at the bytes offered.
        DWORD type = 99, size = c.buffer;
        const LSTATUS status =
            RegQueryValueExW(key, c.name, nullptr, &type, c.buffer ? out : nullptr, &size);
        const std::string label = platform::Utf16ToUtf8(c.name) + "/" + std::to_string(c.buffer);
        EXPECT_EQ(status, c.status) << label;
        EXPECT_EQ(type, c.type) << label;
        EXPECT_EQ(size, c.size) << label;
        // On ERROR_MORE_DATA nothing is copied, so the 0xEE fill survives. B with 4 bytes offered
        // reports 6 and leaves out[0] at 0xEE.
        if (status == ERROR_MORE_DATA) {
            EXPECT_EQ(out[0], 0xEE) << label;
        }
    }
    BYTE out[16];
    DWORD size = 16;
    ASSERT_EQ(RegQueryValueExW(key, u"B", nullptr, nullptr, out, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(out, blob, 6), 0);
    EXPECT_EQ(GetDword(key, u"D"), dword);
    // Data without a size pointer is rejected. Passing neither only checks that the value exists.
    EXPECT_EQ(RegQueryValueExW(key, u"D", nullptr, nullptr, out, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"D", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(Win32Registry, HandlesHonourTheirAccessAndTheirKeysLife) {
    TempRegistry registry;
    HKEY writer = Create(HKEY_LOCAL_MACHINE, kDvr);
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDvr, 0, KEY_READ, &reader), ERROR_SUCCESS);
    // A KEY_READ handle can neither set values nor create subkeys; adding KEY_CREATE_SUB_KEY below
    // allows the create.
    EXPECT_EQ(SetDword(reader, u"X", 1), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(reader, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
        ERROR_ACCESS_DENIED);
    HKEY creator = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDvr, 0, KEY_READ | KEY_CREATE_SUB_KEY, &creator),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegCreateKeyExW(creator, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(SetDword(sub, u"Y", 2), ERROR_SUCCESS);

    // A key that still has subkeys cannot be deleted on its own; only RegDeleteTreeW below removes
    // it with its descendants.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Vexal4720\\DVR"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(writer, u"Sub"), ERROR_SUCCESS);
    // A handle to a deleted key stays open, but writes through it fail with ERROR_KEY_DELETED.
    EXPECT_EQ(SetDword(sub, u"Y", 3), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyW(writer, u"Sub"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(writer, u"X"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SetDword(writer, u"X", 4), ERROR_SUCCESS);
    // Deletion matches names the way lookup does, so "x" removes "X".
    EXPECT_EQ(RegDeleteValueW(writer, u"x"), ERROR_SUCCESS);
    // The reader sees the deletion at once, because every handle works on one shared store.
    EXPECT_EQ(GetDword(reader, u"X"), ~0u);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Vexal4720"), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(reader, u"X"), ~0u);
    // The tree deletion reaches the key that writer still has open.
    EXPECT_EQ(SetDword(writer, u"X", 5), ERROR_KEY_DELETED);

    const HKEY bogus = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234));
    EXPECT_EQ(SetDword(bogus, u"X", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // Handles to deleted keys must still be closed, and closing them succeeds.
    for (HKEY key : {writer, reader, creator, sub}) EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST(Win32Registry, BadPathsAreRefused) {
    TempRegistry registry;
    struct Case {
        std::u16string path;
        LSTATUS status;
    } cases[] = {{u"a\\\\b", ERROR_BAD_PATHNAME},
                 {u"\\a", ERROR_BAD_PATHNAME},
                 {u"a\\", ERROR_SUCCESS},
                 {std::u16string(256, u'k'), ERROR_INVALID_PARAMETER},
                 {std::u16string(255, u'k'), ERROR_SUCCESS}};
    for (const auto& c : cases) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  c.status)
            << c.path.size();
        // The key is left null on failure, so only successful creates are closed.
        if (key) RegCloseKey(key);
    }
    // A null output pointer is refused before the path is looked up.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"a", 0, KEY_READ, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST(Win32Registry, EnumerationListsKeysByNameAndValuesInOrder) {
    TempRegistry registry;
    HKEY top = Create(HKEY_CURRENT_USER, u"Enum");
    // Subkeys are created out of order and values in the order z, a, m: keys are listed sorted by
    // name, values in the order they were added.
    for (const WCHAR* name : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(Create(top, name));
    for (const WCHAR* name : {u"z", u"a", u"m"}) SetDword(top, name, 1);
    // Reloading shows that both orders survive the file.
    Reload();
    std::vector<std::u16string> keys, values;
    WCHAR name[16];
    for (DWORD i = 0;; ++i) {
        // Capacity is reset on each pass because every call overwrites it with the name's length,
        // not counting the terminator.
        DWORD capacity = 16;
        const LSTATUS status =
            RegEnumKeyExW(top, i, name, &capacity, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(capacity, std::u16string(name).size());
        keys.push_back(name);
    }
    for (DWORD i = 0;; ++i) {
        DWORD capacity = 16, type = 0, data = 0, size = 4;
        const LSTATUS status = RegEnumValueW(top, i, name, &capacity, nullptr, &type,
                                             reinterpret_cast<BYTE*>(&data), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(data, 1u);
        values.push_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
    EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"a", u"m"}));
    DWORD small = 5;  // "Alpha" needs 6 units with its terminator
    EXPECT_EQ(RegEnumKeyExW(top, 0, name, &small, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    RegCloseKey(top);
}

TEST(Win32Registry, OddNamesAndDataSurviveTheFile) {
    TempRegistry registry;
    // The names hold a space, '%', a tab, a non-ASCII character, a backslash, '=', ':' and a
    // newline, all of which the line format uses as separators or escapes. They must be escaped
    // when written and restored when read.
    const std::u16string key_name = W("with space%25\t€");
    const std::u16string value_name = W("back\\slash =x :y\n");
    HKEY key = Create(HKEY_CURRENT_USER, key_name.c_str());
    std::vector<BYTE> data(300);
    // 300 bytes of i*7, wrapping modulo 256, together with a nonstandard type number, check that
    // data and type are stored byte for byte and not interpreted.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);
    ASSERT_EQ(RegSetValueExW(key, value_name.c_str(), 0, 0x12345678, data.data(), 300),
              ERROR_SUCCESS);
    RegCloseKey(key);
    Reload();
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<BYTE> out(400);
    DWORD type = 0, size = 400;
    ASSERT_EQ(RegQueryValueExW(key, value_name.c_str(), nullptr, &type, out.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, 0x12345678u);
    out.resize(size);
    EXPECT_EQ(out, data);
    RegCloseKey(key);
}

TEST(Win32Registry, NarrowFormsConvertStrings) {
    TempRegistry registry;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Media Type\\Extensions\\.vexa", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char clsid[] = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    // sizeof clsid counts the terminator: 38 characters plus one, 39 bytes.
    ASSERT_EQ(RegSetValueExA(key, "Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                             sizeof clsid),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // HKEY_CLASSES_ROOT is a view of the machine's Software\Classes.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Media Type\\Extensions\\.vexa",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    WCHAR wide[64];
    DWORD size = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(key, u"Source Filter", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(wide), &size),
              ERROR_SUCCESS);
    // The narrow string is stored as UTF-16, so the wide query reports twice the bytes: 39 units,
    // 78 bytes.
    EXPECT_EQ(size, sizeof clsid * 2);
    EXPECT_EQ(platform::Utf16ToUtf8(wide), clsid);
    char narrow[64];
    DWORD narrow_size = sizeof narrow;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Source Filter", nullptr, &type,
                               reinterpret_cast<BYTE*>(narrow), &narrow_size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // The narrow query converts back and reports the narrow size, terminator included, not the
    // stored wide size.
    EXPECT_EQ(narrow_size, sizeof clsid);
    EXPECT_STREQ(narrow, clsid);
    narrow_size = 10;
    EXPECT_EQ(RegQueryValueExA(key, "Source Filter", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(narrow), &narrow_size),
              ERROR_MORE_DATA);
    // When the buffer is too small, the narrow query still reports the narrow size needed.
    EXPECT_EQ(narrow_size, sizeof clsid);
    RegCloseKey(key);
}

TEST(Win32Registry, DamagedFilesAreReportedAndReadAsEmpty) {
    // The good text is a header, one key and one four-byte value N = 5. Every other case alters it
    // so that the whole file must be rejected, not just the damaged line.
    const std::string good = "zkv-registry 1\nK HKEY_CURRENT_USER\\A\nV 4 =N :05000000\n";
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    } cases[] = {
        {"good", good, true},
        {"other version", "zkv-registry 2\nK HKEY_CURRENT_USER\\A\nV 4 =N :05000000\n", false},
        {"garbage",
         "\x7f"
         "ELF\x01\x02\x03 binary junk",
         false},
        {"empty", "", false},
        {"cut line", good.substr(0, good.size() - 1), false},
        {"odd hex", "zkv-registry 1\nK HKEY_CURRENT_USER\\A\nV 4 =N :0500000\n", false},
        {"bad hex", "zkv-registry 1\nK HKEY_CURRENT_USER\\A\nV 4 =N :05zz0000\n", false},
        {"value first", "zkv-registry 1\nV 4 =N :05000000\n", false},
        {"unknown root", "zkv-registry 1\nK HKEY_USERS\\A\nV 4 =N :05000000\n", false},
        {"bad escape", "zkv-registry 1\nK HKEY_CURRENT_USER\\A%4\nV 4 =N :05000000\n", false},
        {"empty name", "zkv-registry 1\nK HKEY_CURRENT_USER\\\\A\n", false},
        {"huge type", "zkv-registry 1\nK HKEY_CURRENT_USER\\A\nV 99999999999 =N :05\n", false},
    };
    for (const auto& c : cases) {
        // Each case gets its own store, so one case's .corrupt file cannot affect the next.
        TempRegistry registry;
        WriteFile(registry.path(), c.text);
        DebugCapture debug;
        testing_support::StderrCapture stderr_capture;
        HKEY key = nullptr;
        // A damaged store is read as empty, so even an existing key is reported as not found.
        const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_ALL_ACCESS, &key);
        if (c.readable) {
            ASSERT_EQ(status, ERROR_SUCCESS) << c.what;
            EXPECT_EQ(GetDword(key, u"N"), 5u) << c.what;
            EXPECT_TRUE(debug.Lines().empty()) << c.what;
            RegCloseKey(key);
            continue;
        }
        EXPECT_EQ(status, ERROR_FILE_NOT_FOUND) << c.what;
        ASSERT_EQ(debug.Lines().size(), 1u) << c.what;
        // Exactly one debug line is written, and it starts with "registry: ", the store's path and
        // ": ".
        EXPECT_EQ(debug.Lines()[0].rfind("registry: " + registry.path().string() + ": ", 0), 0u)
            << debug.Lines()[0];
        // The next write starts a new store and keeps the damaged file beside it.
        key = Create(HKEY_CURRENT_USER, u"A");
        EXPECT_EQ(SetDword(key, u"N", 6), ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(ReadFile(registry.path().string() + ".corrupt"), c.text) << c.what;
        Reload();
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &key), ERROR_SUCCESS);
        EXPECT_EQ(GetDword(key, u"N"), 6u) << c.what;
        RegCloseKey(key);
        // Writing and reloading do not report the damage again.
        EXPECT_EQ(debug.Lines().size(), 1u) << c.what;
        // A person sees it too, once: playback fails without its registrations.
        const std::string shown = stderr_capture.Take();
        // Standard error receives the same text as the debug line.
        EXPECT_EQ(shown, debug.Lines()[0]) << c.what;
    }
}

// A store the process may not read (another user's, as after registering with sudo) is empty to
// the reads, refuses every write, keeps its file untouched and says why once.
TEST(Win32Registry, AStoreThatCannotBeReadIsNeverWrittenOver) {
    testing_support::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);  // others may write
    const std::filesystem::path store = dir.path() / "registry";
    const std::string text = "zkv-registry 1\nK HKEY_CURRENT_USER\\A\nV 4 =N :05000000\n";
    WriteFile(store, text);
    // Root reads whatever it likes: the reader is then another user.
    const bool as_root = geteuid() == 0;
    std::filesystem::permissions(
        store, as_root ? std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                       : std::filesystem::perms::none);
    testing_support::StderrCapture stderr_capture;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child counts every result that differs from what is expected and exits with that count,
    // which the parent expects to be 0. _exit skips the child's atexit handlers and static
    // destructors.
    if (pid == 0) {
        // Status 100 reports that the child could not switch user, which the parent sees as a
        // failure.
        if (as_root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        platform::SetRegistryPath(store);
        int wrong = 0;
        HKEY key = nullptr;
        wrong += RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &key) != ERROR_FILE_NOT_FOUND;
        // Three rounds check that writes stay refused after the first refusal, while the message
        // below still appears once.
        for (int i = 0; i < 3; ++i) {
            wrong += RegCreateKeyExW(HKEY_CURRENT_USER, u"B", 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, &key, nullptr) != ERROR_ACCESS_DENIED;
            wrong += RegSetValueExW(HKEY_CURRENT_USER, u"V", 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&i), 4) != ERROR_ACCESS_DENIED;
        }
        _exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read permission is restored so the parent can compare the file with what it wrote.
    std::filesystem::permissions(
        store, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(ReadFile(store), text);
    // A file that cannot be read is not treated as damaged, so it is not renamed to .corrupt.
    EXPECT_FALSE(std::filesystem::exists(store.string() + ".corrupt"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    const std::string shown = stderr_capture.Take();
    EXPECT_EQ(shown, "registry: " + store.string() +
                         " cannot be read (Permission denied); it is left as it is, and nothing "
                         "is written to it\n");
}

// A store's path that is a symbolic link: the file it leads to is written, atomically beside
// itself, and the link stays.
TEST(Win32Registry, ASymbolicLinkedStoreKeepsItsLink) {
    struct Case {
        const char* what;
        bool relative;
        bool target_exists;
        bool chain;  // a link to a link
    } cases[] = {
        {"relative link to a store", true, true, false},
        {"absolute link to a store not made yet", false, false, false},
        {"link to a link", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRegistry registry;
        testing_support::TempDir elsewhere;
        const std::filesystem::path target = elsewhere.path() / "real" / "registry";
        std::filesystem::create_directories(target.parent_path());
        if (c.target_exists)
            WriteFile(target, "zkv-registry 1\nK HKEY_CURRENT_USER\\A\nV 4 =N :05000000\n");
        std::filesystem::path to = target;
        if (c.chain) {
            to = elsewhere.path() / "hop";
            std::filesystem::create_symlink(target, to);
        }
        // A relative link target is resolved from the link's own folder, so it is made relative to
        // the store's folder.
        if (c.relative) to = std::filesystem::relative(to, registry.path().parent_path());
        std::filesystem::create_directories(registry.path().parent_path());
        std::filesystem::create_symlink(to, registry.path());
        Reload();

        HKEY key = Create(HKEY_CURRENT_USER, u"A");
        // A link to a file that does not exist yet reads as an empty store, so N is missing.
        EXPECT_EQ(GetDword(key, u"N"), c.target_exists ? 5u : ~0u);
        ASSERT_EQ(SetDword(key, u"N", 9), ERROR_SUCCESS);
        RegCloseKey(key);

        // The write follows the link or links to the file they lead to, and it leaves each link in
        // place instead of replacing it with a regular file.
        EXPECT_TRUE(std::filesystem::is_symlink(registry.path()));
        if (c.chain) {
            EXPECT_TRUE(std::filesystem::is_symlink(elsewhere.path() / "hop"));
        }
        EXPECT_NE(ReadFile(target).find("V 4 =N :09000000"), std::string::npos);
        // The temporary file is made beside the target, not beside the link; none may remain in
        // either folder.
        for (const auto& folder : {registry.path().parent_path(), target.parent_path()})
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                    << entry.path();
        Reload();
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &key), ERROR_SUCCESS);
        EXPECT_EQ(GetDword(key, u"N"), 9u);
        RegCloseKey(key);
    }
}

TEST(Win32Registry, AStoreThatCannotBeWrittenKeepsItsContent) {
    TempRegistry registry;
    HKEY key = Create(HKEY_CURRENT_USER, u"A");
    ASSERT_EQ(SetDword(key, u"N", 1), ERROR_SUCCESS);
    // SetRegistryPath returns the previous path. No folder can be created under /proc, so every
    // write to this store fails.
    const std::filesystem::path previous =
        platform::SetRegistryPath("/proc/zkv-no-such-folder/registry");
    EXPECT_NE(SetDword(key, u"N", 2), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(key, u"N"), ~0u);  // the unwritable store is empty and stays so
    // Switching back rereads the original file, where N is still 1; the open key handle stays
    // usable across the switch.
    platform::SetRegistryPath(previous);
    EXPECT_EQ(GetDword(key, u"N"), 1u);
    RegCloseKey(key);
}

TEST(Win32Registry, ThreadsWritingAtOnceLoseNothing) {
    TempRegistry registry;
    constexpr int kThreads = 4, kValues = 60;
    std::atomic<bool> stop{false};
    // A reader of the raw file only ever sees a whole store.
    std::thread watcher([&] {
        while (!stop) {
            const std::string text = ReadFile(registry.path());
            // The file may not exist before the first write, and ReadFile then returns an empty
            // string.
            if (text.empty()) continue;
            EXPECT_EQ(text.rfind("zkv-registry 1\n", 0), 0u);
            // A partly written store would lack the header or the final newline, so each text read
            // must have both.
            EXPECT_EQ(text.back(), '\n');
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            // Each thread opens its own handle to the same key and writes names no other thread
            // uses.
            HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Shared");
            for (int i = 0; i < kValues; ++i) {
                const std::u16string name = ValueName('t', t, i);
                EXPECT_EQ(SetDword(key, name.c_str(), static_cast<DWORD>(i)), ERROR_SUCCESS);
                EXPECT_EQ(GetDword(key, name.c_str()), static_cast<DWORD>(i));
            }
            RegCloseKey(key);
        });
    }
    for (auto& writer : writers) writer.join();
    stop = true;
    watcher.join();
    // After the reload, all 240 values, 4 threads × 60, must be in the file.
    Reload();
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Shared");
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ(GetDword(key, ValueName('t', t, i).c_str()), static_cast<DWORD>(i));
    RegCloseKey(key);
}

TEST(Win32Registry, ProcessesWritingAtOnceLoseNothing) {
    TempRegistry registry;
    constexpr int kProcesses = 3, kValues = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Children share only the file, so all 120 values, 3 × 40, can be present only if each
        // child's write keeps the values the others have already written.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HKEY key = nullptr;
            RegCreateKeyExW(HKEY_CURRENT_USER, u"Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr);
            int failures = 0;
            for (int i = 0; i < kValues; ++i) {
                const std::u16string name = ValueName('p', p, i);
                failures += SetDword(key, name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS;
            }
            // The exit status carries the failure count, and the parent expects 0.
            _exit(failures);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ(GetDword(key, ValueName('p', p, i).c_str()), static_cast<DWORD>(i));
    RegCloseKey(key);
}

}  // namespace
