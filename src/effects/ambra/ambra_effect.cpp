#include "effects/ambra/ambra_effect.hpp"

#include "effects/ambra/ambra_engine.hpp"
#include "framework/blob.hpp"
#include "framework/channels.hpp"
#include "framework/param_table.hpp"
#include "framework/params.hpp"

#include <algorithm>
#include <cstring>

namespace qortech {
namespace {

const char* const kInputModes[] = {"AMBR-3_2_1", "AMBR-LtRt", "AMBR-RXII", "AMBR-2_0_1"};
const char* const kOutputModes[] = {"AMBR-2_0_0", "AMBR-Headphone", "AMBR-2_0_1", "AMBR-3_0_0", "AMBR-3_0_1",
                                    "AMBR-2_2_0", "AMBR-2_2_1",     "AMBR-3_2_0", "AMBR-3_2_1"};
const char* const kCrossovers[] = {"AMBR-80Hz", "AMBR-120Hz", "AMBR-160Hz", "AMBR-200Hz"};
const char* const kQor3DModes[] = {"Qor3D-Mono", "Qor3D-Single Speaker", "Qor3D-Stereo", "Qor3D-Extreme"};

constexpr uint32_t kInt = QOR_UNIT_INTEGER;
constexpr uint32_t kPct = QOR_UNIT_PERCENT;
constexpr uint32_t kDb = QOR_UNIT_DECIBEL;
// The readback's rounding guard for percent values.
constexpr float kPercentBias = 0.001f;

// The 37 value rows; a null parameter name continues the group above.
const ValueRow kValueRows[] = {
    {"AMBR-Input Mode", "AMBR-3_2_1", 6},
    {nullptr, "AMBR-LtRt", 8},
    {nullptr, "AMBR-RXII", 11},
    {nullptr, "AMBR-2_0_1", 1},
    {"AMBR-Output Mode", "AMBR-2_0_0", 3},
    {nullptr, "AMBR-Headphone", 67},
    {nullptr, "AMBR-2_0_1", 35},
    {nullptr, "AMBR-3_0_0", 19},
    {nullptr, "AMBR-3_0_1", 51},
    {nullptr, "AMBR-2_2_0", 15},
    {nullptr, "AMBR-2_2_1", 47},
    {nullptr, "AMBR-3_2_0", 31},
    {nullptr, "AMBR-3_2_1", 63},
    {"AMBR-Lowvane Speaker Size", "Lowvane-40Hz", 0},
    {nullptr, "Lowvane-60Hz", 1},
    {nullptr, "Lowvane-100Hz", 2},
    {nullptr, "Lowvane-150Hz", 3},
    {nullptr, "Lowvane-200Hz", 4},
    {nullptr, "Lowvane-250Hz", 5},
    {nullptr, "Lowvane-300Hz", 6},
    {nullptr, "Lowvane-400Hz", 7},
    {"AMBR-Lowvane Sub Speaker Size", "Lowvane-40Hz", 0},
    {nullptr, "Lowvane-60Hz", 1},
    {nullptr, "Lowvane-100Hz", 2},
    {nullptr, "Lowvane-150Hz", 3},
    {nullptr, "Lowvane-200Hz", 4},
    {nullptr, "Lowvane-250Hz", 5},
    {nullptr, "Lowvane-300Hz", 6},
    {nullptr, "Lowvane-400Hz", 7},
    {"AMBR-Sub Crossover Frequency", "AMBR-80Hz", 0},
    {nullptr, "AMBR-120Hz", 1},
    {nullptr, "AMBR-160Hz", 2},
    {nullptr, "AMBR-200Hz", 3},
    {"AMBR-Qor 3D Mode", "Qor3D-Mono", 0},
    {nullptr, "Qor3D-Single Speaker", 1},
    {nullptr, "Qor3D-Stereo", 2},
    {nullptr, "Qor3D-Extreme", 3},
};
static_assert(sizeof(kValueRows) / sizeof(kValueRows[0]) == 37);

// Switches are stored as 0 or 1 (any non-zero host value sets them) and read
// back as such; gains and levels convert by their unit.
int32_t Flag(uint32_t field) { return field != 0 ? 1 : 0; }
float In(uint32_t unit, int32_t value) { return HostToEngine(unit, value); }
int32_t Out(uint32_t unit, float x) { return EngineToHost(unit, x, kPercentBias); }

// Enumerated values: the code of (name, value string) from the value table.
bool Code(const char* name, const char* value, uint32_t& code)
{
    int32_t c = 0;
    if (!ValueTableCode(kValueRows, name, value, &c))
        return false;
    code = static_cast<uint32_t>(c);
    return true;
}
// The value string of a stored code (null for a code outside the table); a
// code of all ones reads as no value.
bool String(const char* name, uint32_t code, const char** value)
{
    if (code == 0xFFFFFFFFu)
        return false;
    *value = ValueTableString(kValueRows, name, static_cast<int32_t>(code));
    return true;
}

constexpr const char kInputMode[] = "AMBR-Input Mode";
constexpr const char kOutputMode[] = "AMBR-Output Mode";
constexpr const char kSpeakerSize[] = "AMBR-Lowvane Speaker Size";
constexpr const char kSubSpeakerSize[] = "AMBR-Lowvane Sub Speaker Size";
constexpr const char kSubCrossover[] = "AMBR-Sub Crossover Frequency";
constexpr const char kQor3DMode[] = "AMBR-Qor 3D Mode";

using S = AmbraSettings;
using Row = ParamRow<S>;

// Descriptor-table order; "AMBR-Surround Enable" is neither listed nor
// settable.
const Row kRows[] = {
    NumericParam<S>(
        "AMBR-Process Enable", kInt, 0, 1, 1, [](S& s, int32_t v) { s.processEnable = v != 0; },
        [](const S& s) { return Flag(s.processEnable); }),
    NumericParam<S>(
        "AMBR-Input Gain", kDb, -30, 0, 0, [](S& s, int32_t v) { s.inputGain = In(kDb, v); },
        [](const S& s) { return Out(kDb, s.inputGain); }),
    NumericParam<S>(
        "AMBR-Output Gain", kDb, -30, 0, 0, [](S& s, int32_t v) { s.outputGain = In(kDb, v); },
        [](const S& s) { return Out(kDb, s.outputGain); }),
    NumericParam<S>(
        "AMBR-Bypass Gain", kDb, -30, 0, 0, [](S& s, int32_t v) { s.bypassGain = In(kDb, v); },
        [](const S& s) { return Out(kDb, s.bypassGain); }),
    EnumParam<S>(
        kInputMode, kInputModes, 1, [](S& s, const char* v) { return Code(kInputMode, v, s.inputMode); },
        [](const S& s, const char** v) { return String(kInputMode, s.inputMode, v); }),
    EnumParam<S>(
        kOutputMode, kOutputModes, 1,
        [](S& s, const char* v) {
            uint32_t c = 0;
            if (!Code(kOutputMode, v, c))
                return false;
            ambra_set_output_mode(s, c);
            return true;
        },
        [](const S& s, const char** v) { return String(kOutputMode, s.outputMode, v); }),
    NumericParam<S>(
        "AMBR-Lowvane Enable", kInt, 0, 1, 1, [](S& s, int32_t v) { s.lowvaneMain.enable = v != 0; },
        [](const S& s) { return Flag(s.lowvaneMain.enable); }),
    EnumParam<S>(
        kSpeakerSize, kLowvaneSizeNames, 1,
        [](S& s, const char* v) {
            if (!Code(kSpeakerSize, v, s.lowvaneMain.speakerSize))
                return false;
            ambra_select_speaker_size(s.lowvaneMain);
            return true;
        },
        [](const S& s, const char** v) { return String(kSpeakerSize, s.lowvaneMain.speakerSize, v); }),
    NumericParam<S>(
        "AMBR-Lowvane Level", kPct, 0, 100, 70,
        [](S& s, int32_t v) { ambra_set_lowvane_level(s.lowvaneMain, In(kPct, v)); },
        [](const S& s) { return Out(kPct, s.lowvaneMain.level); }),
    NumericParam<S>(
        "AMBR-Lowvane Sub Enable", kInt, 0, 1, 1, [](S& s, int32_t v) { s.lowvaneSub.enable = v != 0; },
        [](const S& s) { return Flag(s.lowvaneSub.enable); }),
    EnumParam<S>(
        kSubSpeakerSize, kLowvaneSizeNames, 1,
        [](S& s, const char* v) {
            if (!Code(kSubSpeakerSize, v, s.lowvaneSub.speakerSize))
                return false;
            ambra_select_speaker_size(s.lowvaneSub);
            return true;
        },
        [](const S& s, const char** v) { return String(kSubSpeakerSize, s.lowvaneSub.speakerSize, v); }),
    NumericParam<S>(
        "AMBR-Lowvane Sub Level", kPct, 0, 100, 70,
        [](S& s, int32_t v) { ambra_set_lowvane_level(s.lowvaneSub, In(kPct, v)); },
        [](const S& s) { return Out(kPct, s.lowvaneSub.level); }),
    EnumParam<S>(
        kSubCrossover, kCrossovers, 1,
        [](S& s, const char* v) {
            if (!Code(kSubCrossover, v, s.subCrossover))
                return false;
            ambra_select_crossover(s);
            return true;
        },
        [](const S& s, const char** v) { return String(kSubCrossover, s.subCrossover, v); }),
    NumericParam<S>(
        "AMBR-Voxlift Enable", kInt, 0, 1, 1, [](S& s, int32_t v) { s.voxlift.enable = v != 0; },
        [](const S& s) { return Flag(s.voxlift.enable); }),
    NumericParam<S>(
        "AMBR-Voxlift Level", kPct, 0, 100, 50, [](S& s, int32_t v) { s.voxlift.level = In(kPct, v); },
        [](const S& s) { return Out(kPct, s.voxlift.level); }),
    // Crestal and Elevo: the left record's value applies to the right one too.
    NumericParam<S>(
        "AMBR-Crestal Enable", kInt, 0, 1, 1,
        [](S& s, int32_t v) { s.crestalLeft.enable = s.crestalRight.enable = v != 0; },
        [](const S& s) { return Flag(s.crestalLeft.enable); }),
    NumericParam<S>(
        "AMBR-Crestal Level", kPct, 0, 100, 10,
        [](S& s, int32_t v) { s.crestalLeft.level = s.crestalRight.level = In(kPct, v); },
        [](const S& s) { return Out(kPct, s.crestalLeft.level); }),
    NumericParam<S>(
        "AMBR-Crestal Center Enable", kInt, 0, 1, 1, [](S& s, int32_t v) { s.crestalCentre.enable = v != 0; },
        [](const S& s) { return Flag(s.crestalCentre.enable); }),
    NumericParam<S>(
        "AMBR-Crestal Center Level", kPct, 0, 100, 10, [](S& s, int32_t v) { s.crestalCentre.level = In(kPct, v); },
        [](const S& s) { return Out(kPct, s.crestalCentre.level); }),
    Unlisted(NumericParam<S>("AMBR-Surround Enable", kInt, 0, 1, 1, nullptr, nullptr)),
    NumericParam<S>(
        "AMBR-Surround Level", kPct, 0, 100, 100, [](S& s, int32_t v) { s.surroundLevel = In(kPct, v); },
        [](const S& s) { return Out(kPct, s.surroundLevel); }),
    NumericParam<S>(
        "AMBR-Qor 3D Enable", kInt, 0, 1, 1, [](S& s, int32_t v) { s.qor3d.enable = v != 0; },
        [](const S& s) { return Flag(s.qor3d.enable); }),
    EnumParam<S>(
        kQor3DMode, kQor3DModes, 1, [](S& s, const char* v) { return Code(kQor3DMode, v, s.qor3d.mode); },
        [](const S& s, const char** v) { return String(kQor3DMode, s.qor3d.mode, v); }),
    NumericParam<S>(
        "AMBR-Qor 3D Space Level", kPct, 0, 100, 50, [](S& s, int32_t v) { ambra_set_space(s.qor3d, In(kPct, v)); },
        [](const S& s) { return Out(kPct, s.qor3d.space); }),
    NumericParam<S>(
        "AMBR-Qor 3D Center Level", kPct, 0, 100, 50, [](S& s, int32_t v) { s.qor3d.centre = In(kPct, v); },
        [](const S& s) { return Out(kPct, s.qor3d.centre); }),
    NumericParam<S>(
        "AMBR-Qor 3D High Bitrate Enable", kInt, 0, 1, 1,
        [](S& s, int32_t v) {
            s.qor3d.highBitrate = v != 0;
            ambra_select_side_set(s.qor3d);
        },
        [](const S& s) { return Flag(s.qor3d.highBitrate); }),
    NumericParam<S>(
        "AMBR-ELEVO Enable", kInt, 0, 1, 1, [](S& s, int32_t v) { s.elevoLeft.enable = s.elevoRight.enable = v != 0; },
        [](const S& s) { return Flag(s.elevoLeft.enable); }),
    NumericParam<S>(
        "AMBR-ELEVO Level", kPct, 0, 100, 50,
        [](S& s, int32_t v) { s.elevoLeft.level = s.elevoRight.level = In(kPct, v); },
        [](const S& s) { return Out(kPct, s.elevoLeft.level); }),
    NumericParam<S>(
        "AMBR-Limiter Enable", kInt, 0, 1, 1, [](S& s, int32_t v) { s.limiter.enable = v != 0; },
        [](const S& s) { return Flag(s.limiter.enable); }),
    NumericParam<S>(
        "AMBR-Limiter Level", kPct, 0, 100, 50, [](S& s, int32_t v) { s.limiter.level = In(kPct, v); },
        [](const S& s) { return Out(kPct, s.limiter.level); }),
};

const ParamTable<S>& Table()
{
    static const ParamTable<S> table(kRows, NullListAnswer::kCount);
    return table;
}

// The engine references inside the record.
constexpr size_t kLinks[] = {
    offsetof(S, lowvaneSub.state),   offsetof(S, crestalCentre.state), offsetof(S, voxlift.state),
    offsetof(S, lowvaneMain.state),  offsetof(S, elevoLeft.state),     offsetof(S, elevoRight.state),
    offsetof(S, limiter.state),      offsetof(S, qor3d.state),         offsetof(S, crestalLeft.state),
    offsetof(S, crestalRight.state), offsetof(S, chainState),          offsetof(S, mono.link),
    offsetof(S, coefficients),
};

// The float fields of the record: a blob with NaN or an infinity in any of
// them is refused (no saved blob holds one).
constexpr FloatRun kAmbraStereoFloats[] = {{offsetof(AmbraSettings, stereoFixed), 3}};
constexpr FloatRun kAmbraGainFloats[] = {{offsetof(AmbraSettings, inputGain), 4}}; // input, output, bypass, surround

constexpr FloatGroup kFloats[] = {
    {offsetof(AmbraSettings, lowvaneSub), kLowvaneRecordFloats},
    {offsetof(AmbraSettings, crestalCentre), kCrestalRecordFloats},
    {offsetof(AmbraSettings, voxlift), kLiftRecordFloats},
    {0, kAmbraStereoFloats},
    {offsetof(AmbraSettings, lowvaneMain), kLowvaneRecordFloats},
    {offsetof(AmbraSettings, elevoLeft), kLiftRecordFloats},
    {offsetof(AmbraSettings, elevoRight), kLiftRecordFloats},
    {offsetof(AmbraSettings, limiter), kAmbraLimiterRecordFloats},
    {offsetof(AmbraSettings, qor3d), kQor3DRecordFloats},
    {offsetof(AmbraSettings, crestalLeft), kCrestalRecordFloats},
    {offsetof(AmbraSettings, crestalRight), kCrestalRecordFloats},
    {offsetof(AmbraSettings, mono), kCenterSpreaderRecordFloats},
    {0, kAmbraGainFloats},
};

constexpr BlobLayout kBlob{QorTech_AMBR::kBlobSize, kLinks, kFloats};

// The channel table's rows of a host list, from frame pos on: one node per
// row the host supplies (up to `rows`), chained.
uint32_t ShiftedList(const float* const* buffers, uint32_t rows, uint32_t pos, ChannelNode* nodes)
{
    uint32_t count = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        if (!buffers[r])
            continue;
        nodes[count] = ChannelNode{const_cast<float*>(buffers[r]) + pos, kChannelIdTable[r].channelId, 0, nullptr};
        if (count > 0)
            nodes[count - 1].next = &nodes[count];
        ++count;
    }
    return count;
}

// The block driver's work for the stereo path's run form: each run on the
// host's left, right and subwoofer rows (the engine takes them in as the
// driver fills its block buffers), then left and right out block by block
// on the grid (every other row
// the host receives is silent), with the driver's restart after a block
// whose output is not finite (the rest of the run is rendered again).
// Returns the frames rendered: all of them unless the run form stopped
// being ready.
template <class Restart>
uint32_t RunStereo(AmbraEngine& e, const float* const* src, float* const* dst, uint32_t outRows, uint32_t frames,
                   Restart&& restart)
{
    uint32_t pos = 0;
    while (pos < frames && ambra_stereo_run_ready(e)) {
        const uint32_t n = std::min(frames - pos, kAmbraRun);
        const float* rows[3] = {}; // left, right, subwoofer
        for (uint32_t k = 0; k < 3; ++k)
            if (const float* row = src[k < 2 ? k : 3])
                rows[k] = row + pos;
        ambra_process_stereo_run(e, rows, n, e.grid.phase);
        // Deliver block by block; after a block that is not finite the
        // engine restarts and the frames after it run again.
        uint32_t done = 0;
        while (done < n) {
            const uint32_t m = std::min(n - done, kAmbraBlock - e.grid.phase);
            e.grid.phase = e.grid.phase + m == kAmbraBlock ? 0 : e.grid.phase + m;
            bool finite = true;
            for (uint32_t r = 0; r < outRows; ++r) {
                if (!dst[r])
                    continue;
                if (r < 2)
                    finite = block_copy_checked<kAmbraBlock>(dst[r] + pos + done, e.run[r] + done, m) && finite;
                else
                    block_zero<kAmbraBlock>(dst[r] + pos + done, m);
            }
            done += m;
            if (!finite) {
                restart();
                break;
            }
        }
        pos += done;
    }
    return pos;
}

} // namespace

