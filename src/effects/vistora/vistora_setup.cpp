// The Vistora engine's setup, apart from its block function: construction
// values, rendering-mode presets, the per-rate loader and the restart after
// a non-finite block.
#include "effects/vistora/vistora_engine.hpp"

#include <cstring>
#include <initializer_list>

namespace qortech {
namespace {

// One rendering mode's values for the delay stage. The kPresets rows are positional, so a field
// added or moved here has to be moved in each row too.
struct Preset {
    float aperture, maxGainLimit;
    uint32_t distanceCompensation;
    float totalDepth, initialDepth, farField, nearField;
};

// Codes 0 to 2 pick their own row and row 3 serves every other code. Rows 1 to 3 differ only in
// farField: 0.1, 0.275 and 0.05.
const Preset kPresets[4] = {
    {1.0f, 1.75f, 0, 32.0f, 8.0f, 0.0f, 0.25f},
    {3.0f, 3.5f, 1, 64.0f, 32.0f, 0.1f, 1.2f},
    {3.0f, 3.5f, 1, 64.0f, 32.0f, 0.275f, 1.2f},
    {3.0f, 3.5f, 1, 64.0f, 32.0f, 0.05f, 1.2f},
};

// The link stays null until lowvane_unit_load sets it; until then the unit writes zeros as its
// bass signal.
void LowvaneUnitInit(LowvaneUnitRecord& u, uint32_t size)
{
    u.enable = 1;
    u.speakerSize = size;
    u.level = 0.3f;
    u.reserved[0] = 0.5f;
    u.reserved[1] = 1.0f;
    u.reserved[2] = 1.0f;
    u.twoChannel = 1;
    u.pad = 0;
    u.link = nullptr;
}

// Needs k.tables to be set. The range check and the zero from the reset keep k.crossover a valid
// index into the four-entry tables. Both pointers lead into the current rate's tables, so they
// must be chosen again after a change of rate or set.
void SelectCrossover(VistoraEngine& e, VistoraCoefficients& k)
{
    // Any value outside 0..3 keeps the previous set.
    if (e.crossoverSet < 4)
        k.crossover = e.crossoverSet;
    k.subLowPass = &k.tables->subLowPass[k.crossover];
    k.highPass = &k.tables->highPass[k.crossover];
}

} // namespace

// Zeroing leaves k.tables null, which vistora_restart takes to mean that no load has happened yet.
// The side index is written after the memset because widener_load keeps an index that is already
// valid.
void vistora_coefficients_reset(VistoraCoefficients& k)
{
    std::memset(static_cast<void*>(&k), 0, sizeof(k));
    k.crossover = 0;
    k.widener.sideIndex = kQor3DSpeakersHigh;
}

// The memset also wipes the links to the coefficient block and to the unit states, so vistora_load
// has to follow before the units can work again.
void vistora_reset(VistoraEngine& e)
{
    std::memset(static_cast<void*>(&e), 0, sizeof(e));
    LowvaneUnitInit(e.subLowvane, 0);
    e.centreCrestal = crestal_record_defaults(0.6f);
    e.centreVoxlift = lift_record_defaults(0.5f);

    StereoChainRecord& sc = e.chain;
    sc.reserved0 = 1;
    sc.reserved1[0] = 0.5f;
    sc.reserved1[1] = 1.0f;
    sc.reserved1[2] = 0.5f;
    LowvaneUnitInit(sc.lowvane, 3);
    sc.voxliftLeft = lift_record_defaults(0.4f);
    sc.voxliftRight = lift_record_defaults(0.4f);
    sc.limiter.enable = 1;
    sc.limiter.level = 0.75f;
    sc.limiter.reserved[0] = sc.limiter.reserved[1] = sc.limiter.reserved[2] = 1.0f;
    sc.widener.enable = 1;
    sc.widener.highBitrate = 1;
    sc.widener.space = 0.8f;
    sc.widener.centre = 0.5f;
    sc.widener.mode = kQor3DStereo;
    sc.widener.headphone = 0;
    sc.widener.fixed[0] = sc.widener.fixed[1] = sc.widener.fixed[2] = 1.0f;
    sc.crestalLeft = crestal_record_defaults(0.6f);
    sc.crestalRight = crestal_record_defaults(0.6f);

    e.spreader.enable = 1;
    e.spreader.spreadGain = 0.56f;
    e.spreader.reserved = 1.0f;
    e.spreader.plainGain = 1.0f;

    DelayLineCoreRecord& d = e.core;
    d.enable = 0;
    d.preGain = 0.4f;
    d.postGain = 1.0f;
    d.reserved0 = 0.707f;
    delay_core_clear(d);
    // The taps pointer is null here, so the preset's initial depth is only stored; a later load
    // places the taps.
    vistora_apply_preset(e, kRenderMovie);

    e.processEnable = 1;
    e.inputGain = 0.5f;
    e.outputGain = 1.0f;
    e.bypassGain = 1.0f;
    e.fullRenderer = 1;
    e.surroundLevel = 0.6f;
    e.mixFade = 0.5f;
    e.inputConfig = static_cast<uint32_t>(InputLayout::kLtRt);
    e.outputMask = kMaskStereo;
    e.crossoverSet = 0;
    e.ambraMix = 1;
}

// The code is stored as given, even when it falls back to row 3: code 7 uses row 3 and stays 7 in
// renderingMode, so the next vistora_load arrives at the same row.
void vistora_apply_preset(VistoraEngine& e, uint32_t code)
{
    const Preset& p = kPresets[code < 3 ? code : 3];
    DelayLineCoreRecord& d = e.core;
    d.aperture = p.aperture;
    d.maxGainLimit = p.maxGainLimit;
    d.distanceCompensation = p.distanceCompensation;
    d.totalDepth = p.totalDepth;
    // Goes through the setter so that taps already linked follow the new depth.
    vistora_set_initial_depth(e, p.initialDepth);
    d.farField = p.farField;
    d.nearField = p.nearField;
    d.renderingMode = code;
}

// The depth is stored first because the tap call receives it only through the core record. Without
// taps the value waits there for the next load.
void vistora_set_initial_depth(VistoraEngine& e, float samples)
{
    e.core.initialDepth = samples;
    if (e.core.taps)
        delay_core_replace_input_taps(e.core, *e.core.taps);
}

namespace {

// The loader's part that links and zeroes the states and places the taps,
// without the rendering mode's preset.
void LoadStates(VistoraEngine& e, VistoraCoefficients& k, uint32_t bucket)
{
    // The engine and its states keep pointers into this table and into k, so both must outlive
    // their use by e.
    const VistoraRateTables& t = vistora_rate_tables(bucket);
    k.tables = &t;
    e.coefficients = &k;

    lowvane_unit_load(e.subLowvane, k.subLowvane, t);
    lowvane_unit_load(e.chain.lowvane, k.mainLowvane, t);
    crestal_unit_load(e.centreCrestal, k.centreCrestal, t);
    crestal_unit_load(e.chain.crestalLeft, k.crestalLeft, t);
    crestal_unit_load(e.chain.crestalRight, k.crestalRight, t);
    voxlift_unit_load(e.centreVoxlift, k.centreVoxlift, t);
    voxlift_unit_load(e.chain.voxliftLeft, k.voxliftLeft, t);
    voxlift_unit_load(e.chain.voxliftRight, k.voxliftRight, t);
    chain_limiter_load(e.chain.limiter, k.limiter, t);
    widener_load(e.chain.widener, k.widener, t);
    e.spreader.link = &k.spreader;
    center_spreader_reset(k.spreader);

    // The list is rebuilt from empty; otherwise each reload would add the same words again.
    denormal_sweep_clear(k.sweep);
    // Three banks of three sections put 9 words on the list.
    for (FirstOrderState* bank : {k.sideShaper, k.surroundDiff, k.surroundSum})
        for (int i = 0; i < 3; ++i) {
            bank[i].s = 0.0f;
            denormal_sweep_add(k.sweep, &bank[i].s);
        }
    k.subLowPassState = {0.0f, 0.0f};
    denormal_sweep_add(k.sweep, &k.subLowPassState.s0);
    denormal_sweep_add(k.sweep, &k.subLowPassState.s1);
    for (BiquadState& b : k.highPassState) {
        b = {0.0f, 0.0f};
        denormal_sweep_add(k.sweep, &b.s0);
        denormal_sweep_add(k.sweep, &b.s1);
    }

    if (t.core) {
        e.core.taps = &k.taps;
        delay_core_place_taps(e.core, k.taps, *t.core);
        for (BiquadState& b : k.taps.output) {
            denormal_sweep_add(k.sweep, &b.s0);
            denormal_sweep_add(k.sweep, &b.s1);
        }
    } else {
        // Drops the link of an earlier load at another rate, so that vistora_set_initial_depth
        // leaves the taps alone while the stage has no tables.
        e.core.taps = nullptr;
    }

    // Re-apply the settings: speaker sizes and ceilings come with the unit
    // loads above.
    SelectCrossover(e, k);

    // Every flush waits for the end of a grid block.
    k.blockEnds = true;
    // Eleven sweeps share one flag through its address inside k, so a loaded block cannot be moved
    // or copied without linking the gates again.
    for (const bool** gate :
         {&k.sweep.gate, &k.subLowvane.sweep.gate, &k.mainLowvane.sweep.gate, &k.centreCrestal.sweep.gate,
          &k.crestalLeft.sweep.gate, &k.crestalRight.sweep.gate, &k.centreVoxlift.sweep.gate, &k.voxliftLeft.sweep.gate,
          &k.voxliftRight.sweep.gate, &k.widener.sweep.gate, &k.spreader.sweep.gate})
        *gate = &k.blockEnds;
}

} // namespace

// The preset comes last, when the taps are linked, and overwrites the delay settings: an initial
// depth set by hand since the last preset is lost on a load.
void vistora_load(VistoraEngine& e, VistoraCoefficients& k, uint32_t bucket)
{
    LoadStates(e, k, bucket);
    vistora_apply_preset(e, e.core.renderingMode);
}

// Unlike a load, a restart does not apply the preset, so delay settings changed since then
// survive. Before the first load there is no rate to reload, and the call does nothing.
void vistora_restart(VistoraEngine& e, VistoraCoefficients& k)
{
    if (!k.tables)
        return;
    delay_core_clear(e.core);
    LoadStates(e, k, k.tables->rate);
}

} // namespace qortech
