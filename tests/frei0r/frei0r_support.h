// What the tests that drive the frei0r filter from their own program share: the filter's
// functions as a host finds them (QK_FREI0R_FILTER), and frames as frei0r hosts hand them over.
#pragma once

#include <dlfcn.h>
extern "C" {
#include <frei0r.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace frei0rtest {

// The filter's functions, as a host finds them.
struct Frei0r {
    void* library = nullptr;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
    void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

    std::string load() {
        library = dlopen(QK_FREI0R_FILTER, RTLD_NOW | RTLD_LOCAL);
        if (!library) return dlerror();
        bool all = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
            all = all && fn;
        };
        get(init, "f0r_init");
        get(deinit, "f0r_deinit");
        get(pluginInfo, "f0r_get_plugin_info");
        get(paramInfo, "f0r_get_param_info");
        get(construct, "f0r_construct");
        get(destruct, "f0r_destruct");
        get(setParam, "f0r_set_param_value");
        get(getParam, "f0r_get_param_value");
        get(update, "f0r_update");
        return all ? "" : "a frei0r function is missing";
    }

    int find(const std::string& name) const {
        f0r_plugin_info_t info{};
        pluginInfo(&info);
        for (int i = 0; i < info.num_params; ++i) {
            f0r_param_info_t p{};
            paramInfo(&p, i);
            if (name == p.name) return i;
        }
        return -1;
    }
    void set(f0r_instance_t instance, const std::string& name, double value) const {
        const int index = find(name);
        ASSERT_GE(index, 0) << name;
        setParam(instance, &value, index);
    }
    void set(f0r_instance_t instance, const std::string& name, const char* text) const {
        const int index = find(name);
        ASSERT_GE(index, 0) << name;
        setParam(instance, &text, index);
    }
    double number(f0r_instance_t instance, const std::string& name) const {
        double value = NAN;
        getParam(instance, &value, find(name));
        return value;
    }
    std::string text(f0r_instance_t instance, const std::string& name) const {
        const char* value = nullptr;
        getParam(instance, &value, find(name));
        return value ? value : "(null)";
    }
};

inline Frei0r& filter() {
    static Frei0r f;
    return f;
}

// RGBA8888 frames as frei0r hosts hand them over: straight alpha, top line first, each pixel's
// bytes R, G, B, A in memory.
using Frame = std::vector<uint32_t>;

inline uint32_t pack(int r, int g, int b, int a) {
    uint8_t bytes[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                        static_cast<uint8_t>(a)};
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

inline int channel(uint32_t pixel, int c) {
    uint8_t bytes[4];
    std::memcpy(bytes, &pixel, 4);
    return bytes[c];
}

// Colour differs along x and y and between frames; alpha runs over every value from 0 to 255
// (opaque when `opaque`).
inline Frame pattern(unsigned w, unsigned h, int frame, bool opaque) {
    Frame f(static_cast<size_t>(w) * h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const int i = static_cast<int>(y * w + x);
            const int r = static_cast<int>((x * 255) / std::max(1u, w - 1));
            const int g = static_cast<int>((y * 255) / std::max(1u, h - 1));
            const int b = (x * 7 + y * 13 + static_cast<unsigned>(frame) * 40) % 256;
            f[static_cast<size_t>(i)] = pack(r, g, b, opaque ? 255 : (i * 37 + frame) % 256);
        }
    return f;
}

// Loads and initialises the filter once for the test program.
class FilterEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string error = filter().load();
        ASSERT_EQ(error, "") << QK_FREI0R_FILTER;
        ASSERT_EQ(filter().init(), 1);
    }
    void TearDown() override {
        if (filter().deinit) filter().deinit();
    }
};
// Every call a host makes, each followed by `check`.
inline void everyCall(const std::function<void(const char*)>& check) {
    f0r_plugin_info_t info{};
    filter().pluginInfo(&info);
    check("f0r_get_plugin_info");
    f0r_param_info_t p{};
    filter().paramInfo(&p, 0);
    check("f0r_get_param_info");
    f0r_instance_t instance = filter().construct(24, 16);
    check("f0r_construct");
    ASSERT_NE(instance, nullptr);
    filter().set(instance, "Amount", 0.5);
    check("f0r_set_param_value");
    filter().number(instance, "Amount");
    check("f0r_get_param_value");
    const Frame in = pattern(24, 16, 0, true);
    Frame out(in.size());
    for (int i = 0; i < 2; ++i) {
        filter().update(instance, i / 10.0, in.data(), out.data());
        check("f0r_update");
    }
    filter().destruct(instance);
    check("f0r_destruct");
}

}  // namespace frei0rtest
