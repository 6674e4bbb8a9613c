/*
 * Reads and sets an effect's enumerated parameters against a caller's list of value strings, whose
 * positions serve as indices. The two writers ask EnumByNumber which form the effect takes, while
 * the reader tries the string first and then the number. Nothing is cached, so each call queries
 * the effect again.
 */
#include "enum_values.hpp"

namespace qorhost {

bool EnumByNumber(IQorDSP* fx, const char* name)
{
    const char* text = nullptr;
    std::int32_t number = 0;
    return !fx->lpVtbl->GetParameterString(fx, name, &text) && fx->lpVtbl->GetParameter(fx, name, &number);
}

std::optional<std::int32_t> ReadEnumIndex(IQorDSP* fx, const char* name, const std::vector<std::string>& values)
{
    const char* text = nullptr;
    if (fx->lpVtbl->GetParameterString(fx, name, &text)) {
        // A null text skips the loop. Once the string query has succeeded the number is not tried,
        // so an unlisted string gives nullopt.
        for (std::size_t k = 0; text && k < values.size(); ++k)
            if (values[k] == text)
                return static_cast<std::int32_t>(k);
        return std::nullopt;
    }
    std::int32_t number = 0;
    if (fx->lpVtbl->GetParameter(fx, name, &number) && number >= 0 && static_cast<std::size_t>(number) < values.size())
        return number;
    return std::nullopt;
}

bool WriteEnumIndex(IQorDSP* fx, const char* name, const std::vector<std::string>& values, std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= values.size())
        return false;
    if (EnumByNumber(fx, name))
        return fx->lpVtbl->SetParameter(fx, name, index);
    return fx->lpVtbl->SetParameterString(fx, name, values[static_cast<std::size_t>(index)].c_str());
}

bool WriteEnumValue(IQorDSP* fx, const char* name, const std::vector<std::string>& values, const std::string& text)
{
    if (!EnumByNumber(fx, name))
        return fx->lpVtbl->SetParameterString(fx, name, text.c_str());
    // Text outside values has no index to send, so the effect is left untouched and the result is
    // false.
    for (std::size_t k = 0; k < values.size(); ++k)
        if (values[k] == text)
            return fx->lpVtbl->SetParameter(fx, name, static_cast<std::int32_t>(k));
    return false;
}

} // namespace qorhost
