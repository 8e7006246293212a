// The stream relay's in-process server: its one class, "ZKV File Transporter", with the filter
// mapper record.
#include "dshow/server.h"
#include "file_transporter.h"

namespace {

const AMOVIESETUP_MEDIATYPE kVideoType[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, kVideoType},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kVideoType},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_ZKVFileTransporter, u"ZKV File Transporter",
                                    MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"ZKV File Transporter", &CLSID_ZKVFileTransporter,
     &streamrelay::CZKVFileTransporter::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = TemplateCount(g_Templates);
