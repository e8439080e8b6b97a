/*
 * Keeps linked GL programs on disk as driver binaries, filed by a hash of the driver's identity
 * and the program's text, and links a program from such a file when one matches.
 * markBinaryRetrievable is meant to be called before linking so that the driver keeps a binary to
 * hand out. storeProgramBinary writes it after a link, and loadProgramBinary reads it back. A file
 * holds magic, driver text, text length and hash, format, binary and binary hash, and any mismatch
 * rejects it. Loads and stores are counted under a mutex, which programBinaryCounts reads.
 */
#include "gl/program_binary.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "gl/platform.h"

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ffglex {

namespace {

// A file that does not begin with exactly these eight bytes is rejected on load.
constexpr char kMagic[8] = {'Q', 'K', 'P', 'R', 'O', 'G', '1', '\n'};

// Guards counts, since host threads may load and store at the same time.
std::mutex countsMutex;
ProgramBinaryCounts counts;

// 64-bit FNV-1a. The default seed is the standard offset basis, and passing an earlier hash as the
// seed chains two buffers, as filePath does with driver then text.
uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 1469598103934665603ull) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// The driver as it names itself: a binary is only ever handed back to the same one.
std::string driverName() {
    // Vendor, renderer, version and shading-language version, each followed by a newline, with "?"
    // for a null answer. It goes into both the file name and the file, so a driver update finds no
    // match.
    std::string name;
    for (GLenum what : {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION}) {
        const auto* text = reinterpret_cast<const char*>(glGetString(what));
        name += text ? text : "?";
        name += '\n';
    }
    return name;
}

bool supported() {
    // A context without any binary format could take no binary back, so there is nothing to cache.
    if (!GLEW_VERSION_4_1 && !GLEW_ARB_get_program_binary) return false;
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    return formats > 0;
}

bool formatListed(uint32_t format) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &count);
    if (count <= 0) return false;
    std::vector<GLint> formats(static_cast<size_t>(count));
    glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, formats.data());
    for (GLint f : formats)
        if (static_cast<uint32_t>(f) == format) return true;
    return false;
}

// Gives true only when the folder exists at the end.
bool makeFolder(const std::string& path) {
#ifdef _WIN32
    // The platform layer's wide-character folders (names beyond ASCII).
    return glplatform::makeFolders(path);
#else
    // Every missing level, in order, for this user only.
    for (size_t at = 1; at <= path.size(); ++at) {
        // Starting at 1 and stopping at the end makes "/a/b" create "/a" then "/a/b". mkdir
        // failures, such as on existing levels, are ignored, and the final stat decides.
        if (at != path.size() && path[at] != '/') continue;
        mkdir(path.substr(0, at).c_str(), 0700);
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

std::string filePath(const std::string& folder, const std::string& driver, const std::string& text) {
    // Example: the name is "/" plus 16 hex digits plus ".bin", 21 characters, within the 32 of
    // name.
    const uint64_t h = fnv1a(text.data(), text.size(), fnv1a(driver.data(), driver.size()));
    char name[32];
    std::snprintf(name, sizeof name, "/%016llx.bin", static_cast<unsigned long long>(h));
    return folder + name;
}

void count(int ProgramBinaryCounts::*field) {
    std::lock_guard<std::mutex> lock(countsMutex);
    ++(counts.*field);
}

// The check is written as a subtraction so it cannot overflow, because at never passes
// bytes.size().
struct Reader {
    const std::vector<unsigned char>& bytes;
    size_t at = 0;
    bool take(void* out, size_t size) {
        if (size > bytes.size() - at) return false;
        std::memcpy(out, bytes.data() + at, size);
        at += size;
        return true;
    }
};

}  // namespace

std::string programBinaryFolder() {
    // FX_PROGRAM_BINARIES set to "0" gives an empty folder, which turns off both loading and
    // storing.
    const char* off = std::getenv("FX_PROGRAM_BINARIES");
    if (off && !std::strcmp(off, "0")) return {};
#ifdef _WIN32
    const char* base = std::getenv("LOCALAPPDATA");
    if (!base || !*base) return {};
    return std::string(base) + "\\qor-kandorvale\\programs";
#else
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // The XDG rule: a relative path is not a cache folder.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/qor-kandorvale/programs";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    return std::string(home) + "/.cache/qor-kandorvale/programs";
#endif
}

ProgramBinaryCounts programBinaryCounts() {
    std::lock_guard<std::mutex> lock(countsMutex);
    return counts;
}

// The hint only counts before the program is linked.
void markBinaryRetrievable(GLuint program) {
    if (!programBinaryFolder().empty() && supported())
        glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
}

bool loadProgramBinary(GLuint program, const std::string& text) {
    const std::string folder = programBinaryFolder();
    if (folder.empty() || !supported()) return false;
    const std::string driver = driverName();
    std::FILE* file = std::fopen(filePath(folder, driver, text).c_str(), "rb");
    if (!file) return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);

    // magic, driver, text length and hash, format, binary, binary hash
    Reader in{bytes};
    char magic[8];
    uint32_t driverLength = 0, format = 0, binaryLength = 0;
    uint64_t textLength = 0, textHash = 0, binaryHash = 0;
    std::string fileDriver;
    bool ok = in.take(magic, sizeof magic) && !std::memcmp(magic, kMagic, sizeof magic) &&
              in.take(&driverLength, sizeof driverLength) && driverLength == driver.size();
    if (ok) {
        fileDriver.resize(driverLength);
        // What is left after binaryLength must be exactly the binary plus its 8-byte hash.
        // Example: with 100 bytes left, only a binaryLength of 92 is accepted.
        ok = in.take(&fileDriver[0], driverLength) && fileDriver == driver && in.take(&textLength, sizeof textLength) &&
             in.take(&textHash, sizeof textHash) && textLength == text.size() &&
             textHash == fnv1a(text.data(), text.size()) && in.take(&format, sizeof format) &&
             in.take(&binaryLength, sizeof binaryLength) && binaryLength > 0 &&
             binaryLength <= bytes.size() - in.at && bytes.size() - in.at - binaryLength == sizeof binaryHash;
    }
    if (ok) {
        const unsigned char* binary = bytes.data() + in.at;
        std::memcpy(&binaryHash, binary + binaryLength, sizeof binaryHash);
        ok = binaryHash == fnv1a(binary, binaryLength);
        // Only a format the driver lists now: another raises GL_INVALID_ENUM, and the error
        // queue is the host's (an error it left there must stay for it to read).
        if (ok) ok = formatListed(format);
        if (ok) {
            // This stands in for compiling and linking, and the link status tells whether the
            // driver accepted the binary.
            glProgramBinary(program, format, binary, static_cast<GLsizei>(binaryLength));
            GLint linked = GL_FALSE;
            glGetProgramiv(program, GL_LINK_STATUS, &linked);
            ok = linked == GL_TRUE;
        }
    }
    // A missing file returns earlier and is counted as neither loaded nor rejected.
    count(ok ? &ProgramBinaryCounts::loaded : &ProgramBinaryCounts::rejected);
    return ok;
}

