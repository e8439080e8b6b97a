/*
 * Turns GLSL text into linked GL programs and shares each program among the ShaderProgram objects
 * of one context built from the same text. build() and start() first look for a shared program,
 * then for a binary kept on disk, and only then compile. build() finishes in one call. start()
 * issues the compiles, and poll(), called until it answers neither Compiling nor Linking, checks
 * them, links and finishes. finishCompiled() registers each new program in the process-wide cache
 * with one reference, and release() deletes it with the last.
 */
#include "gl/shader_program.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "gl/platform.h"
#include "gl/program_binary.h"
#include "gl/release_check.h"

namespace ffglex {

namespace {

// Entries are heap objects made in finishCompiled and deleted in release when their last reference
// goes; the mutex guards the list and every refCount.
struct ProgramCache {
    std::mutex mutex;
    std::vector<ProgramCacheEntry*> entries;
};

// Made on first use and kept for the process, shared by all contexts; each entry carries its
// context to keep them apart.
ProgramCache& cache() {
    static ProgramCache instance;
    return instance;
}

std::string cacheKey(const char* vertex, const char* geometry, const ShaderProgram::Sources& fragment,
                     const std::vector<std::string>& varyings) {
    std::string key = vertex;
    // Separators keep the parts apart: vertex "ab" with geometry "c" and vertex "a" with geometry
    // "bc" give different keys; fragment pieces are joined with none, so how they are split does
    // not matter.
    key += '\x01';
    if (geometry) key += geometry;
    key += '\x01';
    for (const char* piece : fragment) key += piece;
    key += '\x01';
    for (const auto& v : varyings) {
        key += v;
        key += '\x02';
    }
    return key;
}

// Compiles one stage from its source strings, in order; reports the log with the stage's prefix
// on failure.
GLuint compileStage(GLenum type, const ShaderProgram::Sources& sources, const char* prefix) {
    GLuint shader = glCreateShader(type);
    // GL joins the strings in order; null lengths mean each is read up to its terminating zero.
    glShaderSource(shader, static_cast<GLsizei>(sources.size()), sources.data(), nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) return shader;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // One byte more than the reported length, zero-filled, so data() is a terminated string even
    // when the driver reports no log.
    std::vector<char> log(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    if (length > 0) glGetShaderInfoLog(shader, length, nullptr, log.data());
    reportMessage(std::string(prefix) + log.data());
    glDeleteShader(shader);
    return 0;
}

}  // namespace

namespace {
// The text and a newline to the debugger output and to the stream, flushed.
void reportLine(const std::string& text, std::FILE* stream) {
    glplatform::debuggerOutput(text);
    glplatform::debuggerOutput("\n");
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
}  // namespace

void reportMessage(const std::string& text) { reportLine(text, stdout); }

void reportProblem(const std::string& text) { reportLine(text, stderr); }

size_t programCacheSize() {
    ProgramCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.entries.size();
}

ShaderProgram::ShaderProgram(ShaderProgram&& o) noexcept { take(o); }

ShaderProgram& ShaderProgram::operator=(ShaderProgram&& o) noexcept {
    if (this == &o) return *this;
    release();
    take(o);
    return *this;
}

ShaderProgram::~ShaderProgram() {
    checkReleased("ffglex::ShaderProgram", {{"program", program_},
                                            {"vertex shader", vertexShader_},
                                            {"geometry shader", geometryShader_},
                                            {"fragment shader", fragmentShader_}});
}

void ShaderProgram::take(ShaderProgram& o) {
    vertexShader_ = o.vertexShader_;
    geometryShader_ = o.geometryShader_;
    fragmentShader_ = o.fragmentShader_;
    program_ = o.program_;
    locations_ = std::move(o.locations_);
    declared_ = std::move(o.declared_);
    // The entry pointer moves with its reference, so the count stays as is; clearing the source
    // below keeps its release() from dropping that reference a second time.
    entry_ = o.entry_;
    feedbackVaryings = std::move(o.feedbackVaryings);
    state_ = o.state_;
    pendingKey_ = std::move(o.pendingKey_);
    o.state_ = BuildState::Empty;
    o.pendingKey_.clear();
    o.vertexShader_ = o.geometryShader_ = o.fragmentShader_ = o.program_ = 0;
    o.entry_ = nullptr;
    o.locations_.clear();
    o.declared_.clear();
    o.feedbackVaryings.clear();
}

// Collects the names declared after each whole word "uniform": for "uniform vec2 a, b[4];" the
// type vec2 is skipped and a and b are noted, b's word stopping at '['. The text is scanned as is,
// so a declaration inside a comment counts too.
void ShaderProgram::noteDeclared(const char* text) {
    if (!text) return;
    const std::string t = text;
    const auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = t.find("uniform"); at != std::string::npos; at = t.find("uniform", at + 7)) {
        if ((at > 0 && isName(t[at - 1])) || at + 7 >= t.size() || isName(t[at + 7])) continue;
        // "uniform <type> <name>[, <name>...];" with arrays as <name>[n]
        size_t p = at + 7;
        const auto word = [&]() {
            while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) ++p;
            const size_t from = p;
            while (p < t.size() && isName(t[p])) ++p;
            return t.substr(from, p - from);
        };
        // For a block such as "uniform Params {", Params is taken as the type and the name word is
        // empty at '{', so nothing is noted.
        if (word().empty()) continue;  // the type
        for (;;) {
            const std::string name = word();
            if (name.empty()) break;
            declared_.push_back(name);
            while (p < t.size() && t[p] != ',' && t[p] != ';' && t[p] != '\n') ++p;
            if (p >= t.size() || t[p] != ',') break;
            ++p;
        }
    }
}

bool ShaderProgram::declares(const char* name) const {
    return std::find(declared_.begin(), declared_.end(), name) != declared_.end();
}

bool ShaderProgram::build(const char* vertex, const char* geometry, const char* fragment) {
    Sources pieces;
    if (fragment) pieces.push_back(fragment);
    return build(vertex, geometry, pieces);
}

bool ShaderProgram::build(const char* vertex, const char* geometry, Sources fragment) {
    // The vertex text is required; the fragment may be absent only when feedbackVaryings, set
    // beforehand, is non-empty.
    if (!vertex || !*vertex) return false;
    // Empty pieces add nothing; a fragment text made of nothing is absent.
    fragment.erase(std::remove_if(fragment.begin(), fragment.end(), [](const char* s) { return !s || !*s; }),
                   fragment.end());
    if (fragment.empty() && feedbackVaryings.empty()) return false;
    // release() clears declared_, so it must come before the texts are scanned; it also drops any
    // program held before.
    release();
    noteDeclared(vertex);
    noteDeclared(geometry);
    for (const char* piece : fragment) noteDeclared(piece);

    std::string key = cacheKey(vertex, geometry, fragment, feedbackVaryings);
    if (adoptCached(key)) return true;

    // The same program from the file kept by an earlier run, when it checks out.
    const bool keepable = !(geometry && *geometry) && feedbackVaryings.empty();
    if (keepable) {
        program_ = glCreateProgram();
        if (loadProgramBinary(program_, key)) {
            state_ = BuildState::Ready;
            return finishCompiled(std::move(key));
        }
        glDeleteProgram(program_);
        program_ = 0;
    }
    if (!compileAndLink(vertex, geometry, fragment)) {
        release();
        return false;
    }
    if (keepable) storeProgramBinary(program_, key);
    state_ = BuildState::Ready;
    return finishCompiled(std::move(key));
}

bool ShaderProgram::adoptCached(const std::string& key) {
    ProgramCache& c = cache();
    const void* context = glplatform::currentContext();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (ProgramCacheEntry* e : c.entries) {
        if (e->context == context && e->key == key && glIsProgram(e->program)) {
            ++e->refCount;
            entry_ = e;
            program_ = e->program;
            locations_.clear();
            state_ = BuildState::Ready;
            return true;
        }
    }
    return false;
}

bool ShaderProgram::finishCompiled(std::string key) {
    ProgramCache& c = cache();
    const void* context = glplatform::currentContext();
    // The linked program no longer needs its shader objects; for a program adopted from disk all
    // three are 0 and nothing happens.
    for (GLuint* s : {&vertexShader_, &geometryShader_, &fragmentShader_}) {
        if (*s) {
            glDetachShader(program_, *s);
            glDeleteShader(*s);
            *s = 0;
        }
    }
    auto entry = std::make_unique<ProgramCacheEntry>();
    entry->context = context;
    entry->key = std::move(key);
    entry->program = program_;
    entry->refCount = 1;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.entries.push_back(entry.get());
    }
    // From here the entry is held by the cache list and its holders, and deleted by whichever
    // release() drops the last reference.
    entry_ = entry.release();
    return true;
}

