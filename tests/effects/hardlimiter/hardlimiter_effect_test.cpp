// "Qor Hard Limiter" through the interface: parameters, blob, lifecycle,
// channel routing and the 256-frame calls.
#include "effects/hardlimiter/hardlimiter_effect.hpp"
#include "support/alloc_counter.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qortech {
namespace {

// Checks the limiter as a host would see it: each test creates the effect by name, drives it
// through IQorDSP and compares return values, read-backs and buffers. Handle owns one instance for
// the length of a test and destroys it on scope exit. Where the interface shows too little, tests
// cast back to QorTech_HL and look at the live settings record or engine, which holds only while
// the handle really contains a limiter. Many checks plant a recognisable value first, so that an
// untouched output can be told from a written one.
struct Handle {
    IQorDSP* fx = nullptr;
    explicit Handle(const char* name = "Qor Hard Limiter") { QorTechCreateProcess(name, &fx); }
    ~Handle() { QorTechDestroyProcess(fx); }
    int32_t Get(const char* name)
    {
        int32_t v = -12345;
        EXPECT_TRUE(fx->GetParameter(name, &v)) << name;
        return v;
    }
    const HlSettings& Record() { return static_cast<QorTech_HL*>(QorDSP::FromInterface(fx))->settings(); }
};

TEST(HardLimiter, CreatedByNameInAnyCaseWithItsVersion)
{
    // Effect names match without regard to case, yet GetName still reports the one canonical
    // spelling.
    for (const char* name : {"Qor Hard Limiter", "qor hard limiter", "QOR HARD LIMITER"}) {
        Handle h(name);
        ASSERT_NE(h.fx, nullptr) << name;
        EXPECT_STREQ(h.fx->GetName(), "Qor Hard Limiter");
        EXPECT_EQ(h.fx->GetVersion(), 0x01000901u);
        EXPECT_EQ(h.fx->GetModuleVersion(), 0x01000901u);
        EXPECT_EQ(h.fx->GetInputBlockSize(), 256u);
        EXPECT_EQ(h.fx->GetOutputBlockSize(), 256u);
        const ParamDesc* list = nullptr;
        EXPECT_EQ(h.fx->GetDynamicParameters(&list), 0u);
        EXPECT_EQ(list, nullptr);
    }
    // A trailing space is not trimmed, so creation leaves fx null and the destructor then passes
    // that null on.
    Handle spaced("Qor Hard Limiter ");
    EXPECT_EQ(spaced.fx, nullptr);
}

TEST(HardLimiter, ListsSixParametersInOrder)
{
    Handle h;
    const ParamDesc* list = nullptr;
    // This has to be an ASSERT, because the loop below indexes six entries of the returned list.
    ASSERT_EQ(h.fx->GetParameters(&list), 6u);
    struct Row {
        const char* name;
        int32_t min, max, def;
        uint32_t unit;
    } expected[] = {
        {"HL-Process Enable", 0, 1, 1, QOR_UNIT_INTEGER},  {"HL-Input Gain", -30, 0, 0, QOR_UNIT_DECIBEL},
        {"HL-Output Gain", -30, 0, 0, QOR_UNIT_DECIBEL},   {"HL-Bypass Gain", -30, 0, 0, QOR_UNIT_DECIBEL},
        {"HL-Boost Gain", -60, 48, -12, QOR_UNIT_DECIBEL}, {"HL-Limiter Level", 0, 100, 0, QOR_UNIT_INTEGER},
    };
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(list[i].name, expected[i].name);
        EXPECT_EQ(list[i].minimum, expected[i].min);
        EXPECT_EQ(list[i].maximum, expected[i].max);
        EXPECT_EQ(list[i].defaultValue, expected[i].def);
        EXPECT_EQ(list[i].unit, expected[i].unit);
        EXPECT_EQ(list[i].enumCount, 0);
        EXPECT_EQ(list[i].scale, 0.0f);
    }
    // Without a place to store the list the call returns 0, not the count of six.
    EXPECT_EQ(h.fx->GetParameters(nullptr), 0u);
}

