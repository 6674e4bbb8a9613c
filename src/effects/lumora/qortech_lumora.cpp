/*
 * Presents the composite's utility to the host as an effect. Construct creates the engine first
 * and only then the effect object, whose constructor installs a function table with one slot more
 * than the shared ones and binds the utility. The parameter list and the group table are shared by
 * the whole class and built from the first utility bound. Audio goes to the base class's
 * front-pair routine, together with whether the utility is prepared.
 */
#include "effects/lumora/qortech_lumora.hpp"

#include "framework/channels.hpp"
#include "utility/control_groups.hpp"

#include <cstdio>
#include <cstring>

namespace qortech {

namespace {

UtilityControlGroups& Groups()
{
    static UtilityControlGroups groups; // one per class, built from the first utility
    return groups;
}

// The downcast is unchecked; it holds because the table leading here is installed by the
// QorTech_Lumora constructor.
QorTech_Lumora* Self(IQorDSP* o) { return static_cast<QorTech_Lumora*>(QorDSP::FromInterface(o)); }
bool SlotGetParameterGroup(IQorDSP* o, uint32_t index, const char** group, const char** label) noexcept
{
    return Self(o)->GetParameterGroup(index, group, label);
}

// Filled when the library loads, like the shared seventeen entries.
const IQorLumoraVtbl kLumoraTable = {QorDSP::kTable, SlotGetParameterGroup};

} // namespace

UtilityParamList& QorTech_Lumora::ParamList()
{
    static UtilityParamList list; // one per class, built from the first utility
    return list;
}

bool QorTech_Lumora::Construct(std::unique_ptr<QorLumora3DUtility> utility, IQorDSP** out) noexcept
{
    if (out == nullptr)
        return false;
    *out = nullptr;
    // The function is noexcept, so an exception escaping from an allocation would end the host
    // process; it becomes false instead, with *out still null.
    try {
        if (!utility || utility->CreateEngine() != kQorOk) {
            // The one message the library writes; the host lives on.
            std::fputs("CreateObj error\n", stderr);
            return false;
        }
        *out = (new QorTech_Lumora(std::move(utility)))->Interface();
        return true;
    } catch (...) {
        return false;
    }
}

QorTech_Lumora::QorTech_Lumora(std::unique_ptr<QorLumora3DUtility> utility)
    : QorUtilityEffect(ParamList()), utility_(std::move(utility))
{
    SetTable(&kLumoraTable.base);
    // Uses the member, since the constructor's parameter was emptied by the move.
    BindUtility(utility_.get());
    Groups().BuildOnce(utility_.get());
}

bool QorTech_Lumora::SyncFrom(IQorDSP* other)
{
    auto* source = other ? dynamic_cast<QorTech_Lumora*>(FromInterface(other)) : nullptr;
    if (!source || !source->utility_ || !utility_)
        return false;
    uint32_t a = 0, b = 0;
    source->utility_->GetSyncState(&a, &b);
    float fa, fb;
    // The state arrives as raw 32-bit words that hold floats, so the bits are copied, not
    // converted: 0x3F800000 becomes 1.0, where a conversion would give 1065353216.
    std::memcpy(&fa, &a, sizeof fa);
    std::memcpy(&fb, &b, sizeof fb);
    utility_->SetSyncState(fa, fb);
    return true;
}

bool QorTech_Lumora::Init(uint32_t channels, uint32_t sampleRate) { return InitUtility(channels, sampleRate); }

bool QorTech_Lumora::Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback*)
{
    return ProcessFrontPair(in, out, frames, utility_ && utility_->Prepared());
}

bool QorTech_Lumora::GetParameterGroup(uint32_t index, const char** group, const char** label)
{
    return Groups().Get(index, group, label);
}

} // namespace qortech
