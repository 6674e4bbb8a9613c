/*
 * Enumerates effects by display name, creates one by name and destroys it again, through three
 * exports with C linkage. Each row of kEffects joins a name to its match mode and constructor;
 * Factory binds one row by index, and kCreationOrder lists those bindings in the order they are
 * tried. Creation stops at the first factory that yields an object, and destruction goes through
 * the object's own slot table.
 */
#include "framework/registry.hpp"

#include "framework/params.hpp"

namespace qortech {
namespace {

// A registry entry: matches the requested name against its effect's display
// name and, on a match, constructs the effect.
using EffectFactory = bool (*)(const char* requestedName, IQorDSP** out);

enum class NameMatch { IgnoreCase, Exact };

bool MatchesDisplayName(const char* requested, const char* displayName, NameMatch match)
{
    return match == NameMatch::IgnoreCase ? NamesEqualIgnoreCase(requested, displayName)
                                          : NamesEqual(requested, displayName);
}

struct Entry {
    const char* displayName;
    NameMatch match;
    bool (*construct)(IQorDSP** out);
};

// In enumeration order.
constexpr Entry kEffects[] = {
    {"Qor Ambra", NameMatch::IgnoreCase, ConstructAmbra},
    {"Qor Vistora", NameMatch::IgnoreCase, ConstructVistora},
    {"Qor Hard Limiter", NameMatch::IgnoreCase, ConstructHardLimiter},
    {"Qor Rondix Headphone", NameMatch::IgnoreCase, ConstructRondixHeadphone},
    {"Qor Parlo+", NameMatch::Exact, ConstructParloPlus},
    {"Qor Lumora", NameMatch::Exact, ConstructLumora},
    {"Qor AEC/NR", NameMatch::Exact, ConstructAecNr},
    {"Qor Medora", NameMatch::Exact, ConstructMedora},
    {"Qor Subtera", NameMatch::Exact, ConstructSubtera},
};

template <size_t I>
bool Factory(const char* requested, IQorDSP** out)
{
    const Entry& e = kEffects[I];
    if (!MatchesDisplayName(requested, e.displayName, e.match))
        return false;
    // A matching name whose construction fails gives false like a mismatch, so the search goes on
    // through the remaining factories.
    return e.construct(out) && *out != nullptr;
}

// Creation order differs from enumeration in one place: AEC/NR before Lumora.
constexpr EffectFactory kCreationOrder[] = {
    Factory<0>, Factory<1>, Factory<2>, Factory<3>, Factory<4>, Factory<6>, Factory<5>, Factory<7>, Factory<8>,
};

} // namespace
} // namespace qortech

extern "C" {

QORTECH64_API void QorTechEnumProcesses(void (*callback)(const char* name, void* context), void* context)
{
    if (!callback)
        return;
    // Names are reported without trying the constructors, so a listed effect can still fail to be
    // created.
    for (const auto& e : qortech::kEffects)
        callback(e.displayName, context);
}

QORTECH64_API bool QorTechCreateProcess(const char* name, IQorDSP** out)
{
    if (!out)
        return false;
    *out = nullptr;
    if (!name)
        return false;
    for (qortech::EffectFactory factory : qortech::kCreationOrder)
        if (factory(name, out))
            break;
    return *out != nullptr;
}

QORTECH64_API void QorTechDestroyProcess(IQorDSP* object)
{
    // Flag 1 asks the destroy slot to free the object as well as run its destructor.
    if (object)
        object->lpVtbl->DeletingDestructor(object, 1u);
}

} // extern "C"
