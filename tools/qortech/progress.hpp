// A progress bar on stderr for long inputs, drawn only on a terminal.
#pragma once

#include <cstdint>

namespace qortool {

bool StderrIsTerminal();

class Progress {
public:
    // Shown when enabled, stderr is a terminal and the input lasts longer
    // than a few seconds.
    Progress(bool enabled, std::int64_t totalFrames, std::uint32_t rate);
    ~Progress();
    void update(std::int64_t doneFrames);
    void finish();

private:
    bool shown_;
    std::int64_t total_;
    std::uint32_t rate_;
    int lastPermille_ = -1;
};

} // namespace qortool
