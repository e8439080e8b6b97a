// The element class of one effect: a GL filter whose class is made of the element's parts
// (element_parts.h), registered once per effect plug-in found.
#include "element.h"

#include <gst/gl/gl.h>

#include <cstring>
#include <set>
#include <string>

#include "element_parts.h"
#include "names.h"
#include "texts.h"

namespace qkgst {

GST_DEBUG_CATEGORY(ffgl_debug);

namespace parts {

GstGLFilterClass* gParentClass = nullptr;

namespace {

void instanceInit(GTypeInstance* instance, gpointer klass) {
    const EffectDescription& effect = *static_cast<ElementClass*>(klass)->effect;
    auto* state = new ElementState;
    state->values.resize(effect.parameters.size());
    for (size_t i = 0; i < effect.parameters.size(); ++i) {
        state->values[i].number = effect.parameters[i].defaultValue;
        state->values[i].text = effect.parameters[i].defaultText;
    }
    asElement(instance)->state = state;
    // Late frames are dropped before they are drawn, as a video filter does.
    gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(instance), TRUE);
}

void finalize(GObject* object) {
    delete asElement(object)->state;
    asElement(object)->state = nullptr;
    G_OBJECT_CLASS(gParentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer data) {
    const auto* effect = static_cast<const EffectDescription*>(data);
    reinterpret_cast<ElementClass*>(klass)->effect = effect;
    gParentClass = static_cast<GstGLFilterClass*>(g_type_class_peek_parent(klass));

    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->finalize = finalize;
    installProperties(objectClass, *effect);

    const std::string longName = effect->info.name.empty() ? effect->elementName : effect->info.name;
    const std::string version = std::to_string(effect->info.versionMajor) + "." + std::to_string(effect->info.versionMinor);
    // The plug-in's own description where it has one, else this project's words for its own.
    std::string what = effect->info.description;
    if (what.empty()) what = knownDescription(effect->info.id);
    const std::string description = (what.empty() ? std::string("") : what + ". ") + "FreeFrame GL 2.x effect " +
                                    effect->info.id + " version " + version + " (" + effect->path + ")";
    // The plug-in's own words where it has them (its about text), else this project's.
    const std::string author = effect->info.about.empty() ? kProjectAuthor : effect->info.about;
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_metadata(elementClass, longName.c_str(), "Filter/Effect/Video", description.c_str(),
                                   author.c_str());
    if (std::strstr(kProjectOrigin, "://"))
        gst_element_class_add_static_metadata(elementClass, GST_ELEMENT_METADATA_DOC_URI, kProjectOrigin);

    GstGLFilterClass* filterClass = GST_GL_FILTER_CLASS(klass);
    gst_gl_filter_add_rgba_pad_templates(filterClass);
    filterClass->filter_texture = filterTexture;

    GstGLBaseFilterClass* baseClass = GST_GL_BASE_FILTER_CLASS(klass);
    // Any API: a context that cannot run the plug-in is refused in glStart with a message that
    // says what to do, rather than with the base class's general one.
    baseClass->supported_gl_api = GST_GL_API_ANY;
    baseClass->gl_start = glStart;
    baseClass->gl_stop = glStop;
    baseClass->gl_set_caps = glSetCaps;

    GstBaseTransformClass* transformClass = GST_BASE_TRANSFORM_CLASS(klass);
    transformClass->before_transform = beforeTransform;
    transformClass->sink_event = sinkEvent;
    transformClass->src_event = srcEvent;
    transformClass->submit_input_buffer = submitInputBuffer;
    transformClass->query = query;
}

void addNames(std::set<std::string>& names, GType type) {
    for (GType t = type; t != 0; t = g_type_parent(t)) {
        guint count = 0;
        guint* ids = g_signal_list_ids(t, &count);
        for (guint i = 0; i < count; ++i) names.insert(g_signal_name(ids[i]));
        g_free(ids);
    }
}

}  // namespace
}  // namespace parts

ReservedNames reservedNames() {
    ReservedNames reserved;
    auto* klass = static_cast<GObjectClass*>(g_type_class_ref(GST_TYPE_GL_FILTER));
    guint count = 0;
    GParamSpec** specs = g_object_class_list_properties(klass, &count);
    for (guint i = 0; i < count; ++i) reserved.properties.insert(g_param_spec_get_name(specs[i]));
    g_free(specs);
    g_type_class_unref(klass);
    for (const std::string& name : parts::ownPropertyNames()) reserved.properties.insert(name);
    parts::addNames(reserved.signals, GST_TYPE_GL_FILTER);
    for (const std::string& name : parts::ownSignalNames()) reserved.signals.insert(name);
    return reserved;
}

bool registerEffectElement(GstPlugin* plugin, const std::shared_ptr<EffectDescription>& effect) {
    const std::string typeName = "GstFfgl" + camelName(effect->elementName.substr(5));
    GType type = g_type_from_name(typeName.c_str());
    if (type == 0) {
        GTypeInfo info{};
        info.class_size = sizeof(parts::ElementClass);
        info.class_init = parts::classInit;
        info.class_data = effect.get();
        info.instance_size = sizeof(parts::Element);
        info.instance_init = parts::instanceInit;
        type = g_type_register_static(GST_TYPE_GL_FILTER, typeName.c_str(), &info, static_cast<GTypeFlags>(0));
    }
    return gst_element_register(plugin, effect->elementName.c_str(), GST_RANK_NONE, type) != FALSE;
}

}  // namespace qkgst
