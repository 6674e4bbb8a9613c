#include "effects/rondix/rondix_effect.hpp"

#include "framework/blob.hpp"
#include "framework/channels.hpp"
#include "framework/params.hpp"

#include <cstring>

namespace qortech {

namespace {

const char* const kModeStrings[] = {"RXHP-Mono", "RXHP-Cinema", "RXHP-Music"};
const char* const kSizeStrings[] = {"Lowvane-40Hz", "Lowvane-60Hz", "Lowvane-100Hz", "Lowvane-150Hz"};

constexpr ParamDesc Numeric(const char* name, uint32_t unit, int32_t lo, int32_t hi, int32_t def)
{
    return ParamDesc{name, lo, hi, def, 0, 0, 0, nullptr, unit, 0.0f};
}
constexpr ParamDesc Enumerated(const char* name, int32_t count, const char* const* strings, int32_t def)
{
    return ParamDesc{name, 0, count - 1, def, 0, count, 0, strings, QOR_UNIT_ENUMERATED, 0.0f};
}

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

// Descriptor table, in list order.
const ParamDesc kParams[] = {
    Numeric(kProcessEnable, QOR_UNIT_INTEGER, 0, 1, 1),
    Numeric(kInputGain, QOR_UNIT_DECIBEL, -30, 0, 0),
    Numeric(kOutputGain, QOR_UNIT_DECIBEL, -30, 0, 0),
    Numeric(kBypassGain, QOR_UNIT_DECIBEL, -30, 0, 0),
    Enumerated(kRondixMode, 3, kModeStrings, 1),
    Numeric(kLowvaneEnable, QOR_UNIT_INTEGER, 0, 1, 1),
    Enumerated(kSpeakerSize, 4, kSizeStrings, 1),
    Numeric(kLowvaneLevel, QOR_UNIT_PERCENT, 0, 100, 70),
    Numeric(kVoxliftEnable, QOR_UNIT_INTEGER, 0, 1, 1),
    Numeric(kVoxliftLevel, QOR_UNIT_PERCENT, 0, 100, 50),
    Numeric(kCrestalEnable, QOR_UNIT_INTEGER, 0, 1, 1),
    Numeric(kCrestalLevel, QOR_UNIT_PERCENT, 0, 100, 10),
};

// Accessor order: the ten numeric parameters, then the two enumerated ones.
enum Accessor : int {
    kAccProcessEnable,
    kAccInputGain,
    kAccOutputGain,
    kAccBypassGain,
    kAccLowvaneEnable,
    kAccLowvaneLevel,
    kAccVoxliftEnable,
    kAccVoxliftLevel,
    kAccCrestalEnable,
    kAccCrestalLevel,
    kNumericCount,
    kAccRondixMode = kNumericCount,
    kAccSpeakerSize,
};
const char* const kMapNames[] = {
    kProcessEnable, kInputGain,     kOutputGain,    kBypassGain,    kLowvaneEnable, kLowvaneLevel,
    kVoxliftEnable, kVoxliftLevel,  kCrestalEnable, kCrestalLevel,  kRondixMode,    kSpeakerSize,
};

const ValueRow kValues[] = {
    {kRondixMode, "RXHP-Mono", 8},      {nullptr, "RXHP-Music", 4},        {nullptr, "RXHP-Cinema", 1},
    {kSpeakerSize, "Lowvane-40Hz", 0},  {nullptr, "Lowvane-60Hz", 1},      {nullptr, "Lowvane-100Hz", 2},
    {nullptr, "Lowvane-150Hz", 3},
};

const ParamNameMap& NameMap()
{
    static const ParamNameMap map(kParams, kMapNames);
    return map;
}

constexpr float kPercentBias = 0.001f;

// Restores the instance's own engine links into a settings image.
void CopyLinks(const RondixSettings& from, RondixSettings& to)
{
    to.core = from.core;
    to.lowvane.state = from.lowvane.state;
    to.voxlift.state = from.voxlift.state;
    to.crestalLeft.state = from.crestalLeft.state;
    to.crestalRight.state = from.crestalRight.state;
    to.virtualizer = from.virtualizer;
    to.spreader.link = from.spreader.link;
    to.decoder = from.decoder;
    std::memcpy(to.work, from.work, sizeof to.work);
}

// The record's float fields: a blob with NaN or an infinity in any of them is
// refused (no saved blob holds one).
constexpr FloatRun kRondixFloats[] = {
    {offsetof(RondixSettings, inputGain), 3},               // input, output, bypass
    {offsetof(RondixSettings, virtualizerFixed), 3},        // fixed[2], disabled gain
    {offsetof(RondixSettings, crossFeedGain), 3},           // cross-feed, fixed, disabled gain
    {offsetof(RondixSettings, inputLevel), 1},
};

bool RondixBlobFinite(const void* blob)
{
    const FloatGroup groups[] = {
        {0, kRondixFloats},
        {offsetof(RondixSettings, lowvane), kLowvaneRecordFloats},
        {offsetof(RondixSettings, voxlift), kLiftRecordFloats},
        {offsetof(RondixSettings, crestalLeft), kCrestalRecordFloats},
        {offsetof(RondixSettings, crestalRight), kCrestalRecordFloats},
        {offsetof(RondixSettings, spreader), kCenterSpreaderRecordFloats},
    };
    return FloatGroupsFinite(blob, groups);
}

} // namespace

QorTech_RXHP::QorTech_RXHP() : context_(std::make_unique<RondixContext>())
{
    rondix_context_construct(*context_);
    NameMap().Lookup(""); // the list exists before the host asks for it
}

QorTech_RXHP::~QorTech_RXHP() = default;

uint32_t QorTech_RXHP::GetVersion()
{
    static const uint32_t version = kVersion;
    return version;
}

size_t QorTech_RXHP::GetParameters(const ParamDesc** list) { return NameMap().List(list); }

bool QorTech_RXHP::SetParameter(const char* name, int32_t value)
{
    const ParamDesc* desc = nullptr;
    const int index = NameMap().Lookup(name, &desc);
    if (index < 0 || index >= kNumericCount || !desc)
        return false;
    RondixSettings& s = context_->settings;
    const uint32_t flag = value != 0 ? 1u : 0u;
    const float x = HostToEngine(desc->unit, value);
    switch (index) {
    case kAccProcessEnable:
        s.processEnable = flag;
        break;
    case kAccInputGain:
        s.inputGain = x;
        break;
    case kAccOutputGain:
        s.outputGain = x;
        break;
    case kAccBypassGain:
        s.bypassGain = x;
        break;
    case kAccLowvaneEnable:
        s.lowvane.enable = flag;
        break;
    case kAccLowvaneLevel:
        s.lowvane.level = x;
        lowvane_apply_level(s.lowvane);
        break;
    case kAccVoxliftEnable:
        s.voxlift.enable = flag;
        break;
    case kAccVoxliftLevel:
        s.voxlift.level = x;
        break;
    case kAccCrestalEnable:
        s.crestalLeft.enable = flag;
        s.crestalRight.enable = flag;
        break;
    case kAccCrestalLevel:
        s.crestalLeft.level = x;
        s.crestalRight.level = x;
        break;
    default:
        return false;
    }
    return true;
}

bool QorTech_RXHP::GetParameter(const char* name, int32_t* value)
{
    const ParamDesc* desc = nullptr;
    const int index = NameMap().Lookup(name, &desc);
    if (index < 0 || index >= kNumericCount || !desc)
        return false;
    const RondixSettings& s = context_->settings;
    auto flag = [](uint32_t w) { return w != 0 ? 1 : 0; };
    auto number = [&](float x) { return EngineToHost(desc->unit, x, kPercentBias); };
    switch (index) {
    case kAccProcessEnable:
        *value = flag(s.processEnable);
        break;
    case kAccInputGain:
        *value = number(s.inputGain);
        break;
    case kAccOutputGain:
        *value = number(s.outputGain);
        break;
    case kAccBypassGain:
        *value = number(s.bypassGain);
        break;
    case kAccLowvaneEnable:
        *value = flag(s.lowvane.enable);
        break;
    case kAccLowvaneLevel:
        *value = number(s.lowvane.level);
        break;
    case kAccVoxliftEnable:
        *value = flag(s.voxlift.enable);
        break;
    case kAccVoxliftLevel:
        *value = number(s.voxlift.level);
        break;
    case kAccCrestalEnable:
        *value = flag(s.crestalLeft.enable);
        break;
    case kAccCrestalLevel:
        *value = number(s.crestalLeft.level);
        break;
    default:
        return false;
    }
    return true;
}

bool QorTech_RXHP::SetParameterString(const char* name, const char* value)
{
    int32_t code = 0;
    if (!ValueTableCode(kValues, name, value, &code))
        return false;
    RondixSettings& s = context_->settings;
    if (NamesEqual(name, kRondixMode)) {
        s.mode = static_cast<uint32_t>(code);
    } else if (NamesEqual(name, kSpeakerSize)) {
        if (static_cast<uint32_t>(code) < 4u) {
            s.lowvane.speakerSize = static_cast<uint32_t>(code);
            lowvane_select_speaker_size(s.lowvane);
        }
    }
    return true;
}

bool QorTech_RXHP::GetParameterString(const char* name, const char** value)
{
    *value = nullptr;
    const RondixSettings& s = context_->settings;
    uint32_t code;
    if (NamesEqual(name, kRondixMode))
        code = s.mode;
    else if (NamesEqual(name, kSpeakerSize))
        code = s.lowvane.speakerSize;
    else
        return false;
    if (code == 0xFFFFFFFFu)
        return false;
    *value = ValueTableString(kValues, name, static_cast<int32_t>(code));
    return true;
}

bool QorTech_RXHP::SetState(const void* data, uint32_t size)
{
    if (size < kRondixBlobSize || !RondixBlobFinite(data))
        return false;
    RondixSettings& s = context_->settings;
    RondixSettings image;
    std::memcpy(&image, data, kRondixBlobSize);
    CopyLinks(s, image);
    std::memcpy(&s, &image, kRondixBlobSize);
    return true;
}

uint32_t QorTech_RXHP::GetState(void* data, uint32_t* size)
{
    // Engine addresses are no part of a saved blob.
    RondixSettings image;
    std::memcpy(&image, &context_->settings, kRondixBlobSize);
    const RondixSettings cleared{};
    CopyLinks(cleared, image);
    return CopyStateOut(&image, kRondixBlobSize, data, size);
}

bool QorTech_RXHP::Init(uint32_t channels, uint32_t sampleRate)
{
    if (!context_)
        return false;
    bucket_ = BucketSampleRate(sampleRate);
    rondix_context_init(*context_, bucket_);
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
    float* blocks[kRxInputCount];
    for (uint32_t k = 0; k < kRxInputCount; ++k)
        blocks[k] = ctx.input[k];
    // A non-finite block restarts the decoder and the virtualizer with the
    // settings kept.
    return BlockDriver<kRondixBlock, 6, 2>::Run(
        in, out, frames, channels_, blocks, [&](uint32_t n) { rondix_engine_block(ctx, present, n); },
        [&] { rondix_context_load(ctx, bucket_); });
}

} // namespace qortech
