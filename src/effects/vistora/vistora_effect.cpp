/*
 * Presents the Vistora engine as a host effect: named parameters, saved state and block-wise
 * processing. A parameter call finds its row in a shared table, and the row's setter writes the
 * engine record directly; getters compute the host's value back from that record. Changes to the
 * delay-line settings are also saved to a separate user store while User mode is in force, so that
 * the mode can be restored after a preset. Init loads the coefficients and fixes the stereo
 * configuration, and processing is refused until it has run. Without a context, parameter, state,
 * Init and Process calls fail.
 */
#include "effects/vistora/vistora_effect.hpp"

#include "framework/blob.hpp"
#include "framework/channels.hpp"
#include "framework/param_table.hpp"
#include "framework/params.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace qortech {
namespace {

// The code of a string comes from kModeRows, not from its position in this list.
const char* const kModeStrings[] = {"VSTR-User", "VSTR-Music", "VSTR-Movie", "VSTR-Game"};

// Only the first row carries the parameter's name; the rows with a null name continue it.
const ValueRow kModeRows[] = {
    {"VSTR-Rendering Mode", "VSTR-Music", kRenderMusic},
    {nullptr, "VSTR-Movie", kRenderMovie},
    {nullptr, "VSTR-Game", kRenderGame},
    {nullptr, "VSTR-User", kRenderUser},
};
const ValueRow kSizeRows[] = {
    {"VSTR-Lowvane Speaker Size", "Lowvane-40Hz", 0},
    {nullptr, "Lowvane-60Hz", 1},
    {nullptr, "Lowvane-100Hz", 2},
    {nullptr, "Lowvane-150Hz", 3},
    {nullptr, "Lowvane-200Hz", 4},
    {nullptr, "Lowvane-250Hz", 5},
    {nullptr, "Lowvane-300Hz", 6},
    {nullptr, "Lowvane-400Hz", 7},
};
// Starting value for both string lookups, left in force when no row matches. In kSizeRows it is
// the code of Lowvane-150Hz, so reordering those rows would change the fallback.
constexpr int32_t kUnrecognisedCode = 3;

// Truncation that stays defined for any float a blob can hold.
int32_t Trunc(float x) { return TruncToInt32(x); }
// Cuts toward zero: a gain of 0.5 is -6.02 dB and reads as -6. A gain of 0 gives minus infinity,
// which is why the result goes through Trunc and not a bare cast.
int32_t Db(float x) { return Trunc(20.0f * std::log10(x)); }
// The extra half step puts the stored value midway between two integers, so float rounding cannot
// push the truncated read-back to a neighbour. For 29, 0.295 is stored, 100 times that is 29.5,
// and 29 is read.
float Percent(int32_t v) { return static_cast<float>(v) * 0.01f + 0.005f; }
// A NaN fails the comparison and is returned as it is. For the mix fade the floor of 0.05 also
// keeps the renderer's 0.126 / mixFade away from a zero divisor.
float AtLeast(float floor, float x) { return x < floor ? floor : x; }

using Fx = QorTech_VSTR;
// Neither form tests for a missing context. The public parameter methods check ctx_ before they
// enter the table, and row functions rely on that.
VistoraEngine& E(Fx& fx) { return *fx.Engine(); }
const VistoraEngine& E(const Fx& fx) { return *fx.Context()->engine; }
constexpr uint32_t kInt = QOR_UNIT_INTEGER;
constexpr uint32_t kDb = QOR_UNIT_DECIBEL;

// A delay-line value: in User mode each change is saved into the user store
// at once.
template <class Set>
void DelayLine(Fx& fx, Set set)
{
    set(E(fx).core);
    // Comes after the write, since it saves what the record holds at that moment. In the other
    // rendering modes it saves nothing.
    fx.SyncUserDelayLine();
}

// The parameter table, in list order. Percent-like values are plain integers
// stored as value/100 + 0.005 (Percent) and read back truncated.
const ParamRow<Fx> kRows[QorTech_VSTR::kParameterCount] = {
    NumericParam<Fx>(
        "VSTR-Process Enable", kInt, 0, 1, 1, [](Fx& fx, int32_t v) { E(fx).processEnable = static_cast<uint32_t>(v); },
        [](const Fx& fx) { return static_cast<int32_t>(E(fx).processEnable); }),
    NumericParam<Fx>(
        "VSTR-Input Gain", kDb, -30, 0, 0, [](Fx& fx, int32_t v) { E(fx).inputGain = DbToLinear(v); },
        [](const Fx& fx) { return Db(E(fx).inputGain); }),
    NumericParam<Fx>(
        "VSTR-Output Gain", kDb, -30, 0, 0, [](Fx& fx, int32_t v) { E(fx).outputGain = DbToLinear(v); },
        [](const Fx& fx) { return Db(E(fx).outputGain); }),
    NumericParam<Fx>(
        "VSTR-Bypass Gain", kDb, -30, 0, 0, [](Fx& fx, int32_t v) { E(fx).bypassGain = DbToLinear(v); },
        [](const Fx& fx) { return Db(E(fx).bypassGain); }),
    NumericParam<Fx>(
        "VSTR-Mix Fade", kInt, 0, 100, 50, [](Fx& fx, int32_t v) { E(fx).mixFade = AtLeast(0.05f, Percent(v)); },
        [](const Fx& fx) { return Trunc(100.0f * E(fx).mixFade); }),
    EnumParam<Fx>(
        "VSTR-Rendering Mode", kModeStrings, 0,
        [](Fx& fx, const char* v) {
            // Music, Movie and Game save the values in force first;
            // User (or an unknown string) restores them after its preset.
            int32_t code = kUnrecognisedCode;
            ValueTableCode(kModeRows, "VSTR-Rendering Mode", v, &code);
            // Saving must precede the preset and restoring must follow it, because the preset
            // writes its own delay-line values over those in the record.
            if (code < static_cast<int32_t>(kRenderUser))
                fx.SaveUserDelayLine();
            vistora_apply_preset(E(fx), static_cast<uint32_t>(code));
            if (code == static_cast<int32_t>(kRenderUser))
                fx.RestoreUserDelayLine();
            return true;
        },
        [](const Fx& fx, const char** v) {
            // Reads the mode from the record, so a change made by a loaded blob shows up too. A
            // code outside the three fixed modes is reported as User. The strings are literals,
            // and the caller has nothing to free.
            switch (E(fx).core.renderingMode) {
            case kRenderMusic: *v = "VSTR-Music"; break;
            case kRenderMovie: *v = "VSTR-Movie"; break;
            case kRenderGame: *v = "VSTR-Game"; break;
            default: *v = "VSTR-User"; break;
            }
            return true;
        }),
    NumericParam<Fx>(
        "VSTR-Delay Line Aperture", kInt, 0, 100, 0,
        [](Fx& fx, int32_t v) {
            DelayLine(fx, [v](DelayLineCoreRecord& d) {
                // The 0.03 is Percent's half step on a scale of 6: 50 stores 3.03 and reads as
                // 50.5, cut to 50. The floor of 1 catches 0 to 16 (16 would give 0.99), and all of
                // these read back as 16; 17 gives 1.05 and reads as 17.
                d.aperture = AtLeast(1.0f, static_cast<float>(v) * 0.01f * 6.0f + 0.03f);
            });
        },
        [](const Fx& fx) { return Trunc(100.0f * E(fx).core.aperture / 6.0f); }),
    NumericParam<Fx>(
        "VSTR-Delay Line Max Gain Limit", kInt, 0, 100, 0,
        [](Fx& fx, int32_t v) {
            // The floor applies before the scaling, so 0 to 4 all store 0.05 * 7 = 0.35, while 5
            // stores 0.055 * 7 = 0.385.
            DelayLine(fx, [v](DelayLineCoreRecord& d) { d.maxGainLimit = AtLeast(0.05f, Percent(v)) * 7.0f; });
        },
        [](const Fx& fx) { return Trunc(100.0f * E(fx).core.maxGainLimit / 7.0f); }),
    NumericParam<Fx>(
        "VSTR-Delay Line Total Depth", kInt, 0, 100, 0,
        [](Fx& fx, int32_t v) {
            // At 0 the depth is still 0.64, which keeps it usable as the divisor for the initial
            // depth. The initial depth is stored as an absolute value and does not follow a change
            // here: with both at 50 it is 32.64 of 64.64, and after raising the total to 100
            // (128.64) it reads as 25.
            DelayLine(fx,
                      [v](DelayLineCoreRecord& d) { d.totalDepth = static_cast<float>(v) * 0.01f * 128.0f + 0.64f; });
        },
        [](const Fx& fx) { return Trunc(100.0f * E(fx).core.totalDepth / 128.0f); }),
    NumericParam<Fx>(
        "VSTR-Delay Line Initial Depth", kInt, 0, 100, 0,
        [](Fx& fx, int32_t v) {
            // The percentage is taken of the total depth in force, so a host that sets both must
            // set the total first. The engine's setter is used instead of a plain write because
            // the input taps have to move with the depth.
            vistora_set_initial_depth(E(fx), Percent(v) * E(fx).core.totalDepth);
            fx.SyncUserDelayLine();
        },
        [](const Fx& fx) { return Trunc(100.0f * E(fx).core.initialDepth / E(fx).core.totalDepth); }),
    NumericParam<Fx>(
        "VSTR-Delay Line Far Field Depth", kInt, 0, 100, 0,
        [](Fx& fx, int32_t v) { DelayLine(fx, [v](DelayLineCoreRecord& d) { d.farField = Percent(v); }); },
        [](const Fx& fx) { return Trunc(100.0f * E(fx).core.farField); }),
    NumericParam<Fx>(
        "VSTR-Delay Line Near Field Depth", kInt, 0, 100, 0,
        [](Fx& fx, int32_t v) {
            // Same half step on a scale of 2: 50 stores 1.01 and reads as 50.5, cut to 50.
            DelayLine(fx, [v](DelayLineCoreRecord& d) { d.nearField = static_cast<float>(v) * 0.01f * 2.0f + 0.01f; });
        },
        [](const Fx& fx) { return Trunc(100.0f * E(fx).core.nearField * 0.5f); }),
    NumericParam<Fx>(
        "VSTR-Lowvane Enable", kInt, 0, 1, 1,
        [](Fx& fx, int32_t v) { E(fx).chain.lowvane.enable = static_cast<uint32_t>(v); },
        [](const Fx& fx) { return static_cast<int32_t>(E(fx).chain.lowvane.enable); }),
    EnumParam<Fx>(
        "VSTR-Lowvane Speaker Size", kLowvaneSizeNames, 1,
        [](Fx& fx, const char* v) {
            // An unknown string selects 150 Hz.
            int32_t code = kUnrecognisedCode;
            ValueTableCode(kSizeRows, "VSTR-Lowvane Speaker Size", v, &code);
            E(fx).chain.lowvane.speakerSize = static_cast<uint32_t>(code);
            // Takes the size from the record, so it has to follow the assignment above it.
            lowvane_unit_select_size(E(fx).chain.lowvane);
            return true;
        },
        [](const Fx& fx, const char** v) {
            // A blob can leave a code past the eight names; the bound keeps the lookup inside the
            // array and answers with the fallback entry.
            const uint32_t code = E(fx).chain.lowvane.speakerSize;
            *v = code < 8 ? kLowvaneSizeNames[code] : kLowvaneSizeNames[kUnrecognisedCode];
            return true;
        }),
    NumericParam<Fx>(
        "VSTR-Lowvane Level", kInt, 0, 100, 70,
        [](Fx& fx, int32_t v) {
            E(fx).chain.lowvane.level = Percent(v);
            // The stored level alone is not enough: this call makes the unit take it up, so both
            // lines belong together.
            lowvane_unit_apply_level(E(fx).chain.lowvane);
        },
        [](const Fx& fx) { return Trunc(100.0f * E(fx).chain.lowvane.level); }),
    NumericParam<Fx>(
        "VSTR-Voxlift Enable", kInt, 0, 1, 1,
        [](Fx& fx, int32_t v) { E(fx).centreVoxlift.enable = static_cast<uint32_t>(v); },
        [](const Fx& fx) { return static_cast<int32_t>(E(fx).centreVoxlift.enable); }),
    NumericParam<Fx>(
        "VSTR-Voxlift Level", kInt, 0, 100, 50, [](Fx& fx, int32_t v) { E(fx).centreVoxlift.level = Percent(v); },
        [](const Fx& fx) { return Trunc(100.0f * E(fx).centreVoxlift.level); }),
    // The left Crestal unit's value applies to the right one too.
    NumericParam<Fx>(
        "VSTR-Crestal Enable", kInt, 0, 1, 1,
        [](Fx& fx, int32_t v) {
            // Both units are written together because the getter reads only the left one.
            E(fx).chain.crestalLeft.enable = E(fx).chain.crestalRight.enable = static_cast<uint32_t>(v);
        },
        [](const Fx& fx) { return static_cast<int32_t>(E(fx).chain.crestalLeft.enable); }),
    NumericParam<Fx>(
        "VSTR-Crestal Level", kInt, 0, 100, 50,
        [](Fx& fx, int32_t v) { E(fx).chain.crestalLeft.level = E(fx).chain.crestalRight.level = Percent(v); },
        [](const Fx& fx) { return Trunc(100.0f * E(fx).chain.crestalLeft.level); }),
    NumericParam<Fx>(
        "VSTR-Surround Level", kInt, 0, 100, 70, [](Fx& fx, int32_t v) { E(fx).surroundLevel = Percent(v); },
        [](const Fx& fx) { return Trunc(100.0f * E(fx).surroundLevel); }),
    NumericParam<Fx>(
        "VSTR-AMBR Mix Enable", kInt, 0, 1, 0, [](Fx& fx, int32_t v) { E(fx).ambraMix = static_cast<uint32_t>(v); },
        [](const Fx& fx) { return static_cast<int32_t>(E(fx).ambraMix); }),
    NumericParam<Fx>(
        "VSTR-VSTR Process Enable", kInt, 0, 1, 1,
        [](Fx& fx, int32_t v) { DelayLine(fx, [v](DelayLineCoreRecord& d) { d.enable = static_cast<uint32_t>(v); }); },
        [](const Fx& fx) { return static_cast<int32_t>(E(fx).core.enable); }),
};

// Built on the first call and shared by all instances. The rows hold no instance data; the effect
// is passed in with each access.
const ParamTable<Fx>& Table()
{
    static const ParamTable<Fx> table(kRows, NullListAnswer::kZero);
    return table;
}

// Slots 17 to 19 behind the interface's seventeen.
QorTech_VSTR* Self(IQorDSP* o) { return static_cast<QorTech_VSTR*>(QorDSP::FromInterface(o)); }
bool SlotSaveUserDelayLine(IQorDSP* o) noexcept { return Self(o)->SaveUserDelayLine(); }
bool SlotRestoreUserDelayLine(IQorDSP* o) noexcept { return Self(o)->RestoreUserDelayLine(); }
bool SlotSyncUserDelayLine(IQorDSP* o) noexcept { return Self(o)->SyncUserDelayLine(); }

// Filled when the library loads (the shared seventeen entries are constant
// data by then), so constructing an effect takes no first-use guard.
const IQorVistoraVtbl kVistoraTable = {QorDSP::kTable, SlotSaveUserDelayLine, SlotRestoreUserDelayLine,
                                       SlotSyncUserDelayLine};

} // namespace

