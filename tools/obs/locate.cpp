/*
 * Finds the plug-in file by building candidate paths and picking the first usable one. The
 * candidates come, in order, from each folder of a colon-separated path variable, then the
 * module's folder and its sibling freeframe folder, then a built path.
 */
#include "locate.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qkobs {

const char kPluginFile[] = "QorKandorvale.so";

// "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> pluginCandidates(const std::string& pathVariable, const std::string& moduleFolder,
                                          const std::string& builtPlugin, const std::string& fileName) {
    std::vector<std::string> out;
    size_t start = 0;
    // The <= check reads the last entry even after a trailing colon. Empty entries are skipped,
    // and trailing slashes are trimmed: "/usr/lib/:" yields only "/usr/lib/QorKandorvale.so".
    while (start <= pathVariable.size()) {
        size_t end = pathVariable.find(':', start);
        if (end == std::string::npos) end = pathVariable.size();
        std::string folder = pathVariable.substr(start, end - start);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (!folder.empty()) out.push_back(folder + "/" + fileName);
        start = end + 1;
    }
    if (!moduleFolder.empty()) {
        out.push_back(moduleFolder + "/" + fileName);
        out.push_back(moduleFolder + "/../freeframe/" + fileName);
    }
    if (!builtPlugin.empty()) out.push_back(builtPlugin);
    return out;
}

std::string firstExisting(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
        struct stat st {};
        // A path counts only if it is a regular readable file, so directories are passed over. The
        // function returns "" when no candidate qualifies.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0) return path;
    }
    return "";
}

}  // namespace qkobs
