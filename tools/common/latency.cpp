#include "latency.hpp"

#include <cctype>
#include <cstdint>

namespace qorhost {
namespace {

bool SameName(const char* a, const char* b);

// Switches count as on for any value but 0, as the effects read them.
bool IsOn(IQorDSP* fx, const char* name)
{
    std::int32_t value = 0;
    return fx->lpVtbl->GetParameter(fx, name, &value) && value != 0;
}

// The limiter delays each channel by its 240-sample look-ahead; its bypass
// applies the gain only.
int HardLimiterFrames(IQorDSP* fx, std::uint32_t) { return IsOn(fx, "HL-Process Enable") ? 240 : 0; }

// The delay stage reads its direct path from a fixed tap one analysis window
// (88 samples at 44.1 kHz, 96 at 48 kHz) behind the write position; the
// 32 kHz set has no taps and leaves the stage out of the path.
int VistoraFrames(IQorDSP* fx, std::uint32_t rate)
{
    if (!IsOn(fx, "VSTR-Process Enable") || !IsOn(fx, "VSTR-VSTR Process Enable"))
        return 0;
    switch (BucketRate(rate)) {
    case 44100: return 88;
    case 48000: return 96;
    default: return 0;
    }
}

// The two 250-frame look-ahead stages delay the front pair while processing
// is on; the bypass applies its gain only.
int SubteraFrames(IQorDSP* fx, std::uint32_t) { return IsOn(fx, "SBTR-Process Enable") ? 500 : 0; }

// Steadia's two 14-sample look-aheads and the limiter's 14, in the
// processing path and the bypass alike. Main technology 2 (Vistora) adds
// its delay stage's fixed tap, one analysis window behind the input (96,
// 88 or 64 samples at 48, 44.1 or 32 kHz, the rates the composite takes);
// the other technologies start every path at the input frame.
int LumoraFrames(IQorDSP* fx, std::uint32_t rate)
{
    const char* tech = nullptr;
    if (!IsOn(fx, "LUMORA3D-Process Enable") || !fx->lpVtbl->GetParameterString(fx, "LUMORA3D-Main Tech", &tech) ||
        !tech || !SameName(tech, "LUMORA3D-VSTR"))
        return 42;
    switch (rate) {
    case 32000: return 42 + 64;
    case 44100: return 42 + 88;
    case 48000: return 42 + 96;
    default: return 42;
    }
}

// Measured: every path starts at the input frame.
int NoDelay(IQorDSP*, std::uint32_t) { return 0; }

struct Row {
    const char* effect; // display name
    int (*frames)(IQorDSP*, std::uint32_t rate);
};

constexpr Row kRows[] = {
    {"Qor Ambra", NoDelay},
    {"Qor Vistora", VistoraFrames},
    {"Qor Hard Limiter", HardLimiterFrames},
    {"Qor Rondix Headphone", NoDelay},
    {"Qor Subtera", SubteraFrames},
    {"Qor Lumora", LumoraFrames},
};

bool SameName(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

} // namespace

std::uint32_t BucketRate(std::uint32_t rate) { return rate < 38050u ? 32000u : rate < 46050u ? 44100u : 48000u; }

int LatencyFrames(IQorDSP* fx, std::uint32_t sampleRate)
{
    const char* name = fx ? fx->lpVtbl->GetName(fx) : nullptr;
    if (!name)
        return 0;
    for (const Row& row : kRows)
        if (SameName(row.effect, name))
            return row.frames(fx, sampleRate);
    return 0;
}

} // namespace qorhost
