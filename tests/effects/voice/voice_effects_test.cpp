// "Qor Parlo+" and "Qor AEC/NR" through the interface: names, the one
// parameter, Parlo+'s blob, the pass-through copy and what the host's
// callback is given. AEC/NR objects here use the null platform, so no sound
// server is involved.
#include "effects/voice/aec_nr_effect.hpp"
#include "effects/voice/parlo_plus_effect.hpp"
#include "support/alloc_counter.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace qortech {
namespace {

using qortest::ChannelList;

// Records what the callback received and applies an action to the buffer.
struct Recorder {
    enum Action { kNone, kFillHalf, kDouble } action = kNone;
    // Adds up over the Recorder's life, while the fields below describe the latest call only.
    int calls = 0;
    uint32_t frames = 0;
    uint32_t channelId = 0;
    bool single = false;
    bool silent = false;
    float* buffer = nullptr;

    static void Callback(ChannelNode* list, uint32_t frames, void* context)
    {
        auto* r = static_cast<Recorder*>(context);
        ++r->calls;
        r->frames = frames;
        r->channelId = list->channelId;
        r->single = list->next == nullptr;
        r->buffer = list->buffer;
        // Starts true and turns false at the first non-zero sample; each sample is tested before
        // the action changes it, so the Recorder's own writes cannot spoil the check.
        r->silent = true;
        for (uint32_t i = 0; i < frames; ++i) {
            r->silent = r->silent && list->buffer[i] == 0.0f;
            if (r->action == kFillHalf)
                list->buffer[i] = 0.5f;
            else if (r->action == kDouble)
                list->buffer[i] *= 2.0f;
        }
    }
    // The hook carries a pointer to this Recorder, which must outlive the calls made with it.
    ProcessCallback Hook() { return {Callback, this}; }
};

// A stereo call over noise: separate input and output lists.
struct StereoCall {
    static constexpr uint32_t kFrames = 300;
    ChannelList in{{0, 1}, kFrames};
    ChannelList out{{0, 1}, kFrames};
    // Different seeds give the channels different noise, so a swap would show; these copies also
    // let a test check that the input lists were left alone.
    std::vector<float> left = qortest::WhiteNoise(kFrames, 0.5f, 3);
    std::vector<float> right = qortest::WhiteNoise(kFrames, 0.5f, 4);
    StereoCall()
    {
        in.channel(0) = left;
        in.channel(1) = right;
    }
    bool Run(IQorDSP* fx, const ProcessCallback* cb) { return fx->Process(in.head(), out.head(), kFrames, cb); }
};

struct Effect {
    const char* name;
    const char* param;
};
constexpr Effect kEffects[] = {{"Qor Parlo+", "PRLP-Process Enable"}, {"Qor AEC/NR", "AECNR-Process Enable"}};

// Builds the class directly rather than by name lookup, to hand AEC/NR the null platform; any name
// other than Qor Parlo+ gives AEC/NR.
std::unique_ptr<QorDSP> Make(const char* name)
{
    if (std::strcmp(name, "Qor Parlo+") == 0)
        return std::make_unique<QorTech_ParloPlus>();
    return std::make_unique<QorTech_AECNR>(voice::NullAudioPlatform());
}

TEST(VoiceEffects, CreatedByExactNameOnly)
{
    for (const Effect& e : kEffects) {
        qortech64::EffectHandle fx(e.name);
        ASSERT_TRUE(fx) << e.name;
        EXPECT_STREQ(fx->GetName(), e.name);
        EXPECT_EQ(fx->GetVersion(), 0u);
        EXPECT_EQ(fx->GetModuleVersion(), 0u);
        EXPECT_EQ(fx->GetInputBlockSize(), 0u);
        EXPECT_EQ(fx->GetOutputBlockSize(), 0u);
        const ParamDesc* dyn = nullptr;
        EXPECT_EQ(fx->GetDynamicParameters(&dyn), 0u);
    }
    for (const char* near : {"qor parlo+", "Qor Parlo+ ", "Qor Parlo", "QOR AEC/NR", "Qor AEC/NR ", "Qor AEC"}) {
        // A non-null start value, so the null check below shows that a refused creation clears the
        // pointer.
        IQorDSP* fx = reinterpret_cast<IQorDSP*>(0x1);
        EXPECT_FALSE(QorTechCreateProcess(near, &fx)) << near;
        EXPECT_EQ(fx, nullptr) << near;
    }
}

TEST(VoiceEffects, OneEnableParameterMatchedExactly)
{
    for (const Effect& e : kEffects) {
        auto fx = Make(e.name);
        IQorDSP* i = fx->Interface();
        const ParamDesc* list = nullptr;
        EXPECT_EQ(i->GetParameters(nullptr), 1u) << e.name;
        ASSERT_EQ(i->GetParameters(&list), 1u) << e.name;
        EXPECT_STREQ(list[0].name, e.param);
        EXPECT_EQ(list[0].minimum, 0);
        EXPECT_EQ(list[0].maximum, 1);
        // The listed default is 0 for both effects, yet a new Parlo+ reads 1 below: the starting
        // value cannot be taken from this list.
        EXPECT_EQ(list[0].defaultValue, 0);
        EXPECT_EQ(list[0].unit, QOR_UNIT_INTEGER);
        EXPECT_EQ(list[0].enumCount, 0);

        int32_t v = -1;
        ASSERT_TRUE(i->GetParameter(e.param, &v));
        EXPECT_EQ(v, std::strcmp(e.name, "Qor Parlo+") == 0 ? 1 : 0) << e.name; // Parlo+ starts enabled
        // Any non-zero value is read back as 1, negative ones included: 5 gives 1, 0 gives 0 and
        // -3 gives 1, where clamping to the listed range would have turned -3 into 0.
        EXPECT_TRUE(i->SetParameter(e.param, 5));
        ASSERT_TRUE(i->GetParameter(e.param, &v));
        EXPECT_EQ(v, 1);
        EXPECT_TRUE(i->SetParameter(e.param, 0));
        ASSERT_TRUE(i->GetParameter(e.param, &v));
        EXPECT_EQ(v, 0);
        EXPECT_TRUE(i->SetParameter(e.param, -3));
        ASSERT_TRUE(i->GetParameter(e.param, &v));
        EXPECT_EQ(v, 1);

        const std::string name = e.param;
        // One extra character in front, one behind, one missing and an empty name; each refused
        // set tries to write 0, so the 1 read afterwards shows that none got through.
        for (const std::string& wrong : {"X" + name, name + " ", name.substr(0, name.size() - 1), std::string("")}) {
            EXPECT_FALSE(i->SetParameter(wrong.c_str(), 0)) << wrong;
            EXPECT_FALSE(i->GetParameter(wrong.c_str(), &v)) << wrong;
        }
        ASSERT_TRUE(i->GetParameter(e.param, &v));
        EXPECT_EQ(v, 1);
        const char* text = nullptr;
        // The parameter has no text form, and syncing is refused even from the object itself.
        EXPECT_FALSE(i->SetParameterString(e.param, "1"));
        EXPECT_FALSE(i->GetParameterString(e.param, &text));
        EXPECT_FALSE(i->SyncFrom(i));
    }
}

TEST(VoiceEffects, ParloPlusKeepsItsEnableInAFourByteBlob)
{
    QorTech_ParloPlus fx;
    IQorDSP* i = fx.Interface();
    uint32_t size = 0;
    // Without a buffer the call succeeds and just reports the size needed.
    EXPECT_EQ(i->GetState(nullptr, &size), 1u);
    EXPECT_EQ(size, 4u);
    unsigned char blob[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // One byte too few: the call must fail and leave the 0xAA fill in place.
    size = 3;
    EXPECT_EQ(i->GetState(blob, &size), 0u);
    EXPECT_EQ(blob[0], 0xAA);
    size = 8;
    EXPECT_EQ(i->GetState(blob, &size), 1u);
    // The 1 is stored low byte first; the fifth byte must still be the fill, which shows that
    // writing stops after four bytes though eight were offered.
    const unsigned char enabled[] = {1, 0, 0, 0, 0xAA};
    EXPECT_EQ(std::memcmp(blob, enabled, 5), 0);

    const unsigned char off[4] = {0, 0, 0, 0};
    EXPECT_FALSE(i->SetState(nullptr, 4));
    EXPECT_FALSE(i->SetState(off, 3));
    EXPECT_EQ(fx.enable(), 1u);
    EXPECT_TRUE(i->SetState(off, 4));
    EXPECT_EQ(fx.enable(), 0u);
    // The whole little-endian word is kept: any non-zero value is enabled.
    const unsigned char high[4] = {0, 0, 0, 2};
    // The bytes 0, 0, 0, 2 make 0x02000000, so reading the first byte alone would give disabled;
    // GetParameter must still report 1.
    EXPECT_TRUE(i->SetState(high, 4));
    int32_t v = 0;
    EXPECT_TRUE(i->GetParameter("PRLP-Process Enable", &v));
    EXPECT_EQ(v, 1);

    // AEC/NR keeps no blob: both directions are refused, even with room to spare.
    QorTech_AECNR aec(voice::NullAudioPlatform());
    EXPECT_FALSE(aec.Interface()->SetState(off, 4));
    size = 8;
    EXPECT_EQ(aec.Interface()->GetState(blob, &size), 0u);
}

TEST(VoiceEffects, ParloPlusHandsASilentBufferAndPutsTheResultInTheRightChannel)
{
    QorTech_ParloPlus fx;
    ASSERT_TRUE(fx.Init(2, 48000));
    StereoCall call;
    Recorder rec;
    rec.action = Recorder::kFillHalf;
    ProcessCallback cb = rec.Hook();
    ASSERT_TRUE(call.Run(fx.Interface(), &cb));
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.frames, StereoCall::kFrames);
    EXPECT_EQ(rec.channelId, QOR_CHANNEL_VOICE_AUX);
    EXPECT_TRUE(rec.single);
    EXPECT_TRUE(rec.silent);
    EXPECT_NE(rec.buffer, call.in.buffer(1));
    EXPECT_EQ(call.out.channel(0), call.left);
    EXPECT_EQ(call.out.channel(1), std::vector<float>(StereoCall::kFrames, 0.5f));
    EXPECT_EQ(call.in.channel(0), call.left);
    EXPECT_EQ(call.in.channel(1), call.right);

    // The buffer is silent again on the next call.
    ASSERT_TRUE(call.Run(fx.Interface(), &cb));
    // The Recorder wrote 0.5 throughout on the call before, so silence here means that an old
    // result does not carry over into the next block.
    EXPECT_TRUE(rec.silent);

    // Without an output of id 1 the callback's result is dropped.
    ChannelList in{{0}, 64};
    // Index 1 of this list is the channel with id 2: the match goes by id, so it stays at zero.
    ChannelList out{{0, 2}, 64};
    in.channel(0) = qortest::WhiteNoise(64, 0.5f, 9);
    ASSERT_TRUE(fx.Process(in.head(), out.head(), 64, &cb));
    EXPECT_EQ(rec.calls, 3);
    EXPECT_EQ(out.channel(0), in.channel(0));
    EXPECT_EQ(out.channel(1), std::vector<float>(64, 0.0f));
}

TEST(VoiceEffects, ParloPlusDisabledOrWithoutCallbackPassesThrough)
{
    QorTech_ParloPlus fx;
    ASSERT_TRUE(fx.Init(2, 48000));
    Recorder rec;
    rec.action = Recorder::kFillHalf;
    const ProcessCallback cb = rec.Hook();
    // A hook with a context but no function counts as no callback.
    const ProcessCallback noFunction = {nullptr, &rec};
    ASSERT_TRUE(fx.SetParameter("PRLP-Process Enable", 0));
    for (const ProcessCallback* c : {&cb, &noFunction, static_cast<const ProcessCallback*>(nullptr)}) {
        StereoCall call;
        ASSERT_TRUE(call.Run(fx.Interface(), c));
        EXPECT_EQ(call.out.channel(0), call.left);
        EXPECT_EQ(call.out.channel(1), call.right);
    }
    ASSERT_TRUE(fx.SetParameter("PRLP-Process Enable", 1));
    for (const ProcessCallback* c : {&noFunction, static_cast<const ProcessCallback*>(nullptr)}) {
        StereoCall call;
        ASSERT_TRUE(call.Run(fx.Interface(), c));
        EXPECT_EQ(call.out.channel(1), call.right);
    }
    // No round of either loop may reach the Recorder: the first runs disabled, the second has no
    // function to call.
    EXPECT_EQ(rec.calls, 0);
}

TEST(VoiceEffects, ParloPlusDoesNotAllocateInSteadyState)
{
    QorTech_ParloPlus fx;
    ASSERT_TRUE(fx.Init(2, 48000));
    EXPECT_GE(fx.auxCapacity(), size_t{QorTech_ParloPlus::kReservedFrames});
    Recorder rec;
    const ProcessCallback cb = rec.Hook();
    const uint32_t big = QorTech_ParloPlus::kReservedFrames + 100;
    ChannelList in{{0, 1}, big};
    ChannelList out{{0, 1}, big};
    {
        // The lists are built before the counter, so their own allocations do not count.
        qortest::AllocationCounter counter;
        for (uint32_t frames : {480u, 4096u, 1u, 0u})
            ASSERT_TRUE(fx.Process(in.head(), out.head(), frames, &cb));
        EXPECT_EQ(counter.count(), 0u);
    }
    // A longer call grows the buffer once; the same length then allocates nothing.
    ASSERT_TRUE(fx.Process(in.head(), out.head(), big, &cb));
    {
        qortest::AllocationCounter counter;
        ASSERT_TRUE(fx.Process(in.head(), out.head(), big, &cb));
        EXPECT_EQ(counter.count(), 0u);
    }
    // Four short calls and two long ones; the zero-length call reaches the callback too.
    EXPECT_EQ(rec.calls, 6);
    EXPECT_EQ(rec.frames, big);
}

// AEC/NR gives the callback its first output buffer in place, after the input was copied in: a
// left sample of 0.25 leaves as 0.5 once the Recorder doubles it. The right channel is a plain
// copy, and both enable values must give the same result.
TEST(VoiceEffects, AecNrHandsTheFirstOutputBufferWhateverTheEnable)
{
    QorTech_AECNR fx(voice::NullAudioPlatform());
    ASSERT_TRUE(fx.Init(2, 48000));
    Recorder rec;
    rec.action = Recorder::kDouble;
    const ProcessCallback cb = rec.Hook();
    for (int enable : {0, 1}) {
        ASSERT_TRUE(fx.SetParameter("AECNR-Process Enable", enable));
        StereoCall call;
        ASSERT_TRUE(call.Run(fx.Interface(), &cb));
        EXPECT_EQ(rec.channelId, QOR_CHANNEL_VOICE_AUX);
        EXPECT_TRUE(rec.single);
        EXPECT_EQ(rec.buffer, call.out.buffer(0));
        EXPECT_EQ(rec.frames, StereoCall::kFrames);
        // Exact comparison holds because doubling a float of this size does not round.
        for (uint32_t n = 0; n < StereoCall::kFrames; ++n)
            ASSERT_EQ(call.out.channel(0)[n], call.left[n] * 2.0f) << n;
        EXPECT_EQ(call.out.channel(1), call.right);
        EXPECT_EQ(call.in.channel(0), call.left);
        EXPECT_EQ(call.in.channel(1), call.right);
    }
    EXPECT_EQ(rec.calls, 2);

    // No output list, or a first node without a buffer: nothing to offer.
    ChannelList in{{0, 1}, 32};
    ChannelNode bufferless{nullptr, 0, 0, nullptr};
    ASSERT_TRUE(fx.Process(in.head(), nullptr, 32, &cb));
    // Process still reports success in both cases, and the count stays at 2.
    ASSERT_TRUE(fx.Process(in.head(), &bufferless, 32, &cb));
    EXPECT_EQ(rec.calls, 2);
    // The enable value is the noise-reduction engine's flag.
    EXPECT_EQ(fx.engine().enable, 1u);
}

TEST(VoiceEffects, AecNrInitSucceedsWithoutADevice)
{
    QorTech_AECNR fx(voice::NullAudioPlatform());
    // The same object is initialised again at each rate; the attempt count must read 1 after each
    // Init, so it starts afresh instead of adding up.
    for (uint32_t rate : {48000u, 44100u, 16000u}) {
        ASSERT_TRUE(fx.Init(1, rate));
        EXPECT_EQ(fx.channels(), 1u);
        ASSERT_NE(fx.echoReference(), nullptr);
        EXPECT_FALSE(fx.echoReference()->captureOpen());
        EXPECT_EQ(fx.echoReference()->attempts(), 1);
        EXPECT_FALSE(fx.echoReference()->converter().configured());
    }
    // A mono host: the one channel passes, the callback still gets it.
    Recorder rec;
    const ProcessCallback cb = rec.Hook();
    ChannelList in{{0}, 16};
    ChannelList out{{0}, 16};
    in.channel(0) = qortest::WhiteNoise(16, 0.5f, 5);
    ASSERT_TRUE(fx.Process(in.head(), out.head(), 16, &cb));
    EXPECT_EQ(out.channel(0), in.channel(0));
    EXPECT_EQ(rec.calls, 1);
}

} // namespace
} // namespace qortech
