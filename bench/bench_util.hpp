// Shared counters: frames per second and the real-time factor at a rate.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace qorbench {

inline void ReportRealTime(benchmark::State& state, int64_t framesPerIteration, double sampleRate)
{
    const double frames = static_cast<double>(framesPerIteration) * static_cast<double>(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
}

} // namespace qorbench