// Either ends with a complete context or with none; there is no half-built state for the other
// methods to handle. Both engine blocks come from malloc and hold no usable values until their
// reset calls have run.
QorTech_VSTR::QorTech_VSTR()
{
    // Installed before any allocation, so the object answers through its own slots even when
    // memory runs out.
    SetTable(&kVistoraTable.base);
    ctx_ = new VistoraContext();
    ctx_->engine = static_cast<VistoraEngine*>(std::malloc(sizeof(VistoraEngine)));
    ctx_->coefficients = static_cast<VistoraCoefficients*>(std::malloc(sizeof(VistoraCoefficients)));
    if (!ctx_->engine || !ctx_->coefficients) {
        // Without both blocks there is nothing to run: behave as having no context.
        std::free(ctx_->engine);
        std::free(ctx_->coefficients);
        delete ctx_;
        ctx_ = nullptr;
        return;
    }
    std::memset(ctx_->buffers, 0, sizeof(ctx_->buffers));
    for (uint32_t k = 0; k < kInternalChannelCount; ++k)
        ctx_->in[k] = ctx_->buffers[k];
    // The outputs point at the same rows as the first six inputs: a block is rendered in place.
    for (uint32_t k = 0; k < 6; ++k)
        ctx_->out[k] = ctx_->buffers[k];
    for (uint32_t k = 0; k < kVistoraScratchCount; ++k)
        ctx_->scratch[k] = ctx_->scratchData[k];
    vistora_reset(*ctx_->engine);
    vistora_coefficients_reset(*ctx_->coefficients);
    // Seeds the user store from the freshly reset record, so that choosing User before any change
    // restores real values. It has to come after vistora_reset.
    SaveUserDelayLine();
}

