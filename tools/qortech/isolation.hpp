// Running one piece of work in a forked child, so that a crash, a hang or a
// sanitizer's abort costs that piece alone. The child reports through memory
// shared with the parent (a crash loses nothing written before it) and its
// output streams go to a memory file the parent reads afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qortool {

// What the validator can find.
enum class FindingKind : std::uint32_t {
    Crash,        // the case died, hung or was stopped by a sanitizer
    OutsideWrite, // a guard zone before or after a buffer changed
    InputWrite,   // a buffer handed in only as input changed
    NonFinite,    // NaN or Inf out for finite input and in-range settings
    NoRecovery,   // still not finite 50 ms after hostile audio ended
    DenormalSlow, // denormal-range input over 3 times slower than normal input
    Leak,         // the heap grew with every create/destroy cycle
    Count
};
const char* KindName(FindingKind kind); // "write outside a buffer"
const char* KindKey(FindingKind kind);  // "outside-write", for JSON

// The child's side of the shared memory: one entry per kind (the first
// detail and a count), the step it is at, a note, and a payload.
struct ChildReport {
    static constexpr std::size_t kText = 480;
    static constexpr std::size_t kPayload = 256 * 1024;

    struct Entry {
        std::uint32_t count;
        char detail[kText];
    };
    char step[kText];
    char note[kText];
    Entry findings[static_cast<std::size_t>(FindingKind::Count)];
    std::uint32_t payloadSize;
    char payload[kPayload];

    void Clear();
    // Records what the child is about to do, for a crash report.
    void Step(const std::string& text);
    void Find(FindingKind kind, const std::string& detail);
    void Note(const std::string& text);
    void SetPayload(const std::string& bytes); // truncated to kPayload
    std::size_t found() const;
};

struct ChildOutcome {
    enum class Ended { Normally, Exited, Signalled, TimedOut, Interrupted };
    Ended ended = Ended::Normally; // Normally: body returned
    int code = 0;                  // exit status or signal number
    double seconds = 0.0;
    std::string output;                  // what the child wrote to stdout and stderr (the start of it)
    const ChildReport* report = nullptr; // valid until the next run
    // One line on how the child died ("SIGSEGV at: ...") or empty.
    std::string CrashText() const;
};

// Forks, runs body(report) in the child (with SIGINT, SIGTERM and SIGHUP at
// their default actions) and waits at most timeoutSeconds, then kills it.
// stopRequested is polled while waiting: when it returns true the child is
// killed and the outcome is Interrupted.
ChildOutcome RunInChild(const std::function<void(ChildReport&)>& body, double timeoutSeconds,
                        const std::function<bool()>& stopRequested);

} // namespace qortool
