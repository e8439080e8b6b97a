// Writing outputs safely: never onto an input, never over an existing file unless asked,
// and never a half-written file under the real name. Every output is written under a
// hidden temporary name in the target's folder and renamed when it is complete.
#pragma once

#include <string>
#include <vector>

namespace fxrender {

// What to do with an output that already exists (ffmpeg's -y and -n).
enum class Overwrite {
    Ask,  // neither -y nor -n: ask on a terminal, otherwise refuse
    Yes,  // -y
    No,   // -n
};

// True when both paths name the same existing file (same device and inode, so links and
// different spellings of one path count as the same).
bool sameFile(const std::string& a, const std::string& b);

// True when `name` (a file name without folder) is one that the numbered pattern
// `patternName` (also without folder) can produce for some number.
bool patternCanName(const std::string& patternName, const std::string& name);

// Fails with a message when writing `output` would touch one of `inputs`: the output is
// an input file, or (for a numbered pattern) one of the names it produces is one.
bool checkNotAnInput(const std::string& output, bool pattern, const std::vector<std::string>& inputs,
                     const std::string& what, std::string& error);

// Decides whether `path` may be written: true when it does not exist or may be
// overwritten. On a terminal (stdin and stderr) without -y/-n the user is asked.
bool mayWrite(const std::string& path, Overwrite policy, const std::string& what, std::string& error);

// One output file written under a temporary name beside its target.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // discards an uncommitted temporary file
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the (empty) temporary file ".NAME.fxrender-XXXXXX.EXT" in the target's folder.
    bool begin(const std::string& target, std::string& error);
    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temp_; }
    bool active() const { return !temp_.empty(); }

    // Flushes the temporary file to disk and renames it to the target. Without
    // `replace`, an existing target (even one that appeared while rendering) is kept
    // and the commit fails.
    bool commit(bool replace, std::string& error);
    // Removes the temporary file (safe to repeat).
    void discard();

private:
    std::string target_, temp_;
};

}  // namespace fxrender
