// Drives one effect through Process the way its block size asks: calls of
// exactly GetInputBlockSize frames (the last one padded with silence) or of
// any count up to the host's chunk when the effect accepts any.
#pragma once

#include "audio_file.hpp"

#include <qortech64/qortech64.hpp>

#include <cstdint>
#include <vector>

namespace qortool {

class Renderer {
public:
    // channels: the count given to Init; input nodes carry ids 0..channels-1,
    // output nodes every id, so nothing the effect writes is lost.
    Renderer(IQorDSP* fx, const std::string& effectName, int channels, std::uint32_t chunk = 4096);

    // Frames the caller hands to run() at most.
    std::uint32_t chunk() const { return chunk_; }
    std::uint32_t blockSize() const { return block_; }

    // in[id]: frames samples or null (silence); out[id]: receives frames
    // samples, or null when not wanted. Outputs the effect leaves alone are 0.
    void run(const float* const in[kChannelIds], float* const out[kChannelIds], std::uint32_t frames);

    // What the effect handed the host's process callback (only the voice
    // effects call it): the calls and the frames of channel 7 (voice aux).
    struct CallbackTally {
        std::uint64_t calls = 0;
        std::uint64_t auxFrames = 0;
    };
    const CallbackTally& callbackTally() const { return tally_; }

    // For a scratch instance configured like the real one (each call feeds
    // it audio): the ids the effect writes, found by one call of silence
    // with every output buffer holding a marker no effect writes.
    std::vector<int> WrittenIds();
    // Whether the effect takes one call of silence (Process answers true).
    bool Accepts();
    // Whether noise on channel id alone reaches any output within
    // `frames` frames.
    bool Reads(int id, std::uint32_t frames);

private:
    static void CountCallback(ChannelNode* list, std::uint32_t frames, void* context);

    IQorDSP* fx_;
    std::string name_;
    int channels_;
    std::uint32_t block_;
    std::uint32_t chunk_;
    std::uint32_t stride_;
    std::vector<float> inStore_;
    std::vector<float> outStore_;
    ChannelNode inNodes_[kChannelIds]{};
    ChannelNode outNodes_[kChannelIds]{};
    CallbackTally tally_;
    ProcessCallback callback_{};
};

} // namespace qortool
