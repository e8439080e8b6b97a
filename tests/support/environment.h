// Setting and removing environment variables of the test process, which a plug-in loaded into it
// reads. Windows keeps no empty variables: there an empty value removes the variable.
#pragma once

#include <cstdlib>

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

}  // namespace qktest