bool ShaderProgram::compileAndLink(const char* vertex, const char* geometry, const Sources& fragment) {
    vertexShader_ = compileStage(GL_VERTEX_SHADER, {vertex}, "Vertex Shader error: ");
    if (!vertexShader_) return false;
    if (geometry && *geometry) {
        geometryShader_ = compileStage(GL_GEOMETRY_SHADER, {geometry}, "Geometry Shader error: ");
        if (!geometryShader_) return false;
    }
    if (!fragment.empty()) {
        fragmentShader_ = compileStage(GL_FRAGMENT_SHADER, fragment, "Fragment Shader error: ");
        if (!fragmentShader_) return false;
    }
    locations_.clear();
    program_ = glCreateProgram();
    glAttachShader(program_, vertexShader_);
    if (geometryShader_) glAttachShader(program_, geometryShader_);
    if (fragmentShader_) glAttachShader(program_, fragmentShader_);
    if (!feedbackVaryings.empty()) {
        std::vector<const char*> names;
        for (const auto& v : feedbackVaryings) names.push_back(v.c_str());
        // Varyings must be named before the link to take effect; all are interleaved into one
        // buffer.
        glTransformFeedbackVaryings(program_, static_cast<GLsizei>(names.size()), names.data(),
                                    GL_INTERLEAVED_ATTRIBS);
    } else if (!(geometry && *geometry)) {
        markBinaryRetrievable(program_);
    }
    glLinkProgram(program_);
    GLint status = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &status);
    if (status == GL_TRUE) return true;
    // A fixed 1024-byte log: longer link logs are cut, and the terminator is written at the length
    // the driver reports.
    char log[1024] = {0};
    GLsizei length = 0;
    glGetProgramInfoLog(program_, sizeof log - 1, &length, log);
    if (length >= 0 && length < static_cast<GLsizei>(sizeof log)) log[length] = '\0';
    reportMessage(std::string("Fragment Shader error: ") + log);
    return false;
}

