#include "framework/registry.hpp"

#include "framework/params.hpp"
// effect headers

namespace qortech {

bool MatchesDisplayName(const char* requested, const char* displayName, NameMatch match)
{
    return match == NameMatch::IgnoreCase ? NamesEqualIgnoreCase(requested, displayName)
                                          : NamesEqual(requested, displayName);
}

namespace {

struct Entry {
    const char* displayName;
    NameMatch match;
    bool (*construct)(IQorDSP** out); // null until the effect exists in this build
};

template <class Effect>
constexpr Entry EntryOf(NameMatch match)
{
    return {Effect::kDisplayName, match, &ConstructEffect<Effect>};
}

constexpr Entry Absent(const char* displayName, NameMatch match) { return {displayName, match, nullptr}; }

// In enumeration order.
constexpr Entry kEffects[] = {
    Absent("Qor Ambra", NameMatch::IgnoreCase),
    Absent("Qor Vistora", NameMatch::IgnoreCase),
    Absent("Qor Hard Limiter", NameMatch::IgnoreCase),
    Absent("Qor Rondix Headphone", NameMatch::IgnoreCase),
    Absent("Qor Parlo+", NameMatch::Exact),
    Absent("Qor Lumora", NameMatch::Exact),
    Absent("Qor AEC/NR", NameMatch::Exact),
    Absent("Qor Medora", NameMatch::Exact),
    Absent("Qor Subtera", NameMatch::Exact),
};

template <size_t I>
bool Factory(const char* requested, IQorDSP** out)
{
    const Entry& e = kEffects[I];
    if (!MatchesDisplayName(requested, e.displayName, e.match) || !e.construct)
        return false;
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
    if (object)
        object->lpVtbl->DeletingDestructor(object, 1u);
}

} // extern "C"
