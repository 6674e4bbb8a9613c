// The Lumora utility on its own, as the effect drives it: a rig that
// creates the engine, prepares a rate, sets controls by index and runs
// stereo signals through 64-frame buffer sets.
#pragma once

#include "effects/lumora/lumora_utility.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace lumoratest {

using namespace qortech;

using Pair = std::array<std::vector<float>, 2>;

// Designer controls behind the 41 own ones: the high-pass (frequency,
// order), then 4 per band of the left and of the right PrimEQ.
inline constexpr int32_t kHpfFrequency = kLumoraControlCount;
inline constexpr int32_t kHpfOrderControl = kLumoraControlCount + 1;
inline constexpr int32_t kPeqLeftFirst = kLumoraControlCount + 2;
inline constexpr int32_t kPeqRightFirst = kPeqLeftFirst + 4 * kLumoraPeqBands;
inline constexpr int32_t kControlTotal = kPeqRightFirst + 4 * kLumoraPeqBands;
enum BandField : int32_t { kBandEnable = 0, kBandFrequency = 1, kBandGain = 2, kBandQ = 3 };
inline int32_t Band(bool left, int32_t band, BandField field)
{
    return (left ? kPeqLeftFirst : kPeqRightFirst) + 4 * band + field;
}

struct Rig {
    QorLumora3DUtility u;

    explicit Rig(uint32_t rate = 48000)
    {
        EXPECT_EQ(u.CreateEngine(), kQorOk);
        if (rate != 0) {
            EXPECT_EQ(Prepare(rate), kQorOk);
        }
    }
    Lumora3DEngine& e() { return *u.Engine(); }
    int32_t Prepare(uint32_t rate)
    {
        bool others = true;
        return u.Prepare(rate, &others);
    }
    int32_t Set(int32_t index, const PropertyValue& v)
    {
        bool others = false;
        return u.SetControlValue(index, &v, &others);
    }
    int32_t SetInt(int32_t index, int32_t v) { return Set(index, PropertyValue::Int(v)); }
    int32_t SetFloat(int32_t index, float v) { return Set(index, PropertyValue::Float(v)); }
    PropertyValue Get(int32_t index)
    {
        PropertyValue v;
        EXPECT_EQ(u.GetControlValue(index, &v), kQorOk) << index;
        return v;
    }
    int32_t GetInt(int32_t index) { return Get(index).AsInt(); }
    float GetFloat(int32_t index) { return Get(index).AsFloat(); }
    Lumora3DConfig Config()
    {
        Lumora3DConfig c;
        GetConfig(e(), &c);
        return c;
    }
    // One block from in to out (any buffers, 64 frames unless given).
    int32_t Block(float* inL, float* inR, float* outL, float* outR, uint32_t frames = kLumoraBlock)
    {
        float* in[2] = {inL, inR};
        float* out[2] = {outL, outR};
        const AudioBufferSet a{2, frames, kFloat32Format, in};
        const AudioBufferSet b{2, frames, kFloat32Format, out};
        return u.ProcessBuffers(&a, &b);
    }
    // The whole pair in 64-frame blocks (a multiple of 64 long), input kept.
    Pair Run(const Pair& in)
    {
        Pair x = in, out{std::vector<float>(in[0].size()), std::vector<float>(in[1].size())};
        for (size_t p = 0; p + kLumoraBlock <= in[0].size(); p += kLumoraBlock)
            EXPECT_EQ(Block(x[0].data() + p, x[1].data() + p, out[0].data() + p, out[1].data() + p), kQorOk);
        EXPECT_EQ(x, in) << "input written";
        return out;
    }
};

// The first frame at which two pairs differ, or -1.
inline long FirstDifference(const Pair& a, const Pair& b)
{
    for (size_t i = 0; i < a[0].size(); ++i)
        for (int c = 0; c < 2; ++c)
            if (a[c][i] != b[c][i] && !(a[c][i] != a[c][i] && b[c][i] != b[c][i]))
                return static_cast<long>(i);
    return -1;
}

} // namespace lumoratest