QorTech_VSTR::~QorTech_VSTR()
{
    // The release calls mirror the constructor: free for the two malloc blocks, delete for the
    // context.
    if (ctx_) {
        std::free(ctx_->engine);
        std::free(ctx_->coefficients);
        delete ctx_;
    }
}

uint32_t QorTech_VSTR::GetVersion()
{
    static const uint32_t version = kVersion;
    return version;
}

size_t QorTech_VSTR::GetParameters(const ParamDesc** list) { return Table().List(list); }

bool QorTech_VSTR::SetParameter(const char* name, int32_t value) { return ctx_ && Table().Set(*this, name, value); }

bool QorTech_VSTR::GetParameter(const char* name, int32_t* value) { return ctx_ && Table().Get(*this, name, value); }

bool QorTech_VSTR::SetParameterString(const char* name, const char* value)
{
    return ctx_ && Table().SetString(*this, name, value);
}

// The result pointer is written before anything is checked, so it must not be null itself. Without
// a context the caller gets a null string along with false.
bool QorTech_VSTR::GetParameterString(const char* name, const char** value)
{
    *value = nullptr;
    return ctx_ && Table().GetString(*this, name, value);
}

namespace {

// The record's links into the instance's own storage: never taken from a
// blob, and written into one as zeros.
using Rec = VistoraEngine;
// A pointer field added to the record must be listed here too. Otherwise a loaded blob would
// overwrite it with a meaningless address, and a saved one would contain it.
constexpr size_t kLinks[] = {
    offsetof(Rec, subLowvane.link),
    offsetof(Rec, centreCrestal.state),
    offsetof(Rec, centreVoxlift.state),
    offsetof(Rec, chain.lowvane.link),
    offsetof(Rec, chain.voxliftLeft.state),
    offsetof(Rec, chain.voxliftRight.state),
    offsetof(Rec, chain.limiter.link),
    offsetof(Rec, chain.widener.state),
    offsetof(Rec, chain.crestalLeft.state),
    offsetof(Rec, chain.crestalRight.state),
    offsetof(Rec, spreader.link),
    offsetof(Rec, core.taps),
    offsetof(Rec, coefficients),
};

// The record's float fields: a blob with NaN or an infinity in any of them is
// refused (no saved blob holds one).
constexpr FloatRun kLowvaneUnitFloats[] = {{offsetof(LowvaneUnitRecord, level), 4}};
constexpr FloatRun kChainLimiterFloats[] = {{offsetof(ChainLimiterRecord, level), 4}};
constexpr FloatRun kChainFloats[] = {{offsetof(StereoChainRecord, reserved1), 3}};
// preGain .. makeUp, then the four lines.
constexpr FloatRun kCoreFloats[] = {
    {offsetof(DelayLineCoreRecord, preGain),
     (offsetof(DelayLineCoreRecord, renderingMode) - offsetof(DelayLineCoreRecord, preGain)) / sizeof(float)},
    {offsetof(DelayLineCoreRecord, lineA), 4 * kDelayLineLength},
};
// inputGain, outputGain, bypassGain; surroundLevel, mixFade.
constexpr FloatRun kEngineFloats[] = {{offsetof(VistoraEngine, inputGain), 3},
                                      {offsetof(VistoraEngine, surroundLevel), 2}};
// The second run above reads four lines' worth of floats from lineA onwards. This pins the end of
// the last line to the taps pointer, so padding or a new field between them stops the build.
static_assert(offsetof(DelayLineCoreRecord, lineD) + sizeof(float) * kDelayLineLength ==
              offsetof(DelayLineCoreRecord, taps));

// Each group pairs a record's offset in the engine with runs counted from that record's own start,
// which lets one run list serve several units of the same type. The last group has base 0 because
// its offsets already start at the engine.
constexpr FloatGroup kFloats[] = {
    {offsetof(VistoraEngine, subLowvane), kLowvaneUnitFloats},
    {offsetof(VistoraEngine, centreCrestal), kCrestalRecordFloats},
    {offsetof(VistoraEngine, centreVoxlift), kLiftRecordFloats},
    {offsetof(VistoraEngine, chain), kChainFloats},
    {offsetof(VistoraEngine, chain.lowvane), kLowvaneUnitFloats},
    {offsetof(VistoraEngine, chain.voxliftLeft), kLiftRecordFloats},
    {offsetof(VistoraEngine, chain.voxliftRight), kLiftRecordFloats},
    {offsetof(VistoraEngine, chain.limiter), kChainLimiterFloats},
    {offsetof(VistoraEngine, chain.widener), kQor3DRecordFloats},
    {offsetof(VistoraEngine, chain.crestalLeft), kCrestalRecordFloats},
    {offsetof(VistoraEngine, chain.crestalRight), kCrestalRecordFloats},
    {offsetof(VistoraEngine, spreader), kCenterSpreaderRecordFloats},
    {offsetof(VistoraEngine, core), kCoreFloats},
    {0, kEngineFloats},
};

// The delay stage's signal state: its window count, running measurements
// and adapted gains, and the four lines. A blob saved after audio has run
// holds them as they were then; loaded into another run they would play
// that audio again and shift its analysis windows, so the instance keeps its
// own (delay_core_clear lists them): the stage's fields from `first` up to,
// not including, `next`.
constexpr ByteRun CoreFields(size_t first, size_t next)
{
    // Because a span reaches from one field to another, a field inserted between the two joins it
    // without any change here. Check these spans whenever the core record's layout changes.
    return {static_cast<uint32_t>(offsetof(Rec, core) + first), static_cast<uint32_t>(next - first)};
}
using Core = DelayLineCoreRecord;
// The gaps between these spans are settings and do come from the blob, such as the fields from
// aperture up to smoothSum.
constexpr ByteRun kRunning[] = {
    CoreFields(offsetof(Core, frameCount), offsetof(Core, preGain)),
    CoreFields(offsetof(Core, sideGain), offsetof(Core, reserved1)),
    CoreFields(offsetof(Core, crossFade), offsetof(Core, reserved2)),
    CoreFields(offsetof(Core, energy), offsetof(Core, aperture)),
    CoreFields(offsetof(Core, smoothSum), offsetof(Core, renderingMode)),
    CoreFields(offsetof(Core, lineA), offsetof(Core, taps)),
};

// Load and save share this one description, so the two directions agree on size, links and running
// state.
constexpr BlobLayout kBlob{kVistoraBlobSize, kLinks, kFloats, kRunning};

} // namespace

