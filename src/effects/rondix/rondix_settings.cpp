#include "effects/rondix/rondix_settings.hpp"

#include <cstring>
#include <initializer_list>

namespace qortech {

void rondix_settings_defaults(RondixSettings& s)
{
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

    s.lowvane.enable = 1;
    s.lowvane.speakerSize = 1;
    s.lowvane.level = 0.6f;
    s.lowvane.fixed[0] = 0.5f;
    s.lowvane.fixed[1] = 1.0f;
    s.lowvane.fixed[2] = 1.0f;

    s.voxlift.enable = 1;
    s.voxlift.fixed[0] = 0.5f;
    s.voxlift.fixed[1] = 1.0f;
    s.voxlift.fixed[2] = 0.707f;
    s.voxlift.level = 0.0f;

    for (CrestalRecord* c : {&s.crestalLeft, &s.crestalRight}) {
        c->enable = 1;
        c->level = 0.0f;
        c->fixed[0] = 0.5f;
        c->fixed[1] = 1.0f;
        c->fixed[2] = 0.71f;
    }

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
