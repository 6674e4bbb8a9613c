// The Lumora tuning utility: the 41 own controls of the composite chain,
// its three attached filter designers (the high-pass, then the left and
// right PrimEQ designers, whose controls follow the own ones), the designer
// client that renames their controls and takes their coefficients, and the
// engine with its per-rate preparation and 64-frame processing.
#pragma once

#include "designers/designer.hpp"
#include "designers/hpf_lpf_designer.hpp"
#include "designers/peq_designer.hpp"
#include "effects/lumora/lumora_engine.hpp"
#include "utility/utility.hpp"

#include <cstdint>
#include <vector>

namespace qortech {

// Own control indices, in the order they are added.
enum LumoraControl : int32_t {
    kLumoraProcessEnable = 0,
    kLumoraHeadroomGain,
    kLumoraBypassGain,
    kLumoraMainTechControl,
    kLumoraSteadiaEnable,
    kLumoraSteadiaMode,
    kLumoraSteadiaReference,
    kLumoraEnhanceMode,
    kLumoraXoverEnable,
    kLumoraXoverFreq,
    kLumoraQor3dMode,
    kLumoraQor3dSpace,
    kLumoraQor3dCenter,
    kLumoraWideCenterBoost,
    kLumoraWideSeparation,
    kLumoraElevoEnable,
    kLumoraElevoLevel,
    kLumoraDeepraEnable,
    kLumoraDeepraSplitAnalysis,
    kLumoraDeepraCompressor,
    kLumoraDeepraMode,
    kLumoraDeepraLevel,
    kLumoraAudioSize,
    kLumoraAudioCustomSize,
    kLumoraAnalysisSize,
    kLumoraAnalysisCustomSize,
    kLumoraCrestalEnable,
    kLumoraCrestalLevel,
    kLumoraVstrVoxliftEnable,
    kLumoraVstrVoxliftLevel,
    kLumoraAmbraLevel,
    kLumoraRxDecoderEnable,
    kLumoraRxDecoderMode,
    kLumoraRxhpVoxliftEnable,
    kLumoraRxhpVoxliftLevel,
    kLumoraHpfEnable,
    kLumoraPeqEnable,
    kLumoraLimiterEnable,
    kLumoraLimiterOutputGain,
    kLumoraLimiterBoostGain,
    kLumoraLimiterLevel,
    kLumoraControlCount,
};

inline constexpr int32_t kLumoraGroupCount = 10;
inline constexpr int32_t kLumoraHpfOrder = 6;
inline constexpr int32_t kLumoraPeqBands = 12;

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

class QorLumora3DUtility : public QorTechUtility, public IQorTechUtilityDesignerClient {
public:
    // Description, rates, the 41 controls and the three designers; the
    // engine comes with CreateEngine.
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
    bool OnGetGroupName(uint32_t group, char* out, uint32_t outSize) override;

    // Steadia's level and boost targets as bit patterns, and setting both
    // target and current gain of each stage (another instance's state).
    void GetSyncState(uint32_t* first, uint32_t* second);
    void SetSyncState(float a, float b);

    void OnDesignerProperty(IQorTechUtilityDesigner* designer, int32_t index, int32_t propertyId,
                            PropertyValue* value) override;
    void OnDesignerChanged(IQorTechUtilityDesigner* designer) override;

private:
    // Control 9: the crossover pair at the current rate.
    int32_t SetCrossover(float frequency);
    // Controls 23 and 25.
    int32_t SetCustomSize(int32_t index, int32_t hz, const Lumora3DConfig& c);

    QorTechUtilityDesignerPeq peqLeft_;
    QorTechUtilityDesignerPeq peqRight_;
    QorTechUtilityDesignerHpfLpf hpfDesigner_;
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
