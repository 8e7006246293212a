// A subclass of GStreamer's media factory that asks the session for its pipeline.
#include "media_factory.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "session.h"

namespace livefeed {
namespace {

struct SessionFactory {
    GstRTSPMediaFactory parent;
    // Set by the thread that makes the factory, read by the server's thread: handed over
    // through GLib, whose locks the thread checker does not see, so an atomic says it.
    std::atomic<std::uint64_t> session;
};

struct SessionFactoryClass {
    GstRTSPMediaFactoryClass parent_class;
};

GstElement* CreateElement(GstRTSPMediaFactory* factory, const GstRTSPUrl*) {
    auto session = Session::Find(reinterpret_cast<SessionFactory*>(factory)->session.load());
    if (!session) return nullptr;
    GError* error = nullptr;
    GstElement* element = gst_parse_launch_full(session->LaunchDescription().c_str(), nullptr,
                                                GST_PARSE_FLAG_PLACE_IN_BIN, &error);
    if (error) {
        g_error_free(error);
        if (element) gst_object_unref(element);
        return nullptr;
    }
    return element;
}

GType SessionFactoryType() {
    static GType type = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        // Named after this copy of the library, so that two copies in one process (a test
        // program and the shared library) each keep their own.
        char name[64];
        std::snprintf(name, sizeof name, "LivefeedSessionFactory%p",
                      reinterpret_cast<void*>(&CreateElement));
        for (char* p = name; *p; ++p)
            if (!g_ascii_isalnum(*p)) *p = '_';
        type = g_type_register_static_simple(
            GST_TYPE_RTSP_MEDIA_FACTORY, g_intern_string(name), sizeof(SessionFactoryClass),
            [](gpointer klass, gpointer) {
                GST_RTSP_MEDIA_FACTORY_CLASS(klass)->create_element = CreateElement;
            },
            sizeof(SessionFactory), nullptr, GTypeFlags(0));
    });
    return type;
}

}  // namespace

GstRTSPMediaFactory* NewSessionFactory(std::uint64_t session_id) {
    auto* factory = static_cast<SessionFactory*>(g_object_new(SessionFactoryType(), nullptr));
    factory->session.store(session_id);
    return GST_RTSP_MEDIA_FACTORY(factory);
}

}  // namespace livefeed
