// The plug-in's instance in GStreamer's GL context: the context checked, the element's GL
// programs and the instance made when the caps are known, told a new size, destroyed when
// the element stops; the errors on the way posted with what to do.
#include <gst/gl/gl.h>

#include <mutex>
#include <string>

#include "element.h"
#include "element_parts.h"

// Every log macro in this file writes to the element library's debug category.
#define GST_CAT_DEFAULT ::qkgst::ffgl_debug

namespace qkgst::parts {
namespace {

using ffgl::FF_SUCCESS;

// "OpenGL 4.5 core", "OpenGL ES 3.2" and the like.
std::string contextText(GstGLContext* context) {
    // Only the version and the API reach the text; the checks run in order, so a context whose API
    // has the OPENGL3 bit reads as core. For example, API OPENGL3 with version 4.5 gives "OpenGL
    // 4.5 core".
    gint major = 0, minor = 0;
    gst_gl_context_get_gl_version(context, &major, &minor);
    const GstGLAPI api = gst_gl_context_get_gl_api(context);
    const std::string version = std::to_string(major) + "." + std::to_string(minor);
    if (api & GST_GL_API_OPENGL3) return "OpenGL " + version + " core";
    if (api & GST_GL_API_OPENGL) return "OpenGL " + version + " compatibility";
    if (api & (GST_GL_API_GLES1 | GST_GL_API_GLES2)) return "OpenGL ES " + version;
    return "GL " + version;
}

// Code 39: the host is GStreamer of the version running.
void tellHostIdentity(const fxhost::Instance& instance) {
    // Built once per process as a function-local static, so the c_str() handed to the plug-in
    // stays valid after the call. Major, minor and micro are joined (for example "1.22.5"); nano
    // is left out.
    static const std::string version = [] {
        guint major = 0, minor = 0, micro = 0, nano = 0;
        gst_version(&major, &minor, &micro, &nano);
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
    }();
    const ffgl::HostIdentity identity{"GStreamer", version.c_str()};
    instance.call(ffgl::kSetHostInfo, &identity);
}

}  // namespace

void postError(Element* self, GQuark domain, gint code, const std::string& message, const std::string& debug) {
    GST_ERROR_OBJECT(self, "%s (%s)", message.c_str(), debug.c_str());
    // gst_element_message_full takes ownership of the text and debug strings, hence the copies;
    // the error is logged and also posted on the bus.
    gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, domain, code, g_strdup(message.c_str()),
                             g_strdup(debug.c_str()), __FILE__, GST_FUNCTION, __LINE__);
}

// Destroys the instance (code 19) on the GL thread.
void destroyInstance(Element* self) {
    ElementState& st = *self->state;
    // No instance means nothing to do. Zeroing the size afterwards keeps ensureInstance's fast
    // path from matching a destroyed instance.
    if (!st.instance.valid()) return;
    // The library's mutex is held around calls into the plug-in's library, here, in ensureInstance
    // and while renderFrame sets values and draws.
    std::lock_guard<std::mutex> lock(effectOf(self).library->mutex);
    st.instance.destroy();
    st.width = st.height = 0;
}

