// "Qor Subtera" through its interface: the published parameters and the
// power-on values behind them, named access at and beyond the ranges, the
// 256-frame calls and what is refused, bypass and latency, channel lists
// with missing or extra channels, re-enabling, SyncFrom, and an effect
// whose engine could not be created.
#include "effects/subtera/qortech_sbtr.hpp"

#include "support/alloc_counter.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <qortech64/qortech64.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace qortech;
using qortest::ChannelList;

// Exercises the effect as a host would: it is created by name, initialised, and then fed
// parameters and blocks of audio. A test usually gets its interface pointer from Ready, which runs
// Init, then passes signals through Render or calls Process on channel lists that Fill has loaded
// with noise. Each test makes its own effects, so apart from the constant kPublished table nothing
// carries over between tests, while inside a test the state of an effect persists from one Render
// to the next. Where the interface shows too little, FromInterface and a cast lead to the utility
// and its engine.
void Fill(ChannelList& list, uint32_t seed, float amp = 0.5f)
{
    // Each channel takes its own seed, so a swapped channel shows up in a comparison: three
    // channels filled from seed 6 use 6, 7 and 8.
    for (size_t i = 0; i < list.size(); ++i)
        list.channel(i) = qortest::WhiteNoise(list.channel(i).size(), amp, seed + static_cast<uint32_t>(i));
}

// The pointer comes from the handle, so the handle has to outlive its use. The checks are EXPECT
// because gtest's ASSERT macros need a function returning void.
IQorDSP* Ready(qortech64::EffectHandle& fx, uint32_t channels = 2, uint32_t rate = 48000)
{
    EXPECT_TRUE(fx);
    EXPECT_TRUE(fx->Init(channels, rate));
    return fx.get();
}

int32_t Get(IQorDSP* fx, const char* name)
{
    // The start value lies below every published minimum (the lowest is -400), so a call that
    // leaves v unwritten also fails the caller's comparison.
    int32_t v = std::numeric_limits<int32_t>::min();
    EXPECT_TRUE(fx->GetParameter(name, &v)) << name;
    return v;
}

TEST(QorSubtera, IsCreatedByItsExactNameOnly)
{
    // One name differs only in case and one only by a trailing space, so neither case folding nor
    // trimming may happen in the lookup.
    qortech64::EffectHandle fx("Qor Subtera"), lower("qor subtera"), longer("Qor Subtera ");
    ASSERT_TRUE(fx);
    EXPECT_FALSE(lower);
    EXPECT_FALSE(longer);
    EXPECT_STREQ(fx->GetName(), "Qor Subtera");
    EXPECT_EQ(fx->GetVersion(), 0x01000500u);
    EXPECT_EQ(fx->GetModuleVersion(), 0x01000000u);
    EXPECT_EQ(fx->GetInputBlockSize(), 256u);
    EXPECT_EQ(fx->GetOutputBlockSize(), 0u);
    const ParamDesc* fixed = nullptr;
    // The fixed list is empty because the controls are published through GetDynamicParameters
    // instead.
    EXPECT_EQ(fx->GetParameters(&fixed), 0u);
    char blob[8];
    // A real buffer of 8 bytes is offered, so the refusals do not come from a missing or
    // zero-sized one.
    uint32_t size = sizeof blob;
    EXPECT_FALSE(fx->SetState(blob, size));
    EXPECT_EQ(fx->GetState(blob, &size), 0u);
}

struct Published {
    const char* name;
    uint32_t unit;
    // Hosts exchange integers, and the engine's value is the integer divided by scale: -60 at
    // scale 10 is -6.0 dB, and 50 at scale 100 is a ratio of 0.5.
    float scale;
    int32_t minimum, maximum, defaultValue;
    int32_t powerOn; // read back right after creation
};

