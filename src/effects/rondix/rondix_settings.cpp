/*
 * Puts a settings record back to its construction values while keeping the seven work-buffer
 * links, so a context whose buffers are already linked can be reset in place.
 */
#include "effects/rondix/rondix_settings.hpp"

#include <cstring>

namespace qortech {

void rondix_settings_defaults(RondixSettings& s)
{
    // The assignment below nulls every pointer, so the buffer links are set aside first; the core,
    // virtualizer, decoder and stage links stay null afterwards.
    float* work[kWorkCount];
    std::memcpy(work, s.work, sizeof work);
    s = RondixSettings{};
    std::memcpy(s.work, work, sizeof work);

    s.processEnable = 1;
    s.inputGain = 0.5f;
    s.outputGain = 1.0f;
    s.bypassGain = 0.5f;
    s.virtualizerEnable = 1;
    s.virtualizerFixed[0] = 0.5f;
    s.virtualizerFixed[1] = 1.0f;
    s.virtualizerDisabledGain = 0.71f;
    s.coreEnable = 1;
    s.crossFeedGain = 0.5f;
    s.coreFixed = 1.0f;
    s.coreDisabledGain = 0.71f;

    s.lowvane = lowvane_record_defaults(1, 0.6f);
    s.voxlift = lift_record_defaults(0.0f);
    s.crestalLeft = s.crestalRight = crestal_record_defaults(0.0f);

    s.spreader.enable = 1;
    s.spreader.spreadGain = 0.71f;
    s.spreader.reserved = 1.0f;
    s.spreader.plainGain = 1.0f;
    s.inputLevel = 1.0f;
    s.mode = kRondixMusic;
    s.centreFoldDown = 0;
    s.centreFilterBypass = 1;
    s.fullSurround = 0;
    s.fullSurroundQualifier = 0;
    s.reserved264 = 1;
}

} // namespace qortech
