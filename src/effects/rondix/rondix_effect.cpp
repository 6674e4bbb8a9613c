#include "effects/rondix/rondix_effect.hpp"

#include "dsp/block.hpp"
#include "framework/blob.hpp"
#include "framework/channels.hpp"
#include "framework/param_table.hpp"
#include "framework/params.hpp"

#include <algorithm>
#include <cstring>

namespace qortech {

namespace {

const char* const kModeStrings[] = {"RXHP-Mono", "RXHP-Cinema", "RXHP-Music"};
const char* const kSizeStrings[] = {"Lowvane-40Hz", "Lowvane-60Hz", "Lowvane-100Hz", "Lowvane-150Hz"};

constexpr uint32_t kInt = QOR_UNIT_INTEGER;
constexpr uint32_t kPct = QOR_UNIT_PERCENT;
constexpr uint32_t kDb = QOR_UNIT_DECIBEL;
// The readback's rounding guard for percent values.
constexpr float kPercentBias = 0.001f;

const char kProcessEnable[] = "RXHP-Process Enable";
const char kInputGain[] = "RXHP-Input Gain";
const char kOutputGain[] = "RXHP-Output Gain";
const char kBypassGain[] = "RXHP-Bypass Gain";
const char kRondixMode[] = "RXHP-Rondix Mode";
const char kLowvaneEnable[] = "RXHP-Lowvane Enable";
const char kSpeakerSize[] = "RXHP-Lowvane Speaker Size";
const char kLowvaneLevel[] = "RXHP-Lowvane Level";
const char kVoxliftEnable[] = "RXHP-Voxlift Enable";
const char kVoxliftLevel[] = "RXHP-Voxlift Level";
const char kCrestalEnable[] = "RXHP-Crestal Enable";
const char kCrestalLevel[] = "RXHP-Crestal Level";

const ValueRow kValues[] = {
    {kRondixMode, "RXHP-Mono", 8},     {nullptr, "RXHP-Music", 4},   {nullptr, "RXHP-Cinema", 1},
    {kSpeakerSize, "Lowvane-40Hz", 0}, {nullptr, "Lowvane-60Hz", 1}, {nullptr, "Lowvane-100Hz", 2},
    {nullptr, "Lowvane-150Hz", 3},
};

// Switches are stored as 0 or 1 and read back as such; gains and levels
// convert by their unit.
int32_t Flag(uint32_t field) { return field != 0 ? 1 : 0; }
float In(uint32_t unit, int32_t value) { return HostToEngine(unit, value); }
int32_t Out(uint32_t unit, float x) { return EngineToHost(unit, x, kPercentBias); }

// The value string of a stored code (null outside the table); all ones reads
// as no value.
bool String(const char* name, uint32_t code, const char** value)
{
    if (code == 0xFFFFFFFFu)
        return false;
    *value = ValueTableString(kValues, name, static_cast<int32_t>(code));
    return true;
}

using S = RondixSettings;
using Row = ParamRow<S>;

// Descriptor table, in list order.
const Row kRows[] = {
    NumericParam<S>(
        kProcessEnable, kInt, 0, 1, 1, [](S& s, int32_t v) { s.processEnable = v != 0; },
        [](const S& s) { return Flag(s.processEnable); }),
    NumericParam<S>(
        kInputGain, kDb, -30, 0, 0, [](S& s, int32_t v) { s.inputGain = In(kDb, v); },
        [](const S& s) { return Out(kDb, s.inputGain); }),
    NumericParam<S>(
        kOutputGain, kDb, -30, 0, 0, [](S& s, int32_t v) { s.outputGain = In(kDb, v); },
        [](const S& s) { return Out(kDb, s.outputGain); }),
    NumericParam<S>(
        kBypassGain, kDb, -30, 0, 0, [](S& s, int32_t v) { s.bypassGain = In(kDb, v); },
        [](const S& s) { return Out(kDb, s.bypassGain); }),
    EnumParam<S>(
        kRondixMode, kModeStrings, 1,
        [](S& s, const char* v) {
            int32_t code = 0;
            if (!ValueTableCode(kValues, kRondixMode, v, &code))
                return false;
            s.mode = static_cast<uint32_t>(code);
            return true;
        },
        [](const S& s, const char** v) { return String(kRondixMode, s.mode, v); }),
    NumericParam<S>(
        kLowvaneEnable, kInt, 0, 1, 1, [](S& s, int32_t v) { s.lowvane.enable = v != 0; },
        [](const S& s) { return Flag(s.lowvane.enable); }),
    EnumParam<S>(
        kSpeakerSize, kSizeStrings, 1,
        [](S& s, const char* v) {
            int32_t code = 0;
            if (!ValueTableCode(kValues, kSpeakerSize, v, &code))
                return false;
            s.lowvane.speakerSize = static_cast<uint32_t>(code);
            lowvane_select_speaker_size(s.lowvane);
            return true;
        },
        [](const S& s, const char** v) { return String(kSpeakerSize, s.lowvane.speakerSize, v); }),
    NumericParam<S>(
        kLowvaneLevel, kPct, 0, 100, 70,
        [](S& s, int32_t v) {
            s.lowvane.level = In(kPct, v);
            lowvane_apply_level(s.lowvane);
        },
        [](const S& s) { return Out(kPct, s.lowvane.level); }),
    NumericParam<S>(
        kVoxliftEnable, kInt, 0, 1, 1, [](S& s, int32_t v) { s.voxlift.enable = v != 0; },
        [](const S& s) { return Flag(s.voxlift.enable); }),
    NumericParam<S>(
        kVoxliftLevel, kPct, 0, 100, 50, [](S& s, int32_t v) { s.voxlift.level = In(kPct, v); },
        [](const S& s) { return Out(kPct, s.voxlift.level); }),
    // The left Crestal record's value applies to the right one too.
    NumericParam<S>(
        kCrestalEnable, kInt, 0, 1, 1, [](S& s, int32_t v) { s.crestalLeft.enable = s.crestalRight.enable = v != 0; },
        [](const S& s) { return Flag(s.crestalLeft.enable); }),
    NumericParam<S>(
        kCrestalLevel, kPct, 0, 100, 10,
        [](S& s, int32_t v) { s.crestalLeft.level = s.crestalRight.level = In(kPct, v); },
        [](const S& s) { return Out(kPct, s.crestalLeft.level); }),
};

const ParamTable<S>& Table()
{
    static const ParamTable<S> table(kRows, NullListAnswer::kCount);
    return table;
}

// The engine references inside the record.
constexpr size_t kLinks[] = {
    offsetof(S, core),
    offsetof(S, lowvane.state),
    offsetof(S, voxlift.state),
    offsetof(S, crestalLeft.state),
    offsetof(S, crestalRight.state),
    offsetof(S, virtualizer),
    offsetof(S, spreader.link),
    offsetof(S, decoder),
    offsetof(S, work[0]),
    offsetof(S, work[1]),
    offsetof(S, work[2]),
    offsetof(S, work[3]),
    offsetof(S, work[4]),
    offsetof(S, work[5]),
    offsetof(S, work[6]),
};

// The record's float fields: a blob with NaN or an infinity in any of them is
// refused (no saved blob holds one).
constexpr FloatRun kRondixFloats[] = {
    {offsetof(RondixSettings, inputGain), 3},        // input, output, bypass
    {offsetof(RondixSettings, virtualizerFixed), 3}, // fixed[2], disabled gain
    {offsetof(RondixSettings, crossFeedGain), 3},    // cross-feed, fixed, disabled gain
    {offsetof(RondixSettings, inputLevel), 1},
};

constexpr FloatGroup kFloats[] = {
    {0, kRondixFloats},
    {offsetof(RondixSettings, lowvane), kLowvaneRecordFloats},
    {offsetof(RondixSettings, voxlift), kLiftRecordFloats},
    {offsetof(RondixSettings, crestalLeft), kCrestalRecordFloats},
    {offsetof(RondixSettings, crestalRight), kCrestalRecordFloats},
    {offsetof(RondixSettings, spreader), kCenterSpreaderRecordFloats},
};

constexpr BlobLayout kBlob{kRondixBlobSize, kLinks, kFloats};

// The block driver's work for the run form: each run's left and right
// rows in as the driver fills its block buffers, the run, then left and
// right out block by block on the grid, with the driver's restart after a
// block whose output is not finite (the rest of the run is rendered again).
template <class Restart>
void RunStereo(RondixContext& ctx, const bool* present, const float* const* src, float* const* dst, uint32_t frames,
               Restart&& restart)
{
    RondixRunBuffers& run = ctx.run;
    for (uint32_t pos = 0; pos < frames;) {
        const uint32_t n = std::min(frames - pos, kRondixRun);
        for (uint32_t k = 0; k < 2; ++k) {
            if (src[k])
                block_copy_finite<kRondixRun>(run.in[k], src[k] + pos, n);
            else
                block_zero<kRondixRun>(run.in[k], n);
        }
        rondix_engine_run(ctx, present, n, ctx.grid.phase);
        uint32_t done = 0;
        while (done < n) {
            const uint32_t m = std::min(n - done, kRondixBlock - ctx.grid.phase);
            ctx.grid.phase = ctx.grid.phase + m == kRondixBlock ? 0 : ctx.grid.phase + m;
            bool finite = true;
            for (uint32_t k = 0; k < 2; ++k)
                if (dst[k])
                    finite = block_copy_checked<kRondixBlock>(dst[k] + pos + done, run.in[k] + done, m) && finite;
            done += m;
            if (!finite) {
                restart();
                break;
            }
        }
        pos += done;
    }
}

} // namespace

QorTech_RXHP::QorTech_RXHP() : context_(std::make_unique<RondixContext>())
{
    rondix_context_construct(*context_);
    Table(); // the list exists before the host asks for it
}

QorTech_RXHP::~QorTech_RXHP() = default;

uint32_t QorTech_RXHP::GetVersion()
{
    static const uint32_t version = kVersion;
    return version;
}

size_t QorTech_RXHP::GetParameters(const ParamDesc** list) { return Table().List(list); }

bool QorTech_RXHP::SetParameter(const char* name, int32_t value)
{
    return Table().Set(context_->settings, name, value);
}

bool QorTech_RXHP::GetParameter(const char* name, int32_t* value)
{
    return Table().Get(context_->settings, name, value);
}

bool QorTech_RXHP::SetParameterString(const char* name, const char* value)
{
    return Table().SetString(context_->settings, name, value);
}

bool QorTech_RXHP::GetParameterString(const char* name, const char** value)
{
    *value = nullptr;
    return Table().GetString(context_->settings, name, value);
}

bool QorTech_RXHP::SetState(const void* data, uint32_t size)
{
    RondixSettings& s = context_->settings;
    if (!BlobLoad(kBlob, &s, data, size))
        return false;
    // Init resets the settings, so a blob comes after it: what the setters
    // derive is brought up to date here (nothing before the first Init).
    lowvane_select_speaker_size(s.lowvane);
    lowvane_apply_level(s.lowvane);
    return true;
}

uint32_t QorTech_RXHP::GetState(void* data, uint32_t* size)
{
    // Engine addresses are no part of a saved blob.
    return BlobSave(kBlob, &context_->settings, data, size);
}

bool QorTech_RXHP::Init(uint32_t channels, uint32_t sampleRate)
{
    if (!context_)
        return false;
    bucket_ = BucketSampleRate(sampleRate);
    rondix_context_init(*context_, bucket_);
    context_->grid = BlockGrid{}; // the stream starts again at a block's first frame
    channels_ = channels;
    return true;
}

bool QorTech_RXHP::Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* /*callback*/)
{
    RondixContext& ctx = *context_;
    // Before Init nothing is loaded, and a host without channels exchanges nothing.
    if (frames == 0 || channels_ == 0 || !ctx.settings.decoder)
        return true;

    bool present[kRxInputCount] = {};
    const uint32_t rows = channels_ < 6 ? channels_ : 6;
    for (uint32_t r = 0; r < rows; ++r)
        present[kChannelIdTable[r].internal] = true;
    // A non-finite block restarts the decoder and the virtualizer with the
    // settings kept.
    auto restart = [&] { rondix_context_load(ctx, bucket_); };
    if (rondix_engine_run_ready(ctx, present)) {
        // Left and right alone: the run form (the host's rows as the block
        // driver finds them).
        const float* src[2] = {};
        float* dst[2] = {};
        for (uint32_t r = 0; r < rows && r < 2; ++r) {
            src[r] = FindChannelBuffer(in, kChannelIdTable[r].channelId);
            dst[r] = FindChannelBuffer(out, kChannelIdTable[r].channelId);
        }
        RunStereo(ctx, present, src, dst, frames, restart);
        return true;
    }
    float* blocks[kRxInputCount];
    for (uint32_t k = 0; k < kRxInputCount; ++k)
        blocks[k] = ctx.input[k];
    return BlockDriver<kRondixBlock, 6, 2>::Run(
        in, out, frames, channels_, blocks, ctx.grid,
        [&](uint32_t n, bool ends) { rondix_engine_block(ctx, present, n, ends); }, restart);
}

} // namespace qortech
