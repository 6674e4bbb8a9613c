// Stopping cleanly on SIGINT, SIGTERM and SIGHUP: the handler only records
// the signal; long loops check it and throw, so every temporary is removed
// on the way out as on any other failure.
#pragma once

namespace qortool {

// Installs the handler (reads blocked on a pipe return early rather than
// being restarted) and ignores SIGPIPE, so a closed reader becomes a write
// error instead of killing the process.
void InstallInterruptHandler();

// The signal that asked the host to stop, or 0.
int InterruptSignal();

// Throws ToolError(128 + signal) once a signal arrived.
void CheckInterrupted();

} // namespace qortool