QorTech_AMBR::QorTech_AMBR() : engine_(std::make_unique<AmbraEngine>())
{
    ambra_construct(*engine_);
    Table(); // builds the class-wide list before any host asks
}

QorTech_AMBR::~QorTech_AMBR() = default;

size_t QorTech_AMBR::GetParameters(const ParamDesc** list) { return Table().List(list); }

bool QorTech_AMBR::SetParameter(const char* name, int32_t value)
{
    return engine_ && Table().Set(engine_->settings, name, value);
}

bool QorTech_AMBR::GetParameter(const char* name, int32_t* value)
{
    return engine_ && Table().Get(engine_->settings, name, value);
}

bool QorTech_AMBR::SetParameterString(const char* name, const char* value)
{
    return engine_ && Table().SetString(engine_->settings, name, value);
}

bool QorTech_AMBR::GetParameterString(const char* name, const char** value)
{
    *value = nullptr;
    return engine_ && Table().GetString(engine_->settings, name, value);
}

bool QorTech_AMBR::SetState(const void* data, uint32_t size)
{
    return engine_ && BlobLoad(kBlob, &engine_->settings, data, size);
}

uint32_t QorTech_AMBR::GetState(void* data, uint32_t* size)
{
    return engine_ ? BlobSave(kBlob, &engine_->settings, data, size) : 0;
}

