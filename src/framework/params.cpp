/*
 * Converts parameter values between the integers a host passes and the floats an engine uses, and
 * resolves parameter names and enumerated values by comparing strings byte by byte. Every reading
 * back to an integer ends in TruncToInt32. DbToLinear runs that same reading on its own result, so
 * the gain it picks can be checked against the decibel count it came from.
 */
#include "framework/params.hpp"

#include <cmath>

namespace qortech {

int32_t TruncToInt32(float x)
{
    // Only NaN differs from itself. It has to be caught first, because both range tests below are
    // false for it and the cast would be undefined.
    if (!(x == x))
        return 0;
    if (x >= 2147483520.0f) // the largest float below 2^31 is 2^31 - 128
        return INT32_MAX;
    if (x <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

namespace {
int32_t TruncDb(float x) { return TruncToInt32(20.0f * std::log10(x)); }
} // namespace

float DbToLinear(int32_t d)
{
    static const float k = std::pow(10.0f, 0.025f); // half a dB step, cached
    const float g = std::pow(10.0f, static_cast<float>(d) * 0.05f);
    if (TruncDb(g) == d)
        return g;
    // Rounding can leave g just short of the whole decibel, so a half step outward is tried: for d
    // = 6, a g reading 5.9999995 truncates to 5, while g * k reads about 6.5 and gives 6. For
    // negative d the match comes from g / k.
    if (TruncDb(g * k) == d)
        return g * k;
    if (TruncDb(g / k) == d)
        return g / k;
    return g;
}

int32_t LinearToDb(float x) { return TruncDb(x); }

float HostToEngine(uint32_t unit, int32_t value)
{
    switch (unit) {
    case QOR_UNIT_PERCENT: return static_cast<float>(value) * 0.01f;
    case QOR_UNIT_DECIBEL: return DbToLinear(value);
    default: return static_cast<float>(value);
    }
}

int32_t EngineToHost(uint32_t unit, float value, float percentBias)
{
    switch (unit) {
    // The bias lifts products that fall just short: 0.53f * 100 is 52.999996 and would read 52,
    // but with 0.001 added first it is about 53.1 and reads 53.
    case QOR_UNIT_PERCENT: return TruncToInt32((value + percentBias) * 100.0f);
    case QOR_UNIT_DECIBEL: return LinearToDb(value);
    default: return TruncToInt32(value);
    }
}

bool NamesEqual(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (*a != *b)
            return false;
        if (*a == '\0')
            return true;
    }
}

bool NamesEqualIgnoreCase(const char* a, const char* b)
{
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    for (;; ++a, ++b) {
        const unsigned char ca = fold(static_cast<unsigned char>(*a));
        if (ca != fold(static_cast<unsigned char>(*b)))
            return false;
        if (ca == '\0')
            return true;
    }
}

bool ValueTableCode(std::span<const ValueRow> rows, const char* param, const char* value, int32_t* code)
{
    const char* current = nullptr;
    for (const ValueRow& row : rows) {
        if (row.param)
            current = row.param;
        // Rows ahead of the first named one belong to no parameter and never match. Without a
        // match *code stays untouched.
        if (current && NamesEqual(current, param) && NamesEqual(row.value, value)) {
            *code = row.code;
            return true;
        }
    }
    return false;
}

const char* ValueTableString(std::span<const ValueRow> rows, const char* param, int32_t code)
{
    const char* current = nullptr;
    for (const ValueRow& row : rows) {
        if (row.param)
            current = row.param;
        if (current && NamesEqual(current, param) && row.code == code)
            return row.value;
    }
    return nullptr;
}

} // namespace qortech
