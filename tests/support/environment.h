// Setting and removing environment variables of the test process, which a plug-in loaded into it
// reads. Windows keeps no empty variables: there an empty value removes the variable.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace qktest {

inline void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

inline void unsetEnvironment(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");  // an empty value removes the variable
#else
    unsetenv(name);
#endif
}

// Sets (or with a null value removes) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            qktest::setEnvironment(name, value);
        else
            qktest::unsetEnvironment(name);
    }
    ~ScopedEnv() {
        if (old_)
            qktest::setEnvironment(name_.c_str(), old_->c_str());
        else
            qktest::unsetEnvironment(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace qktest
