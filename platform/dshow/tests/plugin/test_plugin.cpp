// A filter library for the media platform tests: one transform filter that copies its input,
// registered with a mapper entry through the server part.
#include <cstring>
#include <new>

#include "dshow/base_classes.h"
#include "dshow/server.h"
#include "test_plugin.h"

namespace {

// A video transform whose output type is its input type and whose samples are copied byte for
// byte.
class CTestTransform : public CTransformFilter {
  public:
    explicit CTestTransform(LPUNKNOWN outer)
        : CTransformFilter("test transform", outer, CLSID_TestTransform) {}

    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result) {
        // With nothrow new, an allocation failure sets E_OUTOFMEMORY and returns null; on success,
        // result is left as the caller set it.
        auto* filter = new (std::nothrow) CTestTransform(outer);
        if (!filter) *result = E_OUTOFMEMORY;
        return filter;
    }

    HRESULT CheckInputType(const CMediaType* type) override {
        return *type->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        // Only an output type equal to the input type is allowed.
        return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // One output type is offered at position 0, the input pin's current type, which CheckTransform
    // accepts because it equals the input.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return type->Set(m_pInput->CurrentMediaType());
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = 1;
        request->cbBuffer = 4096;
        ALLOCATOR_PROPERTIES actual{};
        // The allocator may grant other sizes than requested; only what it reports in actual is
        // checked.
        const HRESULT hr = allocator->SetProperties(request, &actual);
        if (FAILED(hr)) return hr;
        // A buffer under 4096 bytes fails the connection; larger buffers pass.
        return actual.cbBuffer < 4096 ? E_FAIL : S_OK;
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE* source = nullptr;
        BYTE* target = nullptr;
        in->GetPointer(&source);
        out->GetPointer(&target);
        const LONG length = in->GetActualDataLength();
        // A sample longer than the output buffer fails rather than overrunning it; a 3-byte input
        // gives a 3-byte output.
        if (length > out->GetSize()) return E_FAIL;
        std::memcpy(target, source, static_cast<std::size_t>(length));
        return out->SetActualDataLength(length);
    }
};

// Registered input types: UYVY video, and video of any subtype through GUID_NULL.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY},
                                             {&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY}};
// Input pin, then output pin: the second has its output flag TRUE, each names the other as the pin
// it connects to, and the type counts 2 and 1 match their arrays.
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 2, kInputTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_TestTransform, u"ZKV Test Transform", MERIT_NORMAL, 2,
                                    kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"ZKV Test Transform", &CLSID_TestTransform, &CTestTransform::CreateInstance, nullptr,
     &kFilter},
};
// Derived from the array, so the count stays right when templates are added.
int g_cTemplates = TemplateCount(g_Templates);
