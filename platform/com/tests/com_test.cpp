// COM initialisation per thread, and GUID text forms.
#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>

#include "com/com.h"

namespace {

// Answers APTTYPE_CURRENT for an uninitialised thread, since CoGetApartmentType writes that before
// failing.
APTTYPE Apartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier;
    CoGetApartmentType(&type, &qualifier);
    return type;
}

// Each step gives the call, its expected result and the apartment type seen afterwards.
TEST(Com, InitialisationCountsPerThreadAndKeepsItsApartment) {
    struct Step {
        enum { kInit, kUninit } op;
        DWORD model;
        HRESULT result;
        APTTYPE after;
    };
    // Trace: the first call opens an STA (count 1), the flagged call nests (count 2), the MTA
    // request fails without counting, two uninitialisations reach zero, and the third changes
    // nothing.
    const Step steps[] = {
        {Step::kInit, COINIT_APARTMENTTHREADED, S_OK, APTTYPE_STA},
        {Step::kInit, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE, S_FALSE, APTTYPE_STA},
        {Step::kInit, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE, APTTYPE_STA},
        {Step::kUninit, 0, S_OK, APTTYPE_STA},  // one call still open
        {Step::kUninit, 0, S_OK, APTTYPE_CURRENT},
        {Step::kUninit, 0, S_OK, APTTYPE_CURRENT},  // unbalanced: nothing happens
        {Step::kInit, COINIT_MULTITHREADED, S_OK, APTTYPE_MTA},
        {Step::kInit, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE, APTTYPE_MTA},
        {Step::kUninit, 0, S_OK, APTTYPE_CURRENT},
    };
    // A fresh thread guarantees the count starts at zero whatever other tests did.
    std::thread([&] {
        EXPECT_EQ(Apartment(), APTTYPE_CURRENT);
        int index = 0;
        for (const auto& step : steps) {
            if (step.op == Step::kInit)
                EXPECT_EQ(CoInitializeEx(nullptr, step.model), step.result) << index;
            else
                CoUninitialize();
            EXPECT_EQ(Apartment(), step.after) << index;
            ++index;
        }
    }).join();
}

// The main thread's STA must neither be seen by nor block the other thread's MTA.
TEST(Com, ThreadsHaveTheirOwnApartments) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    HRESULT other = E_FAIL;
    APTTYPE other_before = APTTYPE_STA;
    std::thread([&] {
        other_before = Apartment();
        other = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CoUninitialize();
    }).join();
    EXPECT_EQ(other_before, APTTYPE_CURRENT);
    EXPECT_EQ(other, S_OK);
    EXPECT_EQ(Apartment(), APTTYPE_STA);
    CoUninitialize();
    // A non-null reserved pointer is rejected before any state changes, so the thread stays
    // uninitialised.
    int reserved = 0;
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
    EXPECT_EQ(Apartment(), APTTYPE_CURRENT);
}

TEST(ComGuid, RegistryFormRoundTrips) {
    const GUID guid = {
        0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    // 38 units of text plus the terminator.
    WCHAR text[39];
    EXPECT_EQ(StringFromGUID2(guid, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    // One unit short of the required 39, so nothing is written.
    EXPECT_EQ(StringFromGUID2(guid, text, 38), 0);
    EXPECT_EQ(platform::com::GuidToString(IID_IUnknown), u"{00000000-0000-0000-C000-000000000046}");

    // Lowercase is accepted; missing braces, a short or long body, a wrong separator, a non-hex
    // digit and the empty string all fail.
    struct Case {
        const char16_t* text;
        bool ok;
    } cases[] = {{u"{01234567-89AB-CDEF-0123-456789ABCDEF}", true},
                 {u"{01234567-89ab-cdef-0123-456789abcdef}", true},
                 {u"01234567-89AB-CDEF-0123-456789ABCDEF", false},
                 {u"{01234567-89AB-CDEF-0123-456789ABCDE}", false},
                 {u"{01234567-89AB-CDEF-0123-456789ABCDEFF}", false},
                 {u"{01234567+89AB-CDEF-0123-456789ABCDEF}", false},
                 {u"{0123456G-89AB-CDEF-0123-456789ABCDEF}", false},
                 {u"", false}};
    for (const auto& c : cases) {
        CLSID parsed{};
        const HRESULT hr = CLSIDFromString(c.text, &parsed);
        EXPECT_EQ(hr, c.ok ? S_OK : CO_E_CLASSSTRING) << platform::com::GuidToString(parsed).size();
        if (c.ok) {
            EXPECT_TRUE(IsEqualCLSID(parsed, guid));
        }
    }
    // A null output pointer is checked before the text.
    EXPECT_EQ(CLSIDFromString(nullptr, nullptr), E_INVALIDARG);
    // The repeated guid collapses into one element, so the set checks GuidHash together with GUID
    // equality.
    std::unordered_set<GUID, platform::com::GuidHash> set{guid, IID_IUnknown, guid};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
