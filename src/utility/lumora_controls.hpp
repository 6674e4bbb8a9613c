// The Lumora composite's control table: its 41 own controls, their group
// names, and its three attached designers (the high-pass, then the left and
// right PrimEQ designers), whose controls follow the own ones under the
// composite's names. The table carries no engine: it answers every control
// property and enumeration entry, while rates, processing and control values
// are refused until a subclass (the Lumora utility) adds the engine. Qor
// Medora, which publishes the composite's parameter list without running
// the chain, reads the list from a table of its own.
#pragma once

#include "designers/designer.hpp"
#include "designers/hpf_lpf_designer.hpp"
#include "designers/peq_designer.hpp"
#include "utility/utility.hpp"

#include <cstdint>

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

class QorLumora3DControls : public QorTechUtility, public IQorTechUtilityDesignerClient {
public:
    // The 41 controls and the three designers.
    QorLumora3DControls();
    ~QorLumora3DControls() override;

    // Without an engine: kQorInvalid.
    int32_t OnPrepare(uint32_t sampleRate, bool* othersChanged) override;
    int32_t OnProcessBuffers(const AudioBufferSet* in, const AudioBufferSet* out) override;
    int32_t SetOwnControlValue(int32_t index, const PropertyValue* value, bool* othersChanged) override;
    int32_t GetOwnControlValue(int32_t index, PropertyValue* out) override;
    bool OnGetGroupName(uint32_t group, char* out, uint32_t outSize) override;

    // The designers' controls under the composite's names: "LUMORA3D-" and,
    // for the PrimEQ designers, the side ("Left ", "Right ") before each
    // name and label; a band's Q goes down to 0.5.
    void OnDesignerProperty(IQorTechUtilityDesigner* designer, int32_t index, int32_t propertyId,
                            PropertyValue* value) override;
    // Nothing to design without an engine.
    void OnDesignerChanged(IQorTechUtilityDesigner* designer) override;

protected:
    QorTechUtilityDesignerPeq peqLeft_;
    QorTechUtilityDesignerPeq peqRight_;
    QorTechUtilityDesignerHpfLpf hpfDesigner_;
};

} // namespace qortech
