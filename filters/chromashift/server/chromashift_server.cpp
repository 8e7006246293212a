// The chromashift library: the in-process server of the YUV format adapter, registered under
// "VexaYUV Transform" with MERIT_PREFERRED so that intelligent connect can place it between a
// YUV video output and a video renderer that do not connect directly.
#include "dshow/server.h"
#include "uyvy_transfer.h"
#include "zkv/chromashift.h"

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}, {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}, {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},
};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 5, kInputTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_VexaYUVTransform, u"VexaYUV Transform", MERIT_PREFERRED,
                                    1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"VexaYUV Transform", &CLSID_VexaYUVTransform, &chromashift::CUYVYTransfer::CreateInstance,
     nullptr, &kFilter},
};
int g_cTemplates = TemplateCount(g_Templates);
