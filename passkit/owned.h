// The GL objects a stage owns, registered once with their owner so that releasing the stage is
// one call. Anything with a release() that is safe to repeat can be registered: programs,
// passes, targets, rings, pooled slots.
#pragma once

#include <functional>
#include <vector>

namespace fxkit {

class Owned {
public:
    Owned() = default;
    // The registered objects are members of the owner: neither may be copied or moved.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    template <typename... Objects>
    void add(Objects&... objects) {
        (releasers_.push_back([&objects] { objects.release(); }), ...);
    }
    // Every registered object and array of them, in the order of registration.
    template <typename Object, size_t N>
    void addEach(Object (&objects)[N]) {
        for (Object& o : objects) add(o);
    }
    template <typename Array>
    void addEach(Array& objects) {
        for (auto& o : objects) add(o);
    }
    void releaseAll() {
        for (const std::function<void()>& release : releasers_) release();
    }

private:
    std::vector<std::function<void()>> releasers_;
};

}  // namespace fxkit
