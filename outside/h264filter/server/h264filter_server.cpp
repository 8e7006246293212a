// The "H264 Decoder" filter's in-process server: its class and its filter mapper entry.
#include "dshow/server.h"
#include "h264_decoder_filter.h"
#include "h264filter/h264filter.h"

namespace {

// Both casings of the H.264 subtype are registered, the same two that IsH264 accepts.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_h264},
                                             {&MEDIATYPE_Video, &MEDIASUBTYPE_H264}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV}};
// The fields follow AMOVIESETUP_PIN; the third one (TRUE) marks the output pin, and the type
// counts match kInputTypes and kOutputTypes.
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 2, kInputTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_H264Decoder, kH264DecoderName, MERIT_NORMAL, 2, kPins};

}  // namespace

// The server creates filters through this table: CreateInstance for CLSID_H264Decoder, with
// kFilter as its registration data.
CFactoryTemplate g_Templates[] = {
    {kH264DecoderName, &CLSID_H264Decoder, &h264filter::CH264DecoderFilter::CreateInstance, nullptr,
     &kFilter},
};
int g_cTemplates = TemplateCount(g_Templates);
