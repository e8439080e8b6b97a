// A temporary folder of one test, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace qktest {

class TempDir {
public:
    // Makes <system temporary folder>/<prefix>XXXXXX; path() is empty when that fails.
    explicit TempDir(const std::string& prefix = "qk-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace qktest
