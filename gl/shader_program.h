// A linked GL program shared through a process-wide cache: identical sources in one GL context
// are compiled once and reference-counted.
#pragma once

#include <GL/glew.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace ffglex {

struct ProgramCacheEntry {
    const void* context = nullptr;
    std::string key;
    GLuint program = 0;
    int refCount = 0;
};

// Sends a diagnostic line to the debugger output and to standard output.
void reportMessage(const std::string& text);
// A problem a host's user must act on (a frame or an instance that could not be made): the text
// and a newline to the debugger output and to standard error.
void reportProblem(const std::string& text);

class ShaderProgram {
public:
    ShaderProgram() = default;
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;
    // Moving hands the program (and its cache reference) over and leaves the source empty;
    // moving onto a program that holds one releases that reference first.
    ShaderProgram(ShaderProgram&& other) noexcept;
    ShaderProgram& operator=(ShaderProgram&& other) noexcept;
    ~ShaderProgram();  // no GL calls: release() first (checked in debug builds)

    // Source strings of one stage, handed to the GL as a list and compiled as their
    // concatenation (the first one carries the #version line).
    using Sources = std::vector<const char*>;

    bool build(const char* vertex, const char* geometry, const char* fragment);
    bool build(const char* vertex, const char* geometry, Sources fragment);
    bool build(const char* vertex, Sources fragment) { return build(vertex, nullptr, std::move(fragment)); }
    bool build(const char* vertex, const char* fragment) { return build(vertex, nullptr, fragment); }
    bool build(const std::string& vertex, const std::string& fragment) {
        return build(vertex.c_str(), nullptr, fragment.c_str());
    }
    void release();

    // A build that does not wait for the driver: start() compiles (or finds the program in the
    // cache), and each poll() takes the next step (link, then the result) once the driver's
    // compiler threads have finished the last one (GL_KHR_parallel_shader_compile; without it
    // each step runs at once and the steps are spread over the polls). The linked program is
    // the one build() makes, shared through the same cache.
    enum class BuildState { Empty, Compiling, Linking, Ready, Failed };
    BuildState start(const std::string& vertex, const std::string& fragment);
    BuildState poll();
    BuildState buildState() const { return state_; }

    // Whether the program's texts declare a uniform (or sampler) of that name. A name the
    // program declares may still be inactive (location -1) where the compiler dropped it; one
    // it does not declare is a mistake, which GL would ignore in silence.
    bool declares(const char* name) const;

    GLint uniformLocation(const char* name);
    void setFloat(const char* name, float x);
    void setVec2(const char* name, float x, float y);
    void setVec3(const char* name, float x, float y, float z);
    void setVec4(const char* name, float x, float y, float z, float w);
    void setInt(const char* name, int i);

    GLuint program() const { return program_; }
    // Linked and usable (a build under way is not).
    bool valid() const { return program_ != 0 && state_ == BuildState::Ready; }
    const ProgramCacheEntry* cacheEntry() const { return entry_; }

    std::vector<std::string> feedbackVaryings;

private:
    void take(ShaderProgram& other);
    // Notes the uniform names a source text declares.
    void noteDeclared(const char* text);
    bool compileAndLink(const char* vertex, const char* geometry, const Sources& fragment);
    bool finishCompiled(std::string key);
    // Takes the current context's cached program with this key, when there is one.
    bool adoptCached(const std::string& key);

    BuildState state_ = BuildState::Empty;
    std::string pendingKey_;

    GLuint vertexShader_ = 0;
    GLuint geometryShader_ = 0;
    GLuint fragmentShader_ = 0;
    GLuint program_ = 0;
    std::unordered_map<std::string, GLint> locations_;
    std::vector<std::string> declared_;  // uniform names the texts declare
    ProgramCacheEntry* entry_ = nullptr;
};

// Number of cache entries (all contexts); for diagnostics and tests.
size_t programCacheSize();

// Whether the current context compiles and links in the driver's own threads
// (GL_KHR_parallel_shader_compile or GL_ARB_parallel_shader_compile); the first call for a
// context asks the driver for as many compiler threads as it likes.
bool parallelCompile();

}  // namespace ffglex
