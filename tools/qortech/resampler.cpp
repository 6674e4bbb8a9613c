/*
 * Wraps a soxr stream for planar float channels. push and flush both go through drain, which calls
 * the converter repeatedly with a fixed scratch buffer and appends what comes out, so the output
 * of a push can be of any length, including none.
 */
#include "resampler.hpp"

#include "effect.hpp"

#include <soxr.h>

namespace qortool {

Resampler::Resampler(double fromRate, double toRate, int channels)
    : channels_(channels), buffer_(static_cast<std::size_t>(channels), std::vector<float>(8192))
{
    // The _S formats mean split channels: soxr takes an array with one pointer per channel, as
    // drain builds it.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(fromRate, toRate, static_cast<unsigned>(channels), &error, &io, &quality, nullptr);
    if (!soxr_ || error)
        throw ToolError(kExitFailure, std::string("cannot set up the sample-rate converter: ") +
                                          (error ? error : "soxr_create failed"));
}

Resampler::~Resampler() { soxr_delete(soxr_); }

// A null in marks the end of the input. out must already hold a vector for each channel.
void Resampler::drain(const std::vector<const float*>* in, std::size_t frames, std::vector<std::vector<float>>& out)
{
    std::vector<const float*> inPtr(static_cast<std::size_t>(channels_));
    std::vector<float*> outPtr(static_cast<std::size_t>(channels_));
    std::size_t offset = 0;
    for (;;) {
        for (int c = 0; c < channels_; ++c) {
            const auto k = static_cast<std::size_t>(c);
            outPtr[k] = buffer_[k].data();
            if (in)
                inPtr[k] = (*in)[k] ? (*in)[k] + offset : silence_.data() + offset;
        }
        // soxr may take only part of the input, so each pass starts at offset. A full scratch
        // buffer may mean more output is waiting: doubling the rate of 10000 frames overfills
        // 8192, so the loop goes round again even once all input is taken.
        std::size_t used = 0, made = 0;
        const soxr_error_t error = in ? soxr_process(soxr_, inPtr.data(), frames - offset, &used, outPtr.data(),
                                                     buffer_[0].size(), &made)
                                      : soxr_process(soxr_, nullptr, 0, nullptr, outPtr.data(), buffer_[0].size(),
                                                     &made);
        if (error)
            throw ToolError(kExitFailure, std::string("sample-rate conversion failed: ") + error);
        for (int c = 0; c < channels_; ++c) {
            const auto k = static_cast<std::size_t>(c);
            out[k].insert(out[k].end(), buffer_[k].begin(), buffer_[k].begin() + static_cast<std::ptrdiff_t>(made));
        }
        offset += used;
        // Input: until all of it is taken and the output buffer was not the limit.
        // Flush: until nothing more comes.
        if (in ? (offset >= frames && made < buffer_[0].size()) : made == 0)
            return;
    }
}

void Resampler::push(const std::vector<const float*>& in, std::size_t frames, std::vector<std::vector<float>>& out)
{
    if (frames == 0)
        return;
    // Only grows and is only read, so it stays zero; it must cover frames because drain applies
    // offset to it as well.
    if (silence_.size() < frames)
        silence_.assign(frames, 0.0f);
    drain(&in, frames, out);
}

void Resampler::flush(std::vector<std::vector<float>>& out) { drain(nullptr, 0, out); }

} // namespace qortool
