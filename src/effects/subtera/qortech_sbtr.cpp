/*
 * Adapts the Subtera utility to the effect interface. Construction creates the engine or leaves
 * the effect without a utility, and the later calls go through that one pointer. Processing hands
 * the front pair to the shared adapter, then copies the other channels.
 */
#include "effects/subtera/qortech_sbtr.hpp"

#include "framework/channels.hpp"

#include <cstring>

namespace qortech {

UtilityParamList& QorTech_SBTR::ParamList()
{
    static UtilityParamList list; // one per class, built from the first utility
    return list;
}

QorTech_SBTR::QorTech_SBTR() : QorTech_SBTR(std::make_unique<QorSBTRUtility>()) {}

QorTech_SBTR::QorTech_SBTR(std::unique_ptr<QorSBTRUtility> utility)
    : QorUtilityEffect(ParamList()), utility_(std::move(utility))
{
    // After a failure the null pointer alone marks the missing engine, which is what SyncFrom and
    // Process test.
    if (utility_ && utility_->CreateEngine() != kQorOk)
        utility_.reset();
    BindUtility(utility_.get());
}

bool QorTech_SBTR::SyncFrom(IQorDSP* other)
{
    auto* source = other ? dynamic_cast<QorTech_SBTR*>(FromInterface(other)) : nullptr;
    if (!source || !source->utility_ || !utility_)
        return false;
    uint32_t a = 0, b = 0;
    source->utility_->GetSyncState(&a, &b);
    // The gains arrive as 32-bit patterns, so their bytes are copied; a numeric conversion would
    // give wrong values.
    float ga, gb;
    std::memcpy(&ga, &a, sizeof ga);
    std::memcpy(&gb, &b, sizeof gb);
    utility_->SetSyncState(ga, gb);
    return true;
}

bool QorTech_SBTR::Init(uint32_t channels, uint32_t sampleRate) { return InitUtility(channels, sampleRate); }

bool QorTech_SBTR::Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback*)
{
    const bool processing = utility_ && Channels() >= 2 && frames > 0;
    if (!ProcessFrontPair(in, out, frames, utility_ && utility_->Prepared()))
        return false;
    // The engine has the front pair; the host's other channels pass unchanged.
    if (processing)
        PassThroughCopyIds(in, out, frames, QOR_CHANNEL_CENTER, Channels());
    return true;
}

} // namespace qortech