TEST(HardLimiter, ParameterReadbacks)
{
    Handle h;
    // Built-in values after construction (not the descriptor defaults).
    EXPECT_EQ(h.Get("HL-Boost Gain"), 9);
    EXPECT_EQ(h.Get("HL-Limiter Level"), 100);
    EXPECT_EQ(h.Get("HL-Process Enable"), 1);

    struct Case {
        const char* name;
        int32_t set, readback;
    } cases[] = {
        {"HL-Input Gain", -30, -30},
        {"HL-Output Gain", -7, -7},
        {"HL-Bypass Gain", 0, 0},
        {"HL-Boost Gain", 48, 48},
        {"HL-Boost Gain", -60, -60},
        {"HL-Limiter Level", 50, 50},
        {"HL-Limiter Level", 0, 0},
        {"HL-Input Gain", 12, 12}, // out of range is stored as given
        {"HL-Process Enable", 0, 0},
        {"HL-Process Enable", 7, 7},
        // the ends of the integer range read back as set, not wrapped
        {"HL-Limiter Level", INT32_MAX, INT32_MAX},
        {"HL-Limiter Level", INT32_MIN, INT32_MIN},
        {"HL-Boost Gain", INT32_MAX, INT32_MAX},
        {"HL-Boost Gain", INT32_MIN, INT32_MIN},
    };
    // All cases share one handle and run in order, so each value is read back before a later row
    // for the same name replaces it.
    for (const Case& c : cases) {
        EXPECT_TRUE(h.fx->SetParameter(c.name, c.set)) << c.name;
        EXPECT_EQ(h.Get(c.name), c.readback) << c.name << " = " << c.set;
    }
    h.fx->SetParameter("HL-Limiter Level", 50);
    // The stored level is not simply the percentage divided by 100: 50 becomes 0.505, and one
    // parameter sets both channels.
    EXPECT_EQ(h.Record().channel[0].limiterLevel, 0.505f);
    EXPECT_EQ(h.Record().channel[1].limiterLevel, 0.505f);

    int32_t v = 77;
    // Unlike effect names, parameter names must match exactly: a shortened name, another case, a
    // trailing space and an empty name all fail. The 77 in v must survive all four failed reads.
    for (const char* name : {"HL-Boost", "hl-boost gain", "HL-Boost Gain ", ""}) {
        EXPECT_FALSE(h.fx->SetParameter(name, 1)) << name;
        EXPECT_FALSE(h.fx->GetParameter(name, &v)) << name;
    }
    EXPECT_EQ(v, 77);
    // Starting from a non-null pointer makes the later null check prove that the failed call
    // clears it.
    const char* str = "x";
    EXPECT_FALSE(h.fx->GetParameterString("HL-Boost Gain", &str));
    EXPECT_EQ(str, nullptr);
    EXPECT_FALSE(h.fx->SetParameterString("HL-Boost Gain", "1"));
}

TEST(HardLimiter, InitRestoresBuiltInsAndReportsUnknownRates)
{
    Handle h;
    h.fx->SetParameter("HL-Boost Gain", 6);
    h.fx->SetParameter("HL-Limiter Level", 20);
    for (uint32_t rate : {32000u, 44100u, 48000u})
        EXPECT_TRUE(h.fx->Init(2, rate)) << rate;
    EXPECT_EQ(h.Get("HL-Boost Gain"), 9);
    EXPECT_EQ(h.Get("HL-Limiter Level"), 100);
    // Moves the boost off its built-in 9 again; otherwise the last check could not tell a refused
    // rate that still resets from one that does nothing.
    h.fx->SetParameter("HL-Boost Gain", 6);
    EXPECT_FALSE(h.fx->Init(2, 96000));
    EXPECT_EQ(h.Get("HL-Boost Gain"), 9) << "initialised all the same";
}

TEST(HardLimiter, BlobSizeQueriesAndRoundTrip)
{
    Handle a, b;
    uint32_t size = 0;
    EXPECT_EQ(a.fx->GetState(nullptr, &size), 112u);
    EXPECT_EQ(size, 112u);
    std::vector<unsigned char> blob(112, 0xEE);
    // One byte short of the required 112: nothing may be written, so the 0xEE fill must remain.
    size = 111;
    EXPECT_EQ(a.fx->GetState(blob.data(), &size), 0u);
    EXPECT_EQ(blob[0], 0xEE) << "nothing copied";
    EXPECT_FALSE(b.fx->SetState(blob.data(), 111));

    a.fx->SetParameter("HL-Boost Gain", 3);
    a.fx->SetParameter("HL-Limiter Level", 90);
    // The size argument carries the buffer's capacity in, so it is set again after the short
    // attempt.
    size = 112;
    ASSERT_EQ(a.fx->GetState(blob.data(), &size), 112u);
    // Whatever the reference fields hold, the receiver keeps its own.
    std::memset(blob.data() + 104, 0x5A, 8);
    // Overwrites eight bytes at offset 56; the memset above covers 104 to 111, the end of the
    // 112-byte blob.
    std::memset(blob.data() + 24 + 32, 0x5A, 8);
    // A copy, not a reference, so the pointers b held before SetState remain available for
    // comparison.
    const HlSettings before = b.Record();
    ASSERT_TRUE(b.fx->SetState(blob.data(), 112));
    EXPECT_EQ(b.Get("HL-Boost Gain"), 3);
    EXPECT_EQ(b.Get("HL-Limiter Level"), 90);
    EXPECT_EQ(b.Record().engine, before.engine);
    EXPECT_EQ(b.Record().channel[0].state, before.channel[0].state);

    // Running a block afterwards shows that b still works on its own engine and state rather than
    // on the 0x5A bytes.
    qortest::ChannelList in({0, 1}, 256), out({0, 1}, 256);
    in.channel(0) = qortest::WhiteNoise(256, 0.9f);
    EXPECT_TRUE(b.fx->Process(in.head(), out.head(), 256, nullptr));
}

