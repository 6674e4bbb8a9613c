// The audio a checking host feeds an effect: a programme of tones and
// noise, and the hostile kinds (NaN, infinities, denormals, full-scale
// squares, DC). Each sample depends only on the kind, the channel and the
// frame position, so a run is repeatable call by call.
#pragma once

#include <cstdint>

namespace qorhost {

enum class Signal : std::uint32_t {
    Programme, // tones, a bass line and noise bursts at about -10 dBFS
    Silence,
    NaN, // quiet NaN in every sample
    PlusInfinity,
    MinusInfinity,
    AlternatingInf,  // +Inf, -Inf, +Inf, ...
    Denormal,        // noise of magnitude below the smallest normal float
    SquareKilohertz, // full-scale 1 kHz square wave
    SquareNyquist,   // +1, -1, +1, ...
    DcPlus,          // +1.0
    DcMinus,         // -1.0
    Noise,           // full-scale white noise
    Count
};

const char* SignalName(Signal kind);
// Whether every sample of the kind is finite.
bool SignalFinite(Signal kind);

// Writes n samples of `kind` for `channel` from frame `position` on, at
// `rate` (the tones' frequencies follow it).
void FillSignal(float* dst, std::uint32_t n, Signal kind, std::uint64_t position, std::uint32_t channel,
                std::uint32_t rate);

} // namespace qorhost