// Makes the instance for the output size, or tells the existing one about a new size; a
// plug-in that refuses the new size gets a new instance.
bool ensureInstance(Element* self, GstGLContext* context, int width, int height) {
    ElementState& st = *self->state;
    const EffectDescription& effect = effectOf(self);
    // Fast path for the same size: no lock is taken and the existing instance keeps its state.
    if (st.instance.valid() && st.width == width && st.height == height) return true;
    {
        std::lock_guard<std::mutex> lock(effect.library->mutex);
        if (st.instance.valid()) {
            // A resize keeps the instance, so framesDrawn and the values already given are left as
            // they are.
            if (st.instance.resize(static_cast<uint32_t>(width), static_cast<uint32_t>(height)) == FF_SUCCESS) {
                GST_INFO_OBJECT(self, "instance resized to %dx%d", width, height);
                st.width = width;
                st.height = height;
                return true;
            }
            GST_INFO_OBJECT(self, "the plug-in refused the size %dx%d; making a new instance", width, height);
            // The old instance is dropped and control falls through to create a new one at the new
            // size.
            st.instance.destroy();
        }
        if (!st.instance.create(effect.library->plugin, static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
            postError(self, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT,
                      "The FreeFrame GL plug-in '" + effect.info.name + "' could not create an instance at " +
                          std::to_string(width) + "x" + std::to_string(height) + " in GStreamer's " +
                          contextText(context) +
                          " context. It needs OpenGL 4.1 core or newer: set GST_GL_API=opengl3 (and without a "
                          "display run under a virtual X server, e.g. xvfb-run); the plug-in's own messages are on "
                          "standard output.",
                      st.instance.error() + " (" + effect.path + ")");
            return false;
        }
    }
    tellHostIdentity(st.instance);
    GST_INFO_OBJECT(self, "instance created at %dx%d", width, height);
    st.width = width;
    st.height = height;
    // Resetting the count lets renderFrame's after-flush check (framesDrawn > 0) and the latency
    // warm-up both count from this instance.
    st.framesDrawn = 0;
    // A new instance starts from the plug-in's defaults: give it every value again.
    GST_OBJECT_LOCK(self);
    // The values are written under the object lock because properties mark them from other
    // threads.
    for (ParamValue& v : st.values) v.dirty = true;
    GST_OBJECT_UNLOCK(self);
    return true;
}

gboolean glStart(GstGLBaseFilter* base) {
    Element* self = asElement(base);
    GstGLContext* context = base->context;
    // Only desktop GL qualifies; an ES context is refused whatever its version, and a desktop one
    // must be at least 4.1.
    const bool desktop = (gst_gl_context_get_gl_api(context) & (GST_GL_API_OPENGL | GST_GL_API_OPENGL3)) != 0;
    if (!desktop || !gst_gl_context_check_gl_version(context, gst_gl_context_get_gl_api(context), 4, 1)) {
        postError(self, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT,
                  "FreeFrame GL plug-ins need an OpenGL 4.1 core context, but GStreamer's GL context is " +
                      contextText(context) +
                      ". Set GST_GL_API=opengl3 (and GST_GL_PLATFORM=glx or egl if the default platform offers "
                      "none).",
                  "GL_VERSION check failed");
        return FALSE;
    }
    // The parent's start runs only after the version check passes; if it fails, FALSE is returned
    // without an error of this element's own.
    if (!GST_GL_BASE_FILTER_CLASS(gParentClass)->gl_start(base)) return FALSE;
    std::string error;
    GError* shaderError = nullptr;
    // The copy shader draws the input unchanged when bypass is on but the output caps differ.
    self->state->copyShader = gst_gl_shader_new_default(context, &shaderError);
    if (!self->state->copyShader) {
        error = shaderError ? shaderError->message : "no default shader";
        g_clear_error(&shaderError);
    }
    // Both failures are reported as one error: the shader's message, or the one passes.create
    // wrote into error.
    if (!self->state->copyShader || !self->state->passes.create(context, error)) {
        postError(self, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT,
                  "The element could not build its GL programs in GStreamer's " + contextText(context) + " context.",
                  error);
        return FALSE;
    }
    return TRUE;
}

void glStop(GstGLBaseFilter* base) {
    Element* self = asElement(base);
    // The instance goes first, and the parent's gl_stop is called only at the end.
    destroyInstance(self);
    GST_OBJECT_LOCK(self);
    // A later start begins with a fresh beat and no pending flush; the next caps make a new
    // instance anyway.
    self->state->beat.restart();
    self->state->startAfresh = false;
    forgetPipeline(self->state->timing);
    GST_OBJECT_UNLOCK(self);
    self->state->passes.release();
    if (self->state->copyShader) gst_object_unref(self->state->copyShader);
    self->state->copyShader = nullptr;
    GST_GL_BASE_FILTER_CLASS(gParentClass)->gl_stop(base);
}

gboolean glSetCaps(GstGLBaseFilter* base, GstCaps* incaps, GstCaps* outcaps) {
    // The parent runs first so that filter->in_info and out_info describe the new caps read below.
    if (!GST_GL_BASE_FILTER_CLASS(gParentClass)->gl_set_caps(base, incaps, outcaps)) return FALSE;
    Element* self = asElement(base);
    GstGLFilter* filter = GST_GL_FILTER(base);
    const int inWidth = GST_VIDEO_INFO_WIDTH(&filter->in_info), inHeight = GST_VIDEO_INFO_HEIGHT(&filter->in_info);
    const int outWidth = GST_VIDEO_INFO_WIDTH(&filter->out_info), outHeight = GST_VIDEO_INFO_HEIGHT(&filter->out_info);
    std::string error;
    if (!self->state->passes.resize(inWidth, inHeight, outWidth, outHeight, error)) {
        postError(self, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT,
                  "The element could not make its " + std::to_string(outWidth) + "x" + std::to_string(outHeight) +
                      " float targets.",
                  error);
        return FALSE;
    }
    GST_OBJECT_LOCK(self);
    // Stored under the object lock because updatePassthrough reads it together with bypass.
    self->state->sameCaps = gst_caps_is_equal(incaps, outcaps) != FALSE;
    GST_OBJECT_UNLOCK(self);
    updatePassthrough(GST_BASE_TRANSFORM(base));
    // The instance takes the output size; for example, 1280x720 in and 640x360 out gives a 640x360
    // instance.
    return ensureInstance(self, base->context, outWidth, outHeight);
}

}  // namespace qkgst::parts
