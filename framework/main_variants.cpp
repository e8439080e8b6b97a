#include "framework/main_variants.h"

#include "runtime/plugin.h"

uint32_t MainVariants::keyFor(const ffglqs::Plugin& plugin) const {
    uint32_t key = 0;
    for (size_t i = 0; i < switches_.size() && i < 31; ++i) {
        const ffglqs::ParamHandle p = plugin.paramByName(switches_[i]);
        if (p && p->get() == 0.0f) key |= 1u << i;
    }
    return key;
}

std::string MainVariants::definesFor(uint32_t key) const {
    std::string text;
    for (size_t i = 0; i < switches_.size() && i < 31; ++i)
        if (key & (1u << i)) text += "#define " + switches_[i] + " 0.0\n";
    if (key & kInputFills) text += "#define FX_INPUT_FILLS 1\n";
    return text;
}

ffglex::ShaderProgram* MainVariants::pick(const ffglqs::Plugin& plugin, bool inputFills) {
    const uint32_t key = keyFor(plugin) | (inputFills ? kInputFills : 0u);
    if (key == 0) return nullptr;
    for (Variant& v : variants_)
        if (v.key == key) return v.program.valid() ? &v.program : nullptr;
    // A failed build is remembered (an invalid program) so it is not tried every frame.
    variants_.emplace_back();
    Variant& v = variants_.back();
    v.key = key;
    const std::string fragment = ffglqs::composeFragmentSource(plugin, definesFor(key) + plugin.fragmentBody());
    if (!v.program.build(plugin.vertexSource(), fragment)) v.program.release();
    return v.program.valid() ? &v.program : nullptr;
}

void MainVariants::release() {
    for (Variant& v : variants_) v.program.release();
    variants_.clear();
}
