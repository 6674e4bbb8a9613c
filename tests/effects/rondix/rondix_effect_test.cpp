/*
 * Checks the Rondix headphone effect from outside, through creation by name, its parameters, its
 * 328-byte state blob and rendered audio, and in a few tests through the context of a concrete
 * instance. Most audio tests follow one path: create a handle, call Init, change settings, then
 * push signals through Process and compare the front left and right output, often bit for bit,
 * with a second instance. Settings come after Init because Init resets them. Small helpers read
 * parameters and blob words, build signals and cut them into calls, so an instance's own state is
 * all that links one call to the next.
 */
#include "effects/rondix/rondix_effect.hpp"

#include "framework/params.hpp"
#include "support/alloc_counter.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"
#include "support/simd_forms.hpp"

#include <qortech64/qortech64.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace qortech {
namespace {

using qortech64::EffectHandle;

const std::vector<uint32_t> kStereo = {0, 1};
// Ids in the order L, R, C, Sub, Ls, Rs; the first two are the same front pair as in the stereo
// list.
const std::vector<uint32_t> kSurround51 = {0, 1, 2, 3, 4, 5};

// A call can succeed and still deliver a null string, as for a mode code with no name, so null
// becomes "(null)" before it could reach the std::string constructor.
std::string ModeString(IQorDSP* fx)
{
    const char* v = nullptr;
    EXPECT_TRUE(fx->GetParameterString("RXHP-Rondix Mode", &v));
    return v ? v : "(null)";
}

int32_t Get(IQorDSP* fx, const char* name)
{
    // A sentinel that no test expects, so a call that leaves the value untouched cannot pass as a
    // match.
    int32_t v = -12345;
    EXPECT_TRUE(fx->GetParameter(name, &v)) << name;
    return v;
}

// Takes a fresh snapshot on each call, so it shows the settings as they are now. The offset counts
// bytes and must not exceed 324, since four bytes are read from a 328-byte blob.
uint32_t BlobWord(IQorDSP* fx, uint32_t offset)
{
    unsigned char blob[328];
    uint32_t size = sizeof blob;
    EXPECT_EQ(fx->GetState(blob, &size), 328u);
    uint32_t w;
    // memcpy avoids reading a uint32_t through a pointer into a byte array, which alignment and
    // aliasing rules do not allow in general.
    std::memcpy(&w, blob + offset, 4);
    return w;
}

TEST(RondixEffect, CreatedByNameIgnoringCase)
{
    EffectHandle fx("qor rondix headphone");
    ASSERT_TRUE(fx);
    EXPECT_STREQ(fx->GetName(), "Qor Rondix Headphone");
    EXPECT_EQ(fx->GetVersion(), 0x0100006Eu);
    EXPECT_EQ(fx->GetModuleVersion(), 0x0100006Eu);
    EXPECT_EQ(fx->GetInputBlockSize(), 0u);
    EXPECT_EQ(fx->GetOutputBlockSize(), 0u);
    EXPECT_EQ(fx->GetDynamicParameters(nullptr), 0u);
    EffectHandle limiter("Qor Hard Limiter");
    // The refusal to sync from a different effect is checked only when that effect could be
    // created; otherwise the test passes without it.
    if (limiter) {
        EXPECT_FALSE(fx->SyncFrom(limiter.get()));
    }
}

TEST(RondixEffect, ListsTwelveParametersInTableOrder)
{
    EffectHandle fx("Qor Rondix Headphone");
    const ParamDesc* list = nullptr;
    ASSERT_EQ(fx->GetParameters(&list), 12u);
    // A null list pointer is allowed and still returns the count.
    EXPECT_EQ(fx->GetParameters(nullptr), 12u);
    const char* names[] = {"RXHP-Process Enable",       "RXHP-Input Gain",     "RXHP-Output Gain",
                           "RXHP-Bypass Gain",          "RXHP-Rondix Mode",    "RXHP-Lowvane Enable",
                           "RXHP-Lowvane Speaker Size", "RXHP-Lowvane Level",  "RXHP-Voxlift Enable",
                           "RXHP-Voxlift Level",        "RXHP-Crestal Enable", "RXHP-Crestal Level"};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_STREQ(list[i].name, names[i]);
    // The indices from here on are positions in the names array above: 1 is the input gain, 4 the
    // mode, 6 the speaker size, 7 the Lowvane level and 11 the Crestal level.
    EXPECT_EQ(list[4].unit, QOR_UNIT_ENUMERATED);
    ASSERT_EQ(list[4].enumCount, 3);
    EXPECT_STREQ(list[4].enumStrings[0], "RXHP-Mono");
    EXPECT_STREQ(list[4].enumStrings[2], "RXHP-Music");
    EXPECT_EQ(list[4].defaultValue, 1);
    ASSERT_EQ(list[6].enumCount, 4);
    EXPECT_STREQ(list[6].enumStrings[3], "Lowvane-150Hz");
    EXPECT_EQ(list[1].unit, QOR_UNIT_DECIBEL);
    EXPECT_EQ(list[1].minimum, -30);
    EXPECT_EQ(list[7].unit, QOR_UNIT_PERCENT);
    EXPECT_EQ(list[7].defaultValue, 70);
    EXPECT_EQ(list[11].defaultValue, 10);
}

TEST(RondixEffect, InitResetsTheSettingsAndSelectsCinema)
{
    EffectHandle fx("Qor Rondix Headphone");
    // An instance reports Music until Init has run and Cinema afterwards, so a mode chosen before
    // Init is lost.
    EXPECT_EQ(ModeString(fx.get()), "RXHP-Music");
    // These three settings are moved away from what Init gives, so the checks below show that Init
    // overwrites them: 80 becomes 0, -20 becomes -6, and the 150 Hz size becomes 60 Hz.
    ASSERT_TRUE(fx->SetParameter("RXHP-Voxlift Level", 80));
    EXPECT_EQ(Get(fx.get(), "RXHP-Voxlift Level"), 80);
    ASSERT_TRUE(fx->SetParameter("RXHP-Input Gain", -20));
    ASSERT_TRUE(fx->SetParameterString("RXHP-Lowvane Speaker Size", "Lowvane-150Hz"));

    ASSERT_TRUE(fx->Init(2, 48000));
    EXPECT_EQ(ModeString(fx.get()), "RXHP-Cinema");
    EXPECT_EQ(Get(fx.get(), "RXHP-Voxlift Level"), 0);
    EXPECT_EQ(Get(fx.get(), "RXHP-Input Gain"), -6);
    EXPECT_EQ(Get(fx.get(), "RXHP-Bypass Gain"), -6);
    EXPECT_EQ(Get(fx.get(), "RXHP-Output Gain"), 0);
    EXPECT_EQ(Get(fx.get(), "RXHP-Lowvane Level"), 60);
    EXPECT_EQ(Get(fx.get(), "RXHP-Crestal Level"), 0);
    EXPECT_EQ(Get(fx.get(), "RXHP-Process Enable"), 1);
    const char* size = nullptr;
    ASSERT_TRUE(fx->GetParameterString("RXHP-Lowvane Speaker Size", &size));
    EXPECT_STREQ(size, "Lowvane-60Hz");
}

// Covers the two access paths: enumerated parameters answer only to the string calls and numeric
// ones only to the integer calls, and a refused set leaves the earlier value in place.
TEST(RondixEffect, ModeCodesAndRefusals)
{
    EffectHandle fx("Qor Rondix Headphone");
    struct Case {
        const char* value;
        // The stored code is not the position in the enum list: Music is entry 2 there but is
        // stored as 4.
        uint32_t code;
    } cases[] = {{"RXHP-Cinema", 1}, {"RXHP-Music", 4}, {"RXHP-Mono", 8}};
    for (const Case& c : cases) {
        ASSERT_TRUE(fx->SetParameterString("RXHP-Rondix Mode", c.value));
        EXPECT_EQ(BlobWord(fx.get(), 244), c.code);
        EXPECT_EQ(ModeString(fx.get()), c.value);
    }
    // A refused GetParameter must leave its output alone, so 7 has to survive. GetParameterString
    // differs: on refusal it overwrites the pointer with null, which the "x" below makes visible.
    int32_t v = 7;
    EXPECT_FALSE(fx->GetParameter("RXHP-Rondix Mode", &v));
    EXPECT_FALSE(fx->SetParameter("RXHP-Rondix Mode", 1));
    EXPECT_FALSE(fx->SetParameter("RXHP-Lowvane Speaker Size", 1));
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(fx->SetParameterString("RXHP-Rondix Mode", "RXHP-Stereo"));
    EXPECT_FALSE(fx->SetParameterString("RXHP-Rondix Mode", "Lowvane-40Hz")) << "value of another parameter";
    EXPECT_FALSE(fx->SetParameterString("RXHP-Lowvane Speaker Size", "Lowvane-200Hz"));
    EXPECT_FALSE(fx->SetParameterString("RXHP-Input Gain", "RXHP-Mono"));
    EXPECT_EQ(ModeString(fx.get()), "RXHP-Mono") << "refusals change nothing";
    EXPECT_FALSE(fx->SetParameter("rxhp-input gain", -3)) << "names are case sensitive";
    EXPECT_FALSE(fx->GetParameter("RXHP-Unknown", &v));
    const char* s = "x";
    EXPECT_FALSE(fx->GetParameterString("RXHP-Input Gain", &s));
    EXPECT_EQ(s, nullptr);

    // A mode code without a value string reads back as null, and all ones as unset.
    unsigned char blob[328];
    uint32_t size = sizeof blob;
    fx->GetState(blob, &size);
    for (uint32_t code : {2u, 0xFFFFFFFFu}) {
        // Only the mode word is replaced; the rest stays the instance's own state. Both codes give
        // a null string, so the return value alone tells an unnamed code (true) from an unset one
        // (false).
        std::memcpy(blob + 244, &code, 4);
        ASSERT_TRUE(fx->SetState(blob, sizeof blob));
        s = "x";
        EXPECT_EQ(fx->GetParameterString("RXHP-Rondix Mode", &s), code == 2u);
        EXPECT_EQ(s, nullptr);
    }
}

TEST(RondixEffect, NumericParametersRoundTripUnclamped)
{
    EffectHandle fx("Qor Rondix Headphone");
    ASSERT_TRUE(fx->Init(2, 44100));
    // Values must read back exactly as written, including 130 for a level measured in percent. The
    // Lowvane level appears twice, so the second write also has to replace the first.
    struct Case {
        const char* name;
        int32_t value;
    } cases[] = {{"RXHP-Input Gain", -30},   {"RXHP-Output Gain", -1},    {"RXHP-Bypass Gain", 6},
                 {"RXHP-Lowvane Level", 5},  {"RXHP-Lowvane Level", 130}, {"RXHP-Voxlift Level", 30},
                 {"RXHP-Crestal Level", 10}, {"RXHP-Process Enable", 1},  {"RXHP-Voxlift Enable", 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(fx->SetParameter(c.name, c.value)) << c.name;
        EXPECT_EQ(Get(fx.get(), c.name), c.value) << c.name;
    }
    // Enable switches are the exception to the exact round trip: a nonzero value such as 5 is
    // normalised to 1.
    ASSERT_TRUE(fx->SetParameter("RXHP-Lowvane Enable", 5));
    EXPECT_EQ(Get(fx.get(), "RXHP-Lowvane Enable"), 1);
    // The Crestal parameters drive both sides.
    ASSERT_TRUE(fx->SetParameter("RXHP-Crestal Enable", 0));
    // The words of the two sides lie 32 bytes apart: 136 and 168 hold the enable flags, and the
    // words that follow them, 140 and 172, must agree with each other.
    EXPECT_EQ(BlobWord(fx.get(), 136), 0u);
    EXPECT_EQ(BlobWord(fx.get(), 168), 0u);
    EXPECT_EQ(BlobWord(fx.get(), 140), BlobWord(fx.get(), 172));
}

TEST(RondixEffect, LowvaneLevelRaisesTheCeilingOnceLinked)
{
    // The concrete class is used instead of a handle because the test needs Context() to look at
    // derived coefficients that no parameter returns.
    QorTech_RXHP fx;
    ASSERT_TRUE(fx.SetParameter("RXHP-Lowvane Level", 30)); // no link yet: stored only
    ASSERT_TRUE(fx.Init(2, 48000));
    // This reference is read again after the second Init below, so it relies on the context
    // staying at the same address across Init.
    LowvaneState& lv = fx.Context()->coefficients.virtualizer.lowvane;
    // The ceiling is level / 100 * 6 + 2. Init has put the level back to 60, giving 5.6 and not
    // the 3.8 that the earlier 30 would give; setting 30 again now yields 3.8.
    EXPECT_FLOAT_EQ(lv.gainCeiling, 0.6f * 6.0f + 2.0f);
    ASSERT_TRUE(fx.SetParameter("RXHP-Lowvane Level", 30));
    EXPECT_FLOAT_EQ(lv.gainCeiling, 0.3f * 6.0f + 2.0f);
    ASSERT_TRUE(fx.SetParameterString("RXHP-Lowvane Speaker Size", "Lowvane-150Hz"));
    // Compares addresses, not contents: the selection must point into the shared table for the
    // rate, where the 150 Hz size is entry 3.
    EXPECT_EQ(lv.selected, &lowvane_rate_table(48000).sizes[3]);
    // The headphone bass stage's own detector coefficients.
    EXPECT_EQ(lv.attack, 0.901075f);
    EXPECT_EQ(lv.release, 0.999653f);
    // The coefficients must follow the new rate. They fit exp(-1 / (rate * t)) with t of 0.2 ms
    // for attack and 60 ms for release: at 32000 Hz the attack is exp(-1 / 6.4), about 0.8553.
    ASSERT_TRUE(fx.Init(2, 32000));
    EXPECT_EQ(lv.attack, 0.855345f);
    EXPECT_EQ(lv.release, 0.999479f);
}

TEST(RondixEffect, BlobSizesAndLinksKeptFromTheInstance)
{
    EffectHandle a("Qor Rondix Headphone");
    EXPECT_EQ(a->GetState(nullptr, nullptr), 0u) << "null size pointer";
    uint32_t size = 0;
    // With a null buffer the call is a size query: it stores 328 in size and returns it too.
    EXPECT_EQ(a->GetState(nullptr, &size), 328u);
    EXPECT_EQ(size, 328u);
    // Larger than the blob on purpose, so the check after the copy can tell an untouched size of
    // 400 from one rewritten to 328.
    unsigned char blob[400];
    // One byte short is enough for a refusal in either direction; nothing is truncated or partly
    // loaded.
    size = 327;
    EXPECT_EQ(a->GetState(blob, &size), 0u);
    EXPECT_FALSE(a->SetState(blob, 327));

    ASSERT_TRUE(a->Init(2, 48000));
    ASSERT_TRUE(a->SetParameter("RXHP-Input Gain", -12));
    ASSERT_TRUE(a->SetParameterString("RXHP-Rondix Mode", "RXHP-Music"));
    size = sizeof blob;
    ASSERT_EQ(a->GetState(blob, &size), 328u);
    EXPECT_EQ(size, sizeof blob) << "size is not updated on a copy";

    // Garbage in every link field of the blob must never reach the engine.
    for (uint32_t off : {64u, 96u, 128u, 160u, 192u, 200u, 208u, 232u})
        std::memset(blob + off, 0xAB, 8);
    // Fills the rest of the blob, since 272 + 56 = 328.
    std::memset(blob + 272, 0xCD, 56);
    EffectHandle b("Qor Rondix Headphone");
    // Init comes before the load so that this instance has links of its own to keep when the
    // blob's are ignored.
    ASSERT_TRUE(b->Init(2, 48000));
    ASSERT_TRUE(b->SetState(blob, 328));
    EXPECT_EQ(Get(b.get(), "RXHP-Input Gain"), -12);
    EXPECT_EQ(ModeString(b.get()), "RXHP-Music");
    qortest::ChannelList in(kStereo, 480), out(kStereo, 480);
    in.channel(0) = qortest::Programme(480, 48000.0, 0);
    in.channel(1) = qortest::Programme(480, 48000.0, 1);
    // Loading alone would not show a bad link; rendering makes the engine follow them.
    ASSERT_TRUE(b->Process(in.head(), out.head(), 480, nullptr));
    for (float v : out.channel(0))
        ASSERT_TRUE(std::isfinite(v));
}

// Runs the effect over whole signals in calls of the given sizes.
std::vector<std::vector<float>> RunCalls(IQorDSP* fx, const std::vector<uint32_t>& ids,
                                         const std::vector<std::vector<float>>& signals, std::vector<uint32_t> calls)
{
    // The first signal sets the length for all, so the others must be at least as long, with one
    // signal per id. The list of call sizes must not be empty and needs a nonzero entry, or the
    // loop could not advance.
    const size_t frames = signals[0].size();
    std::vector<std::vector<float>> result(2, std::vector<float>(frames));
    size_t pos = 0;
    for (size_t c = 0; pos < frames; ++c) {
        // Sizes repeat in a cycle and the last call is cut to what remains. For 2400 frames and
        // {480, 7, 64}, four cycles cover 2204 frames, and the next call takes 196 instead of 480.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(calls[c % calls.size()], frames - pos));
        qortest::ChannelList in(ids, n), out(ids, n);
        for (size_t k = 0; k < in.size(); ++k)
            std::copy(signals[k].begin() + static_cast<long>(pos), signals[k].begin() + static_cast<long>(pos + n),
                      in.channel(k).begin());
        EXPECT_TRUE(fx->Process(in.head(), out.head(), n, nullptr));
        // Only the front pair is collected, because the effect writes no other output channel.
        for (size_t k = 0; k < 2; ++k)
            std::copy(out.channel(k).begin(), out.channel(k).end(), result[k].begin() + static_cast<long>(pos));
        pos += n;
    }
    return result;
}

// Row k is made with k as the programme's last argument and lines up with the k-th channel id that
// RunCalls feeds.
std::vector<std::vector<float>> Signals(size_t channels, size_t frames, double rate)
{
    std::vector<std::vector<float>> s;
    for (size_t k = 0; k < channels; ++k)
        s.push_back(qortest::Programme(frames, rate, static_cast<uint32_t>(k)));
    return s;
}

// Init resets the settings, so a host loads a blob after it: the blob takes
// full effect there, the Lowvane filter set and ceiling its setters derive
// included, and renders as the setters it was saved from.
TEST(RondixEffect, ABlobLoadedAfterInitRendersAsItsSetters)
{
    const auto stereo = Signals(2, 4800, 48000.0);
    EffectHandle a("Qor Rondix Headphone"), b("Qor Rondix Headphone");
    ASSERT_TRUE(a->Init(2, 48000));
    ASSERT_TRUE(a->SetParameterString("RXHP-Lowvane Speaker Size", "Lowvane-150Hz"));
    ASSERT_TRUE(a->SetParameter("RXHP-Lowvane Level", 95));
    // The blob is saved before either instance has processed audio, so both renders start without
    // signal history and can be compared exactly.
    unsigned char blob[328];
    uint32_t size = sizeof blob;
    ASSERT_EQ(a->GetState(blob, &size), 328u);
    ASSERT_TRUE(b->Init(2, 48000));
    ASSERT_TRUE(b->SetState(blob, size));
    EXPECT_EQ(RunCalls(b.get(), kStereo, stereo, {480}), RunCalls(a.get(), kStereo, stereo, {480}));
}

TEST(RondixEffect, WritesOnlyFrontLeftAndRight)
{
    for (uint32_t channels : {2u, 6u}) {
        EffectHandle fx("Qor Rondix Headphone");
        ASSERT_TRUE(fx->Init(channels, 48000));
        // Six channels are passed even to the two-channel host, so there are spare outputs it
        // could wrongly touch.
        qortest::ChannelList in(kSurround51, 300), out(kSurround51, 300);
        for (size_t k = 0; k < 6; ++k) {
            in.channel(k) = qortest::Programme(300, 48000.0, static_cast<uint32_t>(k));
            // A marker value placed in every output beforehand: channels 2 to 5 must still hold it
            // afterwards, while the front pair must not.
            out.channel(k).assign(300, 9.0f);
        }
        ASSERT_TRUE(fx->Process(in.head(), out.head(), 300, nullptr));
        for (size_t k = 2; k < 6; ++k)
            EXPECT_EQ(out.channel(k), std::vector<float>(300, 9.0f)) << "channel " << k;
        EXPECT_NE(out.channel(0), std::vector<float>(300, 9.0f));
        EXPECT_NE(out.channel(1), std::vector<float>(300, 9.0f));
    }
}

TEST(RondixEffect, StereoHostIgnoresOtherChannelsAndSixChannelHostUsesThem)
{
    const auto six = Signals(6, 1500, 48000.0);
    auto quietRest = six;
    // The front pair stays identical in both sets and only channels 2 to 5 become noise, so any
    // difference in the output comes from them.
    for (size_t k = 2; k < 6; ++k)
        quietRest[k] = qortest::WhiteNoise(1500, 0.8f, 40 + static_cast<uint32_t>(k));
    EffectHandle a("Qor Rondix Headphone"), b("Qor Rondix Headphone");
    // The channel count given to Init decides what is read, not the length of the list: all four
    // instances receive six channels.
    a->Init(2, 48000);
    b->Init(2, 48000);
    EXPECT_EQ(RunCalls(a.get(), kSurround51, six, {480}), RunCalls(b.get(), kSurround51, quietRest, {480}));

    EffectHandle c("Qor Rondix Headphone"), d("Qor Rondix Headphone");
    c->Init(6, 48000);
    d->Init(6, 48000);
    EXPECT_NE(RunCalls(c.get(), kSurround51, six, {480}), RunCalls(d.get(), kSurround51, quietRest, {480}));
}

TEST(RondixEffect, ThreeToFiveChannelHostsTreatAbsentInputsAsSilence)
{
    // The rows a host delivers follow the channel table: L, R, C, Sub, Ls, Rs.
    const std::vector<uint32_t> order = {0, 1, 2, 3, 4, 5};
    for (uint32_t channels : {3u, 4u, 5u}) {
        const auto signals = Signals(channels, 1200, 44100.0);
        // With three channels the ids are 0, 1, 2, and the reference gets the same three rows plus
        // three rows of zeros.
        std::vector<uint32_t> ids(order.begin(), order.begin() + channels);
        EffectHandle partial("Qor Rondix Headphone"), full("Qor Rondix Headphone");
        partial->Init(channels, 44100);
        full->Init(6, 44100);
        auto padded = signals;
        while (padded.size() < 6)
            padded.push_back(std::vector<float>(1200, 0.0f));

        std::vector<float> left(1200), ref(1200);
        for (size_t pos = 0; pos < 1200; pos += 400) {
            qortest::ChannelList in(ids, 400), out(ids, 400);
            qortest::ChannelList in6(kSurround51, 400), out6(kSurround51, 400);
            for (size_t k = 0; k < 6; ++k) {
                // The partial list has only as many rows as the host has channels, so higher
                // indices may be used only with the six-channel list.
                if (k < channels)
                    std::copy(signals[k].begin() + static_cast<long>(pos),
                              signals[k].begin() + static_cast<long>(pos + 400), in.channel(k).begin());
                std::copy(padded[k].begin() + static_cast<long>(pos), padded[k].begin() + static_cast<long>(pos + 400),
                          in6.channel(k).begin());
            }
            ASSERT_TRUE(partial->Process(in.head(), out.head(), 400, nullptr));
            ASSERT_TRUE(full->Process(in6.head(), out6.head(), 400, nullptr));
            std::copy(out.channel(0).begin(), out.channel(0).end(), left.begin() + static_cast<long>(pos));
            std::copy(out6.channel(0).begin(), out6.channel(0).end(), ref.begin() + static_cast<long>(pos));
        }
        EXPECT_EQ(left, ref) << channels << " channels";
    }
}

TEST(RondixEffect, BypassOnlyScalesLeftAndRight)
{
    for (uint32_t channels : {2u, 6u}) {
        EffectHandle fx("Qor Rondix Headphone");
        ASSERT_TRUE(fx->Init(channels, 32000));
        ASSERT_TRUE(fx->SetParameter("RXHP-Process Enable", 0));
        ASSERT_TRUE(fx->SetParameter("RXHP-Bypass Gain", -12));
        // Exact equality below holds only if bypass is one multiplication by this same float, with
        // no other stage touching the samples.
        const float g = DbToLinear(-12);
        qortest::ChannelList in(kSurround51, 100), out(kSurround51, 100);
        for (size_t k = 0; k < 6; ++k)
            in.channel(k) = qortest::WhiteNoise(100, 0.5f, static_cast<uint32_t>(k + 1));
        ASSERT_TRUE(fx->Process(in.head(), out.head(), 100, nullptr));
        for (size_t i = 0; i < 100; ++i) {
            EXPECT_EQ(out.channel(0)[i], in.channel(0)[i] * g);
            EXPECT_EQ(out.channel(1)[i], in.channel(1)[i] * g);
        }
    }
}

TEST(RondixEffect, FullSurroundRendersTheDecodedSurroundAsSignals)
{
    // With the flag the engine hands the decoder's surround pair and sub to
    // the renderer as they are: decode and render by hand and compare.
    QorTech_RXHP fx;
    ASSERT_TRUE(fx.Init(2, 48000));
    RondixContext& ctx = *fx.Context();
    // The listed parameters include no such switch, so it is set directly in the context, after
    // Init.
    ctx.settings.fullSurround = 1;
    auto ref = std::make_unique<RondixContext>();
    // The reference context is built by hand, construct first and then init; the loop below
    // follows its decoder and work pointers, so both must have run.
    rondix_context_construct(*ref);
    rondix_context_init(*ref, 48000);
    ref->settings.fullSurround = 1;

    const auto l = qortest::Programme(960, 48000.0, 0), r = qortest::Programme(960, 48000.0, 1);
    qortest::ChannelList in(kStereo, 960), out(kStereo, 960);
    in.channel(0) = l;
    in.channel(1) = r;
    ASSERT_TRUE(fx.Process(in.head(), out.head(), 960, nullptr));
    // The effect gets all 960 frames in one call, while the reference runs 20 blocks of 48. Exact
    // agreement therefore also requires the engine to cut a long call on that same grid.
    for (size_t pos = 0; pos < 960; pos += 48) {
        float L[48], R[48];
        for (size_t i = 0; i < 48; ++i) {
            // The setting of -6 dB acts as exactly 0.5; the mathematical value of about 0.5012
            // would fail the exact comparison.
            L[i] = l[pos + i] * 0.5f; // the input gain after Init
            R[i] = r[pos + i] * 0.5f;
        }
        RondixSettings& s = ref->settings;
        rondix_decode(rondix_decoder_settings(s), *s.decoder, L, R, s.work, ref->scratch.decoder, 48);
        // Works in place: the decoder leaves its channels in the work rows, and the rendered pair
        // replaces the L and R rows, which are then compared.
        headphone_virtualize(s, s.work[kWorkL], s.work[kWorkR], s.work[kWorkLs], s.work[kWorkRs], s.work[kWorkC],
                             s.work[kWorkSub], ref->scratch.virtualizer, 48);
        for (size_t i = 0; i < 48; ++i) {
            ASSERT_EQ(out.channel(0)[pos + i], s.work[kWorkL][i]) << pos + i;
            ASSERT_EQ(out.channel(1)[pos + i], s.work[kWorkR][i]) << pos + i;
        }
    }
}

TEST(RondixEffect, BlobOnlyVariantsStayFinite)
{
    // Fold-down, centre filter, full surround and the rear and smoothed
    // surround mode bits, with a loud programme.
    const auto signals = Signals(2, 6000, 44100.0);
    // Goes beyond the three codes that have names: 19 combines bits 16, 2 and 1, while 0 and all
    // ones are the extremes.
    for (uint32_t mode : {1u, 2u, 4u, 8u, 16u, 19u, 0u, 0xFFFFFFFFu}) {
        EffectHandle fx("Qor Rondix Headphone");
        ASSERT_TRUE(fx->Init(2, 44100));
        unsigned char blob[328];
        uint32_t size = sizeof blob;
        fx->GetState(blob, &size);
        // Pairs of byte offset and value; only the mode at 244 changes between rounds.
        const uint32_t words[][2] = {{244, mode}, {248, 1}, {252, 0}, {256, 1}, {260, 1}, {76, 77}};
        for (const auto& w : words)
            std::memcpy(blob + w[0], &w[1], 4);
        ASSERT_TRUE(fx->SetState(blob, sizeof blob));
        const auto out = RunCalls(fx.get(), kStereo, signals, {480});
        double energy = 0;
        for (const auto& ch : out)
            for (float v : ch) {
                ASSERT_TRUE(std::isfinite(v)) << mode;
                ASSERT_LT(std::fabs(v), 8.0f) << mode;
                energy += static_cast<double>(v) * v;
            }
        // Silence would pass the finite and range checks, so some energy is required as well.
        EXPECT_GT(energy, 0.0) << mode;
    }
}

// A block whose output is not finite restarts the decoder and the
// virtualizer where it ends: what follows is what a fresh instance renders
// from that grid block's end on, whether the block lies inside a long call
// or the stream comes in calls of other sizes that leave the block whole.
TEST(RondixEffect, AnOverflowingBlockRestartsAtItsEnd)
{
    // The bad block is the fourth on the 48-frame grid, frames 144 to 191, and the restart is
    // expected at frame 192.
    const size_t frames = 600, bad = 144, next = bad + 48;
    auto in = Signals(2, frames, 48000.0);
    // 3.0e38 is still a finite float, but the largest is about 3.4e38, so a total gain above
    // roughly 1.13 inside the effect turns it into infinity.
    for (auto& ch : in)
        for (size_t i = bad; i < next; ++i)
            ch[i] = 3.0e38f;
    auto tail = in;
    for (auto& ch : tail)
        ch.erase(ch.begin(), ch.begin() + static_cast<long>(next));
    auto make = [] {
        EffectHandle fx("Qor Rondix Headphone");
        EXPECT_TRUE(fx->Init(2, 48000));
        fx->SetParameter("RXHP-Voxlift Level", 50);
        fx->SetParameter("RXHP-Crestal Level", 10);
        return fx;
    };
    EffectHandle whole = make(), pieces = make(), fresh = make();
    const auto a = RunCalls(whole.get(), kStereo, in, {static_cast<uint32_t>(frames)});
    // Calls end at 48, 144, 384, 408, 456, 552 and 600. The bad block lies whole inside the third,
    // while the end at 408 falls in the middle of a later grid block and must not change the
    // result.
    const auto b = RunCalls(pieces.get(), kStereo, in, {48, 96, 240, 24});
    const auto t = RunCalls(fresh.get(), kStereo, tail, {static_cast<uint32_t>(frames)});
    for (uint32_t ch = 0; ch < 2; ++ch) {
        bool finite = true;
        for (size_t i = bad; i < next; ++i)
            finite = finite && std::isfinite(a[ch][i]);
        EXPECT_FALSE(finite) << "channel " << ch << ": the block overflows";
        EXPECT_EQ(std::vector<float>(a[ch].begin() + static_cast<long>(next), a[ch].end()), t[ch]) << "channel " << ch;
        // Compares bytes because the bad block may hold NaN, which is unequal even to itself and
        // would fail an ordinary comparison.
        EXPECT_EQ(std::memcmp(a[ch].data(), b[ch].data(), frames * sizeof(float)), 0) << "channel " << ch;
        float peak = 0.0f;
        for (float v : t[ch])
            peak = std::max(peak, std::fabs(v));
        // Guards against two silent tails matching each other.
        EXPECT_GT(peak, 0.0f);
    }
}

// The AVX2 form of the decoder, the binaural core and the stages after it
// gives the baseline's bits, in every mode, with and without a centre input,
// with the fused Crestal and Lowvane loop and without it.
TEST(RondixEffect, EverySimdFormGivesTheSameBits)
{
    struct Case {
        const char* mode;
        uint32_t channels;
        std::function<void(IQorDSP*)> set;
    };
    // Init leaves both levels at 0; raising them gives these stages something to contribute to the
    // compared output.
    auto audible = [](IQorDSP* fx) {
        fx->SetParameter("RXHP-Voxlift Level", 50);
        fx->SetParameter("RXHP-Crestal Level", 10);
    };
    // Some entries capture the lambda above by reference, which is valid because the table is used
    // only within this test.
    const Case cases[] = {
        {"RXHP-Cinema", 2, audible},
        {"RXHP-Music", 2, audible},
        {"RXHP-Mono", 2, [](IQorDSP*) {}},
        {"RXHP-Cinema", 6, audible},
        {"RXHP-Cinema", 2,
         [&](IQorDSP* fx) {
             audible(fx);
             fx->SetParameter("RXHP-Lowvane Enable", 0);
         }},
        {"RXHP-Music", 2,
         [&](IQorDSP* fx) {
             audible(fx);
             fx->SetParameter("RXHP-Crestal Enable", 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ", " + std::to_string(c.channels) + " channels");
        const auto signals = Signals(c.channels, 2400, 48000.0);
        const std::vector<uint32_t>& ids = c.channels == 2 ? kStereo : kSurround51;
        std::vector<std::vector<std::vector<float>>> runs;
        for (SimdForm form : qortest::SimdForms()) {
            // Declared before the handle and so destroyed after it, which keeps the chosen form in
            // force through creation, Init and every call.
            qortest::ScopedSimdForm scoped(form);
            EffectHandle fx("Qor Rondix Headphone");
            ASSERT_TRUE(fx->Init(c.channels, 48000));
            ASSERT_TRUE(fx->SetParameterString("RXHP-Rondix Mode", c.mode));
            c.set(fx.get());
            // The 7-frame call is shorter than one 8-float AVX2 vector, and the uneven sizes move
            // later calls off the 48-frame grid.
            runs.push_back(RunCalls(fx.get(), ids, signals, {480, 7, 64}));
        }
        // The first form is the reference for the others; if the host offers only one form,
        // nothing is compared. Comparing bytes also tells -0 from +0, which == would accept as
        // equal.
        for (size_t k = 1; k < runs.size(); ++k)
            for (size_t ch = 0; ch < 2; ++ch)
                ASSERT_EQ(0, std::memcmp(runs[0][ch].data(), runs[k][ch].data(), 2400 * sizeof(float)))
                    << "channel " << ch;
    }
}

} // namespace
} // namespace qortech
