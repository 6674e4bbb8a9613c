// The common routines and the real FFT: a 12-section cascade over one
// 64-frame block and the 128-point forward plus inverse transform, each
// beside its plain form (the cascade's sections one after another over the
// block; the transform's scalar loops as written). bench/pocketfft_128.py
// measures numpy's pocketfft on the same transform for comparison.
#include "dsp/common.hpp"
#include "dsp/fft.hpp"
#include "support/plain_fft.hpp"
#include "support/signals.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int32_t kSections = 12, kFrames = 64;

// Twelve stable sections (peaks and shelves of an equaliser) and a gain.
std::vector<float> TwelveSections()
{
    std::vector<float> c;
    for (int k = 0; k < kSections; ++k) {
        const float r = 0.80f + 0.015f * static_cast<float>(k);
        const float w = 0.05f + 0.2f * static_cast<float>(k);
        const float c1 = 2.0f * r * std::cos(w), c2 = -r * r;
        c.insert(c.end(), {1.02f, -c1 * 0.98f, -c2 * 0.97f, c1, c2});
    }
    c.push_back(0.9f);
    return c;
}

template <class Run>
void CascadeCase(benchmark::State& state, Run run)
{
    const std::vector<float> coefs = TwelveSections();
    std::vector<float> st(2 * kSections, 0.0f);
    const std::vector<float> in = qortest::Programme(48000, 48000.0, 0);
    std::vector<float> x(kFrames);
    size_t pos = 0;
    for (auto _ : state) {
        std::copy(in.begin() + static_cast<std::ptrdiff_t>(pos),
                  in.begin() + static_cast<std::ptrdiff_t>(pos + kFrames), x.begin());
        pos = (pos + kFrames) % (in.size() - kFrames);
        run(x.data(), coefs.data(), st.data());
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void CascadeTwelveSections(benchmark::State& state)
{
    CascadeCase(state, [](float* x, const float* c, float* s) { qortech::BiquadCascade(x, kFrames, c, s, kSections); });
}
BENCHMARK(CascadeTwelveSections);

void CascadeTwelveSectionsPlain(benchmark::State& state)
{
    CascadeCase(state, [](float* x, const float* c, float* s) {
        for (int32_t k = 0; k < kSections; ++k)
            qortech::BiquadTdf2(x, kFrames, c + 5 * k, s + 2 * k);
        qortech::ScaleSamples(x, kFrames, c[5 * kSections]);
    });
}
BENCHMARK(CascadeTwelveSectionsPlain);

template <class Forward, class Inverse>
void TransformCase(benchmark::State& state, Forward forward, Inverse inverse)
{
    qortech::FftSetup handle;
    qortech::FftSetup* h = nullptr;
    if (qortech::FftLookup(&handle, nullptr, nullptr, 128, qortech::kFftKindReal, &h) != qortech::kQorOk) {
        state.SkipWithError("no 128-point setup");
        return;
    }
    const std::vector<float> in = qortest::WhiteNoise(128, 0.5f, 3);
    std::vector<float> x(128);
    for (auto _ : state) {
        forward(*h, in.data(), x.data());
        inverse(*h, x.data(), x.data());
        benchmark::DoNotOptimize(x.data());
    }
}

void Fft128ForwardInverse(benchmark::State& state) { TransformCase(state, qortech::FftForward, qortech::FftInverse); }
BENCHMARK(Fft128ForwardInverse);

void Fft128ForwardInversePlain(benchmark::State& state)
{
    TransformCase(state, qortest::PlainFftForward, qortest::PlainFftInverse);
}
BENCHMARK(Fft128ForwardInversePlain);

} // namespace