// A minimal effect of another type, giving SyncFrom a valid source that is not a limiter.
class OtherEffect final : public QorDSP {
public:
    const char* GetName() override { return "Other"; }
    bool SetParameter(const char*, int32_t) override { return false; }
    bool GetParameter(const char*, int32_t*) override { return false; }
    bool Init(uint32_t, uint32_t) override { return true; }
    bool Process(ChannelNode*, ChannelNode*, uint32_t, const ProcessCallback*) override { return true; }
};

TEST(HardLimiter, SyncFromTakesGainsOnlyFromAnotherLimiter)
{
    Handle a, b;
    OtherEffect other;
    EXPECT_FALSE(a.fx->SyncFrom(other.Interface()));
    // A quiet input lets b's gain release above a's.
    qortest::ChannelList in({0, 1}, 256), out({0, 1}, 256);
    // Only b runs, so a keeps its starting gain. With a boost of 2.82 and a release step of (2.82
    // - gain) * 0.0004 per sample, fixed for each block, b climbs from 1 to about 1.19 after one
    // block and 2.05 after eight.
    for (int i = 0; i < 8; ++i) {
        in.channel(0) = qortest::WhiteNoise(256, 0.01f, i + 1);
        in.channel(1) = qortest::WhiteNoise(256, 0.01f, i + 100);
        b.fx->Process(in.head(), out.head(), 256, nullptr);
    }
    auto& ea = static_cast<QorTech_HL*>(QorDSP::FromInterface(a.fx))->engine();
    auto& eb = static_cast<QorTech_HL*>(QorDSP::FromInterface(b.fx))->engine();
    // If the gains already agreed, the equality checks after SyncFrom would prove nothing.
    ASSERT_NE(ea.channel[0].gain, eb.channel[0].gain);
    ASSERT_TRUE(a.fx->SyncFrom(b.fx));
    EXPECT_EQ(ea.channel[0].gain, eb.channel[0].gain);
    EXPECT_EQ(ea.channel[1].gain, eb.channel[1].gain);
}

TEST(HardLimiter, CallsOtherThan256FramesTouchNothing)
{
    Handle h;
    // Buffers of 512 frames keep even the 257 and 480 frame calls within bounds.
    qortest::ChannelList in({0, 1}, 512), out({0, 1}, 512);
    in.channel(0).assign(512, 0.5f);
    out.channel(0).assign(512, -3.0f);
    // Zero frames counts as success, whereas the other sizes are refused; neither may alter a
    // sample.
    EXPECT_TRUE(h.fx->Process(in.head(), out.head(), 0, nullptr));
    for (uint32_t frames : {1u, 100u, 255u, 257u, 480u})
        EXPECT_FALSE(h.fx->Process(in.head(), out.head(), frames, nullptr)) << frames;
    EXPECT_EQ(in.channel(0), std::vector<float>(512, 0.5f));
    EXPECT_EQ(out.channel(0), std::vector<float>(512, -3.0f));
}

TEST(HardLimiter, MonoHostReadsAndWritesOnlyTheLeftChannel)
{
    Handle h;
    ASSERT_TRUE(h.fx->Init(1, 48000));
    qortest::ChannelList in({0, 1}, 256), out({0, 1}, 256);
    in.channel(0) = qortest::WhiteNoise(256, 0.5f);
    in.channel(1).assign(256, 0.25f);
    out.channel(1).assign(256, -2.0f);
    // Output lags input by the look-ahead, which can be a whole block, so a second block makes
    // sure that signal reaches the left output.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(h.fx->Process(in.head(), out.head(), 256, nullptr));
    EXPECT_EQ(in.channel(1), std::vector<float>(256, 0.25f));
    EXPECT_EQ(out.channel(1), std::vector<float>(256, -2.0f));
    // Rules out an effect that leaves the right channel alone merely because it produces nothing.
    EXPECT_NE(out.channel(0), std::vector<float>(256, 0.0f));
}

} // namespace
} // namespace qortech
