// The demo's programme, synthesised in memory: drum transients, a bass line,
// sustained tones, a speech-like formant voice and stretches of silence.
#pragma once

#include <cstdint>
#include <vector>

namespace qortool {

struct Programme {
    std::uint32_t rate = 48000;
    std::vector<std::vector<float>> channels; // left, right
    std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

// seconds: the length (the default programme is 10 s; sections scale with it).
Programme SynthesiseProgramme(double seconds, std::uint32_t rate = 48000);

} // namespace qortool
