/*
 * Describes the limiter's parameters and saved state as tables, and runs its audio blocks. Each
 * parameter row pairs a setter and a getter on the HlSettings record, and the blob layout names
 * the record's size, pointers and float fields, so the parameter and state methods only pass
 * settings_ to shared helpers. Process finds the channel buffers and gives them to hl_process with
 * the same record and the engine that holds the delay and gain memory.
 */
#include "effects/hardlimiter/hardlimiter_effect.hpp"

#include "framework/blob.hpp"
#include "framework/channels.hpp"
#include "framework/param_table.hpp"
#include "framework/params.hpp"

#include <cstring>

namespace qortech {
namespace {

using S = HlSettings;

// The ceiling from the host's 0..100: value/100 + 0.005, read back truncated.
float Ceiling(int32_t value) { return static_cast<float>(value) * 0.01f + 0.005f; }

// The switch and the ceiling keep the host's integer as given.
const ParamRow<S> kRows[] = {
    NumericParam<S>(
        "HL-Process Enable", QOR_UNIT_INTEGER, 0, 1, 1,
        [](S& s, int32_t v) { s.processEnable = static_cast<uint32_t>(v); },
        [](const S& s) { return static_cast<int32_t>(s.processEnable); }),
    NumericParam<S>(
        "HL-Input Gain", QOR_UNIT_DECIBEL, -30, 0, 0, [](S& s, int32_t v) { s.inputGain = DbToLinear(v); },
        [](const S& s) { return LinearToDb(s.inputGain); }),
    NumericParam<S>(
        "HL-Output Gain", QOR_UNIT_DECIBEL, -30, 0, 0, [](S& s, int32_t v) { s.outputGain = DbToLinear(v); },
        [](const S& s) { return LinearToDb(s.outputGain); }),
    NumericParam<S>(
        "HL-Bypass Gain", QOR_UNIT_DECIBEL, -30, 0, 0, [](S& s, int32_t v) { s.bypassGain = DbToLinear(v); },
        [](const S& s) { return LinearToDb(s.bypassGain); }),
    NumericParam<S>(
        "HL-Boost Gain", QOR_UNIT_DECIBEL, -60, 48, -12,
        [](S& s, int32_t v) { s.channel[0].boostGain = s.channel[1].boostGain = DbToLinear(v); },
        [](const S& s) { return LinearToDb(s.channel[0].boostGain); }),
    NumericParam<S>(
        "HL-Limiter Level", QOR_UNIT_INTEGER, 0, 100, 0,
        [](S& s, int32_t v) { s.channel[0].limiterLevel = s.channel[1].limiterLevel = Ceiling(v); },
        [](const S& s) { return TruncToInt32(s.channel[0].limiterLevel * 100.0f); }),
};

// Built on the first call and shared by all instances: the row functions capture nothing and work
// on whichever record the caller passes in.
const ParamTable<S>& Table()
{
    static const ParamTable<S> table(kRows, NullListAnswer::kZero);
    return table;
}

// The record's float fields: a blob with NaN or an infinity in any of them is
// refused (no saved blob holds one).
constexpr FloatRun kHlGainFloats[] = {{offsetof(HlSettings, inputGain), 3}};         // input, output, bypass
constexpr FloatRun kHlChannelFloats[] = {{offsetof(HlChannelParams, reserved2), 5}}; // reserved, boost, level
// A field inserted between reserved2 and limiterLevel would move the ceiling out of the five
// checked floats, so the build stops here instead.
static_assert(offsetof(HlChannelParams, limiterLevel) == offsetof(HlChannelParams, reserved2) + 4 * sizeof(float));

// Each group adds its base to the offsets of its run: the gains count from the record's start, the
// channel floats from their own channel.
constexpr FloatGroup kFloats[] = {
    {0, kHlGainFloats},
    {offsetof(HlSettings, channel[0]), kHlChannelFloats},
    {offsetof(HlSettings, channel[1]), kHlChannelFloats},
};

// The engine references: the engine and the two channel states.
constexpr size_t kLinks[] = {offsetof(HlSettings, engine), offsetof(HlSettings, channel[0].state),
                             offsetof(HlSettings, channel[1].state)};

// The size is that of the whole record, pointers included, so a field added to HlSettings can
// change the size of saved blobs.
constexpr BlobLayout kBlob{QorTech_HL::kBlobSize, kLinks, kFloats};

} // namespace

// make_unique value-initialises the engine: every field starts at zero.
QorTech_HL::QorTech_HL() : engine_(std::make_unique<HlEngine>()) { Init(2, 48000); }

size_t QorTech_HL::GetParameters(const ParamDesc** list) { return Table().List(list); }

bool QorTech_HL::SetParameter(const char* name, int32_t value) { return Table().Set(settings_, name, value); }

bool QorTech_HL::GetParameter(const char* name, int32_t* value) { return Table().Get(settings_, name, value); }

bool QorTech_HL::SetState(const void* data, uint32_t size) { return BlobLoad(kBlob, &settings_, data, size); }

uint32_t QorTech_HL::GetState(void* data, uint32_t* size) { return BlobSave(kBlob, &settings_, data, size); }

// Takes over only the two running gains, not the parameters. With a source gain of 0.5, the next
// block here starts its gain curve from 0.5. A source of another effect type makes the cast null,
// and nothing changes.
bool QorTech_HL::SyncFrom(IQorDSP* other)
{
    auto* source = dynamic_cast<QorTech_HL*>(FromInterface(other));
    if (!source || !source->engine_ || !engine_)
        return false;
    for (int c = 0; c < 2; ++c) {
        engine_->channel[c].gain = source->engine_->channel[c].gain;
        // Drops the samples still waiting in this instance's delay, so the next output opens with
        // silence for the length of the look-ahead.
        std::memset(engine_->channel[c].history, 0, sizeof engine_->channel[c].history);
    }
    return true;
}

bool QorTech_HL::Init(uint32_t channels, uint32_t sampleRate)
{
    // Writes the defaults but keeps the record's pointers; hl_reset then points them at this
    // engine and clears its histories and gains.
    hl_default_settings(settings_);
    hl_reset(settings_, *engine_);
    channels_ = channels;
    // The rate is only tested, not stored: the look-ahead and release are counted in samples,
    // whatever the rate.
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
        // Channel 0 is always looked up, channel 1 unless Init was given exactly one channel.
        const bool present = c == 0 || channels_ != 1;
        x[c] = present ? FindChannelBuffer(in, c) : nullptr;
        y[c] = present ? FindChannelBuffer(out, c) : nullptr;
        if (!x[c]) {
            std::memset(e.spareIn[c], 0, sizeof e.spareIn[c]);
            x[c] = e.spareIn[c];
        }
        if (!y[c])
            y[c] = e.spareOut[c];
    }
    // Input and output may share buffers, since hl_process takes in both inputs before it writes
    // either output. All four pointers are non-null by now.
    hl_process(settings_, e, x[0], x[1], y[0], y[1]);
    return true;
}

} // namespace qortech
