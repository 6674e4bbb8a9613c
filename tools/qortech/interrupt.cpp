/*
 * Turns a stop signal into an ordinary exception: the handler only stores the signal's number in
 * one flag, and CheckInterrupted, called from normal code, throws for it.
 */
#include "interrupt.hpp"

#include "effect.hpp"

#include <csignal>
#include <string>

#include <signal.h>

namespace qortool {

namespace {

volatile std::sig_atomic_t g_signal = 0;

void Record(int signal) { g_signal = signal; }

const char* SignalText(int signal)
{
    switch (signal) {
    case SIGINT: return "interrupted (SIGINT)";
    case SIGTERM: return "terminated (SIGTERM)";
    case SIGHUP: return "hung up (SIGHUP)";
    default: return "stopped by a signal";
    }
}

} // namespace

void InstallInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = Record;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read returns and the loop sees the signal
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int InterruptSignal() { return g_signal; }

void CheckInterrupted()
{
    // The flag is never reset, so each later call throws again. SIGINT, number 2, gives exit code
    // 130.
    if (const int signal = g_signal)
        throw ToolError(128 + signal, std::string(SignalText(signal)) + "; nothing was written");
}

} // namespace qortool
