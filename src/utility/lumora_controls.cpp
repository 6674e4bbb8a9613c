/*
 * Defines the composite's parameter table and gives its designers' controls their published names.
 * The constructor copies the specs into the base class's control table and attaches three
 * designers, whose order fixes the indices after the own controls. The base then answers property
 * queries from that table or passes them to a designer, which can have a property rewritten
 * through the client callback. Engine calls and own control values are refused here, so a subclass
 * has to override those methods.
 */
#include "utility/lumora_controls.hpp"

#include <string>
#include <vector>

namespace qortech {

namespace {

// A control's group number, the third argument of its spec, is the position of its name here, so
// inserting a name in the middle renames the groups of existing controls.
constexpr const char* kGroupNames[kLumoraGroupCount] = {
    "Main", "Steadia",     "VivraX",       "AMBR and VSTR", "RXHP", "Common (DPRA/Crst)",
    "HPF",  "PrimEQ Left", "PrimEQ Right", "Hard Limiter",
};

// The 41 own controls in index order (the enumerations' entries live as
// long as the library: the specs point at them).
std::vector<ControlSpec> LumoraControlSpecs()
{
    constexpr int32_t S = kControlFlagSwitch;
    constexpr int32_t D = kControlFlagDecibel;
    // These arrays are static because a spec keeps only a pointer to its entries, and the specs
    // are returned from this function before AddControl copies the entries. Automatic arrays would
    // be gone by then.
    static const EnumEntry mainTech[] = {{"VivraX", "LUMORA3D-VIVRAX", 0},
                                         {"Ambra", "LUMORA3D-AMBRX", 1},
                                         {"Vistora", "LUMORA3D-VSTR", 2},
                                         {"RondixHeadphone", "LUMORA3D-RXHP", 3},
                                         {"None", "LUMORA3D-None", 4}};
    static const EnumEntry steadiaMode[] = {{"Light", "LUMORA3D-Steadia Mode Light", 0},
                                            {"Normal", "LUMORA3D-Steadia Mode Normal", 1}};
    static const EnumEntry enhance[] = {
        {"None", "LUMORA3D-None", 0}, {"Qor3D", "LUMORA3D-Qor3D", 1}, {"Wide Surround", "LUMORA3D-Wide Surround", 2}};
    static const EnumEntry qor3dMode[] = {{"Mono", "LUMORA3D-Mono", 0},
                                          {"Single Speaker", "LUMORA3D-Single Speaker", 1},
                                          {"Stereo", "LUMORA3D-Stereo", 2}};
    static const EnumEntry deepraMode[] = {{"Mono", "LUMORA3D-Deepra Mono", 0},
                                           {"Stereo", "LUMORA3D-Deepra Stereo", 1}};
    static const EnumEntry sizes[] = {
        {"Speaker LF 40Hz", "LUMORA3D-40Hz", 0},   {"Speaker LF 60Hz", "LUMORA3D-60Hz", 1},
        {"Speaker LF 100Hz", "LUMORA3D-100Hz", 2}, {"Speaker LF 120Hz", "LUMORA3D-120Hz", 3},
        {"Speaker LF 150Hz", "LUMORA3D-150Hz", 4}, {"Speaker LF 200Hz", "LUMORA3D-200Hz", 5},
        {"Speaker LF 250Hz", "LUMORA3D-250Hz", 6}, {"Speaker LF 300Hz", "LUMORA3D-300Hz", 7},
        {"Speaker LF 400Hz", "LUMORA3D-400Hz", 8}, {"Custom (reads 'custom' slider)", "LUMORA3D-Custom Size", 9}};
    static const EnumEntry decoderMode[] = {{"Cinema", "LUMORA3D-Cinema", 1}, {"Music", "LUMORA3D-Music", 4}};

    // The arguments run label, name, group, minimum, maximum, step, default, flags and then any
    // entries. A spec's position becomes its control index, so the order has to match
    // LumoraControl: the crossover frequency, for example, is the tenth spec and kLumoraXoverFreq
    // is 9. A new control needs its place in both lists.
    return {
        IntControl("Enable\t", "LUMORA3D-Process Enable", 0, 0, 1, 1, 1, S),
        FloatControl("Headroom Gain (dB)", "LUMORA3D-Headroom Gain", 0, -42.0f, 0.0f, 0.1f, -12.0f, D),
        FloatControl("Bypass Gain (dB)", "LUMORA3D-Bypass Gain", 0, -42.0f, 0.0f, 0.1f, 0.0f, D),
        IntControl("Main Technology", "LUMORA3D-Main Tech", 0, 0, 4, 1, 4, 0, mainTech),
        IntControl("Steadia Enable\t", "LUMORA3D-Steadia Enable", 1, 0, 1, 1, 0, S),
        IntControl("Mode", "LUMORA3D-Steadia Mode", 1, 0, 1, 1, 1, 0, steadiaMode),
        FloatControl("Reference Level (dB)", "LUMORA3D-Steadia Reference Level", 1, -42.0f, 0.0f, 0.1f, -12.0f, D),
        IntControl("Enhance Mode", "LUMORA3D-VivraX Enhance Mode", 2, 0, 2, 1, 1, 0, enhance),
        IntControl("Crossover Enable\t", "LUMORA3D-VivraX Xover Enable", 2, 0, 1, 1, 1, S),
        FloatControl("Corssover Frequency", "LUMORA3D-VivraX Xover Freq", 2, 20.0f, 1000.0f, 10.0f, 350.0f, 0),
        IntControl("Qor3D Mode", "LUMORA3D-VivraX Qor3D Mode", 2, 0, 2, 1, 2, 0, qor3dMode),
        FloatControl("Qor3D Space Level", "LUMORA3D-VivraX Qor3D Space Level", 2, 0.0f, 1.0f, 0.01f, 0.8f, 0),
        FloatControl("Qor3D Center Level", "LUMORA3D-VivraX Qor3D Center Level", 2, 0.0f, 1.0f, 0.01f, 0.5f, 0),
        FloatControl("WideSur Center Boost Level", "LUMORA3D-VivraX WideSur Center Boost Level", 2, 0.0f, 1.0f, 0.01f,
                     0.5f, 0),
        FloatControl("WideSur Speaker Sepration Level", "LUMORA3D-VivraX WideSur Speaker Separation Level", 2, 0.0f,
                     1.0f, 0.01f, 0.2f, 0),
        IntControl("Elevo Enable\t", "LUMORA3D-VivraX Elevo Enable", 2, 0, 1, 1, 1, S),
        FloatControl("Elevo Level", "LUMORA3D-VivraX Elevo Level", 2, 0.0f, 1.0f, 0.01f, 0.3f, 0),
        IntControl("Deepra Enable\t", "LUMORA3D-Deepra Enable", 5, 0, 1, 1, 0, S),
        IntControl("Split Analysis Enable", "LUMORA3D-Deepra Split Analysis Enable", 5, 0, 1, 1, 0, S),
        FloatControl("Compression Level", "LUMORA3D-Deepra Compressor Level", 5, 0.0f, 1.0f, 0.01f, 0.25f, 0),
        IntControl("Mode", "LUMORA3D-Deepra Mode", 5, 0, 1, 1, 1, 0, deepraMode),
        FloatControl("Level", "LUMORA3D-Deepra Level", 5, 0.0f, 1.0f, 0.01f, 0.3f, 0),
        IntControl("Speaker Audio Size", "LUMORA3D-Deepra Speaker Audio Size", 5, 0, 1, 1, 4, 0, sizes),
        IntControl("Audio Custom Setting", "LUMORA3D-Deepra Speaker Audio Custom Size", 5, 20, 1200, 1, 20, 0),
        IntControl("Speaker Analysis Size", "LUMORA3D-Deepra Speaker Analysis Size", 5, 0, 1, 1, 4, 0, sizes),
        IntControl("Analysis Custom Setting", "LUMORA3D-Deepra Speaker Analysis Custom Size", 5, 20, 1200, 1, 20, 0),
        IntControl("Crestal Enable\t", "LUMORA3D-Crestal Enable", 5, 0, 1, 1, 0, S),
        FloatControl("Crestal Level", "LUMORA3D-Crestal Level", 5, 0.0f, 1.0f, 0.01f, 0.5f, 0),
        IntControl("Voxlift Enable\t", "LUMORA3D-VSTR Voxlift Enable", 3, 0, 1, 1, 1, S),
        FloatControl("Voxlift Level", "LUMORA3D-VSTR Voxlift Level", 3, 0.0f, 1.0f, 0.01f, 0.6f, 0),
        FloatControl("Ambra Level", "LUMORA3D-Ambra Level", 3, 0.0f, 1.0f, 0.01f, 0.6f, 0),
        IntControl("RX Decoder Enable\t", "LUMORA3D-RXHP RX Decoder Enable", 4, 0, 1, 1, 1, S),
        IntControl("RX Decoder Mode", "LUMORA3D-RXHP RX Decoder Mode", 4, 0, 1, 1, 1, 0, decoderMode),
        IntControl("Voxlift Enable\t", "LUMORA3D-RXHP Voxlift Enable", 4, 0, 1, 1, 1, S),
        FloatControl("Voxlift Level", "LUMORA3D-RXHP Voxlift Level", 4, 0.0f, 1.0f, 0.01f, 0.6f, 0),
        IntControl("HPF Enable\t", "LUMORA3D-HPF Enable", 6, 0, 1, 1, 1, S),
        IntControl("PrimEQ Enable\t", "LUMORA3D-PEQ Enable", 0, 0, 1, 1, 1, S),
        IntControl("Hard Limiter Enable\t", "LUMORA3D-Hard Limiter Enable", 9, 0, 1, 1, 1, S),
        FloatControl("Output Gain (dB)", "LUMORA3D-Hard Limiter Output Gain", 9, -42.0f, 12.0f, 0.1f, 0.0f, D),
        FloatControl("Boost Gain (dB)", "LUMORA3D-Hard Limiter Boost Gain", 9, 0.0f, 30.0f, 0.1f, 8.0f, D),
        FloatControl("Limit Level", "LUMORA3D-Hard Limiter Limit Level", 9, 0.0f, 1.0f, 0.01f, 1.0f, 0),
    };
}

} // namespace

QorLumora3DControls::QorLumora3DControls()
    : peqLeft_({kLumoraPeqBands, 7, 0}), peqRight_({kLumoraPeqBands, 8, 0}),
      hpfDesigner_({kLumoraHpfOrder, kHpfLpfFixedOrder | kHpfLpfHideEnable, 0, 6, 20, 20000, 60})
{
    const std::vector<ControlSpec> specs = LumoraControlSpecs();
    // The bound comes from the enumeration and not from the vector, so a spec missing from the
    // list would make this read past its end.
    for (int32_t i = 0; i < kLumoraControlCount; ++i)
        AddControl(i, specs[static_cast<size_t>(i)]);
    hpfDesigner_.SetClient(this);
    // The high-pass is attached first although it is declared last: attachment order alone decides
    // the numbering. With 41 own controls, its first control gets composite index 41 and the
    // PrimEQ controls come after its last one.
    AttachDesigner(&hpfDesigner_);
    peqLeft_.SetClient(this);
    peqRight_.SetClient(this);
    AttachDesigner(&peqLeft_);
    AttachDesigner(&peqRight_);
}

// The base class keeps plain pointers to these designers, and as members they are destroyed after
// this body but before the base. That works because the base destructor only frees memory blocks
// and calls no designer.
QorLumora3DControls::~QorLumora3DControls()
{
    // The designers go before the base: no call may reach this client then.
    hpfDesigner_.SetClient(nullptr);
    peqLeft_.SetClient(nullptr);
    peqRight_.SetClient(nullptr);
}

int32_t QorLumora3DControls::OnPrepare(uint32_t, bool*) { return kQorInvalid; }
int32_t QorLumora3DControls::OnProcessBuffers(const AudioBufferSet*, const AudioBufferSet*) { return kQorInvalid; }
// Only own controls are refused: the base sends indices beyond them to the designers without
// coming through here. ApplyDefaults ignores this result, so it still goes on to the designers'
// defaults.
int32_t QorLumora3DControls::SetOwnControlValue(int32_t, const PropertyValue*, bool*) { return kQorInvalid; }
int32_t QorLumora3DControls::GetOwnControlValue(int32_t, PropertyValue*) { return kQorInvalid; }

bool QorLumora3DControls::OnGetGroupName(uint32_t group, char* out, uint32_t outSize)
{
    // The text is written even though the result is false, so a caller that ignores the result, as
    // UtilityControlGroups does, shows "Unknown" instead of an empty name.
    if (group >= static_cast<uint32_t>(kLumoraGroupCount)) {
        CopyText("Unknown", out, outSize);
        return false;
    }
    CopyText(kGroupNames[group], out, outSize);
    return true;
}

// Rewrites the designer's value in place; a property not handled below keeps what the designer
// supplied. The index counts within the designer, not within the composite.
void QorLumora3DControls::OnDesignerProperty(IQorTechUtilityDesigner* designer, int32_t index, int32_t propertyId,
                                             PropertyValue* value)
{
    const bool left = designer == &peqLeft_;
    const bool peq = left || designer == &peqRight_;
    // A band has four controls and its Q is the last, so indices 3, 7, 11 and so on match; index 7
    // is the Q of the second band. The high-pass is left out because its controls do not follow
    // this layout.
    if (peq && index % 4 == 3 && propertyId == kPropMinimum) {
        value->SetFloat(0.5f); // the lowest Q of a band
        return;
    }
    // The high-pass gets an empty side, so its names take only the common prefix. The two PrimEQ
    // designers have the same type and band count, and the side is what tells their controls apart
    // when a host looks them up by name.
    const char* side = left ? "Left " : peq ? "Right " : "";
    if (propertyId == kPropName) {
        // The new name is put together in a separate string because Text() is a view into value
        // itself, and SetString copies with memcpy, which must not overlap its source. A result
        // longer than kQorTextMax is cut at the end, so the prefix survives.
        std::string name = "LUMORA3D-";
        name += side;
        name += value->Text();
        value->SetString(name);
    } else if (propertyId == kPropLabel && peq) {
        value->SetString(std::string(side) + std::string(value->Text()));
    }
}

void QorLumora3DControls::OnDesignerChanged(IQorTechUtilityDesigner*) {}

} // namespace qortech
