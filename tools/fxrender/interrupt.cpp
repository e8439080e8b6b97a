/*
 * Keeps the first of SIGINT, SIGTERM or SIGHUP in a sig_atomic_t that the handler only writes;
 * interruptSignal reads it for the polling code and signalName turns it into text.
 */
#include "interrupt.h"

#include <signal.h>

#include <cstring>
#include <initializer_list>

namespace fxrender {
namespace {

volatile sig_atomic_t gSignal = 0;

extern "C" void noteSignal(int signal) {
    // A later signal does not replace the first, so the reported reason stays the first one.
    if (gSignal == 0) gSignal = signal;
}

}  // namespace

void installInterruptHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocked reads and writes return EINTR
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

int interruptSignal() { return static_cast<int>(gSignal); }

const char* signalName(int signal) {
    switch (signal) {
    case SIGINT: return "Ctrl-C (SIGINT)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace fxrender
