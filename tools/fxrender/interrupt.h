// Ctrl-C, SIGTERM and SIGHUP: the handlers only note the signal; the render loop and the
// pipe reads and writes (which the signal interrupts) look at the note and give up, so the
// normal failure path removes partial outputs and stops ffmpeg.
#pragma once

namespace fxrender {

// Installs the handlers (without SA_RESTART, so blocking pipe I/O returns EINTR).
void installInterruptHandlers();

// The signal that asked fxrender to stop, 0 when none did.
int interruptSignal();

// "SIGINT", "SIGTERM", ... for a message.
const char* signalName(int signal);

}  // namespace fxrender
