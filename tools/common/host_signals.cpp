/*
 * Computes test audio one sample at a time from the signal kind, channel, frame position and rate.
 * FillSignal picks the formula; noise is a hash of position and channel instead of a running
 * generator, and the programme mixes table tones with gated noise. No stream position is kept, so
 * the caller advances it by n between calls. The only shared state is the sine table, built on
 * first use.
 */
#include "host_signals.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace qorhost {

namespace {

constexpr double kTwoPi = 6.283185307179586476925;

// A hash of the position, so noise is the same whichever calls cut it.
std::uint32_t Mix(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return static_cast<std::uint32_t>(x);
}

// Uniform in [-1, 1).
float Uniform(std::uint64_t position, std::uint32_t channel)
{
    // The factor 8 gives channels 0 to 7 separate hash inputs at each frame. Adding 1 avoids input
    // 0, which Mix would return as 0.
    const auto bits = static_cast<std::int32_t>(Mix(position * 8u + channel + 1u));
    return static_cast<float>(bits) * (1.0f / 2147483648.0f);
}

// One cycle of a sine in 4096 steps, filled once: the programme's tones are
// looked up, so feeding an effect costs far less than the effect itself.
constexpr std::uint32_t kSineSteps = 4096;

const float* SineTable()
{
    // A function-local static is initialised once, even if several threads arrive together.
    static const std::vector<float> table = [] {
        std::vector<float> t(kSineSteps);
        for (std::uint32_t i = 0; i < kSineSteps; ++i)
            t[i] = static_cast<float>(std::sin(kTwoPi * i / kSineSteps));
        return t;
    }();
    return table.data();
}

// sin(2 pi f i / rate) from the table: the phase in whole table steps.
float Tone(const float* sine, std::uint64_t i, double hz, std::uint32_t rate)
{
    // The phase comes from the absolute frame, so no error builds up and calls join without a
    // step. At 48 kHz, frame 100 of 880 Hz is 1.8333 cycles, which gives table step 3413.
    const double cycles = static_cast<double>(i) * hz / rate;
    const double frac = cycles - std::floor(cycles);
    return sine[static_cast<std::uint32_t>(frac * kSineSteps) % kSineSteps];
}

float Programme(const float* sine, std::uint64_t i, std::uint32_t channel, std::uint32_t rate)
{
    // Channel 1 plays 1.3% sharp, 55.715 Hz for 55, so channels differ; the pattern repeats from
    // channel 8.
    const double detune = 1.0 + 0.013 * (channel % 8u);
    const float bass = 0.35f * Tone(sine, i, 55.0 * detune, rate);
    const float tone = 0.2f * Tone(sine, i, 880.0 * detune, rate) * (0.5f + 0.5f * Tone(sine, i, 0.9, rate));
    const float high = 0.05f * Tone(sine, i, 7000.0 * detune, rate);
    // Gated in frames, not time: at 48 kHz a 12.5 ms burst every 187.5 ms.
    const float burst = (i % 9000u) < 600u ? 0.25f * Uniform(i, channel) : 0.0f;
    // The gains sum to 0.85 at most, which keeps the mix below full scale.
    return bass + tone + high + burst;
}

} // namespace

const char* SignalName(Signal kind)
{
    switch (kind) {
    case Signal::Programme: return "programme";
    case Signal::Silence: return "silence";
    case Signal::NaN: return "nan";
    case Signal::PlusInfinity: return "plus-inf";
    case Signal::MinusInfinity: return "minus-inf";
    case Signal::AlternatingInf: return "alternating-inf";
    case Signal::Denormal: return "denormal";
    case Signal::SquareKilohertz: return "square-1khz";
    case Signal::SquareNyquist: return "square-nyquist";
    case Signal::DcPlus: return "dc-plus";
    case Signal::DcMinus: return "dc-minus";
    case Signal::Noise: return "noise";
    case Signal::Count: break;
    }
    return "?";
}

bool SignalFinite(Signal kind)
{
    return kind != Signal::NaN && kind != Signal::PlusInfinity && kind != Signal::MinusInfinity &&
           kind != Signal::AlternatingInf;
}

void FillSignal(float* dst, std::uint32_t n, Signal kind, std::uint64_t position, std::uint32_t channel,
                std::uint32_t rate)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Below FLT_MIN (1.18e-38): every sample is subnormal or zero.
    constexpr float denormalScale = 1.0e-39f;
    // 24 frames at 48 kHz; at 44.1 kHz the division truncates to 22, so the square runs at about
    // 1002 Hz. Rates below 2000 give 0, which the square's case tests before dividing.
    const std::uint64_t halfPeriod = (rate ? rate : 48000u) / 2000u;
    const float* sine = kind == Signal::Programme ? SineTable() : nullptr;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint64_t i = position + k;
        float x = 0.0f;
        switch (kind) {
        case Signal::Programme: x = Programme(sine, i, channel, rate ? rate : 48000u); break;
        case Signal::Silence: x = 0.0f; break;
        case Signal::NaN: x = std::numeric_limits<float>::quiet_NaN(); break;
        case Signal::PlusInfinity: x = inf; break;
        case Signal::MinusInfinity: x = -inf; break;
        case Signal::AlternatingInf: x = (i & 1u) ? -inf : inf; break;
        case Signal::Denormal: x = denormalScale * Uniform(i, channel); break;
        case Signal::SquareKilohertz: x = (halfPeriod == 0 || (i / halfPeriod) % 2u == 0) ? 1.0f : -1.0f; break;
        case Signal::SquareNyquist: x = (i & 1u) ? -1.0f : 1.0f; break;
        case Signal::DcPlus: x = 1.0f; break;
        case Signal::DcMinus: x = -1.0f; break;
        case Signal::Noise: x = Uniform(i, channel); break;
        case Signal::Count: break;
        }
        dst[k] = x;
    }
}

} // namespace qorhost
