// The parametric equaliser designer: its controls, stored values, client
// callbacks, size queries and errors, and the designed sections against the
// closed-form peaking response with the design-time bounds applied.
#include "designers/peq_designer.hpp"

#include "designers/coefficient_output.hpp"
#include "designers/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace qortest {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

QorTechUtilityDesignerPeq Peq(uint32_t bands, uint32_t group = 0, uint32_t perBand = 0)
{
    // The third value switches the grouping: at 0 the bands share the given group, at 1 band b
    // gets group + b.
    return QorTechUtilityDesignerPeq({bands, group, perBand});
}

// Band b's four controls.
void SetBand(QorTechUtilityDesignerPeq& d, int32_t b, int32_t enable, int32_t freq, float gain, float q)
{
    // Control 4 * b + k is field k of band b, in the order enable, frequency, gain, q. A failed
    // ASSERT_EQ leaves only this helper; the calling test carries on.
    ASSERT_EQ(SetInt(d, 4 * b, enable), kQorOk);
    ASSERT_EQ(SetInt(d, 4 * b + 1, freq), kQorOk);
    ASSERT_EQ(SetFloat(d, 4 * b + 2, gain), kQorOk);
    ASSERT_EQ(SetFloat(d, 4 * b + 3, q), kQorOk);
}

// The check cannot be an ASSERT_EQ, because the function returns a value. A failed read is
// reported with its index and id, and the caller receives a default PropertyValue.
PropertyValue Property(IQorTechUtilityDesigner& d, int32_t index, int32_t id)
{
    PropertyValue v;
    EXPECT_EQ(d.GetControlProperty(index, id, &v), kQorOk) << index << " / " << id;
    return v;
}

