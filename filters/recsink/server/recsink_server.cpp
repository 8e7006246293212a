// The recording writer's in-process server: its one class, "ZKV File Writer", with the filter
// mapper record.
#include "dshow/server.h"
#include "file_writer.h"

namespace {

const AMOVIESETUP_MEDIATYPE kAnyType[] = {{&GUID_NULL, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, kAnyType},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_ZKVFileWriter, u"ZKV File Writer", MERIT_DO_NOT_USE, 1,
                                    kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"ZKV File Writer", &CLSID_ZKVFileWriter, &recsink::CDump::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = TemplateCount(g_Templates);
