// The designers behind a utility, with the client a composite effect is:
// one high-pass and two equaliser designers attached after the own
// controls, names and labels rewritten by the client, each change designed
// into the client's arrays, nothing designed before a rate is known.
#include "designers/fixtures.hpp"
#include "designers/hpf_lpf_designer.hpp"
#include "designers/peq_designer.hpp"
#include "utility/fixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace qortest {
namespace {

class CompositeClient : public TableUtility, public IQorTechUtilityDesignerClient {
public:
    CompositeClient()
        : TableUtility(Switches(3)), hpf_({6, kHpfLpfFixedOrder | kHpfLpfHideEnable, 0, 6, 20, 20000, 60}),
          left_({12, 7, 0}), right_({12, 8, 0})
    {
        for (IQorTechUtilityDesigner* d : Designers()) {
            d->SetClient(this);
            AttachDesigner(d);
        }
        ApplyDefaults();
    }

    int32_t OnPrepare(uint32_t sampleRate, bool* othersChanged) override
    {
        *othersChanged = false;
        rate_ = sampleRate;
        for (IQorTechUtilityDesigner* d : Designers())
            OnDesignerChanged(d);
        return kQorOk;
    }

    void OnDesignerProperty(IQorTechUtilityDesigner* d, int32_t k, int32_t id, PropertyValue* value) override
    {
        const bool peq = d == &left_ || d == &right_;
        if (peq && k % 4 == 3 && id == kPropMinimum) {
            value->SetFloat(0.5f);
            return;
        }
        const std::string side = d == &left_ ? "Left " : d == &right_ ? "Right " : "";
        if (id == kPropName)
            value->SetString("LUMORA3D-" + side + std::string(value->Text()));
        else if (id == kPropLabel && peq)
            value->SetString(side + std::string(value->Text()));
    }

    void OnDesignerChanged(IQorTechUtilityDesigner* d) override
    {
        float* target = d == &hpf_ ? hpfCoefs : d == &left_ ? peqLeft : d == &right_ ? peqRight : nullptr;
        const uint32_t capacity = d == &hpf_ ? sizeof hpfCoefs : sizeof peqLeft;
        if (!target || rate_ == 0)
            return; // nothing to design for before a rate is known
        uint32_t size = 0;
        if (d->Design(kFloat32Format, rate_, nullptr, &size) != kQorOk || size == 0)
            return;
        size = capacity; // the array's capacity, not the size just reported
        designs += d->Design(kFloat32Format, rate_, target, &size) == kQorOk;
    }

    std::array<IQorTechUtilityDesigner*, 3> Designers() { return {&hpf_, &left_, &right_}; }

    float hpfCoefs[16] = {};
    float peqLeft[61] = {};
    float peqRight[61] = {};
    int designs = 0;

private:
    QorTechUtilityDesignerHpfLpf hpf_;
    QorTechUtilityDesignerPeq left_;
    QorTechUtilityDesignerPeq right_;
    uint32_t rate_ = 0;
};

std::string Text(IQorTechUtility& u, int32_t index, int32_t id)
{
    PropertyValue v;
    EXPECT_EQ(u.GetControlProperty(index, id, &v), kQorOk) << index;
    return std::string(v.Text());
}

bool Set(IQorTechUtility& u, int32_t index, const PropertyValue& v)
{
    bool others = true;
    const bool ok = u.SetControlValue(index, &v, &others) == kQorOk;
    EXPECT_FALSE(others);
    return ok;
}

TEST(DesignerClient, DesignerControlsFollowTheOwnControlsUnderTheClientsNames)
{
    CompositeClient u;
    EXPECT_EQ(u.GetControlCount(), 3 + 2 + 48 + 48);
    EXPECT_EQ(Text(u, 3, kPropName), "LUMORA3D-DSGN-HPF Frequency");
    EXPECT_EQ(Text(u, 4, kPropName), "LUMORA3D-DSGN-HPF Order");
    EXPECT_EQ(Text(u, 4, kPropLabel), "HPF Order");
    EXPECT_EQ(Text(u, 5 + 6, kPropName), "LUMORA3D-Left DSGN-Peq Band 1 Gain");
    EXPECT_EQ(Text(u, 5 + 6, kPropLabel), "Left PEQ Band 1 Gain");
    EXPECT_EQ(Text(u, 5 + 48 + 47, kPropName), "LUMORA3D-Right DSGN-Peq Band 11 Q Factor");
    PropertyValue v;
    ASSERT_EQ(u.GetControlProperty(5 + 3, kPropMinimum, &v), kQorOk);
    EXPECT_EQ(v.AsFloat(), 0.5f);
    EXPECT_EQ(u.GetControlProperty(5 + 48 + 48, kPropName, &v), kQorOutOfRange);
}

TEST(DesignerClient, NothingIsDesignedBeforeARateAndEveryChangeAfterIt)
{
    CompositeClient u;
    // The defaults were applied at construction, before any rate.
    EXPECT_EQ(u.designs, 0);
    for (const float c : u.peqLeft)
        EXPECT_EQ(c, 0.0f);

    bool others = false;
    ASSERT_EQ(u.Prepare(48000, &others), kQorOk);
    EXPECT_EQ(u.designs, 3);
    // The fixed sixth-order high-pass at its default 60 Hz; the bands flat.
    EXPECT_NEAR(CascadeDb(u.hpfCoefs, 3, 60.0, 48000), kCornerDb, 1e-3);
    EXPECT_NEAR(CascadeDb(u.hpfCoefs, 3, 30.0, 48000), BilinearDb(ButterworthKind::kHighPass, 6, 30.0, 60.0, 48000),
                1e-4 + RoundingBoundDb(u.hpfCoefs, 3, 30.0, 48000));
    for (const double f : {20.0, 1000.0, 20000.0}) {
        EXPECT_NEAR(CascadeDb(u.peqLeft, 12, f, 48000), 0.0, 1e-6);
        EXPECT_NEAR(CascadeDb(u.peqRight, 12, f, 48000), 0.0, 1e-6);
    }

    // Left band 1: +6 dB at 1 kHz, through the utility's index space.
    const int32_t band1 = 5 + 4;
    ASSERT_TRUE(Set(u, band1, PropertyValue::Int(1)));
    ASSERT_TRUE(Set(u, band1 + 1, PropertyValue::Int(1000)));
    ASSERT_TRUE(Set(u, band1 + 2, PropertyValue::Float(6.0f)));
    EXPECT_EQ(u.designs, 6);
    EXPECT_NEAR(CascadeDb(u.peqLeft, 12, 1000.0, 48000), 6.0, 1e-3);
    EXPECT_NEAR(CascadeDb(u.peqRight, 12, 1000.0, 48000), 0.0, 1e-6);
    EXPECT_EQ(u.peqLeft[60], 1.0f);

    // A new rate redesigns every array for it.
    ASSERT_EQ(u.Prepare(44100, &others), kQorOk);
    EXPECT_NEAR(CascadeDb(u.peqLeft, 12, 1000.0, 44100), 6.0, 1e-3);
    EXPECT_NEAR(CascadeDb(u.hpfCoefs, 3, 60.0, 44100), kCornerDb, 1e-3);
}

} // namespace
} // namespace qortest
