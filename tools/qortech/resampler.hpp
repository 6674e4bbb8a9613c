// Sample-rate conversion for --resample, on libsoxr: very high quality
// (linear phase, 28-bit) at about a twentieth of the time libsamplerate's
// best sinc converter takes, planar float buffers as the host keeps them, and a
// streaming interface whose output is already aligned with its input, so a
// round trip keeps every event at its time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct soxr; // soxr_t

namespace qortool {

class Resampler {
public:
    Resampler(double fromRate, double toRate, int channels);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts `frames` frames of in[c] (null: silence) and appends the
    // output to out[c].
    void push(const std::vector<const float*>& in, std::size_t frames, std::vector<std::vector<float>>& out);
    // The output still held back, at the end of the input.
    void flush(std::vector<std::vector<float>>& out);

private:
    void drain(const std::vector<const float*>* in, std::size_t frames, std::vector<std::vector<float>>& out);

    ::soxr* soxr_ = nullptr;
    int channels_;
    std::vector<float> silence_;
    std::vector<std::vector<float>> buffer_;
};

} // namespace qortool