// Replaces the settings in the engine record, apart from the links and running state that the blob
// layout excludes. The user store is not part of the blob and keeps its values.
bool QorTech_VSTR::SetState(const void* data, uint32_t size)
{
    if (!ctx_)
        return false;
    VistoraEngine& e = *ctx_->engine;
    // Read before the load, which overwrites the field; it is the only trace of the depth for
    // which the taps were placed.
    const float depth = e.core.initialDepth;
    if (!BlobLoad(kBlob, &e, data, size))
        return false;
    // A new initial depth moves the input taps as its setter does (Init's
    // preset may have placed them for another depth just before).
    if (std::memcmp(&depth, &e.core.initialDepth, sizeof depth) != 0)
        vistora_set_initial_depth(e, e.core.initialDepth);
    return true;
}

// Without a context it returns 0 and leaves the caller's size untouched.
uint32_t QorTech_VSTR::GetState(void* data, uint32_t* size)
{
    // Copied straight into the host's buffer (no 32 KiB image on the stack).
    return ctx_ ? BlobSave(kBlob, ctx_->engine, data, size) : 0;
}

// Prepares the engine for a stream; call it before Process, and again for a new rate or channel
// count. The load comes first and the fixed configuration after it, so the values below are those
// in force when Init returns.
bool QorTech_VSTR::Init(uint32_t channels, uint32_t sampleRate)
{
    if (!ctx_)
        return false;
    VistoraEngine& e = *ctx_->engine;
    vistora_load(e, *ctx_->coefficients, BucketSampleRate(sampleRate));
    ctx_->grid = BlockGrid{}; // the stream starts again at a block's first frame
    channels_ = channels;
    // The fixed configuration: two-channel input, left and right output.
    e.inputConfig = static_cast<uint32_t>(InputLayout::kLtRt);
    e.outputMask = kMaskStereo;
    e.chain.widener.headphone = 0;
    // Follows the headphone flag, which has to be final before the side set is selected.
    qor3d_select_side_set(e.chain.widener);
    // With two-channel input and a stereo mask, 0 would send blocks to the plain stereo path,
    // where the delay stage never runs.
    e.fullRenderer = 1;
    e.subLowvane.enable = 0;
    e.centreCrestal.enable = 0;
    e.chain.widener.enable = 0;
    e.chain.voxliftLeft.enable = 0;
    e.chain.voxliftRight.enable = 0;
    e.chain.limiter.enable = 0;
    return true;
}