// The descriptor defaults are the controls'; the engine starts elsewhere.
const Published kPublished[] = {
    {"SBTR-Process Enable", QOR_UNIT_INTEGER, 1.0f, 0, 1, 0, 1},
    {"SBTR-Input Gain", QOR_UNIT_SCALED, 10.0f, -400, 0, 0, -60},
    {"SBTR-Output Gain", QOR_UNIT_SCALED, 10.0f, -400, 0, 0, 0},
    {"SBTR-Bypass Gain", QOR_UNIT_SCALED, 10.0f, -400, 0, 0, -60},
    {"SBTR-Speaker Size", QOR_UNIT_INTEGER, 1.0f, 40, 500, 100, 100},
    {"SBTR-High Pass Ratio", QOR_UNIT_PERCENT, 100.0f, 0, 100, 0, 50},
    {"SBTR-Temporal Gain", QOR_UNIT_PERCENT, 100.0f, 100, 200, 100, 133},
    {"SBTR-Extended Bass", QOR_UNIT_PERCENT, 100.0f, 0, 100, 20, 100},
    {"SBTR-Maximum Gain", QOR_UNIT_PERCENT, 100.0f, 0, 100, 50, 30},
};

TEST(QorSubtera, PublishesNineParametersWithPowerOnValuesOfTheEngine)
{
    qortech64::EffectHandle fx("Qor Subtera");
    const ParamDesc* list = nullptr;
    // The count is fatal if wrong, because the loop indexes the returned list up to 8. The order
    // counts too: entry i must match row i of the table.
    ASSERT_EQ(fx->GetDynamicParameters(&list), 9u);
    for (size_t i = 0; i < 9; ++i) {
        const Published& p = kPublished[i];
        SCOPED_TRACE(p.name);
        EXPECT_STREQ(list[i].name, p.name);
        EXPECT_EQ(list[i].unit, p.unit);
        EXPECT_EQ(list[i].scale, p.scale);
        EXPECT_EQ(list[i].minimum, p.minimum);
        EXPECT_EQ(list[i].maximum, p.maximum);
        EXPECT_EQ(list[i].defaultValue, p.defaultValue);
        // Init has not been called here, so the power-on values must be readable straight after
        // creation.
        EXPECT_EQ(Get(fx.get(), p.name), p.powerOn);
        EXPECT_FALSE(fx->SetParameterString(p.name, "1")) << "no enumerations";
    }
}

TEST(QorSubtera, NamedAccessKeepsValuesInRange)
{
    qortech64::EffectHandle handle("Qor Subtera");
    IQorDSP* fx = Ready(handle);
    // This refers to the live engine, so later SetParameter calls show through it without fetching
    // it again, and at full precision instead of the rounded integers.
    const SubteraEngine& e = *static_cast<QorTech_SBTR*>(QorDSP::FromInterface(fx))->utility()->Engine();
    ASSERT_TRUE(fx->SetParameter("SBTR-Input Gain", -60));
    // -60 / 10 = -6 dB, and 10^(-6 / 20) = 0.501187.
    EXPECT_NEAR(e.inputGain, 0.501187f, 1e-6f);
    struct Refused {
        const char* name;
        int32_t value;
        int32_t kept;
    };
    // Accepted calls that leave the value as it was: above 0 dB, a gain so
    // low it would be 0 (-1000 dB), sizes outside 40..500, ratios beyond 1.
    for (const Refused& r : {Refused{"SBTR-Input Gain", 30, -60}, Refused{"SBTR-Input Gain", -10000, -60},
                             Refused{"SBTR-Bypass Gain", std::numeric_limits<int32_t>::min(), -60},
                             Refused{"SBTR-Speaker Size", 30, 100}, Refused{"SBTR-Speaker Size", 600, 100},
                             Refused{"SBTR-Temporal Gain", 250, 133}, Refused{"SBTR-High Pass Ratio", -1, 50},
                             Refused{"SBTR-Maximum Gain", 101, 30}, Refused{"SBTR-Extended Bass", 200, 100}}) {
        // The call reports success even when the value is dropped, so only reading it back tells a
        // caller whether it was taken.
        EXPECT_TRUE(fx->SetParameter(r.name, r.value)) << r.name << " " << r.value;
        EXPECT_EQ(Get(fx, r.name), r.kept) << r.name << " " << r.value;
    }
    // -1000 dB would be a factor of 1e-50, which is below the smallest positive float and would
    // round to 0.
    EXPECT_GT(e.inputGain, 0.0f);
    EXPECT_TRUE(fx->SetParameter("SBTR-Speaker Size", 230));
    EXPECT_EQ(Get(fx, "SBTR-Speaker Size"), 230);
    // The switch has been 1 since creation and must report 1 here, not the 7 that was passed in.
    EXPECT_TRUE(fx->SetParameter("SBTR-Process Enable", 7));
    EXPECT_EQ(Get(fx, "SBTR-Process Enable"), 1);
}

