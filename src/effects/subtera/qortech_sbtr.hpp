// "Qor Subtera": the stand-alone psychoacoustic bass processor, an effect
// over the Subtera tuning utility. Calls are exactly 256 frames; the front
// pair is processed (500 frames of latency while enabled) and every other
// channel is copied through.
#pragma once

#include "effects/subtera/subtera_utility.hpp"
#include "utility/adapter.hpp"

#include <memory>

namespace qortech {

class QorTech_SBTR final : public QorUtilityEffect {
public:
    static constexpr const char* kDisplayName = "Qor Subtera";

    QorTech_SBTR();
    // Over a given utility (tests: one whose heap runs out). A utility whose
    // engine cannot be created is dropped: the effect then passes audio
    // through and refuses Init and the named operations.
    explicit QorTech_SBTR(std::unique_ptr<QorSBTRUtility> utility);

    const char* GetName() override { return kDisplayName; }
    // Copies the level stages' gains of another Subtera effect.
    bool SyncFrom(IQorDSP* other) override;
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    bool Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback) override;

    QorSBTRUtility* utility() const { return utility_.get(); }

private:
    static UtilityParamList& ParamList();

    std::unique_ptr<QorSBTRUtility> utility_;
};

} // namespace qortech
