/*
 * Runs one case in a forked process and turns its end into a ChildOutcome. RunInChild clears a
 * shared report and an output file, forks, lets the child fill both, and waits for an exit, the
 * time limit or a stop request. ChildReport's methods write into memory the parent also sees;
 * CrashText later joins the kind of end, an error line from the output and the last step. Report
 * and output file are created once and reused, so cases must run one after another, and an
 * outcome's report must be read before the next run.
 */
#include "isolation.hpp"

#include "effect.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qortool {

namespace {

// Cuts text to fit and always terminates it: a 480-byte field keeps at most 479 bytes. size must
// be at least 1, or size - 1 wraps round.
void CopyText(char* dst, std::size_t size, const std::string& text)
{
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// The mapping must exist before the fork, because only then do parent and child share the same
// pages. If mmap fails, the static stays uninitialised and the next call tries again.
ChildReport* SharedReport()
{
    static ChildReport* report = [] {
        void* p = mmap(nullptr, sizeof(ChildReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw ToolError(kExitFailure, "cannot map memory shared with the case processes");
        return static_cast<ChildReport*>(p);
    }();
    return report;
}

int OutputFile()
{
    static int fd = [] {
        const int f = memfd_create("qortech-validate-case", 0);
        if (f < 0)
            throw ToolError(kExitFailure, "cannot create a memory file for the case processes' output");
        return f;
    }();
    return fd;
}

// Reads at most the first 64 KiB. pread starts at offset 0 whatever position the child left
// behind, and a failed read gives an empty string.
std::string ReadOutput(int fd)
{
    std::string text(64 * 1024, '\0');
    const ssize_t n = pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGKILL: return "SIGKILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return nullptr;
    }
}

// The sanitizer's summary, or the first line that names an error.
std::string ErrorLine(const std::string& output)
{
    std::string first;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        if (line.rfind("SUMMARY:", 0) == 0)
            return line;
        if (first.empty() &&
            (line.find("ERROR:") != std::string::npos || line.find("runtime error:") != std::string::npos))
            first = line;
        // Steps over the newline. After a last line without one, start passes the end of the
        // output and the loop stops.
        start = end + 1;
    }
    return first;
}

} // namespace

const char* KindName(FindingKind kind)
{
    switch (kind) {
    case FindingKind::Crash: return "crash";
    case FindingKind::OutsideWrite: return "write outside a buffer";
    case FindingKind::InputWrite: return "write into an input";
    case FindingKind::NonFinite: return "non-finite output";
    case FindingKind::NoRecovery: return "no recovery";
    case FindingKind::DenormalSlow: return "denormal slow-down";
    case FindingKind::Leak: return "leak";
    // Count only sizes the array. Without a default label, compilers that check enum switches can
    // point out a kind added later.
    case FindingKind::Count: break;
    }
    return "?";
}

const char* KindKey(FindingKind kind)
{
    switch (kind) {
    case FindingKind::Crash: return "crash";
    case FindingKind::OutsideWrite: return "outside-write";
    case FindingKind::InputWrite: return "input-write";
    case FindingKind::NonFinite: return "non-finite";
    case FindingKind::NoRecovery: return "no-recovery";
    case FindingKind::DenormalSlow: return "denormal-slow";
    case FindingKind::Leak: return "leak";
    case FindingKind::Count: break;
    }
    return "?";
}

// Emptying the first byte of each text and zeroing the sizes is enough; older bytes stay behind
// them unread.
void ChildReport::Clear()
{
    step[0] = '\0';
    note[0] = '\0';
    for (Entry& e : findings) {
        e.count = 0;
        e.detail[0] = '\0';
    }
    payloadSize = 0;
}

void ChildReport::Step(const std::string& text) { CopyText(step, sizeof step, text); }

void ChildReport::Find(FindingKind kind, const std::string& detail)
{
    // The kind is the index, so Count must not be passed: it lies one past the last entry. Only
    // the first detail is kept, while the count goes on rising.
    Entry& e = findings[static_cast<std::size_t>(kind)];
    if (e.count++ == 0)
        CopyText(e.detail, sizeof e.detail, detail);
}

void ChildReport::Note(const std::string& text)
{
    if (note[0] == '\0')
        CopyText(note, sizeof note, text);
}

// The payload may hold zero bytes and gets no terminator, so payloadSize alone says where it ends.
void ChildReport::SetPayload(const std::string& bytes)
{
    payloadSize = static_cast<std::uint32_t>(std::min(bytes.size(), kPayload));
    std::memcpy(payload, bytes.data(), payloadSize);
}

// Counts kinds, not occurrences: five leaks and one crash give 2.
std::size_t ChildReport::found() const
{
    std::size_t n = 0;
    for (const Entry& e : findings)
        n += e.count != 0;
    return n;
}

std::string ChildOutcome::CrashText() const
{
    std::string what;
    switch (ended) {
    case Ended::Normally:
    case Ended::Interrupted: return {};
    case Ended::TimedOut: what = "did not finish in " + Fixed(seconds, 0) + " s and was killed"; break;
    case Ended::Signalled: {
        const char* name = SignalName(code);
        what = std::string("killed by ") + (name ? name : "signal " + std::to_string(code));
        break;
    }
    case Ended::Exited: what = "exited with status " + std::to_string(code); break;
    }
    const std::string error = ErrorLine(output);
    if (!error.empty())
        what += " (" + error + ")";
    // The step was stored before the work began, so it names what was running when the process
    // died.
    if (report && report->step[0])
        what += " during " + std::string(report->step);
    return what;
}

ChildOutcome RunInChild(const std::function<void(ChildReport&)>& body, double timeoutSeconds,
                        const std::function<bool()>& stopRequested)
{
    ChildReport* report = SharedReport();
    report->Clear();
    const int out = OutputFile();
    if (ftruncate(out, 0) != 0)
        throw ToolError(kExitFailure, "cannot reset the case processes' output file");
    // Empties the stdio buffers before the fork; otherwise the child would inherit pending text
    // and write it a second time.
    std::fflush(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        throw ToolError(kExitFailure, std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, SIG_DFL);
        // ftruncate leaves the file position where the last case ended, so it is moved back to the
        // start. The two duplicates share that position, so stdout and stderr append to each other
        // rather than overwrite.
        lseek(out, 0, SEEK_SET);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        int status = 0;
        try {
            body(*report);
        } catch (const std::exception& e) {
            // Note keeps the first text, so a note the body left earlier wins over this one.
            // Status 70 reaches the parent as Ended::Exited.
            report->Note(std::string("the case stopped: ") + e.what());
            status = 70;
        } catch (...) {
            report->Note("the case stopped on an exception");
            status = 70;
        }
        // _exit does not flush stdio, so buffered output would be lost without this.
        std::fflush(nullptr);
        _exit(status); // no exit handlers: a leak checker's report at exit belongs to the parent
    }

    ChildOutcome outcome;
    outcome.report = report;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // On this path and on a timeout reaped stays false, so the parent's own SIGKILL is not
        // reported below as a signal that ended the case.
        if (stopRequested && stopRequested()) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            outcome.ended = ChildOutcome::Ended::Interrupted;
            break;
        }
        if (elapsed >= timeoutSeconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            outcome.ended = ChildOutcome::Ended::TimedOut;
            break;
        }
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped = true;
            break;
        }
        // Sleeps for the time left, between 1 and 100 ms: with 30 ms left it waits 30, with 5 s
        // left 100, so a stop request is noticed soon. The pidfd turns readable when the child
        // exits and ends the wait early; without one, the loop sleeps 1 or 2 ms at a time.
        const int waitMs = static_cast<int>(std::clamp((timeoutSeconds - elapsed) * 1000.0, 1.0, 100.0));
        if (pidfd >= 0) {
            pollfd p = {pidfd, POLLIN, 0};
            poll(&p, 1, waitMs);
        } else {
            usleep(static_cast<useconds_t>(std::min(waitMs, 2) * 1000));
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reaped) {
        if (WIFSIGNALED(status)) {
            outcome.ended = ChildOutcome::Ended::Signalled;
            outcome.code = WTERMSIG(status);
        } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            outcome.ended = ChildOutcome::Ended::Exited;
            outcome.code = WEXITSTATUS(status);
        }
    }
    outcome.output = ReadOutput(out);
    return outcome;
}

} // namespace qortool
