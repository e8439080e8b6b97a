/*
 * Guards output files against three harms: writing onto an input, overwriting an existing file
 * without consent, and leaving a partly written file under the final name. checkNotAnInput
 * compares an output with the inputs by device and inode, or, for a numbered pattern, by folder
 * identity plus a name match. mayWrite applies the overwrite policy. OutputFile then creates a
 * hidden temporary beside the target in begin, commit flushes it and moves it under the target's
 * name, and discard or the destructor removes it after any failure; moves hand the temporary name
 * to the new owner and clear it in the old one.
 */
#include "outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sources.h"

namespace fxrender {
namespace {

// Returns "." when there is no slash and "/" for a file at the root: "out/a.png" gives "out",
// "/a.png" gives "/".
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The whole path when it has no slash.
std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folders are compared by device and inode, so "out" and "./out" match; both must exist and the
// first must be a directory.
bool sameFolder(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// False when either path does not exist, so an output that is not yet created never clashes.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// If splitNumberPattern yields the text "f" before the number and ".png" after it, then
// "f0012.png" leaves the middle "0012" and matches, while "f.png" is too short.
bool patternCanName(const std::string& patternName, const std::string& name) {
    std::string before, after;
    if (!splitNumberPattern(patternName, before, after)) return false;
    // Requires at least one character between the fixed parts for the number.
    if (name.size() < before.size() + after.size() + 1) return false;
    if (name.compare(0, before.size(), before) != 0) return false;
    if (name.compare(name.size() - after.size(), after.size(), after) != 0) return false;
    const std::string middle = name.substr(before.size(), name.size() - before.size() - after.size());
    // What printf makes of a number: optional padding spaces, an optional minus, digits.
    size_t i = 0;
    while (i < middle.size() && middle[i] == ' ') ++i;
    if (i < middle.size() && middle[i] == '-') ++i;
    // A middle made only of spaces or a lone minus is rejected.
    if (i >= middle.size()) return false;
    for (; i < middle.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(middle[i]))) return false;
    return true;
}

bool checkNotAnInput(const std::string& output, bool pattern, const std::vector<std::string>& inputs,
                     const std::string& what, std::string& error) {
    for (const std::string& input : inputs) {
        bool clash = false;
        if (pattern) {
            // A pattern names no single file yet, so its folder is compared by identity and its
            // name by what the pattern could produce.
            clash = sameFolder(folderOf(output), folderOf(input)) && patternCanName(nameOf(output), nameOf(input));
        } else {
            clash = sameFile(output, input);
        }
        // Stops at the first input that clashes.
        if (clash) {
            error = what + " '" + output + "' " + (pattern ? "can name" : "is") + " the input file '" + input +
                    "': writing it would destroy the input; choose another " + what;
            return false;
        }
    }
    return true;
}

bool mayWrite(const std::string& path, Overwrite policy, const std::string& what, std::string& error) {
    struct stat st {};
    // lstat counts a dangling symbolic link as existing; a path lstat cannot find may be written
    // whatever the policy.
    if (lstat(path.c_str(), &st) != 0) return true;
    if (policy == Overwrite::Yes) return true;
    if (policy == Overwrite::No) {
        error = what + " '" + path + "' already exists and -n says never to overwrite: nothing was written";
        return false;
    }
    // Asks only when both stdin and stderr are terminals, so a piped or scripted run refuses. Only
    // an answer starting with 'y' or 'Y' accepts; end of input or anything else refuses.
    if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "fxrender: %s '%s' already exists. Overwrite? [y/N] ", what.c_str(), path.c_str());
        std::fflush(stderr);
        char answer[16] = {0};
        if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y')) return true;
    }
    error = what + " '" + path + "' already exists: add -y to overwrite it (or -n never to), or choose another name";
    return false;
}

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)) {
    // The moved-from object's destructor must not unlink the file that now belongs to this one.
    other.temp_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        // This object's own uncommitted temporary is removed before it takes the other's.
        discard();
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        other.temp_.clear();
    }
    return *this;
}

bool OutputFile::begin(const std::string& target, std::string& error) {
    discard();
    target_ = target;
    const std::string name = nameOf(target);
    // A name like ".cfg", whose only dot is its first character, counts as a stem without an
    // extension.
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    // "out/clip.mp4" gives "out/.clip.fxrender-XXXXXX.mp4", in the target's folder so the later
    // rename stays on one file system.
    std::string pattern = folderOf(target) + "/." + stem + ".fxrender-XXXXXX" + ext;
    // The suffix length tells mkostemps to fill in the six X's before the extension; the file is
    // created exclusively with mode 0600.
    const int fd = mkostemps(pattern.data(), static_cast<int>(ext.size()), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file in '" + folderOf(target) + "' for '" + target + "': " + std::strerror(errno);
        return false;
    }
    // The finished file gets the permissions a newly created file would have.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    // Only the name is kept; the descriptor is closed here.
    close(fd);
    temp_ = pattern;
    return true;
}

bool OutputFile::commit(bool replace, std::string& error) {
    if (temp_.empty()) {
        error = "internal error: no file to finish for '" + target_ + "'";
        return false;
    }
    // Data that cannot reach the disk (a full disk with delayed allocation) fails here.
    const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        error = "cannot write '" + target_ + "': " + std::strerror(errno);
        if (fd >= 0) close(fd);
        discard();
        return false;
    }
    close(fd);
    // With replace, rename swaps the finished file in place of any existing target in one step.
    if (replace) {
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
            error = "cannot write '" + target_ + "': " + std::strerror(errno);
            discard();
            return false;
        }
    } else if (link(temp_.c_str(), target_.c_str()) == 0) {
        unlink(temp_.c_str());
    } else if (errno == EEXIST) {
        error = "'" + target_ + "' appeared while rendering; it was kept and nothing was written (add -y to overwrite)";
        discard();
        return false;
    } else {
        // A file system without hard links: check, then rename.
        struct stat st {};
        if (lstat(target_.c_str(), &st) == 0) {
            error = "'" + target_ + "' appeared while rendering; it was kept and nothing was written (add -y to overwrite)";
            discard();
            return false;
        }
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
            error = "cannot write '" + target_ + "': " + std::strerror(errno);
            discard();
            return false;
        }
    }
    // Clearing the name marks the commit as done, so discard and the destructor leave the target
    // alone.
    temp_.clear();
    return true;
}

void OutputFile::discard() {
    // Unlink errors are ignored; once temp_ is empty, further calls do nothing.
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

}  // namespace fxrender
