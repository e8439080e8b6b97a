// The frei0r 1.2 interface of the filter: a filter plug-in "Qor Kandorvale" in RGBA8888 whose
// parameters are the FreeFrame GL plug-in's (bridge.h) and whose frames it draws (filter.h).
// frei0r.h declares the functions without C linkage; the filter defines them as C functions.
extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <new>

#include "bridge.h"
#include "filter.h"

#define QKFREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using qkfrei0r::Bridge;
using qkfrei0r::Filter;

const char kName[] = "Qor Kandorvale";
const char kAuthor[] = "Qor Kandorvale project";

// The time argument in seconds. FFmpeg's frei0r filter hands over milliseconds; every other
// host seconds. Which host it is shows in who called.
double secondsFrom(double time, const void* caller) {
    Dl_info info{};
    const bool milliseconds = dladdr(caller, &info) && info.dli_fname && std::strstr(info.dli_fname, "libavfilter");
    return milliseconds ? time / 1000.0 : time;
}

}  // namespace

QKFREI0R_EXPORT int f0r_init(void) {
    Bridge::get().init();
    // A filter that cannot run the effect still loads and passes frames through, so a project
    // that uses it opens; standard error said why.
    return 1;
}

QKFREI0R_EXPORT void f0r_deinit(void) { Bridge::get().deinit(); }

QKFREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (!info) return;
    const Bridge& bridge = Bridge::get();
    info->name = kName;
    info->author = kAuthor;
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = bridge.majorVersion();
    info->minor_version = bridge.minorVersion();
    info->num_params = static_cast<int>(bridge.slots().size());
    info->explanation = bridge.explanation().empty() ? bridge.error().c_str() : bridge.explanation().c_str();
}

QKFREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
    const std::vector<qkfrei0r::Slot>& slots = Bridge::get().slots();
    if (!info || index < 0 || static_cast<size_t>(index) >= slots.size()) return;
    const qkfrei0r::Slot& slot = slots[static_cast<size_t>(index)];
    info->name = slot.name.c_str();
    info->type = slot.type;
    info->explanation = slot.explanation.c_str();
}

QKFREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    return new (std::nothrow) Filter(Bridge::get(), width, height);
}

QKFREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) { delete static_cast<Filter*>(instance); }

QKFREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (instance) static_cast<Filter*>(instance)->setParam(param, index);
}

QKFREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (instance) static_cast<Filter*>(instance)->getParam(param, index);
}

QKFREI0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* in, uint32_t* out) {
    if (!instance) return;
    const double seconds = secondsFrom(time, __builtin_return_address(0));
    static_cast<Filter*>(instance)->update(seconds, in, out);
}

QKFREI0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* in, const uint32_t*,
                                 const uint32_t*, uint32_t* out) {
    if (!instance) return;
    const double seconds = secondsFrom(time, __builtin_return_address(0));
    static_cast<Filter*>(instance)->update(seconds, in, out);
}
