// A temporary folder of one test, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace qktest {

class TempDir {
public:
    // Makes <system temporary folder>/<prefix><six random characters>; path() is empty when that
    // fails. The prefix is UTF-8 and may hold any characters a file name can.
    explicit TempDir(const std::string& prefix = "qk-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The UTF-8 path of `name` (UTF-8) inside the folder.
    std::string operator/(const std::string& name) const {
        return (path_ / std::filesystem::u8path(name)).u8string();
    }

private:
    std::filesystem::path path_;
};

}  // namespace qktest
