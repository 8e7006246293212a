// The stock renderers as classes of the media platform, created through CoCreateInstance
// without the registry.
#include "dshow/builtin.h"
#include "renderers/audio_renderer.h"
#include "renderers/video_renderer.h"

DSHOW_BUILTIN_CLASS(
    g_video_mixing_renderer_class, CLSID_VideoMixingRenderer,
    &platform::dshow::renderers::CreateRenderer<platform::dshow::renderers::VideoMixingRenderer>);
DSHOW_BUILTIN_CLASS(
    g_dsound_renderer_class, CLSID_DSoundRender,
    &platform::dshow::renderers::CreateRenderer<platform::dshow::renderers::DirectSoundRenderer>);
