// The capture filter's in-process server: its one class, with the filter mapper record.
#include "capture_filter.h"
#include "dshow/server.h"

namespace {

const AMOVIESETUP_MEDIATYPE kOutputType[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY}};
const AMOVIESETUP_PIN kPins[] = {
    {kCapturePinName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kOutputType},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_ZKVCaptureFilter, kCaptureFilterName, MERIT_DO_NOT_USE,
                                    1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kCaptureFilterName, &CLSID_ZKVCaptureFilter, &capturefilter::CCaptureFilter::CreateInstance,
     nullptr, &kFilter},
};
int g_cTemplates = TemplateCount(g_Templates);
