// The Lumora tuning utility: the composite's control table (the 41 own
// controls and the three designers, utility/lumora_controls.hpp) with the
// engine behind it: its per-rate preparation, 64-frame processing, the
// control values, and the designers' coefficients taken as they change.
#pragma once

#include "effects/lumora/lumora_engine.hpp"
#include "utility/lumora_controls.hpp"

#include <cstdint>
#include <vector>

namespace qortech {

// The designers' arrays and the engine that reads them in place.
struct Lumora3DCoefficients {
    Lumora3DEngine* engine = nullptr;
    float crossoverHigh[11] = {}; // VivraX crossover: two sections and a gain
    float crossoverLow[11] = {};
    float peqLeftCoefs[5 * kLumoraPeqBands + 1] = {};
    float peqRightCoefs[5 * kLumoraPeqBands + 1] = {};
    float hpfCoefs[5 * (kLumoraHpfOrder / 2) + 1] = {};
    float reserve[16] = {};
};

class QorLumora3DUtility : public QorLumora3DControls {
public:
    // Description and rates over the control table; the engine comes with
    // CreateEngine.
    QorLumora3DUtility();
    ~QorLumora3DUtility() override;

    // Creates the engine in blocks from AllocateBlock and applies every
    // control's default: kQorOk, or the engine's error (no engine then).
    // Separate from the constructor so that a subclass's heap serves it.
    int32_t CreateEngine();
    Lumora3DEngine* Engine() const { return coefficients_.engine; }
    // The last OnPrepare loaded a rate: the chain may run.
    bool Prepared() const { return prepared_; }
    uint32_t SampleRate() const { return sampleRate_; }
    const Lumora3DCoefficients& Coefficients() const { return coefficients_; }

    // Exactly 32000, 44100 or 48000 Hz load the chain (kQorInvalid for any
    // other rate; the modules' own preparations design the custom speaker
    // sizes); whatever the rate, the designers' arrays and the crossover are
    // designed again for it.
    int32_t OnPrepare(uint32_t sampleRate, bool* othersChanged) override;
    // Exactly 64 frames of two 32-bit float channels in both sets and a
    // prepared chain, else kQorInvalid before any output is written. The
    // input is copied to the output (non-finite samples as silence) and the
    // chain runs there, in place: the input buffers are only read.
    int32_t OnProcessBuffers(const AudioBufferSet* in, const AudioBufferSet* out) override;
    int32_t SetOwnControlValue(int32_t index, const PropertyValue* value, bool* othersChanged) override;
    int32_t GetOwnControlValue(int32_t index, PropertyValue* out) override;

    // Steadia's level and boost targets as bit patterns, and setting both
    // target and current gain of each stage (another instance's state).
    void GetSyncState(uint32_t* first, uint32_t* second);
    void SetSyncState(float a, float b);

    // Fresh coefficients of designer into the array the chain reads.
    void OnDesignerChanged(IQorTechUtilityDesigner* designer) override;

private:
    // Control 9: the crossover pair at the current rate.
    int32_t SetCrossover(float frequency);
    // Controls 23 and 25.
    int32_t SetCustomSize(int32_t index, int32_t hz, const Lumora3DConfig& c);

    std::vector<float> scratch_;                    // one block's working memory, sized here
    alignas(16) float work_[2 * kLumoraBlock] = {}; // the chain's copy of the input pair
    Lumora3DCoefficients coefficients_;
    uint32_t sampleRate_ = 0;
    float crossoverHz_ = 350.0f;
    float audioCustomHz_ = 20.0f;
    float analysisCustomHz_ = 20.0f;
    bool prepared_ = false;
};

} // namespace qortech
