/*
 * Connects the stereo limiter engine to the host's parameter, state and audio calls. Host values
 * arrive by name and are stored as linear factors in one HlSettings record, which hl_process reads
 * for the next block along with the engine's delay and gain memory. The record also holds raw
 * pointers into that engine, so saving clears them in a copy and loading keeps the live ones. The
 * constructor runs Init, so those pointers are set before the first Process call.
 */
#include "effects/hardlimiter/hard_limiter.hpp"

#include "framework/blob.hpp"
#include "framework/channels.hpp"
#include "framework/params.hpp"

#include <cstring>

namespace qortech {
namespace {

// Rows must stay in the order of the Param enumerators, because the row index FindParam returns is
// what SetParameter and GetParameter switch on.
constexpr ParamDesc kParams[] = {
    {"HL-Process Enable", 0, 1, 1, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 0.0f},
    {"HL-Input Gain", -30, 0, 0, 0, 0, 0, nullptr, QOR_UNIT_DECIBEL, 0.0f},
    {"HL-Output Gain", -30, 0, 0, 0, 0, 0, nullptr, QOR_UNIT_DECIBEL, 0.0f},
    {"HL-Bypass Gain", -30, 0, 0, 0, 0, 0, nullptr, QOR_UNIT_DECIBEL, 0.0f},
    {"HL-Boost Gain", -60, 48, -12, 0, 0, 0, nullptr, QOR_UNIT_DECIBEL, 0.0f},
    {"HL-Limiter Level", 0, 100, 0, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 0.0f},
};

enum Param { kEnable, kInputGain, kOutputGain, kBypassGain, kBoostGain, kLimiterLevel, kParamCount };

// The -1 for an unknown name matches no enumerator, so both callers fall to their default case and
// return false.
int FindParam(const char* name)
{
    for (int i = 0; i < kParamCount; ++i)
        if (NamesEqual(name, kParams[i].name))
            return i;
    return -1;
}

// The blob is the record with its engine references cleared: they belong to
// the instance that saved it and are never taken back.
void ClearReferences(HlSettings& s)
{
    s.engine = nullptr;
    s.channel[0].state = nullptr;
    s.channel[1].state = nullptr;
}

// The record's float fields: a blob with NaN or an infinity in any of them is
// refused (no saved blob holds one).
constexpr FloatRun kHlGainFloats[] = {{offsetof(HlSettings, inputGain), 3}}; // input, output, bypass
constexpr FloatRun kHlChannelFloats[] = {{offsetof(HlChannelParams, reserved2), 5}}; // reserved, boost, level
// The run of five reaches the ceiling only while limiterLevel is the fifth float: three reserved
// at 0 to 2, boost at 3, level at 4.
static_assert(offsetof(HlChannelParams, limiterLevel) == offsetof(HlChannelParams, reserved2) + 4 * sizeof(float));

bool HlBlobFinite(const void* blob)
{
    // Run offsets count from the start of a channel's own record, so one run serves both channels
    // with a different base.
    const FloatGroup groups[] = {
        {0, kHlGainFloats},
        {offsetof(HlSettings, channel[0]), kHlChannelFloats},
        {offsetof(HlSettings, channel[1]), kHlChannelFloats},
    };
    return FloatGroupsFinite(blob, groups);
}

} // namespace

// make_unique value-initialises the engine: every field starts at zero.
QorTech_HL::QorTech_HL() : engine_(std::make_unique<HlEngine>()) { Init(2, 48000); }

size_t QorTech_HL::GetParameters(const ParamDesc** list)
{
    if (!list)
        return 0;
    *list = kParams;
    return kParamCount;
}

bool QorTech_HL::SetParameter(const char* name, int32_t value)
{
    HlSettings& s = settings_;
    switch (FindParam(name)) {
    case kEnable:
        s.processEnable = static_cast<uint32_t>(value);
        return true;
    case kInputGain:
        s.inputGain = DbToLinear(value);
        return true;
    case kOutputGain:
        s.outputGain = DbToLinear(value);
        return true;
    case kBypassGain:
        s.bypassGain = DbToLinear(value);
        return true;
    case kBoostGain:
        s.channel[0].boostGain = s.channel[1].boostGain = DbToLinear(value);
        return true;
    case kLimiterLevel:
        // The extra 0.005 is half a step, so the truncation in GetParameter gives back the value
        // set: 57 is stored as about 0.575, read as 57.5 and cut to 57.
        s.channel[0].limiterLevel = s.channel[1].limiterLevel = static_cast<float>(value) * 0.01f + 0.005f;
        return true;
    default:
        return false;
    }
}

bool QorTech_HL::GetParameter(const char* name, int32_t* value)
{
    const HlSettings& s = settings_;
    switch (FindParam(name)) {
    case kEnable:
        *value = static_cast<int32_t>(s.processEnable);
        return true;
    case kInputGain:
        *value = LinearToDb(s.inputGain);
        return true;
    case kOutputGain:
        *value = LinearToDb(s.outputGain);
        return true;
    case kBypassGain:
        *value = LinearToDb(s.bypassGain);
        return true;
    // Channel 0 answers for both, as SetParameter writes them alike; a loaded blob may still hold
    // two different values.
    case kBoostGain:
        *value = LinearToDb(s.channel[0].boostGain);
        return true;
    case kLimiterLevel:
        *value = static_cast<int32_t>(s.channel[0].limiterLevel * 100.0f);
        return true;
    default:
        return false;
    }
}

bool QorTech_HL::SetState(const void* data, uint32_t size)
{
    // The size is tested first because the float check reads deep into the record. A refused blob
    // leaves the settings untouched; of a longer one only the first kBlobSize bytes are used.
    if (size < kBlobSize || !HlBlobFinite(data))
        return false;
    HlSettings incoming;
    std::memcpy(&incoming, data, kBlobSize);
    incoming.engine = settings_.engine;
    incoming.channel[0].state = settings_.channel[0].state;
    incoming.channel[1].state = settings_.channel[1].state;
    settings_ = incoming;
    return true;
}

uint32_t QorTech_HL::GetState(void* data, uint32_t* size)
{
    // Works on a copy, so clearing the pointers does not detach the running instance from its
    // engine.
    HlSettings blob = settings_;
    ClearReferences(blob);
    return CopyStateOut(&blob, kBlobSize, data, size);
}

bool QorTech_HL::SyncFrom(IQorDSP* other)
{
    auto* source = dynamic_cast<QorTech_HL*>(FromInterface(other));
    if (!source || !source->engine_ || !engine_)
        return false;
    for (int c = 0; c < 2; ++c) {
        engine_->channel[c].gain = source->engine_->channel[c].gain;
        std::memset(engine_->channel[c].history, 0, sizeof engine_->channel[c].history);
    }
    return true;
}

bool QorTech_HL::Init(uint32_t channels, uint32_t sampleRate)
{
    // Parameters set earlier are lost here, and this happens even for a sample rate that is then
    // answered with false.
    hl_default_settings(settings_);
    hl_reset(settings_, *engine_);
    channels_ = channels;
    return sampleRate == 32000 || sampleRate == 44100 || sampleRate == 48000;
}

bool QorTech_HL::Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback*)
{
    if (frames == 0)
        return true;
    // Every call is exactly one 256-frame block; anything else is refused
    // before a buffer is touched.
    if (frames != kHlBlock)
        return false;
    HlEngine& e = *engine_;
    float* x[2];
    float* y[2];
    for (uint32_t c = 0; c < 2; ++c) {
        const bool present = c == 0 || channels_ != 1;
        x[c] = present ? FindChannelBuffer(in, c) : nullptr;
        y[c] = present ? FindChannelBuffer(out, c) : nullptr;
        if (!x[c]) {
            // Cleared on each use, so a missing input counts as silence and the other channel
            // alone decides the gain.
            std::memset(e.spareIn[c], 0, sizeof e.spareIn[c]);
            x[c] = e.spareIn[c];
        }
        if (!y[c])
            y[c] = e.spareOut[c];
    }
    hl_process(settings_, e, x[0], x[1], y[0], y[1]);
    return true;
}

} // namespace qortech
