#include "latency.hpp"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace qorhost {
namespace {

bool ReadsOne(IQorDSP* fx, const char* name)
{
    std::int32_t value = 0;
    return fx->lpVtbl->GetParameter(fx, name, &value) && value == 1;
}

// The limiter delays each channel by its 240-sample look-ahead; its bypass
// applies the gain only.
int HardLimiterFrames(IQorDSP* fx) { return ReadsOne(fx, "HL-Process Enable") ? 240 : 0; }

struct Row {
    const char* effect; // display name
    int (*frames)(IQorDSP*);
};

constexpr Row kRows[] = {
    {"Qor Hard Limiter", HardLimiterFrames},
};

bool SameName(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

} // namespace

int LatencyFrames(IQorDSP* fx)
{
    const char* name = fx ? fx->lpVtbl->GetName(fx) : nullptr;
    if (!name)
        return 0;
    for (const Row& row : kRows)
        if (SameName(row.effect, name))
            return row.frames(fx);
    return 0;
}

} // namespace qorhost
