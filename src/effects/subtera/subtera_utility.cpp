/*
 * Puts the bass engine behind a control and audio interface: the constructor publishes rates,
 * format and control ranges, CreateEngine obtains the engine, and OnPrepare loads a rate's
 * coefficients into it. Audio is refused until both of those have succeeded, because processing
 * needs a prepared engine. Control writes land directly in the engine's record or pass through its
 * setters, which mark coefficients for redesign at the next block. The sync pair carries the level
 * stages' gains between instances and does nothing without an engine.
 */
#include "effects/subtera/subtera_utility.hpp"

#include "dsp/common.hpp"
#include "utility/versions.hpp"

#include <cmath>
#include <cstring>

namespace qortech {

namespace {

UtilityDescription SubteraDescription()
{
    UtilityDescription d;
    d.displayName = "Qor Subtera";
    d.tag = "SBTR";
    d.technologyVersion = VersionText(SubteraTechnologyVersion);
    d.moduleVersion = VersionText(QorSbtrVersion);
    d.inputChannels = 2;
    d.outputChannels = 2;
    d.reserved = 0;
    d.blockLength = static_cast<int32_t>(kSbtrBlock);
    d.blockLengthCopy = static_cast<int32_t>(kSbtrBlock);
    d.outputBlockSize = 0;
    return d;
}

// A linear gain from decibels; only 0 < g <= 1 is taken (an underflow to 0
// or a NaN is not), else nothing changes.
void SetGain(float* gain, float db)
{
    // For example, -20 dB becomes 0.1 and is stored, while +6 dB becomes about 1.995 and is
    // refused, so these gains can only attenuate.
    const float g = std::pow(10.0f, db / 20.0f);
    if (g > 0.0f && g <= 1.0f)
        *gain = g;
}

// Inverse of SetGain, so 0.1 reads back as -20 dB. The logarithm stays finite for what SetGain
// stored, as it takes positive gains only.
float GainDb(float gain) { return 20.0f * static_cast<float>(std::log10(static_cast<double>(gain))); }

} // namespace

QorSBTRUtility::QorSBTRUtility()
{
    SetDescription(SubteraDescription());
    AddSampleRate(32000);
    AddSampleRate(44100);
    AddSampleRate(48000);
    AddSampleFormat(kFloat32Format);
    SetInfo(kInfoNegotiatedBlock, PropertyValue::Int(static_cast<int32_t>(kSbtrBlock)));
    const ControlSpec specs[kSbtrControlCount] = {
        IntControl("Enable", "SBTR-Process Enable", 0, 0, 1, 1, 0, kControlFlagSwitch),
        FloatControl("Input Gain (dB)", "SBTR-Input Gain", 0, -40.0f, 0.0f, 0.1f, 0.0f, kControlFlagDecibel),
        FloatControl("Output Gain (dB)", "SBTR-Output Gain", 0, -40.0f, 0.0f, 0.1f, 0.0f, kControlFlagDecibel),
        FloatControl("Bypass Gain (dB)", "SBTR-Bypass Gain", 0, -40.0f, 0.0f, 0.1f, 0.0f, kControlFlagDecibel),
        IntControl("Speaker Size", "SBTR-Speaker Size", 0, 40, 500, 1, 100, 0),
        FloatControl("High Pass Ratio", "SBTR-High Pass Ratio", 0, 0.0f, 1.0f, 0.01f, 0.0f, 0),
        FloatControl("Temporal Gain", "SBTR-Temporal Gain", 0, 1.0f, 2.0f, 0.01f, 1.0f, 0),
        FloatControl("Extended Bass", "SBTR-Extended Bass", 0, 0.0f, 1.0f, 0.01f, 0.2f, 0),
        FloatControl("Maximum Gain", "SBTR-Maximum Gain", 0, 0.0f, 1.0f, 0.01f, 0.5f, 0),
    };
    for (int32_t i = 0; i < kSbtrControlCount; ++i)
        AddControl(i, specs[i]);
    // 4 * 256 + 500 = 1524 floats, taken once here so that processing a block allocates nothing.
    scratch_.assign(SbtrScratchFloats(kSbtrBlock), 0.0f);
}

int32_t QorSBTRUtility::CreateEngine()
{
    // A repeated call keeps the existing engine with its settings instead of taking three more
    // blocks.
    if (engine_)
        return kQorOk;
    return sbtr_create(&engine_, AllocateBlockCallback, this);
}

int32_t QorSBTRUtility::OnPrepare(uint32_t sampleRate, bool* othersChanged)
{
    *othersChanged = false;
    // The rate is not kept here: a call made before CreateEngine loads nothing and must be
    // repeated once the engine exists. Since the result is the same either way, Prepared is what
    // tells whether audio can run.
    const SbtrRateRow* row = sbtr_rate_row(sampleRate);
    if (row && engine_)
        sbtr_load_rate(*engine_, *row);
    return kQorOk;
}

int32_t QorSBTRUtility::OnProcessBuffers(const AudioBufferSet* in, const AudioBufferSet* out)
{
    if (in->frames != kSbtrBlock || out->frames != kSbtrBlock || !(in->format == out->format) ||
        !AcceptsFormat(in->format))
        return kQorInvalid;
    // Sets with more than two channels are accepted, but only the first two are read and written.
    if (in->channels < 2 || out->channels < 2 || !in->buffers || !out->buffers)
        return kQorInvalid;
    for (int c = 0; c < 2; ++c)
        if (!in->buffers[c] || !out->buffers[c])
            return kQorInvalid;
    if (!Prepared())
        return kQorInvalid;

    constexpr int32_t n = static_cast<int32_t>(kSbtrBlock);
    float* x0 = out->buffers[0];
    float* x1 = out->buffers[1];
    // After these copies all work is done in place on the output buffers.
    CopySamples(in->buffers[0], x0, n);
    CopySamples(in->buffers[1], x1, n);
    SubteraEngine& e = *engine_;
    // While disabled the engine is not run, so its running state stands still and the output lacks
    // the engine's 500-frame delay. Switching it on or off therefore shifts the audio in time.
    if (!e.enable) {
        ScaleSamples(x0, n, e.bypassGain);
        ScaleSamples(x1, n, e.bypassGain);
        return kQorOk;
    }
    ScaleSamples(x0, n, e.inputGain);
    ScaleSamples(x1, n, e.inputGain);
    sbtr_process(e, x0, x1, scratch_.data(), kSbtrBlock);
    ScaleSamples(x0, n, e.outputGain);
    ScaleSamples(x1, n, e.outputGain);
    return kQorOk;
}

int32_t QorSBTRUtility::SetOwnControlValue(int32_t index, const PropertyValue* value, bool* othersChanged)
{
    *othersChanged = false;
    if (index < 0 || index >= kSbtrControlCount || !engine_)
        return kQorInvalid;
    SubteraEngine& e = *engine_;
    const float v = value->AsFloat();
    switch (index) {
    case kSbtrEnable: {
        // Only the change from off to on clears the lines; writing 1 again while running must not,
        // or audio still inside them would be lost.
        const uint32_t on = value->AsInt() != 0 ? 1u : 0u;
        // What the lines held before a bypass must not come out after it.
        if (on && !e.enable)
            sbtr_clear_delay_lines(e);
        e.enable = on;
        break;
    }
    case kSbtrInputGain: SetGain(&e.inputGain, v); break;
    case kSbtrOutputGain: SetGain(&e.outputGain, v); break;
    case kSbtrBypassGain: SetGain(&e.bypassGain, v); break;
    case kSbtrSpeakerSize:
        if (value->AsInt() >= kSubteraMinSize)
            sbtr_set_speaker_size(e, value->AsInt());
        speakerSize_ = value->AsInt();
        break;
    case kSbtrHighPassRatio: sbtr_set_high_pass_ratio(e, v); break;
    case kSbtrTemporalGain: sbtr_set_temporal_gain(e, v); break;
    case kSbtrExtendedBass: sbtr_set_extended_bass(e, v); break;
    case kSbtrMaximumGain:
        // A NaN fails both comparisons, so the stored value stays.
        if (v >= 0.0f && v <= 1.0f)
            e.maximumGain = v;
        break;
    default: break;
    }
    return kQorOk;
}

int32_t QorSBTRUtility::GetOwnControlValue(int32_t index, PropertyValue* out)
{
    if (index < 0 || index >= kSbtrControlCount || !engine_)
        return kQorInvalid;
    const SubteraEngine& e = *engine_;
    switch (index) {
    case kSbtrEnable: out->SetInt(e.enable != 0 ? 1 : 0); break;
    case kSbtrInputGain: out->SetFloat(GainDb(e.inputGain)); break;
    case kSbtrOutputGain: out->SetFloat(GainDb(e.outputGain)); break;
    case kSbtrBypassGain: out->SetFloat(GainDb(e.bypassGain)); break;
    case kSbtrSpeakerSize: out->SetInt(e.speakerSize); break;
    case kSbtrHighPassRatio: out->SetFloat(e.highPassRatio); break;
    case kSbtrTemporalGain: out->SetFloat(e.temporalGain); break;
    case kSbtrExtendedBass: out->SetFloat(e.extendedBass); break;
    // The range check above leaves kSbtrMaximumGain as the only index that arrives here.
    default: out->SetFloat(e.maximumGain); break;
    }
    return kQorOk;
}

void QorSBTRUtility::GetSyncState(uint32_t* a, uint32_t* b)
{
    if (!engine_ || !a || !b)
        return;
    float ga = 0.0f, gb = 0.0f;
    sbtr_get_sync(*engine_, &ga, &gb);
    // Copies the bits without converting the value: a gain of 1.0 arrives as 0x3F800000, not as
    // the integer 1.
    std::memcpy(a, &ga, sizeof *a);
    std::memcpy(b, &gb, sizeof *b);
}

void QorSBTRUtility::SetSyncState(float a, float b)
{
    if (engine_)
        sbtr_set_sync(*engine_, a, b);
}

} // namespace qortech
