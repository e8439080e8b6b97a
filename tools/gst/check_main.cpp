// ffgl-check <plug-in file>: loads one FreeFrame GL plug-in and asks it for its information and
// parameters, as the element library's scan would, and says how that went on standard output
// (the protocol is in check.h). The element library runs it before it loads a file itself, so
// a file that crashes or hangs takes down only this process. Whatever the plug-in prints goes
// to standard error. Exit status 0 when it got as far as an answer.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog.h"

namespace {

FILE* gAnswer = nullptr;

void say(const std::string& word, const std::string& text) {
    std::string line = word + " " + text;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(gAnswer, "%s\n", line.c_str());
    std::fflush(gAnswer);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ffgl-check <plug-in file>\n");
        return 2;
    }
    // No core file for a plug-in that crashes here: the crash is the answer.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The answer keeps the real standard output; the plug-in's own printing goes to standard error.
    const int answerFd = dup(STDOUT_FILENO);
    gAnswer = answerFd >= 0 ? fdopen(answerFd, "w") : nullptr;
    if (!gAnswer) return 3;
    dup2(STDERR_FILENO, STDOUT_FILENO);

    const std::string path = argv[1];
    say("step", "loading it");
    fxhost::Plugin plugin;
    if (!plugin.load(path)) {
        say("refused", plugin.error());
        _exit(0);
    }
    say("step", "asking for its information");
    fxhost::PluginInfo info;
    if (!plugin.info(info)) {
        say("refused", plugin.error());
        _exit(0);
    }
    say("step", "asking for its parameters");
    qkgst::EffectDescription effect;
    std::string reason;
    std::vector<std::string> notes;
    if (qkgst::describeEffect(path, qkgst::ReservedNames{}, effect, reason, notes))
        say("answered", effect.elementName);
    else
        say("refused", reason);
    // Leave without unloading: a plug-in's teardown is no part of what the scan needs.
    _exit(0);
}