TEST(QorSubtera, NaNControlValuesAreIgnored)
{
    QorTech_SBTR fx;
    QorSBTRUtility& u = *fx.utility();
    unsigned char before[sizeof(SubteraEngine)];
    // Comparing raw bytes catches a change in any field, including a stored NaN. Blocks that the
    // engine only points to are covered by their addresses, not their contents.
    std::memcpy(before, u.Engine(), sizeof before);
    const PropertyValue nan = PropertyValue::Float(std::numeric_limits<float>::quiet_NaN());
    // The two integer controls, process enable and speaker size, are left out.
    for (int32_t index : {kSbtrInputGain, kSbtrOutputGain, kSbtrBypassGain, kSbtrHighPassRatio, kSbtrTemporalGain,
                          kSbtrExtendedBass, kSbtrMaximumGain}) {
        // Preset to the opposite of the expected result, so the check below proves that the call
        // writes it.
        bool others = true;
        EXPECT_EQ(u.SetControlValue(index, &nan, &others), kQorOk) << index;
        EXPECT_FALSE(others);
    }
    EXPECT_EQ(0, std::memcmp(before, u.Engine(), sizeof before));
    bool others = false;
    EXPECT_EQ(u.SetControlValue(9, &nan, &others), kQorOutOfRange) << "past the own controls";
}

// Enough whole blocks of noise through fx; returns the outputs of ids 0, 1.
std::vector<std::vector<float>> Render(IQorDSP* fx, const std::vector<float>& l, const std::vector<float>& r)
{
    ChannelList in({0, 1}, 256), out({0, 1}, 256);
    std::vector<std::vector<float>> result(2);
    // The length of l decides the number of blocks, so r must be at least as long. A tail shorter
    // than 256 is left out: 1000 samples give 3 blocks and 768 output frames.
    for (size_t pos = 0; pos + 256 <= l.size(); pos += 256) {
        std::copy_n(l.begin() + static_cast<ptrdiff_t>(pos), 256, in.channel(0).begin());
        std::copy_n(r.begin() + static_cast<ptrdiff_t>(pos), 256, in.channel(1).begin());
        EXPECT_TRUE(fx->Process(in.head(), out.head(), 256));
        for (int c = 0; c < 2; ++c)
            result[c].insert(result[c].end(), out.channel(c).begin(), out.channel(c).end());
    }
    return result;
}

TEST(QorSubtera, BypassIsTheBypassGainAndProcessingLags500Frames)
{
    qortech64::EffectHandle handle("Qor Subtera");
    IQorDSP* fx = Ready(handle, 2, 44100);
    std::vector<float> l(2048, 0.0f), r(2048, 0.0f);
    l[300] = r[300] = 0.8f;
    auto out = Render(fx, l, r);
    // The impulse at 300 plus 500 frames of latency gives 800. An all-zero output would give 2048,
    // the end of the vector.
    EXPECT_EQ(std::find_if(out[0].begin(), out[0].end(), [](float v) { return v != 0.0f; }) - out[0].begin(), 800);

    ASSERT_TRUE(fx->SetParameter("SBTR-Process Enable", 0));
    ASSERT_TRUE(fx->SetParameter("SBTR-Bypass Gain", -35));
    const std::vector<float> noise = qortest::WhiteNoise(1024, 0.9f, 4);
    out = Render(fx, noise, noise);
    // -35 / 10 = -3.5 dB, about 0.668. The factor is computed in float because the comparison
    // below is exact. It starts at frame 0, so bypass may add neither delay nor a fade from the
    // processed sound.
    const float g = std::pow(10.0f, -3.5f / 20.0f);
    for (size_t i = 0; i < noise.size(); ++i)
        ASSERT_EQ(out[0][i], noise[i] * g) << i;
}

