/*
 * Presents the Ambra engine to a host as an effect controlled by parameter names. NameMap turns a
 * name into an accessor index, the index picks a field of the engine's settings record, and the
 * setters then update linked fields and derived values. The same record serves as the saved state,
 * with its pointer slots zeroed on the way out and kept on the way in. Init has to run before
 * Process because it loads the coefficients for the rate's bucket, while parameters can be set
 * earlier. Process passes the host's frames to a block driver that runs the chain on the engine's
 * own buffers.
 */
#include "effects/ambra/qortech_ambr.hpp"

#include "effects/ambra/ambra_engine.hpp"
#include "framework/blob.hpp"
#include "framework/channels.hpp"
#include "framework/params.hpp"

#include <cstring>

namespace qortech {
namespace {

// The strings are not unique across parameters: "AMBR-2_0_1" is code 1 as an input mode and 35 as
// an output mode, so a code lookup needs the parameter name as well.
const char* const kInputModes[] = {"AMBR-3_2_1", "AMBR-LtRt", "AMBR-RXII", "AMBR-2_0_1"};
// Positions here are not the stored codes. The descriptor default 1 is the position of
// "AMBR-Headphone", whose code in kValueRows is 67.
const char* const kOutputModes[] = {"AMBR-2_0_0", "AMBR-Headphone", "AMBR-2_0_1", "AMBR-3_0_0", "AMBR-3_0_1",
                                    "AMBR-2_2_0", "AMBR-2_2_1",     "AMBR-3_2_0", "AMBR-3_2_1"};
// Shared by the main and the sub speaker size parameters. Position and code agree here, 0 to 7, so
// an insertion in the middle would shift the codes held in saved records.
const char* const kSpeakerSizes[] = {"Lowvane-40Hz",  "Lowvane-60Hz",  "Lowvane-100Hz", "Lowvane-150Hz",
                                     "Lowvane-200Hz", "Lowvane-250Hz", "Lowvane-300Hz", "Lowvane-400Hz"};
const char* const kCrossovers[] = {"AMBR-80Hz", "AMBR-120Hz", "AMBR-160Hz", "AMBR-200Hz"};
const char* const kQor3DModes[] = {"Qor3D-Mono", "Qor3D-Single Speaker", "Qor3D-Stereo", "Qor3D-Extreme"};

// Range and default are in host units; SetParameter converts them for the float fields.
constexpr ParamDesc Numeric(const char* name, uint32_t unit, int32_t min, int32_t max, int32_t def)
{
    return ParamDesc{name, min, max, def, 0, 0, 0, nullptr, unit, 0.0f};
}
// N is deduced from the name array, so the range follows the list: the nine output modes give 0 to
// 8. The default is a position within that range, not a code.
template <size_t N>
constexpr ParamDesc Enumerated(const char* name, const char* const (&values)[N], int32_t def)
{
    return ParamDesc{name, 0, static_cast<int32_t>(N) - 1, def, 0, static_cast<int32_t>(N), 0, values,
                     QOR_UNIT_ENUMERATED, 0.0f};
}

constexpr uint32_t kInt = QOR_UNIT_INTEGER;
constexpr uint32_t kPct = QOR_UNIT_PERCENT;
constexpr uint32_t kDb = QOR_UNIT_DECIBEL;

// Descriptor-table order; "AMBR-Surround Enable" has no map entry and is
// neither listed nor settable.
const ParamDesc kDescriptors[] = {
    Numeric("AMBR-Process Enable", kInt, 0, 1, 1),
    Numeric("AMBR-Input Gain", kDb, -30, 0, 0),
    Numeric("AMBR-Output Gain", kDb, -30, 0, 0),
    Numeric("AMBR-Bypass Gain", kDb, -30, 0, 0),
    Enumerated("AMBR-Input Mode", kInputModes, 1),
    Enumerated("AMBR-Output Mode", kOutputModes, 1),
    Numeric("AMBR-Lowvane Enable", kInt, 0, 1, 1),
    Enumerated("AMBR-Lowvane Speaker Size", kSpeakerSizes, 1),
    Numeric("AMBR-Lowvane Level", kPct, 0, 100, 70),
    Numeric("AMBR-Lowvane Sub Enable", kInt, 0, 1, 1),
    Enumerated("AMBR-Lowvane Sub Speaker Size", kSpeakerSizes, 1),
    Numeric("AMBR-Lowvane Sub Level", kPct, 0, 100, 70),
    Enumerated("AMBR-Sub Crossover Frequency", kCrossovers, 1),
    Numeric("AMBR-Voxlift Enable", kInt, 0, 1, 1),
    Numeric("AMBR-Voxlift Level", kPct, 0, 100, 50),
    Numeric("AMBR-Crestal Enable", kInt, 0, 1, 1),
    Numeric("AMBR-Crestal Level", kPct, 0, 100, 10),
    Numeric("AMBR-Crestal Center Enable", kInt, 0, 1, 1),
    Numeric("AMBR-Crestal Center Level", kPct, 0, 100, 10),
    Numeric("AMBR-Surround Enable", kInt, 0, 1, 1),
    Numeric("AMBR-Surround Level", kPct, 0, 100, 100),
    Numeric("AMBR-Qor 3D Enable", kInt, 0, 1, 1),
    Enumerated("AMBR-Qor 3D Mode", kQor3DModes, 1),
    Numeric("AMBR-Qor 3D Space Level", kPct, 0, 100, 50),
    Numeric("AMBR-Qor 3D Center Level", kPct, 0, 100, 50),
    Numeric("AMBR-Qor 3D High Bitrate Enable", kInt, 0, 1, 1),
    Numeric("AMBR-ELEVO Enable", kInt, 0, 1, 1),
    Numeric("AMBR-ELEVO Level", kPct, 0, 100, 50),
    Numeric("AMBR-Limiter Enable", kInt, 0, 1, 1),
    Numeric("AMBR-Limiter Level", kPct, 0, 100, 50),
};

// Accessor order: numeric parameters 0..22, enumerated 23..28.
enum Accessor : int {
    // The order is a contract with kMapNames, since a name's position there is the index that the
    // field functions switch on. Numeric entries must stay ahead of kInputMode and enumerated ones
    // from it onwards, because one comparison separates the two kinds.
    kProcessEnable, kInputGain, kOutputGain, kBypassGain, kLowvaneEnable, kLowvaneLevel, kLowvaneSubEnable,
    kLowvaneSubLevel, kVoxliftEnable, kVoxliftLevel, kCrestalEnable, kCrestalLevel, kCrestalCenterEnable,
    kCrestalCenterLevel, kSurroundLevel, kQor3DEnable, kQor3DSpaceLevel, kQor3DCenterLevel, kQor3DHighBitrate,
    kElevoEnable, kElevoLevel, kLimiterEnable, kLimiterLevel,
    kInputMode, kOutputMode, kSpeakerSize, kSubSpeakerSize, kSubCrossover, kQor3DMode,
    kAccessorCount,
};
// Works out at 23: indices 0 to 22 are numeric and 23 to 28 enumerated.
constexpr int kNumericCount = kInputMode;

// The declared size rejects a surplus name at compile time, but a forgotten one would only leave a
// null pointer at the end.
const char* const kMapNames[kAccessorCount] = {
    "AMBR-Process Enable", "AMBR-Input Gain", "AMBR-Output Gain", "AMBR-Bypass Gain", "AMBR-Lowvane Enable",
    "AMBR-Lowvane Level", "AMBR-Lowvane Sub Enable", "AMBR-Lowvane Sub Level", "AMBR-Voxlift Enable",
    "AMBR-Voxlift Level", "AMBR-Crestal Enable", "AMBR-Crestal Level", "AMBR-Crestal Center Enable",
    "AMBR-Crestal Center Level", "AMBR-Surround Level", "AMBR-Qor 3D Enable", "AMBR-Qor 3D Space Level",
    "AMBR-Qor 3D Center Level", "AMBR-Qor 3D High Bitrate Enable", "AMBR-ELEVO Enable", "AMBR-ELEVO Level",
    "AMBR-Limiter Enable", "AMBR-Limiter Level",
    "AMBR-Input Mode", "AMBR-Output Mode", "AMBR-Lowvane Speaker Size", "AMBR-Lowvane Sub Speaker Size",
    "AMBR-Sub Crossover Frequency", "AMBR-Qor 3D Mode",
};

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
// 4 input modes, 9 output modes, 8 sizes for each of two speaker parameters, 4 crossovers and 4
// Qor 3D modes make 37.
static_assert(sizeof(kValueRows) / sizeof(kValueRows[0]) == 37);

const ParamNameMap& NameMap()
{
    // Built on the first call and shared by every instance after that; the language makes this
    // first initialisation happen once even with several threads.
    static const ParamNameMap map(kDescriptors, kMapNames);
    return map;
}

// Integer (boolean) fields; null for the float parameters.
uint32_t* IntField(AmbraSettings& s, int index)
{
    // For the Crestal and ELEVO pairs the left record stands for both sides. Reads come from it,
    // and SetInt copies writes to the right.
    switch (index) {
    case kProcessEnable: return &s.processEnable;
    case kLowvaneEnable: return &s.lowvaneMain.enable;
    case kLowvaneSubEnable: return &s.lowvaneSub.enable;
    case kVoxliftEnable: return &s.voxlift.enable;
    case kCrestalEnable: return &s.crestalLeft.enable;
    case kCrestalCenterEnable: return &s.crestalCentre.enable;
    case kQor3DEnable: return &s.qor3d.enable;
    case kQor3DHighBitrate: return &s.qor3d.highBitrate;
    case kElevoEnable: return &s.elevoLeft.enable;
    case kLimiterEnable: return &s.limiter.enable;
    default: return nullptr;
    }
}

// Each numeric index has a field either here or in IntField, 13 here and 10 there. Callers try
// IntField first and then dereference this result unchecked, so a new numeric accessor needs a
// case in one of them.
float* FloatField(AmbraSettings& s, int index)
{
    switch (index) {
    case kInputGain: return &s.inputGain;
    case kOutputGain: return &s.outputGain;
    case kBypassGain: return &s.bypassGain;
    case kLowvaneLevel: return &s.lowvaneMain.level;
    case kLowvaneSubLevel: return &s.lowvaneSub.level;
    case kVoxliftLevel: return &s.voxlift.level;
    case kCrestalLevel: return &s.crestalLeft.level;
    case kCrestalCenterLevel: return &s.crestalCentre.level;
    case kSurroundLevel: return &s.surroundLevel;
    case kQor3DSpaceLevel: return &s.qor3d.space;
    case kQor3DCenterLevel: return &s.qor3d.centre;
    case kElevoLevel: return &s.elevoLeft.level;
    case kLimiterLevel: return &s.limiter.level;
    default: return nullptr;
    }
}

// Covers the indices from kNumericCount upwards; the string accessors dereference the result
// without a null test.
uint32_t* EnumField(AmbraSettings& s, int index)
{
    switch (index) {
    case kInputMode: return &s.inputMode;
    case kOutputMode: return &s.outputMode;
    case kSpeakerSize: return &s.lowvaneMain.speakerSize;
    case kSubSpeakerSize: return &s.lowvaneSub.speakerSize;
    case kSubCrossover: return &s.subCrossover;
    case kQor3DMode: return &s.qor3d.mode;
    default: return nullptr;
    }
}

// The index must be one that IntField knows.
void SetInt(AmbraSettings& s, int index, uint32_t v)
{
    *IntField(s, index) = v;
    // The right-hand records have no accessor of their own, so without this copy the two channels
    // would drift apart. The high bitrate flag instead needs its side set chosen again.
    if (index == kCrestalEnable)
        s.crestalRight.enable = v;
    else if (index == kElevoEnable)
        s.elevoRight.enable = v;
    else if (index == kQor3DHighBitrate)
        ambra_select_side_set(s.qor3d);
}

// Takes x already converted to engine units.
void SetFloat(AmbraSettings& s, int index, float x)
{
    *FloatField(s, index) = x;
    // Levels that feed derived values go through the engine's setters, which do nothing until the
    // module has a state. The remaining levels are complete once stored.
    switch (index) {
    case kLowvaneLevel: ambra_set_lowvane_level(s.lowvaneMain, x); break;
    case kLowvaneSubLevel: ambra_set_lowvane_level(s.lowvaneSub, x); break;
    case kCrestalLevel: s.crestalRight.level = x; break;
    case kElevoLevel: s.elevoRight.level = x; break;
    case kQor3DSpaceLevel: ambra_set_space(s.qor3d, x); break;
    default: break;
    }
}

// The float fields of the record: a blob with NaN or an infinity in any of
// them is refused (no saved blob holds one).
constexpr FloatRun kAmbraStereoFloats[] = {{offsetof(AmbraSettings, stereoFixed), 3}};
// Relies on the four floats lying side by side at offsets 396, 400, 404 and 408, just before
// inputMode at 412.
constexpr FloatRun kAmbraGainFloats[] = {{offsetof(AmbraSettings, inputGain), 4}}; // input, output, bypass, surround

bool AmbraBlobFinite(const void* blob)
{
    // Each entry pairs a base offset with runs relative to it. The limiter level, 4 bytes into its
    // record at 208, is therefore checked at 212. The two runs with base 0 already hold offsets
    // from the start of the settings. A new float field has to be added here or it goes unchecked.
    const FloatGroup groups[] = {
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
    return FloatGroupsFinite(blob, groups);
}

} // namespace

QorTech_AMBR::QorTech_AMBR() : engine_(std::make_unique<AmbraEngine>())
{
    ambra_construct(*engine_);
    NameMap().Lookup(""); // builds the class-wide list before any host asks
}

// Defaulted here because destroying the owned engine needs the complete AmbraEngine type, which
// ambra_engine.hpp supplies.
QorTech_AMBR::~QorTech_AMBR() = default;

size_t QorTech_AMBR::GetParameters(const ParamDesc** list) { return NameMap().List(list); }

// Handles numeric parameters only; an enumerated name returns false and goes through
// SetParameterString.
bool QorTech_AMBR::SetParameter(const char* name, int32_t value)
{
    const ParamDesc* desc = nullptr;
    const int index = NameMap().Lookup(name, &desc);
    if (index < 0 || index >= kNumericCount || !engine_)
        return false;
    AmbraSettings& s = engine_->settings;
    // A null IntField marks a float parameter. For an enable, any non-zero value is stored as 1,
    // so -5 reads back as 1.
    if (IntField(s, index))
        SetInt(s, index, value != 0);
    else
        SetFloat(s, index, HostToEngine(desc->unit, value));
    return true;
}

bool QorTech_AMBR::GetParameter(const char* name, int32_t* value)
{
    const ParamDesc* desc = nullptr;
    const int index = NameMap().Lookup(name, &desc);
    if (index < 0 || index >= kNumericCount || !engine_)
        return false;
    AmbraSettings& s = engine_->settings;
    // Normalised to 0 or 1, since a loaded blob can hold any non-zero word here.
    if (const uint32_t* field = IntField(s, index))
        *value = *field != 0;
    else
        *value = EngineToHost(desc->unit, *FloatField(s, index), 0.001f);
    return true;
}

bool QorTech_AMBR::SetParameterString(const char* name, const char* value)
{
    const int index = NameMap().Lookup(name);
    // One test covers both refusals, as a negative index for an unknown name is also below
    // kNumericCount.
    if (index < kNumericCount || !engine_)
        return false;
    int32_t code = 0;
    // Nothing has been written yet, so an unknown string leaves the settings as they were.
    if (!ValueTableCode(kValueRows, name, value, &code))
        return false;
    AmbraSettings& s = engine_->settings;
    const uint32_t c = static_cast<uint32_t>(code);
    switch (index) {
    // The field is not stored here; the engine function receives the code and the whole record.
    case kOutputMode: ambra_set_output_mode(s, c); break;
    case kSpeakerSize:
        // Stored before the call, because the selector is given only the record and has no other
        // way to learn the new size. The sub size and the crossover follow the same order.
        s.lowvaneMain.speakerSize = c;
        ambra_select_speaker_size(s.lowvaneMain);
        break;
    case kSubSpeakerSize:
        s.lowvaneSub.speakerSize = c;
        ambra_select_speaker_size(s.lowvaneSub);
        break;
    case kSubCrossover:
        s.subCrossover = c;
        ambra_select_crossover(s);
        break;
    // Input mode and Qor 3D mode land here: only their field is written.
    default: *EnumField(s, index) = c; break;
    }
    return true;
}

bool QorTech_AMBR::GetParameterString(const char* name, const char** value)
{
    *value = nullptr;
    const int index = NameMap().Lookup(name);
    if (index < kNumericCount || !engine_)
        return false;
    const uint32_t code = *EnumField(engine_->settings, index);
    // All ones is treated as no selection; as a signed code it would be -1, which no row uses.
    if (code == 0xFFFFFFFFu)
        return false;
    *value = ValueTableString(kValueRows, name, static_cast<int32_t>(code));
    return true;
}

bool QorTech_AMBR::SetState(const void* data, uint32_t size)
{
    // All checks come before the first write, so a refused blob leaves the record untouched. A
    // larger size is accepted, but only kBlobSize bytes are read.
    if (size < kBlobSize || !engine_ || !AmbraBlobFinite(data))
        return false;
    // Take the value fields only: the engine references stay this instance's.
    unsigned char* record = reinterpret_cast<unsigned char*>(&engine_->settings);
    // The count 13 is repeated in both loops and has to match kAmbraReferenceOffsets.
    void* refs[13];
    for (size_t i = 0; i < 13; ++i)
        std::memcpy(&refs[i], record + kAmbraReferenceOffsets[i], sizeof(void*));
    // From here until the loop below finishes, the pointer slots hold the blob's bytes, zeros in
    // one written by GetState, so no engine call may come between.
    std::memcpy(record, data, kBlobSize);
    for (size_t i = 0; i < 13; ++i)
        std::memcpy(record + kAmbraReferenceOffsets[i], &refs[i], sizeof(void*));
    return true;
}

uint32_t QorTech_AMBR::GetState(void* data, uint32_t* size)
{
    if (!engine_)
        return 0;
    // Saved blobs carry zeros where the engine references sit.
    unsigned char image[kBlobSize];
    // Zeroing is done on a copy, because clearing the live record's pointers would cut the engine
    // off from its states.
    std::memcpy(image, &engine_->settings, kBlobSize);
    for (size_t offset : kAmbraReferenceOffsets)
        std::memset(image + offset, 0, sizeof(void*));
    return CopyStateOut(image, kBlobSize, data, size);
}

namespace {

using Loader = void (*)(AmbraSettings&, AmbraCoefficients&);

Loader LoaderFor(uint32_t bucket)
{
    // Holds one loader per bucket rate, so the argument should be a result of BucketSampleRate
    // rather than the host's raw rate.
    const RateLoaderMap<Loader> loaders{{{32000, ambra_load_32000}, {44100, ambra_load_44100}, {48000, ambra_load_48000}}};
    return loaders.Find(bucket).loader;
}

} // namespace

bool QorTech_AMBR::Init(uint32_t channels, uint32_t sampleRate)
{
    if (!engine_)
        return false;
    bucket_ = BucketSampleRate(sampleRate);
    // The loader zeroes the filter states but re-applies the current record, so parameters set
    // before Init, or between two Init calls, are kept.
    LoaderFor(bucket_)(engine_->settings, engine_->coefficients);
    channels_ = channels;
    return true;
}

bool QorTech_AMBR::Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* /*callback*/)
{
    // Tested first, so an empty call succeeds even before Init.
    if (frames == 0)
        return true;
    // Without a loaded coefficient set the stages have no state to run on.
    if (!engine_ || bucket_ == 0)
        return false;
    AmbraEngine& e = *engine_;
    // The driver works on these seven rows of the engine's block storage, and the chain processes
    // them in place. Seven rows go in and six outputs come back, as the template arguments state.
    float* buffers[7];
    for (uint32_t k = 0; k < 7; ++k)
        buffers[k] = e.block[k];
    // A non-finite block restarts the chain as Init does (the loader zeroes
    // every state and re-applies the record).
    return BlockDriver<kAmbraBlock, 7, 6>::Run(
        in, out, frames, channels_, buffers, [&e](uint32_t n) { ambra_process_block(e, n); },
        [&] { LoaderFor(bucket_)(e.settings, e.coefficients); });
}

} // namespace qortech
