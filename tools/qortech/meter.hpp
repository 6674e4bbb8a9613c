// Level meters for the demo table: sample peak, RMS over every channel, and
// integrated loudness (K-weighted, gated, as broadcast meters measure it).
#pragma once

#include <cstdint>
#include <vector>

namespace qortool {

struct Levels {
    double peakDb;   // dBFS, -inf for silence
    double rmsDb;    // dBFS
    double loudness; // LUFS, -inf when nothing passes the gates
};

// channels[i] holds one channel's samples; ids[i] its channel id (the LFE
// is left out of loudness, surrounds weigh 1.41).
Levels Measure(const std::vector<std::vector<float>>& channels, const std::vector<int>& ids, std::uint32_t rate);

} // namespace qortool
