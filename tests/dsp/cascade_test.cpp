// Cascade stages: set-up for an order within the capacity, the history of
// sections newly in use, the enable switch and creation.
#include "dsp/cascade.hpp"

#include "dsp/common.hpp"
#include "support/blocks.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using namespace qortech;

// Designs of order 3 (two sections) and 6 (three), each with its gain.
const std::vector<float> kTwo = {0.2f, 0.4f, 0.2f, 0.6f, -0.3f, 0.1f, 0.2f, 0.1f, 0.8f, -0.2f, 1.5f};
const std::vector<float> kThree = {0.2f, 0.4f,  0.2f, 0.6f, -0.3f, 0.1f, 0.2f,   0.1f,
                                   0.8f, -0.2f, 0.3f, 0.3f, 0.1f,  0.5f, -0.25f, 0.7f};

TEST(CascadeStage, SetsUpAnOrderWithinItsCapacity)
{
    qortest::Blocks blocks;
    CascadeStage* stage = nullptr;
    ASSERT_EQ(CascadeStageCreate(6, &qortest::Blocks::Allocate, &blocks, &stage), kQorOk);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stage) % 8, 0u);
    EXPECT_EQ(stage->enable, 1u);
    EXPECT_EQ(stage->sections, 0);
    EXPECT_EQ(SetupCascade(*stage, 7, kThree.data()), kQorOutOfRange);
    EXPECT_EQ(SetupCascade(*stage, -1, kThree.data()), kQorOutOfRange);
    EXPECT_EQ(stage->coefficients, nullptr);
    ASSERT_EQ(SetupCascade(*stage, 3, kTwo.data()), kQorOk); // odd orders round up
    EXPECT_EQ(stage->sections, 2);

    // Running: the common cascade over the sections in use.
    std::vector<float> x = qortest::WhiteNoise(64, 0.5f, 1), ref = x;
    std::vector<float> st(4, 0.0f);
    CascadeStageProcess(*stage, x.data(), 64);
    BiquadCascade(ref.data(), 64, kTwo.data(), st.data(), 2);
    EXPECT_EQ(x, ref);

    // Growing to three sections clears only the new one's history.
    const float kept[4] = {stage->state[0], stage->state[1], stage->state[2], stage->state[3]};
    stage->state[4] = stage->state[5] = 9.0f;
    ASSERT_EQ(SetupCascade(*stage, 6, kThree.data()), kQorOk);
    EXPECT_EQ(stage->state[4], 0.0f);
    EXPECT_EQ(stage->state[5], 0.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(stage->state[i], kept[i]);

    // Disabled: nothing happens.
    stage->enable = 0;
    const std::vector<float> before = x;
    CascadeStageProcess(*stage, x.data(), 64);
    EXPECT_EQ(x, before);
}

// A pair of stages gives what each stage gives alone, whether they share
// their coefficients (one pass), differ, or one of them is off.
TEST(CascadeStage, PairRunsEachStageAsAlone)
{
    struct Case {
        const std::vector<float>* right;
        uint32_t rightEnable;
    };
    for (const Case c : {Case{&kThree, 1}, Case{&kTwo, 1}, Case{&kThree, 0}}) {
        qortest::Blocks blocks;
        CascadeStage *l = nullptr, *r = nullptr, *el = nullptr, *er = nullptr;
        for (CascadeStage** s : {&l, &r, &el, &er})
            ASSERT_EQ(CascadeStageCreate(6, &qortest::Blocks::Allocate, &blocks, s), kQorOk);
        for (CascadeStage* s : {l, el})
            ASSERT_EQ(SetupCascade(*s, 6, kThree.data()), kQorOk);
        for (CascadeStage* s : {r, er}) {
            ASSERT_EQ(SetupCascade(*s, c.right == &kTwo ? 3 : 6, c.right->data()), kQorOk);
            s->enable = c.rightEnable;
        }
        std::vector<float> a = qortest::WhiteNoise(192, 0.5f, 2), b = qortest::WhiteNoise(192, 0.5f, 3);
        std::vector<float> ea = a, eb = b;
        for (int32_t at = 0; at < 192; at += 64) {
            CascadeStagePairProcess(*l, *r, a.data() + at, b.data() + at, 64);
            CascadeStageProcess(*el, ea.data() + at, 64);
            CascadeStageProcess(*er, eb.data() + at, 64);
        }
        EXPECT_EQ(a, ea);
        EXPECT_EQ(b, eb);
    }
}

TEST(CascadeStage, RefusesNegativeCapacitiesAndReportsMissingMemory)
{
    qortest::Blocks blocks, none(0);
    CascadeStage* stage = nullptr;
    EXPECT_EQ(CascadeStageCreate(-1, &qortest::Blocks::Allocate, &blocks, &stage), kQorOutOfRange);
    EXPECT_EQ(CascadeStageCreate(4, &qortest::Blocks::Allocate, &none, &stage), kQorNoMemory);
    EXPECT_EQ(CascadeStageCreate(std::numeric_limits<int32_t>::max(), &qortest::Blocks::Allocate, &blocks, &stage),
              kQorNoMemory);
    EXPECT_EQ(stage, nullptr);
    EXPECT_EQ(blocks.count(), 0u);
    ASSERT_EQ(CascadeStageCreate(0, &qortest::Blocks::Allocate, &blocks, &stage), kQorOk);
    EXPECT_EQ(CascadeStageBytes(0), sizeof(CascadeStage));
}

} // namespace
