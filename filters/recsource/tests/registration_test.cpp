// The in-process server: registered through the registration tool, the graph manager's
// AddSourceFilter picks the reader for ".vexa" files; ".MPG" and ".mp4" only after they were
// asked for; unregistering leaves every extension key that names another class alone; a
// registry that cannot be written makes registration fail.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "reader_test_support.h"
#include "win32/module.h"
#include "win32/registry.h"

namespace recsource_test {
namespace {

const CLSID kOtherSource = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Sets the registry path variable for the tool alone, so it writes the test's temporary store.
// Paths are quoted, but options are not, so they can carry a redirection such as 2>/dev/null. A
// run ended by a signal gives -1.
int RunTool(const testing_support::TempRegistry& registry, const std::string& options) {
    const std::string command = "ZKV_REGISTRY_PATH='" + registry.path().string() + "' '" +
                                REGSVR_TOOL + "' -s " + options + " '" + RECSOURCE_PLUGIN + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The "Source Filter" value of an extension key, "<none>" without one.
std::u16string SourceFilterOf(const std::u16string& extension) {
    HKEY key = nullptr;
    const std::u16string path = u"Media Type\\Extensions\\" + extension;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return u"<none>";
    WCHAR text[128] = {};
    // One WCHAR is held back and the buffer starts zeroed, so the text stays terminated even when
    // the value fills the buffer.
    DWORD size = sizeof text - sizeof(WCHAR);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, u"Source Filter", nullptr, &type,
                                            reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    // An existing key without the value reads "<no value>", which sets it apart from a missing
    // key.
    if (status != ERROR_SUCCESS) return u"<no value>";
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    return text;
}

// Creates the key if needed. The length counts the terminating null.
void SetSourceFilter(const std::u16string& extension, REFCLSID clsid) {
    HKEY key = nullptr;
    const std::u16string path = u"Media Type\\Extensions\\" + extension;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string text = platform::com::GuidToString(clsid);
    RegSetValueExW(key, u"Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

// Checks only that the key opens, whatever values it holds.
bool KeyExists(const std::u16string& extension) {
    HKEY key = nullptr;
    const std::u16string path = u"Media Type\\Extensions\\" + extension;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The reader's class ID as a string, in the form the extension keys hold.
const std::u16string kOurs = platform::com::GuidToString(CLSID_ZKVFileReader);

class RegistrationTest : public ReaderTest {
  protected:
    Ref<IGraphBuilder> NewGraph() {
        IGraphBuilder* graph = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
                  S_OK);
        return Ref<IGraphBuilder>(graph);
    }
    // AddSourceFilter on `file`: the filter's frame count, or the failure.
    HRESULT AddSource(IGraphBuilder* graph, const std::filesystem::path& file, int* frames) {
        IBaseFilter* source = nullptr;
        const HRESULT hr =
            graph->AddSourceFilter(platform::Utf8ToUtf16(file.string()).c_str(), nullptr, &source);
        if (FAILED(hr)) return hr;
        // The frame count is written only when the source really is the reader.
        Ref<IVEXAFileReader> reader = Query<IVEXAFileReader>(source, IID_IVEXAFileReader);
        EXPECT_TRUE(reader);
        if (reader) *frames = reader->GetFileTotalFrames();
        // Drops the reference AddSourceFilter returned; the graph keeps its own.
        source->Release();
        return hr;
    }
};

TEST_F(RegistrationTest, TheGraphPicksTheReaderByExtensionOnceRegistered) {
    RecordingBuilder builder;
    builder.Frames(6, 3, 100, 30);
    const auto vexa = Write(builder, "clip.vexa");
    const auto mpg = Write(builder, "clip.MPG");
    const auto mp4 = Write(builder, "clip.mp4");
    int frames = 0;
    {
        Ref<IGraphBuilder> graph = NewGraph();
        // Before registration no extension key names the reader.
        EXPECT_EQ(AddSource(graph.get(), vexa, &frames), VFW_E_UNKNOWN_FILE_TYPE);
    }

    // Without options only ".vexa" is claimed; the optional extensions stay absent.
    ASSERT_EQ(RunTool(registry_, ""), 0);
    EXPECT_EQ(SourceFilterOf(u".vexa"), kOurs);
    EXPECT_EQ(SourceFilterOf(u".MPG"), u"<none>");
    EXPECT_EQ(SourceFilterOf(u".mp4"), u"<none>");
    const auto entry = platform::dshow::ReadRegisteredFilter(CLSID_ZKVFileReader);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, u"ZKV File Reader");
    // With MERIT_DO_NOT_USE, automatic connection never picks the filter; AddSourceFilter reaches
    // it only through the extension keys.
    EXPECT_EQ(entry->merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
    ASSERT_EQ(entry->pins.size(), 2u);
    for (const auto& pin : entry->pins) {
        EXPECT_EQ(pin.name, u"Output");
        EXPECT_TRUE(pin.output);
        EXPECT_EQ(pin.connects_to_pin, u"Input");
        ASSERT_EQ(pin.types.size(), 1u);
        EXPECT_TRUE(pin.types[0].major == GUID_NULL);
    }
    // Both pins have a wildcard major type; the minor types are what set the video and the audio
    // pin apart.
    EXPECT_TRUE(entry->pins[0].types[0].minor == MEDIASUBTYPE_h264);
    EXPECT_TRUE(entry->pins[1].types[0].minor == MEDIASUBTYPE_G723_ADPCM);

    {
        Ref<IGraphBuilder> graph = NewGraph();
        ASSERT_EQ(AddSource(graph.get(), vexa, &frames), S_OK);
        EXPECT_EQ(frames, 11);
        // In the same graph, ".MPG" still fails, because it was not asked for.
        EXPECT_EQ(AddSource(graph.get(), mpg, &frames), VFW_E_UNKNOWN_FILE_TYPE);
    }
    // Asked for, ".MPG" and ".mp4" open through the reader too.
    ASSERT_EQ(RunTool(registry_, "-n -i:.MPG,.mp4"), 0);
    EXPECT_EQ(SourceFilterOf(u".MPG"), kOurs);
    EXPECT_EQ(SourceFilterOf(u".mp4"), kOurs);
    {
        Ref<IGraphBuilder> graph = NewGraph();
        frames = 0;
        EXPECT_EQ(AddSource(graph.get(), mpg, &frames), S_OK);
        EXPECT_EQ(frames, 11);
        EXPECT_EQ(AddSource(graph.get(), mp4, &frames), S_OK);
    }
    // An extension outside the optional set, and "-i" with no list, each make the tool exit with
    // 1. The redirection silences its message.
    EXPECT_EQ(RunTool(registry_, "-n -i:.avi 2>/dev/null"), 1);
    EXPECT_EQ(RunTool(registry_, "-n -i 2>/dev/null"), 1);

    // Each key named only the reader, so unregistering removes the keys themselves as well as the
    // filter mapper record.
    ASSERT_EQ(RunTool(registry_, "-u"), 0);
    for (const char16_t* extension : {u".vexa", u".MPG", u".mp4"})
        EXPECT_FALSE(KeyExists(extension)) << platform::Utf16ToUtf8(extension);
    EXPECT_FALSE(platform::dshow::ReadRegisteredFilter(CLSID_ZKVFileReader));
    Ref<IGraphBuilder> graph = NewGraph();
    EXPECT_EQ(AddSource(graph.get(), vexa, &frames), VFW_E_UNKNOWN_FILE_TYPE);
}

TEST_F(RegistrationTest, UnregisteringLeavesKeysThatNameAnotherClass) {
    // Without -n, ".vexa" is registered as well, as the check further down confirms.
    ASSERT_EQ(RunTool(registry_, "-i:.MPG,.mp4"), 0);
    // Another source filter took ".mp4" over; ".MPG" holds a value of someone else's too.
    SetSourceFilter(u".mp4", kOtherSource);
    // A second value keeps the ".MPG" key from becoming empty when the reader's value goes.
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\.MPG", 0, KEY_ALL_ACCESS, &key),
        ERROR_SUCCESS);
    const DWORD value = 7;
    RegSetValueExW(key, u"Other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
    RegCloseKey(key);

    // Giving the optional extensions back touches only what names the reader.
    ASSERT_EQ(RunTool(registry_, "-u -n -i:.MPG,.mp4"), 0);
    EXPECT_EQ(SourceFilterOf(u".mp4"), platform::com::GuidToString(kOtherSource));
    // The key survives because it still holds "Other"; only the reader's value is gone.
    EXPECT_TRUE(KeyExists(u".MPG"));
    EXPECT_EQ(SourceFilterOf(u".MPG"), u"<no value>");
    // With -n the unregistration left ".vexa" in place.
    EXPECT_EQ(SourceFilterOf(u".vexa"), kOurs);

    ASSERT_EQ(RunTool(registry_, "-u"), 0);
    EXPECT_EQ(SourceFilterOf(u".mp4"), platform::com::GuidToString(kOtherSource));
    EXPECT_TRUE(KeyExists(u".MPG"));
    EXPECT_FALSE(KeyExists(u".vexa"));
}

TEST_F(RegistrationTest, ARegistryThatCannotBeWrittenFailsTheRegistration) {
    const std::u16string library =
        platform::Utf8ToUtf16(std::filesystem::absolute(RECSOURCE_PLUGIN).string());
    HMODULE module = LoadLibraryW(library.c_str());
    ASSERT_NE(module, nullptr);
    // The cast goes through void* to turn the exported address into a function pointer.
    const auto registering = reinterpret_cast<LPFNREGISTERSERVER>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    using Install = HRESULT (*)(BOOL, LPCWSTR);
    const auto install =
        reinterpret_cast<Install>(reinterpret_cast<void*>(GetProcAddress(module, "DllInstall")));
    ASSERT_NE(registering, nullptr);
    ASSERT_NE(install, nullptr);

    // A store below a plain file: no write can succeed.
    const std::filesystem::path blocker = dir_.path() / "blocker";
    // A plain file where a directory would be needed means the store below it can never be
    // created.
    std::ofstream(blocker) << "x";
    // The library loaded into this process writes through the same store path. The previous path
    // is kept and restored so that the calls after it use the temporary registry again.
    const std::filesystem::path previous = platform::SetRegistryPath(blocker / "registry");
    EXPECT_TRUE(FAILED(registering()));
    EXPECT_TRUE(FAILED(install(TRUE, u".MPG")));
    platform::SetRegistryPath(previous);

    // An empty or null extension list is refused before anything is written.
    EXPECT_EQ(install(TRUE, u""), E_INVALIDARG);
    EXPECT_EQ(install(TRUE, nullptr), E_INVALIDARG);
    EXPECT_EQ(install(TRUE, u".mpg, .MP4"), S_OK);  // names compare without regard to case
    EXPECT_EQ(SourceFilterOf(u".MPG"), kOurs);
}

}  // namespace
}  // namespace recsource_test
