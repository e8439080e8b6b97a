// The platform layer as every system has it: the identity of the current GL context, which the
// program cache and the target pool key their entries by.
#include <gtest/gtest.h>

#include <fxhost/fxhost.h>

#include "gl/platform.h"

namespace {

TEST(ContextIdentity, IsTheNativeContextCurrentOnThisThread) {
    fxhost::GLContext first, second;
    ASSERT_TRUE(first.create()) << first.error();
    ASSERT_TRUE(second.create()) << second.error();

    struct Step {
        const char* what;
        const fxhost::GLContext* current;  // null: none
    };
    const Step steps[] = {
        {"second made last", &second}, {"first", &first},         {"none", nullptr},
        {"second", &second},           {"second again", &second}, {"first again", &first},
    };
    for (const Step& step : steps) {
        if (step.current)
            ASSERT_TRUE(step.current->makeCurrent()) << step.what;
        else
            fxhost::GLContext::releaseCurrent();
        const void* expected = step.current ? step.current->nativeHandle() : nullptr;
        EXPECT_EQ(glplatform::currentContext(), expected) << step.what;
    }
    EXPECT_NE(first.nativeHandle(), second.nativeHandle());

    first.makeCurrent();
    first.release();
    second.makeCurrent();
    second.release();
}

}  // namespace