void ShaderProgram::release() {
    if (entry_) {
        ProgramCache& c = cache();
        ProgramCacheEntry* gone = nullptr;
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            // A count of 1 or less means this holder is the last, so the entry leaves the list;
            // the GL delete and the free follow outside the lock.
            if (entry_->refCount <= 1) {
                for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
                    if (*it == entry_) {
                        c.entries.erase(it);
                        break;
                    }
                }
                gone = entry_;
            } else {
                --entry_->refCount;
            }
        }
        if (gone) {
            if (glIsProgram(gone->program)) glDeleteProgram(gone->program);
            delete gone;
        }
        entry_ = nullptr;
        program_ = 0;
    }
    for (GLuint* s : {&vertexShader_, &fragmentShader_, &geometryShader_}) {
        if (*s) {
            glDeleteShader(*s);
            *s = 0;
        }
    }
    // Non-zero here only for a program not yet finished into the cache, such as one still linking
    // or one whose link failed.
    if (program_) {
        glDeleteProgram(program_);
        program_ = 0;
    }
    locations_.clear();
    declared_.clear();
    state_ = BuildState::Empty;
    pendingKey_.clear();
}

ShaderProgram::BuildState ShaderProgram::start(const std::string& vertex, const std::string& fragment) {
    release();
    if (vertex.empty() || fragment.empty()) return state_ = BuildState::Failed;
    noteDeclared(vertex.c_str());
    noteDeclared(fragment.c_str());
    const Sources pieces{fragment.c_str()};
    std::string key = cacheKey(vertex.c_str(), nullptr, pieces, feedbackVaryings);
    if (adoptCached(key)) return state_;
    if (feedbackVaryings.empty()) {
        program_ = glCreateProgram();
        if (loadProgramBinary(program_, key)) {
            pendingKey_ = std::move(key);
            // vertexShader_ stays 0 on this path, so poll() will not store again the binary it
            // came from.
            return state_ = BuildState::Linking;  // the next poll takes it
        }
        glDeleteProgram(program_);
        program_ = 0;
    }
    // Called before the first glCompileShader so the driver's thread count is already set when the
    // compiles are issued.
    parallelCompile();  // sets the driver's thread count once per context
    const char* vs = vertex.c_str();
    const char* fs = fragment.c_str();
    vertexShader_ = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(vertexShader_, 1, &vs, nullptr);
    glCompileShader(vertexShader_);
    fragmentShader_ = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(fragmentShader_, 1, &fs, nullptr);
    glCompileShader(fragmentShader_);
    pendingKey_ = std::move(key);
    return state_ = BuildState::Compiling;
}

