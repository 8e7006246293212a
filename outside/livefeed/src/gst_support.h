// GStreamer for the library: initialised once per process, on first use, with the elements a
// session needs checked; and owning holders for its reference-counted objects.
#pragma once

#include <gst/gst.h>

#include <memory>

namespace livefeed {

// True once GStreamer runs and the video elements (appsrc, the H.264 payloader) are there.
bool GstReady();
// True when the G.726 payloader is there too, so that sessions can carry audio.
bool GstAudioReady();

struct GObjectUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GstBufferUnref {
    void operator()(GstBuffer* buffer) const {
        if (buffer) gst_buffer_unref(buffer);
    }
};
using BufferPtr = std::unique_ptr<GstBuffer, GstBufferUnref>;

}  // namespace livefeed