TEST(QorSubtera, CallsOfOtherThan256FramesAreRefusedUntouched)
{
    qortech64::EffectHandle handle("Qor Subtera");
    IQorDSP* fx = Ready(handle);
    // 512 is refused although it is a whole multiple of 256: the effect does not split longer
    // calls.
    for (uint32_t frames : {512u, 255u, 257u, 1u}) {
        ChannelList in({0, 1, 2}, frames), out({0, 1, 2}, frames);
        Fill(in, 1);
        Fill(out, 2);
        // The outputs were filled from another seed than the inputs, so copying a channel through
        // would be noticed just like clearing it.
        const std::vector<float> kept[3] = {out.channel(0), out.channel(1), out.channel(2)};
        EXPECT_FALSE(fx->Process(in.head(), out.head(), frames)) << frames;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(out.channel(c), kept[c]) << frames;
    }
    ChannelList in({0, 1}, 256), out({0, 1}, 256);
    Fill(out, 3);
    const std::vector<float> kept = out.channel(0);
    // Zero frames count as success with nothing to do, unlike the other wrong lengths.
    EXPECT_TRUE(fx->Process(in.head(), out.head(), 0));
    EXPECT_EQ(out.channel(0), kept);
}

// 96 kHz first: Init succeeds but nothing is loaded, so Process hands the
// audio back and says so; once a rate was loaded, another 96 kHz Init
// keeps the coefficients and the running state.
TEST(QorSubtera, UnsupportedRatesLoadNothing)
{
    qortech64::EffectHandle handle("Qor Subtera");
    IQorDSP* fx = Ready(handle, 2, 96000);
    ChannelList in({0, 1}, 256), out({0, 1}, 256);
    Fill(in, 5);
    EXPECT_FALSE(fx->Process(in.head(), out.head(), 256));
    EXPECT_EQ(out.channel(0), in.channel(0));
    EXPECT_EQ(out.channel(1), in.channel(1));

    qortech64::EffectHandle other("Qor Subtera");
    ASSERT_TRUE(fx->Init(2, 32000));
    // This second effect never sees an unsupported rate, which makes it the reference for the
    // comparison at the end.
    ASSERT_TRUE(other->Init(2, 32000));
    const std::vector<float> a = qortest::Programme(4096, 32000.0, 0), b = qortest::Programme(4096, 32000.0, 1);
    Render(fx, a, b);
    Render(other.get(), a, b);
    EXPECT_TRUE(fx->Init(2, 96000));
    EXPECT_TRUE(fx->Init(2, 44101));
    // The comparison is exact and the delay lines still hold the previous programme, so a reset or
    // a reload by either refused rate would make the outputs differ.
    EXPECT_EQ(Render(fx, b, a), Render(other.get(), b, a));
}

TEST(QorSubtera, MissingFrontBuffersAreCopiedThroughAndReported)
{
    qortech64::EffectHandle handle("Qor Subtera");
    IQorDSP* fx = Ready(handle);
    {
        // channel() takes a position in the list, not an id: with ids 0 and 2, out.channel(1) is
        // the buffer of id 2.
        ChannelList in({0, 1, 2}, 256), out({0, 2}, 256);
        Fill(in, 6);
        EXPECT_FALSE(fx->Process(in.head(), out.head(), 256));
        EXPECT_EQ(out.channel(0), in.channel(0));
        EXPECT_EQ(out.channel(1), in.channel(2));
    }
    {
        ChannelList in({1}, 256), out({0, 1}, 256);
        Fill(in, 7);
        Fill(out, 8);
        const std::vector<float> left = out.channel(0);
        EXPECT_FALSE(fx->Process(in.head(), out.head(), 256));
        EXPECT_EQ(out.channel(0), left) << "no input for it";
        // Position 0 of the input and position 1 of the output both carry id 1, so they are
        // matched by id.
        EXPECT_EQ(out.channel(1), in.channel(0));
    }
    EXPECT_FALSE(fx->Process(nullptr, nullptr, 256));
}