void storeProgramBinary(GLuint program, const std::string& text) {
    const std::string folder = programBinaryFolder();
    if (folder.empty() || !supported()) return;
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0) return;
    std::vector<unsigned char> binary(static_cast<size_t>(length));
    GLenum format = 0;
    GLsizei written = 0;
    glGetProgramBinary(program, length, &written, &format, binary.data());
    // makeFolder runs only once there is something to write.
    if (written <= 0 || !makeFolder(folder)) return;
    binary.resize(static_cast<size_t>(written));

    const std::string driver = driverName();
    const std::string path = filePath(folder, driver, text);
#ifdef _WIN32
    // The process id keeps two processes storing the same program from writing into one temporary
    // file.
    const std::string temporary = path + ".tmp" + std::to_string(_getpid());
#else
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
#endif
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return;
    // Integers are written in the machine's byte order, field for field as loadProgramBinary reads
    // them.
    const uint32_t driverLength = static_cast<uint32_t>(driver.size()), format32 = format,
                   binaryLength = static_cast<uint32_t>(binary.size());
    const uint64_t textLength = text.size(), textHash = fnv1a(text.data(), text.size()),
                   binaryHash = fnv1a(binary.data(), binary.size());
    bool ok = std::fwrite(kMagic, sizeof kMagic, 1, file) == 1 &&
              std::fwrite(&driverLength, sizeof driverLength, 1, file) == 1 &&
              std::fwrite(driver.data(), driver.size(), 1, file) == 1 &&
              std::fwrite(&textLength, sizeof textLength, 1, file) == 1 &&
              std::fwrite(&textHash, sizeof textHash, 1, file) == 1 &&
              std::fwrite(&format32, sizeof format32, 1, file) == 1 &&
              std::fwrite(&binaryLength, sizeof binaryLength, 1, file) == 1 &&
              std::fwrite(binary.data(), binary.size(), 1, file) == 1 &&
              std::fwrite(&binaryHash, sizeof binaryHash, 1, file) == 1;
    // fclose can fail while flushing buffered data, and that counts as a failed write too.
    ok = (std::fclose(file) == 0) && ok;
    // A full or read-only disk leaves no half file behind.
#ifdef _WIN32
    if (ok) std::remove(path.c_str());  // rename does not replace there
#endif
    // The finished file only appears under its real name through this rename, so a reader never
    // sees a partial one.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return;
    }
    count(&ProgramBinaryCounts::stored);
}

}  // namespace ffglex
