// libobs driven by a test: started headless with its OpenGL graphics module (under a virtual
// X server), our module loaded from the build tree, a private source of the test that shows a
// clip of pictures with alpha, and frames of any source rendered into a texture on OBS's
// graphics thread and read back.
#pragma once

#include <obs.h>

#include <cstdarg>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace obstest {

// A picture: RGBA8, rows top to bottom.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint8_t* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// A rendered frame: premultiplied RGBA (the source's straight colour drawn over transparent
// black), and the OBS video time it was drawn at.
struct Frame {
    uint64_t videoTime = 0;  // ns
    Picture picture;
};

// The clip source: straight-alpha pictures, one shown at a time.
struct Clip {
    std::vector<Picture> pictures;
    int shown = 0;  // set between frames (on the graphics thread, see ObsHost::render)
};

class ObsHost {
public:
    // Starts libobs with OpenGL at width x height and fpsNum/fpsDen frames a second, registers
    // the clip source and loads the module at `modulePath`. False with a message on failure.
    bool start(const std::string& modulePath, uint32_t width, uint32_t height, uint32_t fpsNum, uint32_t fpsDen,
               std::string& error);
    void stop();

    // A clip source showing `clip`, which must outlive it: private, or (`visible`) one of the
    // sources people see, which OBS gives hotkeys.
    obs_source_t* makeClipSource(const std::string& name, Clip& clip, bool visible = false);

    // Renders `count` consecutive OBS video frames of `source` at its own size, each into a
    // texture on OBS's graphics thread, read back through a staging surface. Before each frame
    // `before(i)` runs on the graphics thread, with OBS's graphics context current. With
    // `linearLight` OBS asks the sources to blend in linear light (gs_set_linear_srgb), as
    // scenes do.
    std::vector<Frame> render(obs_source_t* source, int count, const std::function<void(int)>& before = {},
                              bool linearLight = false);

    // Runs `job` once on the graphics thread, with OBS's graphics context current, and waits.
    void onGraphicsThread(const std::function<void()>& job);

    uint64_t frameInterval() const;  // ns

    // OBS's log since start (every line, also echoed to stderr).
    std::vector<std::string> log() const;
    // Lines of the log that contain `text`.
    size_t countLog(const std::string& text) const;

private:
    static void renderCallback(void* self, uint32_t cx, uint32_t cy);
    void runJob();

    static void logHandler(int level, const char* format, va_list args, void* self);

    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::function<bool()> job_;  // answers true when finished
    bool started_ = false;
    void* display_ = nullptr;
};

// A picture in the colours of the frames of ObsHost::render: straight colour times alpha.
Picture premultiplied(const Picture& straight);

// Removes `filter` from `source`, releases it and waits (up to two seconds) until OBS has
// destroyed it.
void removeFilter(obs_source_t* source, obs_source_t* filter);

}  // namespace obstest
