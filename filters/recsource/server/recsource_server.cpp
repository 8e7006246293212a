// The recording reader's in-process server: its one class, "ZKV File Reader", with the filter
// mapper record, and the registration of the file extensions it opens. DllRegisterServer
// registers the class and ".vexa"; DllInstall(TRUE, ".MPG,.mp4") (regsvr -i:.MPG,.mp4) also
// takes over the extensions named, which are left alone otherwise. Unregistering removes only
// the extension keys that still name this class.
#include <vector>

#include "dshow/base_classes.h"
#include "dshow/server.h"
#include "extension_keys.h"
#include "file_reader.h"

namespace {

using zkv::recsource::kOptionalExtensions;
using zkv::recsource::kOwnExtension;

const AMOVIESETUP_MEDIATYPE kVideoType[] = {{&GUID_NULL, &MEDIASUBTYPE_h264}};
const AMOVIESETUP_MEDIATYPE kAudioType[] = {{&GUID_NULL, &MEDIASUBTYPE_G723_ADPCM}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kVideoType},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kAudioType},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_ZKVFileReader, u"ZKV File Reader", MERIT_DO_NOT_USE, 2,
                                    kPins};

// The first failure of a sequence of steps, each of which is tried.
class FirstFailure {
  public:
    void Note(HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result_)) result_ = hr;
    }
    HRESULT result() const { return result_; }

  private:
    HRESULT result_ = S_OK;
};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"ZKV File Reader", &CLSID_ZKVFileReader, &zkv::recsource::CZKVFileReader::CreateInstance,
     nullptr, &kFilter},
};
int g_cTemplates = TemplateCount(g_Templates);

HRESULT DllRegisterServer() {
    const HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr)) return hr;
    return zkv::recsource::RegisterExtension(kOwnExtension, CLSID_ZKVFileReader);
}

HRESULT DllUnregisterServer() {
    FirstFailure result;
    result.Note(zkv::recsource::UnregisterExtension(kOwnExtension, CLSID_ZKVFileReader));
    for (const char16_t* extension : kOptionalExtensions)
        result.Note(zkv::recsource::UnregisterExtension(extension, CLSID_ZKVFileReader));
    result.Note(AMovieDllRegisterServer2(FALSE));
    return result.result();
}

// `command_line` names the optional extensions to take over (install) or give back (uninstall),
// separated by commas or spaces; E_INVALIDARG for an empty list or another name.
DSHOW_SERVER_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR command_line) {
    std::vector<std::u16string_view> extensions;
    if (!command_line || !zkv::recsource::ParseOptionalExtensions(command_line, &extensions))
        return E_INVALIDARG;
    FirstFailure result;
    for (std::u16string_view extension : extensions)
        result.Note(install ? zkv::recsource::RegisterExtension(extension, CLSID_ZKVFileReader)
                            : zkv::recsource::UnregisterExtension(extension, CLSID_ZKVFileReader));
    return result.result();
}