// Renders one call through the block driver, in one of two ways chosen once for the whole call.
// False means there was no context or no coefficient set, or is the driver's own answer; zero
// frames succeed without touching any state.
bool QorTech_VSTR::Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* /*callback*/)
{
    if (!ctx_)
        return false;
    if (frames == 0)
        return true;
    VistoraEngine& e = *ctx_->engine;
    // No coefficient set before the first Init.
    if (!e.coefficients)
        return false;
    VistoraContext& c = *ctx_;
    // The test matches the renderer's own conditions for using the stage. On this path the blocks
    // therefore run without it, and nothing has to be prepared ahead.
    if (!vistora_core_runs(e))
        return BlockDriver<kVistoraBlock, 7, 6>::Run(
            in, out, frames, channels_, c.in, c.grid,
            [&](uint32_t n, bool ends) { return vistora_process_block(e, c.in, c.scratch, n, ends); },
            [&] { vistora_restart(e, *c.coefficients); });

    // The delay stage runs ahead of the blocks over stretches of the call
    // (its recurrences then run in long loops of their own), from the host's
    // left and right as the block driver reads them; a restart clears the
    // stage, and the next block runs it ahead again.
    VistoraAhead& a = c.ahead;
    // Channels past the configured count are not looked up. With one channel srcR stays null, and
    // the ahead run fills its right side with zeros.
    const uint32_t rows = channels_ < 7 ? channels_ : 7;
    const float* srcL = rows > 0 ? FindChannelBuffer(in, kChannelIdTable[0].channelId) : nullptr;
    const float* srcR = rows > 1 ? FindChannelBuffer(in, kChannelIdTable[1].channelId) : nullptr;
    // A stretch never carries over from an earlier call, because its positions count from this
    // call's first frame.
    a.valid = false;
    uint32_t pos = 0;
    const bool done = BlockDriver<kVistoraBlock, 7, 6>::Run(
        in, out, frames, channels_, c.in, c.grid,
        [&](uint32_t n, bool ends) {
            // True at the first block, after a restart, and once the blocks have used up the
            // stretch. The run starts at pos, so the stage's state continues where the last
            // stretch ended.
            if (!a.valid || pos >= a.end)
                vistora_ahead_run(e, a, srcL, srcR, pos, frames, n, ends);
            const VistoraCoreBlock block = vistora_ahead_block(a, pos, n);
            // Points at a local, valid only during the next call. While it is set, the renderer
            // takes the stage's finished samples and gains from it; left set, it would dangle and
            // the renderer would read it in a later block.
            c.coefficients->coreBlock = &block;
            const bool finite = vistora_process_block(e, c.in, c.scratch, n, ends);
            c.coefficients->coreBlock = nullptr;
            // Advances even after a block that was not finite, to stay in step with the host's
            // frames.
            pos += n;
            return finite;
        },
        [&] {
            vistora_restart(e, *c.coefficients);
            a.valid = false;
            a.parkedCount = 0; // the restart rebuilt the sweep's list
        });
    // During the call some entries of the denormal sweep point at a placeholder. They are put back
    // here, since a later call may take the path without the stage and sweep the real cells
    // itself.
    vistora_ahead_release(e, a);
    return done;
}

