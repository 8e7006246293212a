// The netfeed library: the in-process server of the net receiver filter, registered under
// "ZKV Net Receiver" with MERIT_DO_NOT_USE (graph building never picks it on its own; the
// playback SDK creates it by its class identifier).
#include "dshow/server.h"
#include "net_receiver.h"

namespace {

const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_NULL, &MEDIASUBTYPE_h264}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_NULL, &MEDIASUBTYPE_G723_ADPCM}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Video Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kVideoTypes},
    {u"Audio Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kAudioTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_ZKVNetReceiver, u"ZKV Net Receiver", MERIT_DO_NOT_USE, 2,
                                    kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"ZKV Net Receiver", &CLSID_ZKVNetReceiver, &netfeed::CFilterNetReceiver::CreateInstance,
     nullptr, &kFilter},
};
int g_cTemplates = TemplateCount(g_Templates);