TEST(QorSubtera, OtherChannelsPassUnchangedAndInputsStayUnwritten)
{
    qortech64::EffectHandle handle("Qor Subtera");
    IQorDSP* fx = Ready(handle, 6, 48000);
    ChannelList in({0, 1, 2, 3, 4, 5}, 256), out({0, 1, 2, 3, 4, 5}, 256, true);
    Fill(in, 9);
    const std::vector<float> left = in.channel(0), right = in.channel(1);
    {
        // The lists are built before the counter starts, so only the Process calls fall into its
        // scope.
        qortest::AllocationCounter allocations;
        for (int call = 0; call < 4; ++call)
            ASSERT_TRUE(fx->Process(in.head(), out.head(), 256));
        EXPECT_EQ(allocations.count(), 0u);
    }
    EXPECT_EQ(in.channel(0), left);
    EXPECT_EQ(in.channel(1), right);
    for (size_t c = 2; c < 6; ++c)
        EXPECT_EQ(out.channel(c), in.channel(c)) << "id " << c;
    EXPECT_NE(out.channel(0), in.channel(0));

    // A stereo host's lists may hold more: those channels are not its own.
    qortech64::EffectHandle stereo("Qor Subtera");
    // Init announced two channels, so id 2 is not copied here, while the six-channel host above
    // gets ids 2 to 5 passed through.
    Ready(stereo);
    ChannelList more({0, 1, 2}, 256), moreOut({0, 1, 2}, 256);
    Fill(more, 13);
    ASSERT_TRUE(stereo->Process(more.head(), moreOut.head(), 256));
    EXPECT_EQ(moreOut.channel(2), std::vector<float>(256, 0.0f));

    // In place gives what separate buffers give.
    qortech64::EffectHandle a("Qor Subtera"), b("Qor Subtera");
    Ready(a);
    Ready(b);
    ChannelList io({0, 1}, 256), shared({0, 1}, 256), separate({0, 1}, 256);
    shared.ShareBuffersOf(io);
    Fill(io, 10);
    ChannelList src({0, 1}, 256);
    // The input has to be copied before a runs, because a writes its output over the buffers of
    // io.
    src.channel(0) = io.channel(0);
    src.channel(1) = io.channel(1);
    ASSERT_TRUE(a->Process(io.head(), shared.head(), 256));
    ASSERT_TRUE(b->Process(src.head(), separate.head(), 256));
    EXPECT_EQ(io.channel(0), separate.channel(0));
    EXPECT_EQ(io.channel(1), separate.channel(1));
}

TEST(QorSubtera, HostsWithFewerThanTwoChannelsPassThrough)
{
    qortech64::EffectHandle handle("Qor Subtera");
    IQorDSP* fx = Ready(handle, 1, 48000);
    // Both lengths succeed: the 256-frame rule does not apply to a host with a single channel.
    for (uint32_t frames : {256u, 100u}) {
        ChannelList in({0}, frames), out({0, 1}, frames);
        Fill(in, 11);
        EXPECT_TRUE(fx->Process(in.head(), out.head(), frames));
        EXPECT_EQ(out.channel(0), in.channel(0));
    }
}

