// GStreamer initialisation. The library stays loaded once loaded (it is linked with nodelete),
// because GStreamer's types cannot be unregistered.
#include "gst_support.h"

#include <mutex>

namespace livefeed {
namespace {

struct Availability {
    bool video = false;
    bool audio = false;
};

bool HasFactory(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

const Availability& Available() {
    static const Availability availability = [] {
        Availability a;
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            if (error) g_error_free(error);
            return a;
        }
        a.video = HasFactory("appsrc") && HasFactory("tee") && HasFactory("rtph264pay");
        a.audio = a.video && HasFactory("rtpg726pay");
        return a;
    }();
    return availability;
}

}  // namespace

bool GstReady() {
    return Available().video;
}

bool GstAudioReady() {
    return Available().audio;
}

}  // namespace livefeed
