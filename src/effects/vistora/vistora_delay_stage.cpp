/*
 * Binds the shared delay-line core to Vistora's own storage. An analysis or process call builds a
 * short-lived view whose pointers reach straight into the record and the tap set, so gains,
 * energies, delay lines and output states are updated in place and nothing is copied back. Tap
 * placement has to come first, because it stores the rate table that the views and the later
 * input-tap move read.
 */
#include "effects/vistora/vistora_delay_stage.hpp"

#include <algorithm>
#include <initializer_list>

namespace qortech {
namespace {

// The record's view for one call; `output` holds the section's five
// coefficients {c0 .. c4} for the call's duration.
DelayLineStage Stage(DelayLineCoreRecord& d, DelayTapSet& t, float (&output)[5])
{
    // Dereferenced without a test, so delay_core_place_taps must have run on this tap set.
    const DelayCoreRateTable& table = *t.table;
    const BiquadSection& q = table.output;
    output[0] = q.c0;
    output[1] = q.c1;
    output[2] = q.c2;
    output[3] = q.c3;
    output[4] = q.c4;
    DelayLineStage s{};
    s.window = table.window;
    s.attack = table.attack;
    s.release = table.release;
    s.aperture = d.aperture;
    s.nearField = d.nearField;
    s.farField = d.farField;
    s.maxGainLimit = d.maxGainLimit;
    s.initialDepth = d.initialDepth;
    s.compensate = d.distanceCompensation != 0;
    // The view keeps only a pointer to the coefficients. The array therefore belongs to the
    // caller, where it outlives this function's return.
    s.output = output;
    s.form = DelayOutputForm::kSection;
    s.sumEnergy = &d.sumEnergy;
    s.difEnergy = &d.difEnergy;
    s.leftEnergy = &d.energy[0];
    s.rightEnergy = &d.energy[1];
    s.frameCount = &d.frameCount;
    s.width = &d.widthRatio;
    s.widthCopy = &d.widthRatioCopy;
    s.sideGain = &d.sideGain;
    s.smoothLeft = &d.smoothLeft;
    s.smoothRight = &d.smoothRight;
    s.smoothSum = &d.smoothSum;
    s.makeUp = &d.makeUp;
    s.crossFade = &d.crossFade;
    for (int c = 0; c < 2; ++c) {
        s.nearGain[c] = &d.nearGain[c];
        s.nearGainInv[c] = &d.nearGainInv[c];
        s.compensation[c] = &d.compensation[c];
    }
    s.taps = &t;
    s.lines[0] = d.lineA;
    s.lines[1] = d.lineB;
    s.lines[2] = d.lineC;
    s.lines[3] = d.lineD;
    s.state[0] = &t.output[0].s0;
    s.state[1] = &t.output[1].s0;
    return s;
}

} // namespace

void delay_core_place_taps(const DelayLineCoreRecord& core, DelayTapSet& taps, const DelayCoreRateTable& table)
{
    // Kept by address, not copied: the table has to outlive the tap set.
    taps.table = &table;
    delay_line_place_taps(taps, table.window, core.initialDepth);
    taps.output[0] = {0.0f, 0.0f};
    taps.output[1] = {0.0f, 0.0f};
}

void delay_core_replace_input_taps(const DelayLineCoreRecord& core, DelayTapSet& taps)
{
    // Takes the window from the stored table, so the rate stays the one of the last full
    // placement. The output states keep their values, and the sound carries on through a depth
    // change.
    delay_line_replace_input_taps(taps, taps.table->window, core.initialDepth);
}

void delay_core_clear(DelayLineCoreRecord& core)
{
    core.frameCount = 0;
    core.sideGain = 1.0f;
    core.widthRatio = core.widthRatioCopy = 0.0f;
    core.sumEnergy = core.difEnergy = 0.0f;
    core.smoothLeft = core.smoothRight = 0.0f;
    core.crossFade = 0.0f;
    core.nearGain[0] = core.nearGain[1] = 1.0f;
    core.nearGainInv[0] = core.nearGainInv[1] = 1.0f;
    core.compensation[0] = core.compensation[1] = 1.0f;
    core.energy[0] = core.energy[1] = 0.0f;
    core.smoothSum = 0.0f;
    core.makeUp = 1.0f;
    // Each line pointer must cover kDelayLineLength floats. Tap positions are not touched here,
    // since they live in the tap set.
    for (float* line : {core.lineA, core.lineB, core.lineC, core.lineD})
        std::fill(line, line + kDelayLineLength, 0.0f);
}

void delay_core_analysis(DelayLineCoreRecord& core, DelayTapSet& taps)
{
    float output[5];
    delay_line_analysis(Stage(core, taps, output));
}

void delay_core_process(DelayLineCoreRecord& core, DelayTapSet& taps, float* left, float* right, uint32_t n)
{
    float output[5];
    delay_line_process(Stage(core, taps, output), left, right, n);
}

} // namespace qortech