// The range is half open and must not be empty, since the sum is divided by to - from.
double Rms(const std::vector<float>& v, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Switching on again starts from empty delay lines: the 500 frames that
// follow hold only the filters' tails, not the tone from before the bypass.
TEST(QorSubtera, ReEnablingStartsFromEmptyDelayLines)
{
    qortech64::EffectHandle handle("Qor Subtera");
    IQorDSP* fx = Ready(handle);
    const std::vector<float> tone = qortest::Sine(4096, 2000.0, 48000.0, 0.8f);
    const auto loud = Render(fx, tone, tone);
    const double level = Rms(loud[0], 3072, 4096);
    // The limits below are relative to this level, so they mean something only if the tone really
    // came through.
    ASSERT_GT(level, 0.05);
    ASSERT_TRUE(fx->SetParameter("SBTR-Process Enable", 0));
    const std::vector<float> silence(512, 0.0f);
    Render(fx, silence, silence);
    ASSERT_TRUE(fx->SetParameter("SBTR-Process Enable", 1));
    const auto after = Render(fx, silence, silence);
    // These are exactly the 500 frames in which old delay contents would come out. The factor 0.03
    // is about 30 dB below the tone.
    EXPECT_LT(Rms(after[0], 0, 500), 0.03 * level);
    EXPECT_LT(Rms(after[1], 0, 500), 0.03 * level);
}

TEST(QorSubtera, SyncFromCopiesTheStageGainsOfAnotherSubtera)
{
    qortech64::EffectHandle a("Qor Subtera"), b("Qor Subtera"), limiter("Qor Hard Limiter");
    Ready(a);
    Ready(b);
    Render(a.get(), qortest::WhiteNoise(8192, 0.01f, 1), qortest::WhiteNoise(8192, 0.01f, 2));
    auto* source = static_cast<QorTech_SBTR*>(QorDSP::FromInterface(a.get()))->utility();
    auto* target = static_cast<QorTech_SBTR*>(QorDSP::FromInterface(b.get()))->utility();
    uint32_t sa = 0, sb = 0, ta = 0, tb = 0;
    source->GetSyncState(&sa, &sb);
    // 0x3f800000 is the bit pattern of 1.0f, the target after a reset. Had a stayed there, the
    // equality below would hold without anything being copied from it.
    ASSERT_NE(sa, 0x3f800000u) << "quiet programme raised stage A's target";
    EXPECT_TRUE(b->SyncFrom(a.get()));
    target->GetSyncState(&ta, &tb);
    EXPECT_EQ(ta, sa);
    EXPECT_EQ(tb, sb);
    EXPECT_FALSE(b->SyncFrom(limiter.get()));
    EXPECT_FALSE(b->SyncFrom(nullptr));
}

// A heap that runs dry after `budget` blocks, for the engine's three.
class ThinUtility : public QorSBTRUtility {
public:
    explicit ThinUtility(int budget) : budget_(budget) {}

protected:
    // With a budget of 2 the first two calls succeed and all later ones return null. An override
    // is not reached from a base class constructor, so the budget counts only for blocks requested
    // after construction.
    void* HeapAllocate(size_t size) override { return budget_-- > 0 ? QorSBTRUtility::HeapAllocate(size) : nullptr; }

private:
    int budget_;
};

TEST(QorSubtera, WithoutAnEngineAudioPassesThrough)
{
    for (int budget : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << budget << " blocks");
        QorTech_SBTR effect(std::make_unique<ThinUtility>(budget));
        IQorDSP* fx = effect.Interface();
        // The effect does not keep a utility whose engine is incomplete, whichever of the three
        // blocks was refused.
        EXPECT_EQ(effect.utility(), nullptr);
        EXPECT_FALSE(fx->Init(2, 48000));
        EXPECT_EQ(fx->GetInputBlockSize(), 0u);
        EXPECT_EQ(fx->GetVersion(), 0u);
        EXPECT_FALSE(fx->SetParameter("SBTR-Speaker Size", 200));
        int32_t v = 0;
        EXPECT_FALSE(fx->GetParameter("SBTR-Speaker Size", &v));
        ChannelList in({0, 1}, 256), out({0, 1}, 256);
        Fill(in, 12);
        // Unlike a call with missing front buffers, passing through without an engine counts as
        // success.
        EXPECT_TRUE(fx->Process(in.head(), out.head(), 256));
        EXPECT_EQ(out.channel(0), in.channel(0));
        EXPECT_EQ(out.channel(1), in.channel(1));
        qortech64::EffectHandle real("Qor Subtera");
        // Syncing is refused in both directions, so a working effect must also cope with a source
        // that has no utility.
        EXPECT_FALSE(fx->SyncFrom(real.get()));
        EXPECT_FALSE(real->SyncFrom(fx));
    }
    // Three blocks are enough, which shows that the failures above came from the budget and not
    // from the subclass.
    QorTech_SBTR whole(std::make_unique<ThinUtility>(3));
    EXPECT_NE(whole.utility(), nullptr);
}

} // namespace
