// Render targets shared by every instance in one GL context: internal-size 8-bit targets that
// are written and consumed within one draw call, handed out by context and size and counted.
#pragma once

#include <GL/glew.h>

#include "gl/render_target.h"

struct PooledTarget {
    const void* context = nullptr;
    int width = 0;
    int height = 0;
    GLenum internalFormat = GL_RGBA8;
    int references = 0;
    ffglex::RenderTarget target;
};

// A holder's reference to a pooled target, or null.
using PoolSlot = PooledTarget*;

bool acquirePooledTarget(PoolSlot& slot, int width, int height);
void releasePooledTarget(PoolSlot& slot);

// Entries currently in the pool (all contexts); for diagnostics and tests.
size_t pooledTargetCount();
