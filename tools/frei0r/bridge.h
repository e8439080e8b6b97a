// What every instance of the frei0r filter shares: the FreeFrame GL plug-in, loaded once; its
// parameters as frei0r shows them; the filter's own headless GL context, in which every instance
// draws (so the plug-in's program cache serves them all); and the lock that lets one thread at a
// time use that context.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fxhost/fxhost.h>
#include <hostparams/host_params.h>

#include "host_context.h"

namespace qkfrei0r {

// One frei0r parameter: a position in the parameter map and how frei0r types it.
struct Slot {
    static constexpr size_t kFrameRate = static_cast<size_t>(-1);  // the filter's own "Frame Rate"
    size_t position = 0;  // in Bridge::map(), or kFrameRate
    int type = 0;         // F0R_PARAM_DOUBLE, _BOOL or _STRING
    std::string name;     // the display name
    std::string explanation;
};

// The frei0r type of a mapped parameter: doubles for numbers (0..1), bools for switches and
// events, strings for options (their labels), texts and the tempo ("BPM" "128").
int frei0rType(hostparams::Kind kind);

// "Frame Rate": the rate frames are counted at when the host hands over no time for them (ffmpeg's
// frei0r filter, for every frame it copies into an unpadded one: a frame converted from YUV).
extern const char kFrameRateName[];
constexpr double kDefaultFrameRate = 30.0;
// "25", "29.97" or "30000/1001": frames a second, above 0 and up to 1000; false otherwise.
bool parseFrameRate(const std::string& text, double& rate);
// A time that is one: finite, not negative, below a billion seconds.
bool isHostTime(double seconds);

class Bridge {
public:
    static Bridge& get();

    // Loads the plug-in and makes the context, once for the process (later calls count). False
    // when the filter cannot run the effect; it then passes frames through and error() says why.
    bool init();
    // The last deinit() releases the context and unloads the plug-in.
    void deinit();

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    const std::string& pluginPath() const { return pluginPath_; }

    // What the host lists.
    const std::string& explanation() const { return explanation_; }
    int majorVersion() const { return major_; }
    int minorVersion() const { return minor_; }
    const std::vector<Slot>& slots() const { return slots_; }
    const hostparams::ParamMap& map() const { return map_; }
    const fxhost::Plugin& plugin() const { return plugin_; }

    // The filter's context current on this thread, one thread at a time, for the life of the
    // object; the thread's own context is current again afterwards.
    class Use {
    public:
        explicit Use(Bridge& bridge);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        bool ok() const { return ok_; }

    private:
        std::unique_lock<std::mutex> lock_;
        HostContext host_;
        bool ok_ = false;
    };

    // The two conversion programs and the vertex array they draw with (valid in a Use).
    unsigned premultiplyProgram() const { return premultiply_; }
    unsigned unpremultiplyProgram() const { return unpremultiply_; }
    unsigned vertexArray() const { return vertexArray_; }
    int maxTextureSize() const { return maxTextureSize_; }

    // Says `message` on standard error once per process and key.
    void sayOnce(const std::string& key, const std::string& message);

private:
    Bridge() = default;
    bool load();
    bool makePrograms();
    void release();

    std::mutex initMutex_;
    int users_ = 0;
    bool ready_ = false;
    std::string error_, pluginPath_;

    std::mutex glMutex_;
    fxhost::GLContext context_;
    fxhost::Plugin plugin_;
    fxhost::Instance keeper_;  // holds the plug-in's shared programs between instances
    hostparams::ParamMap map_;
    std::vector<Slot> slots_;
    std::string explanation_;
    int major_ = 1, minor_ = 0;
    unsigned premultiply_ = 0, unpremultiply_ = 0, vertexArray_ = 0;
    int maxTextureSize_ = 0;

    std::mutex sayMutex_;
    std::vector<std::string> said_;
};

// Where the plug-in is: the file FX_FREI0R_PLUGIN names when it is set; else beside this
// library, in ../freeframe (installed), one or two folders up (the build tree), else the build's
// own plug-in.
std::string findPlugin(std::vector<std::string>* tried = nullptr);

}  // namespace qkfrei0r
