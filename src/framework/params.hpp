// The parameter model shared by the fixed-table effects: unit conversions,
// names and enumerated value tables (the parameters themselves are rows of
// framework/param_table.hpp).
#pragma once

#include <qortech64/qortech64.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

namespace qortech {

// Truncation toward zero that stays defined for any float (NaN reads 0,
// values beyond the i32 range saturate), so an out-of-range setting reads
// back instead of hitting undefined behaviour.
int32_t TruncToInt32(float x);

// Linear gain whose truncated 20*log10 gives d back (single precision).
float DbToLinear(int32_t d);
// trunc(20*log10(x)) toward zero.
int32_t LinearToDb(float x);

// Host integer to engine value for the static-table units: percent becomes a
// fraction (times the single-precision 0.01), dB a linear gain, anything else
// the plain integer.
float HostToEngine(uint32_t unit, int32_t value);
// Engine value back to the host integer; percentBias is the effect's
// rounding guard added before scaling percent (0.001 for the Ambra effect).
int32_t EngineToHost(uint32_t unit, float value, float percentBias);

// Exact byte comparison up to the terminating zero.
bool NamesEqual(const char* a, const char* b);
// ASCII case folding under the C locale: A-Z to a-z, byte by byte.
bool NamesEqualIgnoreCase(const char* a, const char* b);

// A value-table row: {parameter name or null (same as the row above), value
// string, engine code}.
struct ValueRow {
    const char* param;
    const char* value;
    int32_t code;
};

// Code for (parameter, value string); false when the table has no such pair.
bool ValueTableCode(std::span<const ValueRow> rows, const char* param, const char* value, int32_t* code);
// Value string for (parameter, code), or null.
const char* ValueTableString(std::span<const ValueRow> rows, const char* param, int32_t code);

} // namespace qortech
