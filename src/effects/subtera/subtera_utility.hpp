// The Subtera tuning utility: nine controls over the qor_sbtr engine, the
// engine's memory, and the 256-frame stereo processing around it (input
// gain, engine, output gain; the bypass gain alone while disabled).
#pragma once

#include "effects/subtera/subtera_engine.hpp"
#include "utility/utility.hpp"

#include <cstdint>
#include <vector>

namespace qortech {

// Own control indices, in the order they are added.
enum SbtrControl : int32_t {
    kSbtrEnable = 0,
    kSbtrInputGain,
    kSbtrOutputGain,
    kSbtrBypassGain,
    kSbtrSpeakerSize,
    kSbtrHighPassRatio,
    kSbtrTemporalGain,
    kSbtrExtendedBass,
    kSbtrMaximumGain,
    kSbtrControlCount,
};

class QorSBTRUtility : public QorTechUtility {
public:
    // Description, rates, format and the nine controls; the engine comes
    // with CreateEngine.
    QorSBTRUtility();

    // Creates the engine in three blocks from AllocateBlock, with its
    // power-on values: kQorOk, or kQorNoMemory and no engine. Separate from
    // the constructor so that a subclass's heap serves it.
    int32_t CreateEngine();
    SubteraEngine* Engine() const { return engine_; }
    // An engine with a rate's coefficients loaded.
    bool Prepared() const { return engine_ && sbtr_prepared(*engine_); }

    // 32000, 44100 and 48000 Hz load their coefficients; any other rate
    // keeps what the engine had. Always kQorOk.
    int32_t OnPrepare(uint32_t sampleRate, bool* othersChanged) override;
    // Exactly 256 frames of two 32-bit float channels in both sets, and a
    // prepared engine: else kQorInvalid before any output is written.
    int32_t OnProcessBuffers(const AudioBufferSet* in, const AudioBufferSet* out) override;
    // Values outside a control's range leave it as it was and still give
    // kQorOk (NaN included); kQorInvalid for an index above 8 or without an
    // engine.
    int32_t SetOwnControlValue(int32_t index, const PropertyValue* value, bool* othersChanged) override;
    int32_t GetOwnControlValue(int32_t index, PropertyValue* out) override;

    // The two level stages' target gains as bit patterns, and setting both
    // target and current gain of each stage (another instance's state).
    virtual void GetSyncState(uint32_t* a, uint32_t* b);
    virtual void SetSyncState(float a, float b);

private:
    SubteraEngine* engine_ = nullptr;
    int32_t speakerSize_ = 100;  // the last size written through the control
    std::vector<float> scratch_; // one block's working memory, sized once
};

} // namespace qortech
