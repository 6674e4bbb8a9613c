// Enumerated parameters as every host reads and sets them: through their
// value strings, or by index for an effect that keeps its enumerations as
// plain numbers (Qor Medora lists value strings but answers and takes the
// index, and refuses the strings).
#pragma once

#include <qortech64/qortech64.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorhost {

// True when fx holds the enumerated parameter name as a number: it answers
// GetParameter for it, and GetParameterString not.
bool EnumByNumber(IQorDSP* fx, const char* name);

// The index in values of the value fx holds; nullopt when fx answers
// nothing or holds a value that is not one of them.
std::optional<std::int32_t> ReadEnumIndex(IQorDSP* fx, const char* name, const std::vector<std::string>& values);

// Sets the value string values[index]; false when fx refuses it or index
// lies outside values.
bool WriteEnumIndex(IQorDSP* fx, const char* name, const std::vector<std::string>& values, std::int32_t index);

// Sets the value string text (by its index among values for an effect that
// holds the parameter as a number); false when fx refuses it.
bool WriteEnumValue(IQorDSP* fx, const char* name, const std::vector<std::string>& values, const std::string& text);

} // namespace qorhost