// Stores the values with their ranges divided out, the inverse of RestoreUserDelayLine: an
// aperture of 3.03 is kept as 0.505 and comes back as 3.03. It does not look at the rendering
// mode; SyncUserDelayLine does that.
bool QorTech_VSTR::SaveUserDelayLine()
{
    if (!ctx_)
        return false;
    const DelayLineCoreRecord& d = ctx_->engine->core;
    UserDelayStore& u = ctx_->user;
    u.aperture = d.aperture / 6.0f;
    u.maxGainLimit = d.maxGainLimit / 7.0f;
    u.totalDepth = d.totalDepth / 128.0f;
    // Kept as a share of the total depth, so the total must not be 0. The parameter's setter
    // stores at least 0.64.
    u.initialDepth = d.initialDepth / d.totalDepth;
    // The store holds this value as an integer word, so its bits are copied; an assignment would
    // convert 0.505 to 0.
    std::memcpy(&u.farField, &d.farField, sizeof(u.farField));
    u.nearField = d.nearField * 0.5f;
    return true;
}

bool QorTech_VSTR::RestoreUserDelayLine()
{
    if (!ctx_)
        return false;
    VistoraEngine& e = *ctx_->engine;
    DelayLineCoreRecord& d = e.core;
    const UserDelayStore& u = ctx_->user;
    // Applies the same floors as the parameter setters, so a restored value cannot fall below what
    // a setter would store.
    d.aperture = AtLeast(1.0f, u.aperture * 6.0f);
    d.maxGainLimit = AtLeast(0.05f, u.maxGainLimit) * 7.0f;
    d.totalDepth = u.totalDepth * 128.0f;
    // Needs the total depth restored just above, as the store holds only the share. The setter
    // also moves the input taps, which a plain write would leave at the preset's depth.
    vistora_set_initial_depth(e, u.initialDepth * d.totalDepth);
    std::memcpy(&d.farField, &u.farField, sizeof(d.farField));
    d.nearField = u.nearField * 2.0f;
    return true;
}

// Returns false when nothing was saved, which is the normal outcome outside User mode and not an
// error. The parameter setters ignore the result.
bool QorTech_VSTR::SyncUserDelayLine()
{
    if (!ctx_ || ctx_->engine->core.renderingMode != kRenderUser)
        return false;
    // Goes through the installed table instead of calling the method directly, so the call reaches
    // whatever function that slot holds. The cast relies on the constructor having installed the
    // extended table, whose shared part comes first.
    reinterpret_cast<const IQorVistoraVtbl*>(lpVtbl)->SaveUserDelayLine(Interface());
    return true;
}

} // namespace qortech
