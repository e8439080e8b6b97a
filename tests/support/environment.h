// Setting an environment variable of the test process, which a plug-in loaded into it reads.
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

}  // namespace qktest
