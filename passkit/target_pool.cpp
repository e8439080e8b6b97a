#include "passkit/target_pool.h"

#include <algorithm>
#include <vector>

#include "gl/platform.h"

namespace {

std::vector<PooledTarget*>& pool() {
    static std::vector<PooledTarget*> entries;
    return entries;
}

bool matches(const PooledTarget* e, const void* context, int w, int h) {
    return e->context == context && e->width == w && e->height == h && e->internalFormat == GL_RGBA8 &&
           e->target.framebuffer() != 0;
}

}  // namespace

bool acquirePooledTarget(PoolSlot& slot, int width, int height) {
    const void* context = glplatform::currentContext();
    if (slot && matches(slot, context, width, height)) return true;
    releasePooledTarget(slot);
    for (PooledTarget* e : pool()) {
        if (matches(e, context, width, height)) {
            ++e->references;
            slot = e;
            return true;
        }
    }
    auto* e = new PooledTarget();
    e->context = context;
    e->width = width;
    e->height = height;
    e->references = 1;
    if (!e->target.create(width, height, GL_RGBA8)) {
        e->target.release();
        delete e;
        return false;
    }
    pool().push_back(e);
    slot = e;
    return true;
}

void releasePooledTarget(PoolSlot& slot) {
    PooledTarget* e = slot;
    slot = nullptr;
    if (!e) return;
    if (--e->references > 0) return;
    auto& entries = pool();
    auto it = std::find(entries.begin(), entries.end(), e);
    if (it != entries.end()) entries.erase(it);
    // The names belong to the entry's own context. Deleting them in another context would
    // hit unrelated objects, so a target whose context is no longer current is left to that
    // context's destruction.
    if (e->context == glplatform::currentContext()) e->target.release();
    delete e;
}

size_t pooledTargetCount() { return pool().size(); }
