/*
 * Draws a one-line bar on stderr by rewriting the same line, and blanks it at the end. The
 * constructor decides once whether anything is shown; update and finish do nothing otherwise.
 */
#include "progress.hpp"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qortool {

bool StderrIsTerminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// At 48000 Hz the bar needs more than 240000 frames. The same test keeps total_ and rate_ above
// zero for the divisions in update.
Progress::Progress(bool enabled, std::int64_t totalFrames, std::uint32_t rate)
    : shown_(enabled && rate > 0 && totalFrames > 5 * static_cast<std::int64_t>(rate) && StderrIsTerminal()),
      total_(totalFrames), rate_(rate)
{}

Progress::~Progress() { finish(); }

void Progress::update(std::int64_t done)
{
    if (!shown_)
        return;
    const int permille = static_cast<int>(done * 1000 / total_);
    // Redraws only when the tenth of a percent changes; lastPermille_ starts at -1 so that 0 is
    // drawn too.
    if (permille == lastPermille_)
        return;
    lastPermille_ = permille;
    constexpr int kWidth = 40;
    const int filled = permille * kWidth / 1000;
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %5.1f%%  %.1f / %.1f s", bar, permille / 10.0, static_cast<double>(done) / rate_,
                 static_cast<double>(total_) / rate_);
    std::fflush(stderr);
}

void Progress::finish()
{
    if (!shown_)
        return;
    // Makes a second call harmless, such as the destructor's after an explicit finish.
    shown_ = false;
    std::fprintf(stderr, "\r%*s\r", 72, "");
    std::fflush(stderr);
}

} // namespace qortool
