/*
 * Turns a buffer of planar samples into a peak, an RMS level and a gated loudness, all in
 * decibels. Peak and RMS come from one pass over the raw samples of every channel. Loudness takes
 * a second path: each channel that counts is filtered twice, its block powers are added to one
 * list shared by the channels, and that list is averaged twice, the second time with a threshold
 * derived from the first average. Silence comes out as minus infinity.
 */
#include "meter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qortool {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Coefficients are stored already divided by a0, so Filter needs no division per sample.
struct Biquad {
    double b0, b1, b2, a1, a2;
};

// The two K-weighting stages, designed for the given rate.
void KWeighting(double rate, Biquad& shelf, Biquad& highPass)
{
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(kPi * f0 / rate);
        const double vh = std::pow(10.0, gainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(kPi * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        // The numerator sums to zero (1 - 2 + 1), so a constant offset in the signal adds nothing
        // to the loudness once the filter has settled.
        highPass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
}

template <typename T>
std::vector<double> Filter(const std::vector<T>& x, const Biquad& f)
{
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double in = x[i];
        const double out = f.b0 * in + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = out;
        y[i] = out;
    }
    return y;
}

double Db(double power) { return power > 0.0 ? 10.0 * std::log10(power) : -std::numeric_limits<double>::infinity(); }

} // namespace

// Needs one id per channel, and channels as long as the first, whose length sets the block count
// for all of them.
Levels Measure(const std::vector<std::vector<float>>& channels, const std::vector<int>& ids, std::uint32_t rate)
{
    double peak = 0.0, sumSquares = 0.0;
    std::size_t samples = 0;
    for (const auto& ch : channels) {
        for (float v : ch) {
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
            sumSquares += static_cast<double>(v) * v;
        }
        samples += ch.size();
    }
    Levels levels{};
    levels.peakDb = peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
    levels.rmsDb = Db(samples ? sumSquares / static_cast<double>(samples) : 0.0);

    // Gated loudness over 400 ms blocks overlapping by 75 %.
    Biquad shelf{}, highPass{};
    KWeighting(rate, shelf, highPass);
    const std::size_t block = static_cast<std::size_t>(rate) * 4 / 10;
    const std::size_t hop = static_cast<std::size_t>(rate) / 10;
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    std::vector<double> blockPower;
    if (block > 0 && frames >= block) {
        // Only whole blocks count: one second at 48000 Hz has blocks of 19200 and a hop of 4800,
        // so (48000 - 19200) / 4800 + 1 = 7, the last ending exactly at frame 48000.
        const std::size_t count = (frames - block) / hop + 1;
        blockPower.assign(count, 0.0);
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const int id = ids[c];
            const double weight = id == 3 || id < 0 ? 0.0 : id >= 4 ? 1.41 : 1.0;
            if (weight == 0.0)
                continue;
            const auto k = Filter(Filter(channels[c], shelf), highPass);
            // Prefix sums make each block's mean square one subtraction.
            std::vector<double> prefix(k.size() + 1, 0.0);
            for (std::size_t i = 0; i < k.size(); ++i)
                prefix[i + 1] = prefix[i] + k[i] * k[i];
            for (std::size_t j = 0; j < count; ++j)
                blockPower[j] += weight * (prefix[j * hop + block] - prefix[j * hop]) / static_cast<double>(block);
        }
    }
    // Averages power, not decibels, over the blocks louder than the threshold. A silent block is
    // minus infinity in Db and never passes; 0 means that no block did.
    auto gatedMean = [&](double threshold) {
        double sum = 0.0;
        std::size_t n = 0;
        for (double p : blockPower)
            if (-0.691 + Db(p) > threshold) {
                sum += p;
                ++n;
            }
        return n ? sum / static_cast<double>(n) : 0.0;
    };
    const double absolute = gatedMean(-70.0);
    if (absolute <= 0.0) {
        levels.loudness = -std::numeric_limits<double>::infinity();
        return levels;
    }
    // A first average of -23 puts this threshold at -33.
    const double relative = -0.691 + Db(absolute) - 10.0;
    const double gated = gatedMean(relative);
    levels.loudness = gated > 0.0 ? -0.691 + Db(gated) : -std::numeric_limits<double>::infinity();
    return levels;
}

} // namespace qortool
