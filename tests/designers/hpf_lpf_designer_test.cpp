// The high-pass/low-pass designer: its controls with a hidden enable and a
// fixed order, the neutral fill, the order clamp and capacity-checked
// writes, the frequency bound, and its cascades against the pre-warped
// bilinear Butterworth reference.
#include "designers/hpf_lpf_designer.hpp"

#include "designers/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qortest {
namespace {

// maxOrder, flags, kind, group, minimum, maximum and default frequency.
HpfLpfDesignerConfig Config(uint32_t maxOrder, uint32_t flags, uint32_t kind, uint32_t defaultHz = 60)
{
    // The fixed 6, 20 and 20000 are the group and the frequency limits that the control test reads
    // back. The limits are only reported: a later test stores 30000 and gets it back unchanged.
    return {maxOrder, flags, kind, 6, 20, 20000, defaultHz};
}

// The trace messages print kind ? "low" : "high", so they rely on this value being zero. It is not
// the only value that gives a high-pass: the control test shows that kind 7 does too.
constexpr uint32_t kHighPass = 0;

// The composite's high-pass: order 6 fixed, no enable control.
QorTechUtilityDesignerHpfLpf CompositeHighPass()
{
    // Hiding the enable moves the other controls down by one, so index 0 is the frequency and
    // index 1 the order here, not 1 and 2.
    return QorTechUtilityDesignerHpfLpf(Config(6, kHpfLpfFixedOrder | kHpfLpfHideEnable, kHighPass));
}

// This has to be EXPECT_EQ, since ASSERT_EQ only works in functions that return void. After a
// failed read the test goes on with a default PropertyValue.
PropertyValue Property(IQorTechUtilityDesigner& d, int32_t index, int32_t id)
{
    PropertyValue v;
    EXPECT_EQ(d.GetControlProperty(index, id, &v), kQorOk) << index << " / " << id;
    return v;
}

// Gives the stored setting, not the one a design ends up using: an order of 9 reads back as 9
// although the design stops at the maximum order.
int32_t Value(IQorTechUtilityDesigner& d, int32_t index)
{
    PropertyValue v;
    EXPECT_EQ(d.GetControlValue(index, &v), kQorOk) << index;
    return v.AsInt();
}

TEST(HpfLpfDesigner, ControlsFollowTheKindAndTheHiddenEnable)
{
    struct Row {
        int32_t index;
        const char* label;
        const char* name;
        int32_t minimum, maximum, defaultValue, flags;
    };
    struct Case {
        const char* what;
        HpfLpfDesignerConfig config;
        int32_t count;
        std::vector<Row> rows;
    };
    // The last case checks one row only; its count of 2 still covers the order control. The
    // order's default of 2 is the smaller of 2 and the maximum order, so it is the same for 6 and
    // 4.
    const Case cases[] = {
        {"high-pass with enable",
         Config(6, 0, kHighPass),
         3,
         {{0, "HPF Enable", "DSGN-HPF Enable", 0, 1, 1, kControlFlagSwitch},
          {1, "HPF Frequency", "DSGN-HPF Frequency", 20, 20000, 60, kControlFlagFrequency},
          {2, "HPF Order", "DSGN-HPF Order", 1, 6, 2, 0}}},
        {"low-pass, enable hidden",
         Config(4, kHpfLpfHideEnable, kHpfLpfLowPass, 8000),
         2,
         {{0, "LPF Frequency", "DSGN-LPF Frequency", 20, 20000, 8000, kControlFlagFrequency},
          {1, "LPF Order", "DSGN-LPF Order", 1, 4, 2, 0}}},
        {"kind 7 is a high-pass",
         Config(6, kHpfLpfHideEnable, 7),
         2,
         {{0, "HPF Frequency", "DSGN-HPF Frequency", 20, 20000, 60, kControlFlagFrequency}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QorTechUtilityDesignerHpfLpf d(c.config);
        EXPECT_EQ(d.GetControlCount(), c.count);
        for (const Row& r : c.rows) {
            EXPECT_EQ(Property(d, r.index, kPropLabel).Text(), r.label);
            EXPECT_EQ(Property(d, r.index, kPropName).Text(), r.name);
            EXPECT_EQ(Property(d, r.index, kPropFlags).AsInt(), r.flags);
            EXPECT_EQ(Property(d, r.index, kPropGroup).AsInt(), 6);
            EXPECT_EQ(Property(d, r.index, kPropMinimum).AsInt(), r.minimum);
            EXPECT_EQ(Property(d, r.index, kPropMaximum).AsInt(), r.maximum);
            EXPECT_EQ(Property(d, r.index, kPropStep).AsInt(), 1);
            const PropertyValue def = Property(d, r.index, kPropDefault);
            EXPECT_EQ(def.type, kPropertyInt);
            EXPECT_EQ(def.AsInt(), r.defaultValue);
        }
    }
}

TEST(HpfLpfDesigner, BadIndicesAndIdsAreInvalidAndChangeNothing)
{
    for (const uint32_t flags : {0u, kHpfLpfHideEnable}) {
        SCOPED_TRACE(flags ? "enable hidden" : "enable shown");
        QorTechUtilityDesignerHpfLpf d(Config(6, flags, kHighPass));
        RecordingClient client;
        d.SetClient(&client);
        const int32_t count = d.GetControlCount();
        // The string is a marker: each refused read below gets the same variable, and a single
        // write to it would change the text compared after the loop.
        PropertyValue out = PropertyValue::String("untouched");
        // Zero is the value that would show a stray write. Stored in the enable, it would switch
        // the filter off and the design at the end would come out neutral.
        const PropertyValue zero = PropertyValue::Int(0);
        // -1 with a hidden enable would otherwise address the enable control.
        for (const int32_t index : {-1, -2, count, INT32_MAX, INT32_MIN}) {
            EXPECT_EQ(d.GetControlProperty(index, kPropName, &out), kQorInvalid) << index;
            EXPECT_EQ(d.SetControlValue(index, &zero), kQorInvalid) << index;
            EXPECT_EQ(d.GetControlValue(index, &out), kQorInvalid) << index;
        }
        // Index 0 is valid, so these refusals come from the id, or from the control having no enum
        // entries, and not from the index check.
        EXPECT_EQ(d.GetControlProperty(0, kPropEnumCount, &out), kQorInvalid);
        EXPECT_EQ(d.GetControlProperty(0, -1, &out), kQorInvalid);
        EnumEntry entry;
        EXPECT_EQ(d.GetControlEnumEntry(0, 0, &entry), kQorInvalid);
        EXPECT_EQ(out.Text(), "untouched");
        EXPECT_TRUE(client.properties.empty());
        EXPECT_EQ(client.changes, 0);
        // The enable stays on: the filter still designs.
        EXPECT_NE(DesignInto(d, 48000, 6).floats[1], 0.0f);
    }
}

TEST(HpfLpfDesigner, SettingsStartFromTheConfigurationAndAreStoredAsGiven)
{
    QorTechUtilityDesignerHpfLpf one(Config(1, 0, kHighPass, 80));
    EXPECT_EQ(Value(one, 0), 1);
    EXPECT_EQ(Value(one, 1), 80);
    EXPECT_EQ(Value(one, 2), 1); // the smaller of the maximum order and 2

    QorTechUtilityDesignerHpfLpf d(Config(6, 0, kHpfLpfLowPass));
    RecordingClient client("LUMORA3D-");
    d.SetClient(&client);
    EXPECT_EQ(Value(d, 2), 2);
    EXPECT_EQ(Property(d, 1, kPropName).Text(), "LUMORA3D-DSGN-LPF Frequency");
    // The order was read through GetControlValue just before and left no entry here: property
    // answers pass through the client, plain value reads do not.
    EXPECT_EQ(client.properties, (std::vector<RecordingClient::Property>{{1, kPropName}}));
    // Each row is the index, the value set and the value read back. Only the enable is normalised,
    // 7 to 1; frequency and order keep even -1, because their limits are applied when the filter
    // is designed.
    const int32_t cases[][3] = {{0, 7, 1}, {0, 0, 0}, {1, 30000, 30000}, {1, -1, -1}, {2, 9, 9}, {2, -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(SetInt(d, c[0], c[1]), kQorOk);
        EXPECT_EQ(Value(d, c[0]), c[2]) << c[0] << " = " << c[1];
    }
    // One notification for each of the six sets. The first stores 1 in an enable that already is 1
    // and still counts, so a set notifies whether or not the value changes.
    EXPECT_EQ(client.changes, 6);

    // ApplyDefaults: enable 1, the default frequency, order 2, one
    // notification each.
    client.changes = 0;
    // The loop above leaves 0, -1 and -1 in the three controls, so each default checked below has
    // really been restored.
    EXPECT_EQ(d.ApplyDefaults(), kQorOk);
    EXPECT_EQ(client.changes, 3);
    EXPECT_EQ(Value(d, 0), 1);
    EXPECT_EQ(Value(d, 1), 60);
    EXPECT_EQ(Value(d, 2), 2);
}

TEST(HpfLpfDesigner, SizesFollowTheOrderAndTheFormat)
{
    auto fixed = CompositeHighPass();
    // Order 6 takes 3 sections. As floats that is 3 * 5 * 4 + 4 = 64 bytes; the 32 and 24 bit
    // formats take 24 bytes a section and 8 for the gain, 80; the 16 bit format takes 12 and 4,
    // 40.
    EXPECT_EQ(SizeQuery(fixed, 48000), 64u);
    EXPECT_EQ(SizeQuery(fixed, 48000, {32, 0, 1, {0, 0}}), 80u);
    EXPECT_EQ(SizeQuery(fixed, 48000, {24, 0, 1, {0, 0}}), 80u);
    EXPECT_EQ(SizeQuery(fixed, 48000, {16, 0, 1, {0, 0}}), 40u);
    uint32_t size = 0;
    EXPECT_EQ(fixed.Design({32, 1, 0, {0, 0}}, 48000, nullptr, &size), kQorInvalid);
    EXPECT_EQ(fixed.Design(kFloat32Format, 48000, nullptr, nullptr), kQorInvalid);

    QorTechUtilityDesignerHpfLpf d(Config(6, 0, kHighPass));
    // Pairs of order and bytes. Two orders share a section, so 3 needs two sections, 2 * 20 + 4 =
    // 44, while 1 and 2 both need 24. Order 0 leaves the gain alone, and 7 and -1 count as the
    // maximum of 6.
    const int32_t orders[][2] = {{3, 44}, {2, 24}, {1, 24}, {0, 4}, {7, 64}, {-1, 64}};
    for (const auto& o : orders) {
        SetInt(d, 2, o[0]);
        EXPECT_EQ(SizeQuery(d, 48000), static_cast<uint32_t>(o[1])) << "order " << o[0];
    }
    // Too small: refused, untouched.
    SetInt(d, 2, 3);
    // Order 3 needs 11 floats, so 10 is one short. The refusal has to come before the neutral
    // fill, or the guard values would be overwritten.
    const Designed r = DesignInto(d, 48000, 10, kFloat32Format, 0);
    EXPECT_EQ(r.result, kQorOutOfRange);
    for (const float v : r.floats)
        EXPECT_EQ(v, kGuard);
}

TEST(HpfLpfDesigner, CascadesMeetTheBilinearButterworthAtEveryOrder)
{
    for (const uint32_t rate : {32000u, 44100u, 48000u})
        for (const uint32_t kind : {kHighPass, kHpfLpfLowPass})
            for (int32_t order = 1; order <= 6; ++order) {
                SCOPED_TRACE(testing::Message() << (kind ? "low" : "high") << "-pass order " << order << ", " << rate);
                QorTechUtilityDesignerHpfLpf d(Config(6, 0, kind));
                SetInt(d, 1, 1000);
                SetInt(d, 2, order);
                // Rounds up: order 5 gives (5 + 1) / 2 = 3 sections, two of second order and one
                // of first order.
                const size_t sections = (order + 1) / 2;
                const Designed r = DesignInto(d, rate, 5 * sections + 1);
                ASSERT_EQ(r.result, kQorOk);
                const float* c = r.floats.data();
                EXPECT_EQ(c[5 * sections], 1.0f);
                // An odd order has one real pole, and it sits in the first section. That section
                // is of first order, so both its second-delay coefficients must be exactly zero.
                if (order % 2 == 1) {
                    EXPECT_EQ(c[2], 0.0f);
                    EXPECT_EQ(c[4], 0.0f);
                }
                const auto bk = kind == kHpfLpfLowPass ? ButterworthKind::kLowPass : ButterworthKind::kHighPass;
                for (const double f : LogFrequencies(20.0, 0.49 * rate, 40)) {
                    const double ref = BilinearDb(bk, order, f, 1000.0, rate);
                    // Further down than -100 dB the amplitude is under 1e-5, where a tiny absolute
                    // difference becomes a large one in dB, so those points are left out.
                    if (ref > -100.0) {
                        EXPECT_NEAR(CascadeDb(c, sections, f, rate), ref, 1e-4 + RoundingBoundDb(c, sections, f, rate))
                            << f;
                    }
                }
                // A Butterworth filter has the same level at its corner whatever its order, and
                // pre-warping puts the corner exactly on 1000 Hz. One constant therefore serves
                // the whole loop.
                EXPECT_NEAR(CascadeDb(c, sections, 1000.0, rate), kCornerDb, 1e-3);
            }
}

TEST(HpfLpfDesigner, TheFrequencyIsBoundedBelowHalfTheRate)
{
    // 30000 Hz at 44.1 kHz is designed at 22050 - 220 = 21830 Hz.
    QorTechUtilityDesignerHpfLpf d(Config(6, 0, kHpfLpfLowPass));
    SetInt(d, 1, 30000);
    EXPECT_EQ(QorTechUtilityDesignerHpfLpf::BoundFrequency(30000, 44100), 21830u);
    // Half the rate less a two-hundredth of it, in whole numbers: 24000 - 240 = 23760. At 44100
    // the margin of 220.5 is cut to 220.
    EXPECT_EQ(QorTechUtilityDesignerHpfLpf::BoundFrequency(30000, 48000), 23760u);
    const Designed r = DesignInto(d, 44100, 6);
    ASSERT_EQ(r.result, kQorOk);
    // Finding the corner level at 21830 Hz shows that the design used the bounded frequency,
    // although the control still holds 30000.
    EXPECT_NEAR(CascadeDb(r.floats.data(), 1, 21830.0, 44100), kCornerDb, 1e-3);

    // 0 Hz, or no rate: nothing designed after the neutral fill.
    for (const auto& [freq, rate] : {std::pair{0, 48000u}, std::pair{1000, 0u}, std::pair{1000, 1u}}) {
        SetInt(d, 1, freq);
        // Unlike a buffer that is too small, this failure does write: the caller gets an error and
        // also a complete pass-through cascade of two sections and the gain.
        const Designed z = DesignInto(d, rate, 11);
        EXPECT_EQ(z.result, kQorOutOfRange) << freq << " Hz at " << rate;
        EXPECT_EQ(z.floats, (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    }
}

TEST(HpfLpfDesigner, AFixedOrderIgnoresTheOrderSetting)
{
    auto d = CompositeHighPass();
    // The test must stop if this fails, because index 1 is the order only while the enable is
    // hidden.
    ASSERT_EQ(d.GetControlCount(), 2);
    EXPECT_EQ(Property(d, 1, kPropName).Text(), "DSGN-HPF Order");
    const Designed before = DesignInto(d, 48000, 16);
    EXPECT_EQ(SetInt(d, 1, 2), kQorOk);
    const Designed after = DesignInto(d, 48000, 16);
    ASSERT_EQ(after.result, kQorOk);
    EXPECT_EQ(after.floats, before.floats); // still 3 sections
    const float* c = after.floats.data();
    // The corner and an octave on each side. At 30 Hz order 6 lies near -36 dB and order 2 near
    // -12 dB, so a design that followed the setting of 2 could not pass.
    for (const double f : {30.0, 60.0, 120.0})
        EXPECT_NEAR(CascadeDb(c, 3, f, 48000), BilinearDb(ButterworthKind::kHighPass, 6, f, 60.0, 48000),
                    1e-4 + RoundingBoundDb(c, 3, f, 48000))
            << f;
}

TEST(HpfLpfDesigner, TheNeutralFillPassesTheSignalWhateverTheClientRuns)
{
    // Disabled: every section {1, 0, 0, 0, 0} and the gain 1.0.
    QorTechUtilityDesignerHpfLpf d(Config(6, 0, kHighPass));
    SetInt(d, 0, 0);
    SetInt(d, 2, 6);
    const Designed off = DesignInto(d, 48000, 16);
    EXPECT_EQ(off.result, kQorOk);
    EXPECT_EQ(off.floats, (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

    // Enabled, order 2 in room for 3 sections: the rest stays neutral.
    SetInt(d, 0, 1);
    SetInt(d, 2, 2);
    const Designed two = DesignInto(d, 48000, 16);
    ASSERT_EQ(two.result, kQorOk);
    // Float 5 serves two readers. For a client running one section it is the final gain of 1.0;
    // for one running three it is the first coefficient of a neutral section.
    EXPECT_EQ(std::vector<float>(two.floats.begin() + 5, two.floats.end()),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

    // A buffer with a partial group after the section: the gain position
    // still holds 1.0 (the group is not complete, so only the gain makes it).
    const Designed partial = DesignInto(d, 48000, 8);
    ASSERT_EQ(partial.result, kQorOk);
    EXPECT_EQ(partial.floats[5], 1.0f);
    EXPECT_EQ(partial.floats[6], 0.0f);
    EXPECT_EQ(partial.floats[7], 1.0f);
    SetInt(d, 0, 0);
    const Designed partialOff = DesignInto(d, 48000, 8);
    // Float 7 is the third place of the second group, where the repeating pattern alone would give
    // 0. It is 1 because the last float of the buffer holds the gain.
    EXPECT_EQ(partialOff.floats, (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 1}));
}

TEST(HpfLpfDesigner, TheOrderIsClampedAndWritesStayInTheBuffer)
{
    QorTechUtilityDesignerHpfLpf d(Config(6, 0, kHighPass));
    // Order 0: no sections, the gain alone (in a larger buffer, all neutral).
    SetInt(d, 2, 0);
    Designed r = DesignInto(d, 48000, 1);
    EXPECT_EQ(r.result, kQorOk);
    EXPECT_EQ(r.floats, std::vector<float>{1.0f});
    r = DesignInto(d, 48000, 6);
    EXPECT_EQ(r.floats, (std::vector<float>{1, 0, 0, 0, 0, 1}));
    // A host's -1 and any order above the maximum design the maximum, into
    // exactly the room it needs (DesignInto checks the floats behind it).
    const Designed six = [&] {
        // The lambda lets the result be const although the order has to be set before the design
        // runs. It is the reference for the clamped orders below.
        SetInt(d, 2, 6);
        return DesignInto(d, 48000, 16);
    }();
    for (const int32_t order : {-1, 7, 1000}) {
        SetInt(d, 2, order);
        EXPECT_EQ(SizeQuery(d, 48000), 64u);
        r = DesignInto(d, 48000, 16);
        EXPECT_EQ(r.result, kQorOk) << order;
        EXPECT_EQ(r.floats, six.floats) << order;
    }
}

TEST(HpfLpfDesigner, EveryHostSettableFilterIsStable)
{
    // The list holds half of each rate tested (16000, 22050, 24000) and the bounded frequency that
    // belongs to it (15840, 21830, 23760), so both sides of the bound are designed.
    std::vector<int32_t> frequencies = HostInts({20, 60, 15840, 16000, 20000, 21830, 22050, 23760, 24000, 30000});
    for (const double f : LogFrequencies(1.0, 30000.0, 30))
        frequencies.push_back(static_cast<int32_t>(f));
    for (const uint32_t kind : {kHighPass, kHpfLpfLowPass}) {
        QorTechUtilityDesignerHpfLpf d(Config(6, 0, kind));
        for (const int32_t order : {-1, 0, 1, 2, 3, 4, 5, 6, 7, INT32_MAX})
            for (const int32_t f : frequencies)
                for (const uint32_t rate : {32000u, 44100u, 48000u}) {
                    SCOPED_TRACE(testing::Message()
                                 << (kind ? "low" : "high") << "-pass order " << order << ", " << f << " Hz, " << rate);
                    SetInt(d, 1, f);
                    SetInt(d, 2, order);
                    // The room is always three sections, whatever the order. Lower orders leave
                    // neutral sections behind theirs, which is why the stability check can run
                    // over 3 sections each time.
                    const Designed r = DesignInto(d, rate, 16, kFloat32Format, 8);
                    // Corners below 1e-4 of the rate leave the neutral fill
                    // (the bound keeps them 1 % below half the rate).
                    const bool tooLow = f >= 0 && static_cast<double>(f) < 1e-4 * rate;
                    ASSERT_EQ(r.result, tooLow ? kQorOutOfRange : kQorOk);
                    // Runs after a refused design too, since the buffer then holds the neutral
                    // fill and must be just as usable.
                    ExpectStableCascade(r.floats.data(), 3);
                }
    }
}

} // namespace
} // namespace qortest