TEST(PeqDesigner, ControlsAreFourFieldsPerBandWithTheirPatterns)
{
    auto d = Peq(12, 7);
    EXPECT_EQ(d.GetControlCount(), 48);
    struct Row {
        int32_t index;
        const char* label;
        const char* name;
        uint32_t type;
        float minimum, maximum, step, defaultValue;
        int32_t flags;
    };
    // The rows pick each of the four fields once, from different bands: index 6 is 4 * 1 + 2, the
    // gain of band 1, and 47 is 4 * 11 + 3, the q of band 11. Labels spell PEQ and names Peq, so
    // they cannot be compared with one string.
    const Row rows[] = {
        {0, "PEQ Band 0 Enable", "DSGN-Peq Band 0 Enable", kPropertyInt, 0, 1, 1, 0, kControlFlagSwitch},
        {1, "PEQ Band 0 Frequency", "DSGN-Peq Band 0 Frequency", kPropertyInt, 20, 20000, 1, 200,
         kControlFlagFrequency},
        {6, "PEQ Band 1 Gain", "DSGN-Peq Band 1 Gain", kPropertyFloat, -12, 12, 0.1f, 0, kControlFlagDecibel},
        {47, "PEQ Band 11 Q Factor", "DSGN-Peq Band 11 Q Factor", kPropertyFloat, 0.25f, 16, 0.01f, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(Property(d, r.index, kPropLabel).Text(), r.label);
        EXPECT_EQ(Property(d, r.index, kPropName).Text(), r.name);
        EXPECT_EQ(Property(d, r.index, kPropFlags).AsInt(), r.flags);
        EXPECT_EQ(Property(d, r.index, kPropGroup).AsInt(), 7);
        const int32_t ids[] = {kPropMinimum, kPropMaximum, kPropStep, kPropDefault};
        const float expected[] = {r.minimum, r.maximum, r.step, r.defaultValue};
        for (int i = 0; i < 4; ++i) {
            const PropertyValue v = Property(d, r.index, ids[i]);
            EXPECT_EQ(v.type, r.type) << ids[i];
            // The table keeps its numbers as floats for both types. The integer ones go up to
            // 20000, which a float holds exactly, so the cast loses nothing.
            if (r.type == kPropertyInt)
                EXPECT_EQ(v.AsInt(), static_cast<int32_t>(expected[i])) << ids[i];
            else
                EXPECT_EQ(v.AsFloat(), expected[i]) << ids[i];
        }
    }
    // With the per-band group flag each band has a group of its own.
    auto perBand = Peq(12, 7, 1);
    EXPECT_EQ(Property(perBand, 3, kPropGroup).AsInt(), 7);
    // Index 47 belongs to band 47 / 4 = 11, hence group 7 + 11 = 18. Index 3 is still band 0 and
    // stays in group 7.
    EXPECT_EQ(Property(perBand, 47, kPropGroup).AsInt(), 18);
}

TEST(PeqDesigner, BadIndicesIdsAndEntriesChangeNothing)
{
    auto d = Peq(12);
    RecordingClient client;
    d.SetClient(&client);
    // Refused reads must leave their output alone. A string can be told from any number a control
    // might return, so the text comparison in the loop notices a write.
    PropertyValue out = PropertyValue::String("untouched");
    const PropertyValue value = PropertyValue::Int(1);
    EnumEntry entry;
    struct Case {
        const char* what;
        int32_t index, id, expected;
    };
    // The two ends give different results: a negative index is kQorInvalid, one past the last
    // control is kQorOutOfRange. Index -4 is a case of its own because it would be the enable of a
    // band -1 in the 4 * b + k scheme.
    const Case cases[] = {
        {"enum count", 0, kPropEnumCount, kQorInvalid},
        {"id 9", 0, 9, kQorInvalid},
        {"id -1", 0, -1, kQorInvalid},
        {"index -1", -1, kPropName, kQorInvalid},
        {"index -4", -4, kPropName, kQorInvalid},
        {"index 48", 48, kPropName, kQorOutOfRange},
        {"index INT_MAX", INT32_MAX, kPropName, kQorOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(d.GetControlProperty(c.index, c.id, &out), c.expected);
        // Only the rows with a valid id test the index. In the others index 0 is a real control,
        // so setting it would succeed and notify the client, which must see nothing here.
        if (c.id == kPropName) {
            EXPECT_EQ(d.SetControlValue(c.index, &value), c.expected);
            EXPECT_EQ(d.GetControlValue(c.index, &out), c.expected);
        }
        EXPECT_EQ(out.Text(), "untouched");
    }
    EXPECT_EQ(d.GetControlEnumEntry(0, 0, &entry), kQorInvalid);
    EXPECT_EQ(d.GetControlEnumEntry(-1, 0, &entry), kQorInvalid);
    // The client is asked about an answer only once there is one, so refused calls leave both its
    // records empty.
    EXPECT_TRUE(client.properties.empty());
    EXPECT_EQ(client.changes, 0);
}

TEST(PeqDesigner, TheClientSeesEveryAnswerAndEveryChange)
{
    auto d = Peq(12);
    RecordingClient client("LUMORA3D-Left ");
    d.SetClient(&client);
    EXPECT_EQ(Property(d, 5, kPropName).Text(), "LUMORA3D-Left DSGN-Peq Band 1 Frequency");
    // The value is not needed; the call is made for the entry it leaves in the client's list,
    // which is compared in order with the name query before it.
    Property(d, 5, kPropMaximum);
    EXPECT_EQ(client.properties, (std::vector<RecordingClient::Property>{{5, kPropName}, {5, kPropMaximum}}));
    EXPECT_EQ(SetInt(d, 5, 1000), kQorOk);
    EXPECT_EQ(SetFloat(d, 6, 3.0f), kQorOk);
    EXPECT_EQ(client.changes, 2);
    // A null client detaches. The set that follows must still succeed, and the count must stay at
    // 2.
    d.SetClient(nullptr);
    EXPECT_EQ(SetInt(d, 5, 900), kQorOk);
    EXPECT_EQ(client.changes, 2);
}

TEST(PeqDesigner, ValuesAreStoredAsGivenAndReadBack)
{
    auto d = Peq(2);
    struct Case {
        int32_t index;
        PropertyValue set, expected;
    };
    // Only the enable is normalised, 5 to 1. The other fields keep what they are given, even 800
    // dB or a q of -1, so a host reads back its own value; the limits are applied when the band is
    // designed.
    const Case cases[] = {
        {0, PropertyValue::Int(5), PropertyValue::Int(1)},
        {0, PropertyValue::Int(0), PropertyValue::Int(0)},
        {1, PropertyValue::Int(1000), PropertyValue::Int(1000)},
        {1, PropertyValue::Int(25000), PropertyValue::Int(25000)},
        {1, PropertyValue::Int(INT32_MAX), PropertyValue::Int(INT32_MAX)},
        {6, PropertyValue::Float(-3.5f), PropertyValue::Float(-3.5f)},
        {6, PropertyValue::Float(800.0f), PropertyValue::Float(800.0f)},
        {7, PropertyValue::Float(0.7f), PropertyValue::Float(0.7f)},
        {7, PropertyValue::Float(-1.0f), PropertyValue::Float(-1.0f)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(d.SetControlValue(c.index, &c.set), kQorOk);
        PropertyValue out;
        ASSERT_EQ(d.GetControlValue(c.index, &out), kQorOk);
        EXPECT_EQ(out.type, c.expected.type) << c.index;
        // Comparing the bits asks for the identical float, so a gain or q that was rounded to its
        // step on the way in would fail.
        EXPECT_EQ(out.Bits(), c.expected.Bits()) << c.index;
    }
}

TEST(PeqDesigner, ApplyDefaultsSetsEveryControlAndNotifiesEach)
{
    auto d = Peq(12);
    RecordingClient client;
    d.SetClient(&client);
    // Each control is first moved away from its default, so one that ApplyDefaults missed would
    // show up in the loop below.
    for (int32_t b = 0; b < 12; ++b)
        SetBand(d, b, 1, 5000 + b, 9.0f, 3.0f);
    // SetBand has already caused 48 notifications. Without this reset the count below would be 96.
    client.changes = 0;
    EXPECT_EQ(d.ApplyDefaults(), kQorOk);
    EXPECT_EQ(client.changes, 48);
    for (int32_t b = 0; b < 12; ++b) {
        PropertyValue v;
        d.GetControlValue(4 * b, &v);
        EXPECT_EQ(v.AsInt(), 0);
        d.GetControlValue(4 * b + 1, &v);
        EXPECT_EQ(v.AsInt(), 200);
        d.GetControlValue(4 * b + 2, &v);
        EXPECT_EQ(v.AsFloat(), 0.0f);
        d.GetControlValue(4 * b + 3, &v);
        EXPECT_EQ(v.AsFloat(), 1.0f);
    }
}

TEST(PeqDesigner, SizeQueriesFormatsAndRefusals)
{
    auto d = Peq(12);
    // A band takes 5 floats, 20 bytes, and the final gain 4, so 12 bands need 244. The 32 and 24
    // bit formats take 24 a band and 8 for the gain, 296; the 16 bit format takes 12 and 4, 148.
    EXPECT_EQ(SizeQuery(d, 48000), 20u * 12 + 4);
    EXPECT_EQ(SizeQuery(d, 48000, {32, 0, 1, {0, 0}}), 24u * 12 + 8);
    EXPECT_EQ(SizeQuery(d, 48000, {24, 0, 1, {0, 0}}), 24u * 12 + 8);
    EXPECT_EQ(SizeQuery(d, 48000, {16, 0, 1, {0, 0}}), 12u * 12 + 4);
    EXPECT_EQ(SizeQuery(d, 0), 244u); // the size does not need a rate

    uint32_t size = 0;
    const SampleFormat others[] = {{32, 1, 0, {0, 0}}, {24, 1, 1, {0, 0}}, {8, 0, 1, {0, 0}}, {32, 1, 1, {1, 0}}};
    // The formats are refused in the size query already, so a client finds out before it provides
    // a buffer.
    for (const SampleFormat& f : others)
        EXPECT_EQ(d.Design(f, 48000, nullptr, &size), kQorInvalid) << f.bitsPerSample;
    EXPECT_EQ(d.Design(kFloat32Format, 48000, nullptr, nullptr), kQorInvalid);
    auto none = Peq(0);
    EXPECT_EQ(none.GetControlCount(), 0);
    // Having no bands is an error with its own result, not a cascade made of the gain alone, which
    // is what the high-pass/low-pass designer gives for order 0.
    EXPECT_EQ(none.Design(kFloat32Format, 48000, nullptr, &size), kQorNoBands);

    // Too small a buffer, or no rate yet: refused, the buffer untouched.
    SetBand(d, 0, 1, 1000, 6.0f, 1.0f);
    EXPECT_EQ(DesignInto(d, 48000, 60, kFloat32Format, 0).result, kQorOutOfRange); // 240 of 244 bytes
    // Here the rate is checked before the buffer is written. The high-pass/low-pass designer
    // differs: it writes its neutral fill first and then reports the bad rate.
    for (const uint32_t rate : {0u, 1u}) {
        const Designed r = DesignInto(d, rate, 61);
        EXPECT_EQ(r.result, kQorInvalid) << rate;
        for (const float v : r.floats)
            EXPECT_EQ(v, kGuard);
    }
    // Rates 2 and 3 leave no room below half the rate: every band is flat.
    for (const uint32_t rate : {2u, 3u}) {
        const Designed r = DesignInto(d, rate, 61);
        ASSERT_EQ(r.result, kQorOk) << rate;
        // Only band 0 is enabled, so it is the one that matters here. At rate 3 half the rate is
        // 1, less 1 Hz is 0, so its 1000 Hz lies beyond the limit and its 6 dB must vanish
        // completely.
        for (size_t k = 0; k < 12; ++k)
            EXPECT_EQ(std::vector<float>(r.floats.begin() + 5 * k, r.floats.begin() + 5 * k + 5),
                      (std::vector<float>{1, 0, 0, 0, 0}));
        EXPECT_EQ(r.floats[60], 1.0f);
    }
}

TEST(PeqDesigner, DisabledBandsAreFlatAndTheCascadeEndsInUnitGain)
{
    auto d = Peq(3); // constructed bands are disabled
    // The 6 dB must have no effect while the enable is 0. A disabled band still fills its five
    // floats, so section b always belongs to band b.
    SetBand(d, 1, 0, 1000, 6.0f, 1.0f);
    const Designed r = DesignInto(d, 48000, 16);
    ASSERT_EQ(r.result, kQorOk);
    EXPECT_EQ(r.floats, (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

// The band as the design must treat it: frequency at least 20 Hz and at
// most half the rate less 1 %, 0 dB beyond half the rate less 1 Hz, gain
// within +-12 dB, q between 4 f / (1.5 fs) + 0.02 and 16.
struct Expected {
    double frequency, q, gain;
};
// Restates the limits apart from the designer, in double, so the reference response is computed
// from the values the design should have used and not from the raw settings.
Expected Bounded(double frequency, double gain, double q, double rate)
{
    frequency = std::max(frequency, 20.0);
    // NaN needs its own branch: its comparisons are false, so std::clamp would hand it straight
    // back.
    gain = std::isnan(gain) ? 0.0 : std::clamp(gain, -12.0, 12.0);
    // This has to look at the frequency before its upper limit is applied. 25000 Hz at 48000 is
    // above 23999 and loses its gain; limited to 23760 first, it would pass the test and keep 6
    // dB. 15999 Hz at 32000 is exactly on the limit and keeps its gain.
    if (frequency > std::floor(rate / 2.0) - 1.0)
        gain = 0.0;
    frequency = std::min(frequency, std::floor(rate / 2.0) - std::floor(rate / 200.0));
    const double floor = 4.0 * frequency / (1.5 * rate) + 0.02;
    // A NaN q takes the floor, as std::max would return the NaN. The cap of 16 cannot clash with
    // the floor: at the highest frequency, 0.495 of the rate, the floor is about 1.34.
    q = std::min(std::isnan(q) ? floor : std::max(q, floor), 16.0);
    return {frequency, q, gain};
}

TEST(PeqDesigner, SectionsFollowThePeakingResponseOfTheBoundedBand)
{
    struct Case {
        const char* what;
        int32_t frequency;
        float gain, q;
        uint32_t rate;
    };
    const Case cases[] = {
        {"+6 dB at 1 kHz", 1000, 6.0f, 1.0f, 48000},
        {"-6 dB at 1 kHz", 1000, -6.0f, 1.0f, 48000},
        {"Q floor at 10 kHz", 10000, 3.0f, 0.25f, 44100}, // q = max(0.25, 40000 / 66150 + 0.02) = 0.6247
        {"narrow cut at 60 Hz", 60, -12.0f, 16.0f, 32000},
        {"beyond half the rate", 25000, 6.0f, 1.0f, 48000}, // 23760 Hz, 0 dB
        {"near half the rate", 15999, 6.0f, 1.0f, 32000},   // 15840 Hz, +6 dB
        {"negative frequency", -1000, 6.0f, 1.0f, 48000},   // 20 Hz
        {"800 dB", 1000, 800.0f, 1.0f, 48000},              // +12 dB
        {"-800 dB", 1000, -800.0f, 1.0f, 48000},            // -12 dB
        {"huge q", 1000, 6.0f, 1e6f, 48000},                // q 16
        {"negative q", 1000, 6.0f, -5.0f, 48000},           // the q floor
        {"NaN gain", 1000, kNaN, 1.0f, 48000},              // 0 dB
        {"NaN q", 1000, 6.0f, kNaN, 44100},                 // the q floor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = Peq(1);
        SetBand(d, 0, 1, c.frequency, c.gain, c.q);
        const Designed r = DesignInto(d, c.rate, 6);
        ASSERT_EQ(r.result, kQorOk);
        ExpectStableCascade(r.floats.data(), 1);
        EXPECT_EQ(r.floats[5], 1.0f);
        const Expected e = Bounded(c.frequency, c.gain, c.q, c.rate);
        // The sweep ends just below half the rate. At 32000 that is 15968 Hz, still above the
        // highest centre of 15840 Hz, so both flanks of the band are compared.
        for (const double f : LogFrequencies(10.0, 0.499 * c.rate, 60))
            EXPECT_NEAR(CascadeDb(r.floats.data(), 1, f, c.rate),
                        PeakingReferenceDb(e.frequency, e.q, e.gain, f, c.rate),
                        1e-4 + RoundingBoundDb(r.floats.data(), 1, f, c.rate))
                << f << " Hz";
        // At its centre a peaking band reaches its gain whatever the q, so this check isolates
        // frequency and gain from an error in the width.
        EXPECT_NEAR(CascadeDb(r.floats.data(), 1, e.frequency, c.rate), e.gain, 1e-3);
    }
}

TEST(PeqDesigner, ABandBeyondHalfTheRateIsAUnitSectionBelowIt)
{
    auto d = Peq(1);
    SetBand(d, 0, 1, 25000, 6.0f, 1.0f);
    const Designed r = DesignInto(d, 48000, 6);
    ASSERT_EQ(r.result, kQorOk);
    const float* s = r.floats.data();
    EXPECT_FLOAT_EQ(s[0], 1.0f);
    // The feedback coefficients are stored with their sign reversed, so s[1] = -s[3] and s[2] =
    // -s[4] mean that numerator and denominator are equal and cancel. Unlike a disabled band, the
    // section still has its poles.
    EXPECT_FLOAT_EQ(s[1], -s[3]);
    EXPECT_FLOAT_EQ(s[2], -s[4]);
    // c1 = 2 cos(w0) / (t + 1) places the section at 24000 - 240 Hz.
    const double w0 = 2.0 * M_PI * 23760.0 / 48000.0;
    // The q of 1 is below the floor 4 * 23760 / 72000 + 0.02 = 1.34, so 1.34 is used. That gives t
    // near 0.977 and s[3] near -1.011.
    const double t = std::tan(w0 / (3.0 * (4.0 * 23760.0 / 72000.0 + 0.02)));
    EXPECT_NEAR(s[3], 2.0 * std::cos(w0) / (t + 1.0), 1e-6);
    // The response is flat only through cancellation, so it says nothing about the poles. They
    // must lie inside the unit circle by a margin, or rounding errors in the running filter would
    // not die away.
    EXPECT_LT(PoleRadius(s), 1.0 - 1e-5);
}

TEST(PeqDesigner, EveryHostSettableBandIsStable)
{
    // Host values as the parameter adapter turns them into control values:
    // the frequency as the integer, the gain in tenths of a dB, q in
    // hundredths. All frequencies at once, one band each.
    std::vector<int32_t> frequencies = HostInts({20, 1000, 15999, 16000, 20000, 22049, 22050, 23999, 24000, 25000});
    for (const double f : LogFrequencies(1.0, 30000.0, 40))
        frequencies.push_back(static_cast<int32_t>(f));
    const std::vector<int32_t> gains = HostInts({-120, 0, 120});
    const std::vector<int32_t> qs = HostInts({25, 50, 100, 1600});
    auto d = Peq(static_cast<uint32_t>(frequencies.size()));
    for (size_t b = 0; b < frequencies.size(); ++b) {
        // Enable and frequency are set once and hold for the whole test; the loops below change
        // only the gain and q of the bands.
        SetInt(d, static_cast<int32_t>(4 * b), 1);
        SetInt(d, static_cast<int32_t>(4 * b + 1), frequencies[b]);
    }
    const size_t floats = 5 * frequencies.size() + 1;
    for (const uint32_t rate : {32000u, 44100u, 48000u})
        for (const int32_t g : gains)
            for (const int32_t q : qs) {
                SCOPED_TRACE(testing::Message() << "rate " << rate << ", gain " << g << ", q " << q);
                for (size_t b = 0; b < frequencies.size(); ++b) {
                    // -120 becomes -12.0 dB and a q of 25 becomes 0.25. Values outside the ranges
                    // are stored as they are, so stability rests on the limits applied in the
                    // design.
                    SetFloat(d, static_cast<int32_t>(4 * b + 2), static_cast<float>(g) / 10.0f);
                    SetFloat(d, static_cast<int32_t>(4 * b + 3), static_cast<float>(q) / 100.0f);
                }
                const Designed r = DesignInto(d, rate, floats, kFloat32Format, 0);
                ASSERT_EQ(r.result, kQorOk);
                // One call checks each frequency at this rate, gain and q, since section b is the
                // band for frequencies[b].
                ExpectStableCascade(r.floats.data(), frequencies.size());
            }
}

} // namespace
} // namespace qortest
