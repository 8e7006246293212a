// Filter registration: the mapper's entries written, read back and removed, damaged entries
// skipped, and a filter library registered through the registration tool, created through
// CoCreateInstance, then unregistered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dshow/base_classes.h"
#include "dshow/server.h"
#include "test_plugin.h"
#include "testing/dshow/filter_harness.h"
#include "testing/temp_registry.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace {

using platform::dshow::ReadRegisteredFilter;
using platform::dshow::ReadRegisteredFilters;
using testing_support::TempRegistry;

// Three class identifiers that need only differ from each other; the tests register and remove
// them by these values.
const CLSID kFilterA = {0x10000000, 0, 0, {1, 0, 0, 0, 0, 0, 0, 1}};
const CLSID kFilterB = {0x20000000, 0, 0, {1, 0, 0, 0, 0, 0, 0, 2}};
const CLSID kFilterC = {0x30000000, 0, 0, {1, 0, 0, 0, 0, 0, 0, 3}};

// The input pin accepts any audio subtype through GUID_NULL; the output produces PCM.
const AMOVIESETUP_MEDIATYPE kAudioAny[] = {{&MEDIATYPE_Audio, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kPcm[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kDecoderPins[] = {
    {u"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAudioAny},
    {u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPcm},
};

// A two-pin audio decoder record with the given class, name and merit.
AMOVIESETUP_FILTER Decoder(const CLSID* clsid, const char16_t* name, DWORD merit) {
    return {clsid, name, merit, 2, kDecoderPins};
}

TEST(FilterMapper, EntriesRoundTripAndSortByMerit) {
    TempRegistry registry;
    // The temporary registry starts with no filter entries.
    EXPECT_TRUE(ReadRegisteredFilters().empty());
    ASSERT_EQ(platform::dshow::RegisterFilterSetup(Decoder(&kFilterA, u"A", MERIT_DO_NOT_USE)),
              S_OK);
    ASSERT_EQ(platform::dshow::RegisterFilterSetup(Decoder(&kFilterB, u"B", MERIT_PREFERRED)),
              S_OK);
    ASSERT_EQ(platform::dshow::RegisterFilterSetup(Decoder(&kFilterC, u"C", MERIT_PREFERRED)),
              S_OK);

    // Higher merit comes first: B and C, both preferred, come before A, whose MERIT_DO_NOT_USE is
    // still stored and read back; among the equal merits B comes ahead of C.
    const auto filters = ReadRegisteredFilters();
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[0].name, u"B");
    EXPECT_EQ(filters[1].name, u"C");
    EXPECT_EQ(filters[2].name, u"A");
    EXPECT_EQ(filters[2].merit, static_cast<DWORD>(MERIT_DO_NOT_USE));

    const auto& b = filters[0];
    EXPECT_TRUE(b.clsid == kFilterB);
    ASSERT_EQ(b.pins.size(), 2u);
    EXPECT_EQ(b.pins[0].name, u"In");
    EXPECT_FALSE(b.pins[0].output);
    EXPECT_TRUE(b.pins[1].output);
    ASSERT_EQ(b.pins[1].types.size(), 1u);
    EXPECT_TRUE(b.pins[1].types[0].minor == MEDIASUBTYPE_PCM);
    // A pin registered with a null connects-to name reads back as an empty string.
    EXPECT_TRUE(b.pins[0].connects_to_pin.empty());
    // GUID_NULL on either side is a wildcard.
    EXPECT_TRUE(b.HasPin(false, MEDIATYPE_Audio, MEDIASUBTYPE_G723_ADPCM));
    // Asking with GUID_NULL matches the output's PCM subtype.
    EXPECT_TRUE(b.HasPin(true, MEDIATYPE_Audio, GUID_NULL));
    EXPECT_FALSE(b.HasPin(false, MEDIATYPE_Video, MEDIASUBTYPE_h264));
    // A concrete subtype asked of the PCM output must equal PCM, so ADPCM is not found.
    EXPECT_FALSE(b.HasPin(true, MEDIATYPE_Audio, MEDIASUBTYPE_ADPCM));

    // A new record replaces the old one whole.
    const AMOVIESETUP_FILTER single = {&kFilterB, u"B2", MERIT_NORMAL, 1, kDecoderPins};
    // The pin count of 1 writes only kDecoderPins[0], so the new name and single pin take the
    // place of the old two.
    ASSERT_EQ(platform::dshow::RegisterFilterSetup(single), S_OK);
    const auto replaced = ReadRegisteredFilter(kFilterB);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->name, u"B2");
    EXPECT_EQ(replaced->pins.size(), 1u);

    ASSERT_EQ(platform::dshow::UnregisterFilterSetup(kFilterB), S_OK);
    EXPECT_FALSE(ReadRegisteredFilter(kFilterB));
    // Removing an entry that is already gone still succeeds.
    EXPECT_EQ(platform::dshow::UnregisterFilterSetup(kFilterB), S_OK);
    // A and C remain.
    EXPECT_EQ(ReadRegisteredFilters().size(), 2u);
}

TEST(FilterMapper, BadRecordsAreRefusedAndDamagedEntriesSkipped) {
    TempRegistry registry;
    const AMOVIESETUP_FILTER no_class = {nullptr, u"x", 0, 0, nullptr};
    // A record without a class identifier is refused.
    EXPECT_EQ(platform::dshow::RegisterFilterSetup(no_class), E_INVALIDARG);
    const AMOVIESETUP_FILTER no_pins = {&kFilterA, u"x", 0, 2, nullptr};
    // A pin count of 2 with no pin array is refused.
    EXPECT_EQ(platform::dshow::RegisterFilterSetup(no_pins), E_INVALIDARG);
    const AMOVIESETUP_PIN typeless[] = {
        {u"In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 3, nullptr}};
    const AMOVIESETUP_FILTER no_types = {&kFilterA, u"x", 0, 1, typeless};
    // A pin that claims 3 media types with no type array is refused.
    EXPECT_EQ(platform::dshow::RegisterFilterSetup(no_types), E_INVALIDARG);

    ASSERT_EQ(platform::dshow::RegisterFilterSetup(Decoder(&kFilterA, u"A", MERIT_NORMAL)), S_OK);
    ASSERT_EQ(platform::dshow::RegisterFilterSetup(Decoder(&kFilterB, u"B", MERIT_NORMAL)), S_OK);
    // Damage B: a merit of the wrong type, and a key that is not a class identifier.
    HKEY key = nullptr;
    // Mapper entries live under HKEY_CLASSES_ROOT\Filters, each keyed by the braced text of its
    // class identifier.
    const std::u16string path = u"Filters\\" + platform::com::GuidToString(kFilterB);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const char16_t text[] = u"high";
    // Replaces B's Merit value with a string, a type the reader does not take.
    RegSetValueExW(key, u"Merit", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    RegCloseKey(key);
    // A subkey whose name does not parse as a class identifier.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Filters\\not-a-guid", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // B, with its damaged merit, and the stray key are both skipped rather than failing the whole
    // read; A still comes back.
    const auto filters = ReadRegisteredFilters();
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].name, u"A");
    // Reading B alone also finds no entry.
    EXPECT_FALSE(ReadRegisteredFilter(kFilterB));
}

// Runs the registration tool on the test plugin through the shell, with the temporary registry's
// path in its environment so that its writes land where the test reads them; paths are
// single-quoted. Returns the tool's exit code, or -1 when it did not exit normally.
int RunTool(const TempRegistry& registry, const std::string& options) {
    const std::string command = "ZKV_REGISTRY_PATH='" + registry.path().string() + "' '" +
                                REGSVR_TOOL + "' " + options + " '" + DSHOW_TEST_PLUGIN + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FilterLibrary, RegistersIsCreatedThroughComAndUnregisters) {
    TempRegistry registry;
    IBaseFilter* filter = nullptr;
    // Before registration the class is unknown to COM.
    EXPECT_EQ(CoCreateInstance(CLSID_TestTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              REGDB_E_CLASSNOTREG);

    // The tool must exit with 0 for the checks below to be meaningful.
    ASSERT_EQ(RunTool(registry, "-s"), 0);
    const auto entry = ReadRegisteredFilter(CLSID_TestTransform);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, u"ZKV Test Transform");
    EXPECT_EQ(entry->merit, static_cast<DWORD>(MERIT_NORMAL));
    ASSERT_EQ(entry->pins.size(), 2u);
    // From kPins: the input names Output as the pin it connects to and lists its two types.
    EXPECT_EQ(entry->pins[0].connects_to_pin, u"Output");
    EXPECT_EQ(entry->pins[0].types.size(), 2u);

    // Now created through the entries the tool wrote.
    ASSERT_EQ(CoCreateInstance(CLSID_TestTransform, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    CLSID clsid{};
    filter->GetClassID(&clsid);
    EXPECT_TRUE(clsid == CLSID_TestTransform);

    // The library counts its objects: it cannot unload while the filter lives.
    const std::u16string path = platform::Utf8ToUtf16(
        std::filesystem::absolute(DSHOW_TEST_PLUGIN).lexically_normal().string());
    // Looked up by absolute, normalized path; a null handle means the library is not loaded in
    // this process.
    HMODULE module = GetModuleHandleW(path.c_str());
    ASSERT_NE(module, nullptr);
    const auto can_unload = reinterpret_cast<LPFNCANUNLOADNOW>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(can_unload, nullptr);
    // S_FALSE: an object made by the library is still alive.
    EXPECT_EQ(can_unload(), S_FALSE);

    // It transforms between the harness's pins like any filter.
    {
        testing_support::dshow::TestSource source(
            {testing_support::dshow::VideoType(MEDIASUBTYPE_UYVY, 8, 8, 16)});
        testing_support::dshow::TestSink sink;
        // Pin 0 is the transform's input and pin 1 its output, in the order of kPins.
        ASSERT_EQ(source.pin()->Connect(testing_support::dshow::PinOf(filter, 0), nullptr), S_OK);
        ASSERT_EQ(testing_support::dshow::PinOf(filter, 1)->Connect(sink.pin(), nullptr), S_OK);
        ASSERT_EQ(testing_support::dshow::SetState({sink.filter(), filter, source.filter()},
                                                   State_Running),
                  S_OK);
        EXPECT_EQ(source.Push({1, 2, 3}, 0, 10), S_OK);
        ASSERT_EQ(sink.Samples().size(), 1u);
        // The transform copies bytes unchanged, so the sink gets exactly what was pushed.
        EXPECT_EQ(sink.Samples()[0].data, (std::vector<BYTE>{1, 2, 3}));
        // Stops the filter before the harness's source and sink go out of scope.
        filter->Stop();
    }
    // Aggregation through the class object: the filter is made for IUnknown only.
    IUnknown* aggregated = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestTransform, reinterpret_cast<IUnknown*>(&registry),
                               CLSCTX_ALL, IID_IBaseFilter, reinterpret_cast<void**>(&aggregated)),
              E_NOINTERFACE);
    filter->Release();
    // After the last reference is released, the library reports that it can unload.
    EXPECT_EQ(can_unload(), S_OK);

    // Unregisters; both the mapper entry and the COM class go.
    ASSERT_EQ(RunTool(registry, "-u -s"), 0);
    EXPECT_FALSE(ReadRegisteredFilter(CLSID_TestTransform));
    EXPECT_EQ(CoCreateInstance(CLSID_TestTransform, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              REGDB_E_CLASSNOTREG);
    // A failed CoCreateInstance leaves the out pointer null.
    EXPECT_EQ(filter, nullptr);
}

}  // namespace
