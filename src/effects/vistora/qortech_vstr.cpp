/*
 * Turns named integer and string parameters into the float fields of an engine record, reads them
 * back, saves and loads that record as a blob, and feeds it audio in blocks. Setters and getters
 * work straight on the record held by ctx_, using scales that must stay inverse to each other. The
 * delay-line settings have a second, normalised copy in the context: edits in user mode are
 * mirrored into it, and choosing user mode again writes it back. Init has to come before Process,
 * since it loads the coefficients that Process checks for. If the constructor cannot allocate,
 * ctx_ stays null and the calls that need it fail.
 */
#include "effects/vistora/qortech_vstr.hpp"

#include "framework/blob.hpp"
#include "framework/channels.hpp"
#include "framework/params.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <new>

namespace qortech {
namespace {

const char* const kModeStrings[] = {"VSTR-User", "VSTR-Music", "VSTR-Movie", "VSTR-Game"};
// The position here is also the speakerSize code that GetParameterString uses as an index, so the
// order must agree with the codes in kSizeRows.
const char* const kSizeStrings[] = {"Lowvane-40Hz",  "Lowvane-60Hz",  "Lowvane-100Hz", "Lowvane-150Hz",
                                    "Lowvane-200Hz", "Lowvane-250Hz", "Lowvane-300Hz", "Lowvane-400Hz"};

constexpr ParamDesc Numeric(const char* name, int32_t lo, int32_t hi, int32_t def, uint32_t unit)
{
    return ParamDesc{name, lo, hi, def, 0, 0, 0, nullptr, unit, 0.0f};
}
// The range is that of an index into the strings: four modes give 0 to 3, and the default is an
// index as well.
constexpr ParamDesc Enumerated(const char* name, int32_t count, const char* const* strings, int32_t def)
{
    return ParamDesc{name, 0, count - 1, def, 0, count, 0, strings, QOR_UNIT_ENUMERATED, 0.0f};
}

// The array takes its size from kParameterCount. One row too many does not compile, but one too
// few leaves a zeroed entry with a null name at the end, so change the count together with the
// rows.
const ParamDesc kParams[QorTech_VSTR::kParameterCount] = {
    Numeric("VSTR-Process Enable", 0, 1, 1, QOR_UNIT_INTEGER),
    Numeric("VSTR-Input Gain", -30, 0, 0, QOR_UNIT_DECIBEL),
    Numeric("VSTR-Output Gain", -30, 0, 0, QOR_UNIT_DECIBEL),
    Numeric("VSTR-Bypass Gain", -30, 0, 0, QOR_UNIT_DECIBEL),
    Numeric("VSTR-Mix Fade", 0, 100, 50, QOR_UNIT_INTEGER),
    Enumerated("VSTR-Rendering Mode", 4, kModeStrings, 0),
    Numeric("VSTR-Delay Line Aperture", 0, 100, 0, QOR_UNIT_INTEGER),
    Numeric("VSTR-Delay Line Max Gain Limit", 0, 100, 0, QOR_UNIT_INTEGER),
    Numeric("VSTR-Delay Line Total Depth", 0, 100, 0, QOR_UNIT_INTEGER),
    Numeric("VSTR-Delay Line Initial Depth", 0, 100, 0, QOR_UNIT_INTEGER),
    Numeric("VSTR-Delay Line Far Field Depth", 0, 100, 0, QOR_UNIT_INTEGER),
    Numeric("VSTR-Delay Line Near Field Depth", 0, 100, 0, QOR_UNIT_INTEGER),
    Numeric("VSTR-Lowvane Enable", 0, 1, 1, QOR_UNIT_INTEGER),
    Enumerated("VSTR-Lowvane Speaker Size", 8, kSizeStrings, 1),
    Numeric("VSTR-Lowvane Level", 0, 100, 70, QOR_UNIT_INTEGER),
    Numeric("VSTR-Voxlift Enable", 0, 1, 1, QOR_UNIT_INTEGER),
    Numeric("VSTR-Voxlift Level", 0, 100, 50, QOR_UNIT_INTEGER),
    Numeric("VSTR-Crestal Enable", 0, 1, 1, QOR_UNIT_INTEGER),
    Numeric("VSTR-Crestal Level", 0, 100, 50, QOR_UNIT_INTEGER),
    Numeric("VSTR-Surround Level", 0, 100, 70, QOR_UNIT_INTEGER),
    Numeric("VSTR-AMBR Mix Enable", 0, 1, 0, QOR_UNIT_INTEGER),
    Numeric("VSTR-VSTR Process Enable", 0, 1, 1, QOR_UNIT_INTEGER),
};

// Modes are matched by text and mapped to the kRender constants, so this order is independent of
// kModeStrings, where the user mode comes first.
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
// Both string setters start from this code before their table lookup, so text that leaves it
// unchanged selects 3. For the speaker size that is Lowvane-150Hz.
constexpr int32_t kUnrecognisedCode = 3;

// Truncation toward zero that stays defined for any float a blob can hold
// (NaN reads 0, values beyond the i32 range saturate).
int32_t Trunc(float x)
{
    // NaN is the one value that differs from itself.
    if (!(x == x))
        return 0;
    // 2147483520 is the largest float below 2^31. Larger floats start at 2^31, where the cast to
    // int32_t would be undefined, so this value and those above it saturate.
    if (x >= 2147483520.0f)
        return INT32_MAX;
    // -2^31 is exactly representable as a float, so only values at or below INT32_MIN stop here.
    if (x <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}
// A gain of 0.5 gives -6.02 and reads -6. A gain of 0 gives minus infinity, which Trunc turns into
// INT32_MIN, and a negative gain gives NaN, which reads 0.
int32_t Db(float x) { return Trunc(20.0f * std::log10(x)); }
// The extra half step makes the truncating read-back exact: 70 is stored as about 0.705, and 100
// times that is 70.5, which truncates to 70. Without it, a product landing just under 70 would
// read 69.
float Percent(int32_t v) { return static_cast<float>(v) * 0.01f + 0.005f; }
float AtLeast(float floor, float x) { return x < floor ? floor : x; }

// Slots 17 to 19 behind the interface's seventeen.
QorTech_VSTR* Self(IQorDSP* o) { return static_cast<QorTech_VSTR*>(QorDSP::FromInterface(o)); }
// The downcast in Self holds because only this class's constructor installs kVistoraTable, so an
// object reached through these slots is a QorTech_VSTR.
bool SlotSaveUserDelayLine(IQorDSP* o) noexcept { return Self(o)->SaveUserDelayLine(); }
bool SlotRestoreUserDelayLine(IQorDSP* o) noexcept { return Self(o)->RestoreUserDelayLine(); }
bool SlotSyncUserDelayLine(IQorDSP* o) noexcept { return Self(o)->SyncUserDelayLine(); }

// Filled when the library loads (the shared seventeen entries are constant
// data by then), so constructing an effect takes no first-use guard.
const IQorVistoraVtbl kVistoraTable = {QorDSP::kTable, SlotSaveUserDelayLine, SlotRestoreUserDelayLine,
                                       SlotSyncUserDelayLine};

} // namespace

QorTech_VSTR::QorTech_VSTR()
{
    // Installs the longer table through its first member. SyncUserDelayLine casts the table
    // pointer back to the full type, so base has to stay first.
    SetTable(&kVistoraTable.base);
    ctx_ = new VistoraContext();
    // malloc runs no constructor, so both blocks hold indeterminate bytes until the two reset
    // calls below. Nothing may read them before that.
    ctx_->engine = static_cast<VistoraEngine*>(std::malloc(sizeof(VistoraEngine)));
    ctx_->coefficients = static_cast<VistoraCoefficients*>(std::malloc(sizeof(VistoraCoefficients)));
    // One test covers either allocation failing, since free accepts a null pointer for the block
    // that was not obtained.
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
    // Each output points at the same buffer as the input with that index, so a block is rendered
    // in place.
    for (uint32_t k = 0; k < 6; ++k)
        ctx_->out[k] = ctx_->buffers[k];
    for (uint32_t k = 0; k < kVistoraScratchCount; ++k)
        ctx_->scratch[k] = ctx_->scratchData[k];
    vistora_reset(*ctx_->engine);
    vistora_coefficients_reset(*ctx_->coefficients);
    // Has to follow the engine reset, because it reads the core fields. It seeds the user copy, so
    // a restore before any edit brings back the reset settings.
    SaveUserDelayLine();
}

QorTech_VSTR::~QorTech_VSTR()
{
    if (ctx_) {
        // The two blocks came from malloc and the context from new, so each is released its own
        // way, and the context goes last because it holds the pointers.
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

// Works without a context. The list handed out is static storage, so the caller must not free it.
size_t QorTech_VSTR::GetParameters(const ParamDesc** list)
{
    if (!list)
        return 0;
    *list = kParams;
    return kParameterCount;
}

// Finds the field by name and stores the scaled value at once. The rendering mode and speaker size
// are not handled here and return false; they go through SetParameterString. Delay-line branches
// finish with SyncUserDelayLine, whose result is ignored because it returns false outside user
// mode.
bool QorTech_VSTR::SetParameter(const char* name, int32_t value)
{
    if (!ctx_)
        return false;
    VistoraEngine& e = *ctx_->engine;
    DelayLineCoreRecord& d = e.core;
    const uint32_t word = static_cast<uint32_t>(value);
    const float x = static_cast<float>(value);
    auto is = [name](const char* n) { return NamesEqual(name, n); };

    if (is("VSTR-Process Enable")) {
        e.processEnable = word;
    } else if (is("VSTR-Input Gain")) {
        e.inputGain = DbToLinear(value);
    } else if (is("VSTR-Output Gain")) {
        e.outputGain = DbToLinear(value);
    } else if (is("VSTR-Bypass Gain")) {
        e.bypassGain = DbToLinear(value);
    } else if (is("VSTR-AMBR Mix Enable")) {
        e.ambraMix = word;
    } else if (is("VSTR-Mix Fade")) {
        // The floor takes over for small values: 4 gives 0.045 and is raised to 0.05, while 5
        // gives 0.055 and passes.
        e.mixFade = AtLeast(0.05f, Percent(value));
    } else if (is("VSTR-VSTR Process Enable")) {
        d.enable = word;
        SyncUserDelayLine();
    } else if (is("VSTR-Delay Line Aperture")) {
        // The scale is 6 per 100 percent plus half a step: 50 gives 3.03 and reads back as 50. The
        // floor of 1 makes 0 to 16 equal, so each of them reads back as 16, while 17 gives 1.05.
        d.aperture = AtLeast(1.0f, x * 0.01f * 6.0f + 0.03f);
        SyncUserDelayLine();
    } else if (is("VSTR-Delay Line Max Gain Limit")) {
        // The floor applies before the scale of 7, so 0 to 4 all store about 0.35.
        d.maxGainLimit = AtLeast(0.05f, Percent(value)) * 7.0f;
        SyncUserDelayLine();
    } else if (is("VSTR-Delay Line Total Depth")) {
        // 50 gives 64.64. Setting 0 still gives 0.64, which keeps the divisor nonzero when the
        // initial depth is expressed as a share of this field.
        d.totalDepth = x * 0.01f * 128.0f + 0.64f;
        SyncUserDelayLine();
    } else if (is("VSTR-Delay Line Initial Depth")) {
        // The percentage is taken of the total depth in the record now, so set the total depth
        // first. With a total of 64.64, a value of 50 passes on about 32.64.
        vistora_set_initial_depth(e, Percent(value) * d.totalDepth);
        SyncUserDelayLine();
    } else if (is("VSTR-Delay Line Far Field Depth")) {
        d.farField = Percent(value);
        SyncUserDelayLine();
    } else if (is("VSTR-Delay Line Near Field Depth")) {
        // Full scale is 2, so half a step is 0.01: 50 stores 1.01, and the getter's factor of 100
        // times 0.5 brings back 50.
        d.nearField = x * 0.01f * 2.0f + 0.01f;
        SyncUserDelayLine();
    } else if (is("VSTR-Lowvane Enable")) {
        e.chain.lowvane.enable = word;
    } else if (is("VSTR-Lowvane Level")) {
        e.chain.lowvane.level = Percent(value);
        // The level must be stored before this call, which is given the record and not the value.
        lowvane_unit_apply_level(e.chain.lowvane);
    } else if (is("VSTR-Voxlift Enable")) {
        e.centreVoxlift.enable = word;
    } else if (is("VSTR-Voxlift Level")) {
        e.centreVoxlift.level = Percent(value);
    } else if (is("VSTR-Crestal Enable")) {
        // Left and right are written together here and for the level, which lets GetParameter read
        // only the left one.
        e.chain.crestalLeft.enable = word;
        e.chain.crestalRight.enable = word;
    } else if (is("VSTR-Crestal Level")) {
        e.chain.crestalLeft.level = Percent(value);
        e.chain.crestalRight.level = Percent(value);
    } else if (is("VSTR-Surround Level")) {
        e.surroundLevel = Percent(value);
    } else {
        return false;
    }
    return true;
}

// Undoes each scale of SetParameter and truncates, dropping the half step added there. A change to
// a scale has to be made in both methods, and in the save and restore pair for the delay-line
// fields. On failure the caller's value is left untouched.
bool QorTech_VSTR::GetParameter(const char* name, int32_t* value)
{
    if (!ctx_)
        return false;
    const VistoraEngine& e = *ctx_->engine;
    const DelayLineCoreRecord& d = e.core;
    auto is = [name](const char* n) { return NamesEqual(name, n); };
    int32_t v;

    if (is("VSTR-Process Enable"))
        v = static_cast<int32_t>(e.processEnable);
    else if (is("VSTR-Input Gain"))
        v = Db(e.inputGain);
    else if (is("VSTR-Output Gain"))
        v = Db(e.outputGain);
    else if (is("VSTR-Bypass Gain"))
        v = Db(e.bypassGain);
    else if (is("VSTR-AMBR Mix Enable"))
        v = static_cast<int32_t>(e.ambraMix);
    else if (is("VSTR-Mix Fade"))
        v = Trunc(100.0f * e.mixFade);
    else if (is("VSTR-VSTR Process Enable"))
        v = static_cast<int32_t>(d.enable);
    else if (is("VSTR-Delay Line Aperture"))
        v = Trunc(100.0f * d.aperture / 6.0f);
    else if (is("VSTR-Delay Line Max Gain Limit"))
        v = Trunc(100.0f * d.maxGainLimit / 7.0f);
    else if (is("VSTR-Delay Line Total Depth"))
        v = Trunc(100.0f * d.totalDepth / 128.0f);
    else if (is("VSTR-Delay Line Initial Depth"))
        v = Trunc(100.0f * d.initialDepth / d.totalDepth);
    else if (is("VSTR-Delay Line Far Field Depth"))
        v = Trunc(100.0f * d.farField);
    else if (is("VSTR-Delay Line Near Field Depth"))
        v = Trunc(100.0f * d.nearField * 0.5f);
    else if (is("VSTR-Lowvane Enable"))
        v = static_cast<int32_t>(e.chain.lowvane.enable);
    else if (is("VSTR-Lowvane Level"))
        v = Trunc(100.0f * e.chain.lowvane.level);
    else if (is("VSTR-Voxlift Enable"))
        v = static_cast<int32_t>(e.centreVoxlift.enable);
    else if (is("VSTR-Voxlift Level"))
        v = Trunc(100.0f * e.centreVoxlift.level);
    else if (is("VSTR-Crestal Enable"))
        v = static_cast<int32_t>(e.chain.crestalLeft.enable);
    else if (is("VSTR-Crestal Level"))
        v = Trunc(100.0f * e.chain.crestalLeft.level);
    else if (is("VSTR-Surround Level"))
        v = Trunc(100.0f * e.surroundLevel);
    else
        return false;
    *value = v;
    return true;
}

bool QorTech_VSTR::SetParameterString(const char* name, const char* value)
{
    if (!value || !ctx_)
        return false;
    VistoraEngine& e = *ctx_->engine;
    if (NamesEqual(name, "VSTR-Rendering Mode")) {
        int32_t code = kUnrecognisedCode;
        ValueTableCode(kModeRows, name, value, &code);
        if (code < static_cast<int32_t>(kRenderUser))
            SaveUserDelayLine();
        vistora_apply_preset(e, static_cast<uint32_t>(code));
        // Runs after the preset call so that the stored user settings are what remains in the
        // record.
        if (code == static_cast<int32_t>(kRenderUser))
            RestoreUserDelayLine();
        return true;
    }
    if (NamesEqual(name, "VSTR-Lowvane Speaker Size")) {
        int32_t code = kUnrecognisedCode;
        ValueTableCode(kSizeRows, name, value, &code);
        e.chain.lowvane.speakerSize = static_cast<uint32_t>(code);
        // Follows the store of speakerSize, since the unit is passed only its record.
        lowvane_unit_select_size(e.chain.lowvane);
        return true;
    }
    return false;
}

bool QorTech_VSTR::GetParameterString(const char* name, const char** value)
{
    *value = nullptr;
    if (!ctx_)
        return false;
    const VistoraEngine& e = *ctx_->engine;
    if (NamesEqual(name, "VSTR-Rendering Mode")) {
        switch (e.core.renderingMode) {
        case kRenderMusic: *value = "VSTR-Music"; break;
        case kRenderMovie: *value = "VSTR-Movie"; break;
        case kRenderGame: *value = "VSTR-Game"; break;
        // Covers the user mode and also a code that matches none of the named modes.
        default: *value = "VSTR-User"; break;
        }
        return true;
    }
    if (NamesEqual(name, "VSTR-Lowvane Speaker Size")) {
        // A code of 8 or more would index past the table, so it reports entry 3, the same size
        // that unrecognised text selects.
        const uint32_t code = e.chain.lowvane.speakerSize;
        *value = code < 8 ? kSizeStrings[code] : kSizeStrings[3];
        return true;
    }
    return false;
}

namespace {

// The record's links into the instance's own storage: never taken from a
// blob, and written into one as zeros.
template <class F>
void ForEachLink(VistoraEngine& e, F&& f)
{
    // Visits 13 pointers by reference, so the callback can read, replace or locate them. SetState
    // relies on the order being the same on each pass and on its array having room for all of
    // them; a new link needs a line here and a larger array there.
    f(e.subLowvane.link);
    f(e.centreCrestal.state);
    f(e.centreVoxlift.state);
    f(e.chain.lowvane.link);
    f(e.chain.voxliftLeft.state);
    f(e.chain.voxliftRight.state);
    f(e.chain.limiter.link);
    f(e.chain.widener.state);
    f(e.chain.crestalLeft.state);
    f(e.chain.crestalRight.state);
    f(e.spreader.link);
    f(e.core.taps);
    f(e.coefficients);
}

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
constexpr FloatRun kEngineFloats[] = {{offsetof(VistoraEngine, inputGain), 3}, {offsetof(VistoraEngine, surroundLevel), 2}};
// The second core run must reach exactly to taps. A field placed between lineD and taps would
// escape the finite check, so the build stops instead.
static_assert(offsetof(DelayLineCoreRecord, lineD) + sizeof(float) * kDelayLineLength ==
              offsetof(DelayLineCoreRecord, taps));

bool VistoraBlobFinite(const void* blob)
{
    // Each entry pairs a sub-record's offset in the engine with float runs counted from that
    // sub-record's start, which lets both voxlift sides share one run list. The last base is 0
    // because its runs are already measured from the engine. A new sub-record with floats needs an
    // entry.
    const FloatGroup groups[] = {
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
    return FloatGroupsFinite(blob, groups);
}

} // namespace

bool QorTech_VSTR::SetState(const void* data, uint32_t size)
{
    // The size test comes before the float scan because the scan reads across the whole blob. All
    // tests precede the copy, so a refused blob leaves the engine as it was. Bytes past
    // kVistoraBlobSize are ignored.
    if (!ctx_ || size < kVistoraBlobSize || !VistoraBlobFinite(data))
        return false;
    VistoraEngine& e = *ctx_->engine;
    void* links[13];
    size_t n = 0;
    // The copy overwrites this instance's own pointers, so they are set aside first and put back
    // in the same order. The coefficients pointer is among them, so loading a blob before Init
    // does not make Process run.
    ForEachLink(e, [&](auto* p) { links[n++] = p; });
    std::memcpy(static_cast<void*>(&e), data, kVistoraBlobSize);
    n = 0;
    ForEachLink(e, [&](auto*& p) { p = static_cast<std::remove_reference_t<decltype(p)>>(links[n++]); });
    return true;
}

uint32_t QorTech_VSTR::GetState(void* data, uint32_t* size)
{
    if (!ctx_)
        return 0;
    VistoraEngine& e = *ctx_->engine;
    const uint32_t copied = CopyStateOut(&e, kVistoraBlobSize, data, size);
    // A null data pointer means there is no copy to clean, even when a size is returned.
    if (copied && data) {
        char* blob = static_cast<char*>(data);
        ForEachLink(e, [&](auto*& p) {
            // The field's distance from the start of the engine is also its place in the blob.
            // Only the caller's copy is cleared; the running engine keeps its links.
            std::memset(blob + (reinterpret_cast<char*>(&p) - reinterpret_cast<char*>(&e)), 0, sizeof p);
        });
    }
    return copied;
}

bool QorTech_VSTR::Init(uint32_t channels, uint32_t sampleRate)
{
    if (!ctx_)
        return false;
    VistoraEngine& e = *ctx_->engine;
    // Comes first so that the fixed configuration below holds whatever the load leaves in the
    // record.
    vistora_load(e, *ctx_->coefficients, BucketSampleRate(sampleRate));
    channels_ = channels;
    // The fixed configuration: two-channel input, left and right output.
    e.inputConfig = static_cast<uint32_t>(InputLayout::kLtRt);
    e.outputMask = kMaskStereo;
    e.chain.widener.headphone = 0;
    // Called after the headphone flag is set, since the choice is made from the record.
    qor3d_select_side_set(e.chain.widener);
    e.fullRenderer = 1;
    // SetParameter has no name that switches on the units disabled from here down; its Lowvane,
    // Voxlift and Crestal names reach other records. A blob loaded after Init does bring its own
    // flags.
    e.subLowvane.enable = 0;
    e.centreCrestal.enable = 0;
    e.chain.widener.enable = 0;
    e.chain.voxliftLeft.enable = 0;
    e.chain.voxliftRight.enable = 0;
    e.chain.limiter.enable = 0;
    return true;
}

bool QorTech_VSTR::Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* /*callback*/)
{
    if (!ctx_)
        return false;
    // An empty call succeeds even before Init, as this test precedes the coefficient check.
    if (frames == 0)
        return true;
    VistoraEngine& e = *ctx_->engine;
    // No coefficient set before the first Init.
    if (!e.coefficients)
        return false;
    VistoraContext& c = *ctx_;
    // Only the input pointers are handed over, because the six outputs share their storage. The
    // channel count is the one given to Init.
    return BlockDriver<kVistoraBlock, 7, 6>::Run(
        in, out, frames, channels_, c.in, [&](uint32_t n) { return vistora_process_block(e, c.in, c.scratch, n); },
        [&] { vistora_restart(e, *c.coefficients); });
}

// Divides by the scales SetParameter applies, so an aperture of 3.03 is kept as 0.505. The initial
// depth is kept as a share of the total depth. The mode is not checked here; SyncUserDelayLine
// does that for parameter edits.
bool QorTech_VSTR::SaveUserDelayLine()
{
    if (!ctx_)
        return false;
    const DelayLineCoreRecord& d = ctx_->engine->core;
    UserDelayStore& u = ctx_->user;
    u.aperture = d.aperture / 6.0f;
    u.maxGainLimit = d.maxGainLimit / 7.0f;
    u.totalDepth = d.totalDepth / 128.0f;
    u.initialDepth = d.initialDepth / d.totalDepth;
    // Already a fraction in the record, so it is copied without scaling.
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
    // The floors match those in SetParameter, so a restored value obeys the same minimum as an
    // edited one.
    d.aperture = AtLeast(1.0f, u.aperture * 6.0f);
    d.maxGainLimit = AtLeast(0.05f, u.maxGainLimit) * 7.0f;
    d.totalDepth = u.totalDepth * 128.0f;
    // Needs the total depth restored just above, because the stored value is a share of it: 0.505
    // of 64.64 gives back about 32.64.
    vistora_set_initial_depth(e, u.initialDepth * d.totalDepth);
    std::memcpy(&d.farField, &u.farField, sizeof(d.farField));
    d.nearField = u.nearField * 2.0f;
    return true;
}

bool QorTech_VSTR::SyncUserDelayLine()
{
    // Outside user mode the record holds a preset's values, and mirroring them would overwrite the
    // user's own settings.
    if (!ctx_ || ctx_->engine->core.renderingMode != kRenderUser)
        return false;
    // Goes through the instance's table, so the entry installed in that slot does the saving.
    reinterpret_cast<const IQorVistoraVtbl*>(lpVtbl)->SaveUserDelayLine(Interface());
    return true;
}

} // namespace qortech