ShaderProgram::BuildState ShaderProgram::poll() {
    const bool parallel = parallelCompile();
    if (state_ == BuildState::Compiling) {
        // Without parallel compilation, done stays GL_TRUE, so the status queries below wait for
        // the driver and a single poll() goes from Compiling to Linking.
        GLint done = GL_TRUE;
        for (GLuint s : {vertexShader_, fragmentShader_}) {
            GLint d = GL_TRUE;
            if (parallel) glGetShaderiv(s, GL_COMPLETION_STATUS_KHR, &d);
            done = done && d;
        }
        if (!done) return state_;
        // Both stages are checked in turn; the first failure reports its log, releases everything
        // and answers Failed.
        for (GLuint s : {vertexShader_, fragmentShader_}) {
            GLint status = GL_FALSE;
            glGetShaderiv(s, GL_COMPILE_STATUS, &status);
            if (status != GL_TRUE) {
                GLint length = 0;
                glGetShaderiv(s, GL_INFO_LOG_LENGTH, &length);
                std::vector<char> log(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
                if (length > 0) glGetShaderInfoLog(s, length, nullptr, log.data());
                reportMessage(std::string(s == vertexShader_ ? "Vertex Shader error: " : "Fragment Shader error: ") +
                              log.data());
                release();
                return state_ = BuildState::Failed;
            }
        }
        program_ = glCreateProgram();
        glAttachShader(program_, vertexShader_);
        glAttachShader(program_, fragmentShader_);
        if (feedbackVaryings.empty()) markBinaryRetrievable(program_);
        glLinkProgram(program_);
        return state_ = BuildState::Linking;
    }
    if (state_ == BuildState::Linking) {
        GLint done = GL_TRUE;
        // The completion query is asked only with parallel compilation; otherwise the link status
        // query below waits for the link.
        if (parallel) glGetProgramiv(program_, GL_COMPLETION_STATUS_KHR, &done);
        if (!done) return state_;
        GLint status = GL_FALSE;
        glGetProgramiv(program_, GL_LINK_STATUS, &status);
        if (status != GL_TRUE) {
            char log[1024] = {0};
            GLsizei length = 0;
            glGetProgramInfoLog(program_, sizeof log - 1, &length, log);
            reportMessage(std::string("Fragment Shader error: ") + log);
            release();
            return state_ = BuildState::Failed;
        }
        if (feedbackVaryings.empty() && vertexShader_) storeProgramBinary(program_, pendingKey_);
        state_ = BuildState::Ready;
        // Ready is set before finishCompiled detaches the shaders; the key moves into the entry,
        // and clear() leaves the moved-from string surely empty.
        finishCompiled(std::move(pendingKey_));
        pendingKey_.clear();
    }
    return state_;
}

// Asked once per context and remembered in a list that lasts the process; the thread count is set
// on the first call in each context.
bool parallelCompile() {
    static std::mutex mutex;
    static std::vector<std::pair<const void*, bool>> known;
    const void* context = glplatform::currentContext();
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& k : known)
        if (k.first == context) return k.second;
    bool parallel = false;
    if (GLEW_KHR_parallel_shader_compile && glMaxShaderCompilerThreadsKHR) {
        glMaxShaderCompilerThreadsKHR(0xFFFFFFFFu);
        parallel = true;
    } else if (GLEW_ARB_parallel_shader_compile && glMaxShaderCompilerThreadsARB) {
        glMaxShaderCompilerThreadsARB(0xFFFFFFFFu);
        parallel = true;
    }
    // The variable only changes the answer: the thread count above has already been set, but
    // polling then waits on plain status queries.
    if (std::getenv("QK_NO_PARALLEL_COMPILE")) parallel = false;
    known.emplace_back(context, parallel);
    return parallel;
}

// Misses are cached too, so a name the program lacks is asked once and answers -1 ever after; with
// no program every name answers -1.
GLint ShaderProgram::uniformLocation(const char* name) {
    auto it = locations_.find(name);
    if (it != locations_.end()) return it->second;
    GLint location = program_ ? glGetUniformLocation(program_, name) : -1;
    locations_.emplace(name, location);
    return location;
}

// glUniform* writes to the program currently in use, so the program must be bound first, for
// instance with ScopedShaderBinding; GL ignores location -1.
void ShaderProgram::setFloat(const char* name, float x) { glUniform1f(uniformLocation(name), x); }
void ShaderProgram::setVec2(const char* name, float x, float y) { glUniform2f(uniformLocation(name), x, y); }
void ShaderProgram::setVec3(const char* name, float x, float y, float z) {
    glUniform3f(uniformLocation(name), x, y, z);
}
void ShaderProgram::setVec4(const char* name, float x, float y, float z, float w) {
    glUniform4f(uniformLocation(name), x, y, z, w);
}
void ShaderProgram::setInt(const char* name, int i) { glUniform1i(uniformLocation(name), i); }

}  // namespace ffglex
