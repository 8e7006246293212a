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
    // The media made last (zero-filled by GLib: an empty weak reference), and the generation
    // that the shared media's key carries.
    GWeakRef last_media;
    std::atomic<unsigned> generation;
};

struct SessionFactoryClass {
    GstRTSPMediaFactoryClass parent_class;
};

// Set once by the class initialiser and read on the server's threads: GLib's type lock orders
// the two, but ThreadSanitizer cannot see it (GLib is not instrumented), so the order is said
// here too.
std::atomic<GstRTSPMediaFactoryClass*> g_parent_class{nullptr};
std::atomic<GObjectClass*> g_parent_object_class{nullptr};

// The shared media's key. When the last client leaves, the media is taken down while the
// factory still hands it out, and a client that comes meanwhile would find it unpreparable
// (503): such a client gets a media of its own, under the next generation's key.
gchar* GenKey(GstRTSPMediaFactory* factory, const GstRTSPUrl* url) {
    auto* self = reinterpret_cast<SessionFactory*>(factory);
    if (auto* last = static_cast<GstRTSPMedia*>(g_weak_ref_get(&self->last_media))) {
        const GstRTSPMediaStatus status = gst_rtsp_media_get_status(last);
        if (status == GST_RTSP_MEDIA_STATUS_UNPREPARING ||
            status == GST_RTSP_MEDIA_STATUS_UNPREPARED || status == GST_RTSP_MEDIA_STATUS_ERROR)
            ++self->generation;
        g_object_unref(last);
    }
    GstRTSPMediaFactoryClass* parent = g_parent_class.load(std::memory_order_acquire);
    gchar* key = parent->gen_key ? parent->gen_key(factory, url) : nullptr;
    gchar* keyed = g_strdup_printf("%s#%u", key ? key : "", self->generation.load());
    g_free(key);
    return keyed;
}

GstRTSPMedia* Construct(GstRTSPMediaFactory* factory, const GstRTSPUrl* url) {
    GstRTSPMedia* media = g_parent_class.load(std::memory_order_acquire)->construct(factory, url);
    if (media) g_weak_ref_set(&reinterpret_cast<SessionFactory*>(factory)->last_media, media);
    return media;
}

void Finalize(GObject* object) {
    g_weak_ref_clear(&reinterpret_cast<SessionFactory*>(object)->last_media);
    g_parent_object_class.load(std::memory_order_acquire)->finalize(object);
}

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
                g_parent_class.store(GST_RTSP_MEDIA_FACTORY_CLASS(g_type_class_peek_parent(klass)),
                                     std::memory_order_release);
                g_parent_object_class.store(G_OBJECT_CLASS(g_type_class_peek_parent(klass)),
                                            std::memory_order_release);
                GST_RTSP_MEDIA_FACTORY_CLASS(klass)->create_element = CreateElement;
                GST_RTSP_MEDIA_FACTORY_CLASS(klass)->gen_key = GenKey;
                GST_RTSP_MEDIA_FACTORY_CLASS(klass)->construct = Construct;
                G_OBJECT_CLASS(klass)->finalize = Finalize;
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
