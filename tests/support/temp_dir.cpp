/*
 * Creates a uniquely named folder, readable only by its owner, under the system temporary folder.
 * It tries up to 100 random six-character suffixes and leaves path_ empty on any filesystem error.
 * The destructor removes the folder with everything in it.
 */
#include "support/temp_dir.h"

#include <random>

namespace qktest {

TempDir::TempDir(const std::string& prefix) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    // sizeof counts the terminating null, so subtracting 2 gives the last letter's index, 35.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    // create_directory answers false for a name that exists already: draw another.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
        const std::filesystem::path candidate = base / std::filesystem::u8path(name);
        if (std::filesystem::create_directory(candidate, error)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            path_ = candidate;
            return;
        }
        // An error, unlike a name that exists already, means another try would not help.
        if (error) return;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; a failed removal is left as it
    // is.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace qktest