bool QorTech_AMBR::Init(uint32_t channels, uint32_t sampleRate)
{
    if (!engine_)
        return false;
    bucket_ = BucketSampleRate(sampleRate);
    ambra_load(engine_->settings, engine_->coefficients, bucket_);
    engine_->grid = BlockGrid{}; // the stream starts again at a block's first frame
    channels_ = channels;
    engine_->delivered = 0;
    for (uint32_t r = 0; r < std::min(channels, 6u); ++r)
        engine_->delivered |= 1u << kChannelIdTable[r].internal;
    return true;
}

bool QorTech_AMBR::Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* /*callback*/)
{
    if (frames == 0)
        return true;
    // Without a loaded coefficient set the stages have no state to run on.
    if (!engine_ || bucket_ == 0)
        return false;
    AmbraEngine& e = *engine_;
    // A non-finite block restarts the chain as Init does (the loader zeroes
    // every state and re-applies the record).
    auto restart = [&] { ambra_load(e.settings, e.coefficients, bucket_); };
    uint32_t pos = 0;
    const float* src[7] = {};
    float* dst[6] = {};
    const uint32_t inRows = std::min(channels_, 7u), outRows = std::min(channels_, 6u);
    if (ambra_stereo_run_ready(e)) {
        for (uint32_t r = 0; r < inRows; ++r)
            src[r] = FindChannelBuffer(in, kChannelIdTable[r].channelId);
        for (uint32_t r = 0; r < outRows; ++r)
            dst[r] = FindChannelBuffer(out, kChannelIdTable[r].channelId);
        pos = RunStereo(e, src, dst, outRows, frames, restart);
        if (pos == frames)
            return true;
        // The rest block by block, on lists that start at frame pos.
        ChannelNode shiftedIn[7], shiftedOut[6];
        in = ShiftedList(src, inRows, pos, shiftedIn) ? shiftedIn : nullptr;
        out = ShiftedList(dst, outRows, pos, shiftedOut) ? shiftedOut : nullptr;
    }
    float* buffers[7];
    for (uint32_t k = 0; k < 7; ++k)
        buffers[k] = e.block[k];
    return BlockDriver<kAmbraBlock, 7, 6>::Run(
        in, out, frames - pos, channels_, buffers, e.grid,
        [&e](uint32_t n, bool ends) { ambra_process_block(e, n, ends); }, restart);
}

} // namespace qortech
