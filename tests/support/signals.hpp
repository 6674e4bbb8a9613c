// Deterministic test signals shared by the test suites and benchmarks.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qortest {

// Small, repeatable uniform noise in [-1, 1).
class Noise {
public:
    explicit Noise(uint32_t seed = 1) : state_(seed ? seed : 1) {}
    float Next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(state_)) * (1.0f / 2147483648.0f);
    }

private:
    uint32_t state_;
};

inline std::vector<float> Sine(size_t frames, double freq, double rate, float amp = 1.0f, double phase = 0.0)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; ++i)
        v[i] = amp * static_cast<float>(std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate + phase));
    return v;
}

inline std::vector<float> WhiteNoise(size_t frames, float amp = 1.0f, uint32_t seed = 1)
{
    Noise n(seed);
    std::vector<float> v(frames);
    for (float& x : v)
        x = amp * n.Next();
    return v;
}

// Exponential sine sweep from f0 to f1 over the whole length.
inline std::vector<float> Sweep(size_t frames, double f0, double f1, double rate, float amp = 1.0f)
{
    std::vector<float> v(frames);
    const double t = static_cast<double>(frames) / rate;
    const double k = std::log(f1 / f0);
    for (size_t i = 0; i < frames; ++i) {
        const double ti = static_cast<double>(i) / rate;
        v[i] = amp * static_cast<float>(std::sin(2.0 * M_PI * f0 * t / k * (std::exp(ti / t * k) - 1.0)));
    }
    return v;
}

// Noise bursts of `burst` frames every `period` frames, silence between.
inline std::vector<float> Bursts(size_t frames, size_t period, size_t burst, float amp, uint32_t seed = 7)
{
    Noise n(seed);
    std::vector<float> v(frames, 0.0f);
    for (size_t i = 0; i < frames; ++i)
        if (i % period < burst)
            v[i] = amp * n.Next();
    return v;
}

// Single-sample clicks of amplitude amp every `period` frames, starting at `first`.
inline std::vector<float> Clicks(size_t frames, size_t period, size_t first, float amp)
{
    std::vector<float> v(frames, 0.0f);
    for (size_t i = first; i < frames; i += period)
        v[i] = amp;
    return v;
}

// A short realistic programme: bass line, tones, noise bursts and a
// formant-like buzz, each channel slightly different.
inline std::vector<float> Programme(size_t frames, double rate, uint32_t channel, float amp = 0.5f)
{
    Noise n(11 + channel);
    std::vector<float> v(frames);
    const double detune = 1.0 + 0.01 * channel;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double bass = 0.5 * std::sin(2.0 * M_PI * 55.0 * detune * t);
        const double tone = 0.25 * std::sin(2.0 * M_PI * 880.0 * detune * t) *
                            (0.5 + 0.5 * std::sin(2.0 * M_PI * 0.7 * t));
        const double buzz = 0.2 * std::sin(2.0 * M_PI * 140.0 * t) * std::sin(2.0 * M_PI * 700.0 * t);
        const double burst = (i % 9000) < 600 ? 0.4 * n.Next() : 0.0;
        v[i] = amp * static_cast<float>(bass + tone + buzz + burst);
    }
    return v;
}

// Largest magnitude of a signal (float or double samples).
template <class T>
T Peak(const std::vector<T>& v)
{
    T p = 0;
    for (T x : v)
        p = std::fabs(x) > p ? std::fabs(x) : p;
    return p;
}

} // namespace qortest
