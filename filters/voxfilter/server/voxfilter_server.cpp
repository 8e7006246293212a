// The voxfilter library: the in-process server of the ADPCM decode filter, registered under
// "G723 Decode Filter" with MERIT_PREFERRED so that intelligent connect places it between an
// ADPCM audio output and a PCM audio renderer.
#include "adpcm_decoder.h"
#include "dshow/server.h"
#include "zkv/voxfilter.h"

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {u"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_G723DecodeFilter, u"G723 Decode Filter", MERIT_PREFERRED,
                                    2, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"G723 Decode Filter", &CLSID_G723DecodeFilter, &voxfilter::CADPCMDecoder::CreateInstance,
     nullptr, &kFilter},
};
int g_cTemplates = TemplateCount(g_Templates);
