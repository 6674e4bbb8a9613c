// A Subtera engine over its own heap blocks, and a driver that runs whole
// signals through it 256 frames at a time.
#pragma once

#include "effects/subtera/subtera_engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace qortest {

using namespace qortech;

// Blocks from the C heap, freed with the record; after budget blocks the
// heap has none (a negative budget: never).
struct TestHeap {
    int budget = -1;
    std::vector<void*> blocks;

    TestHeap() = default;
    explicit TestHeap(int b) : budget(b) {}
    TestHeap(const TestHeap&) = delete;
    TestHeap& operator=(const TestHeap&) = delete;
    ~TestHeap()
    {
        for (void* b : blocks)
            std::free(b);
    }
    static void* Take(uint32_t size, uint64_t, void* owner)
    {
        auto* heap = static_cast<TestHeap*>(owner);
        if (heap->budget >= 0 && static_cast<int>(heap->blocks.size()) >= heap->budget)
            return nullptr;
        void* b = std::malloc(size);
        heap->blocks.push_back(b);
        return b;
    }
};

class SubteraFixture {
public:
    // An engine loaded for rate (another value: created only).
    explicit SubteraFixture(int32_t rate = 48000) : scratch_(SbtrScratchFloats(kSbtrBlock))
    {
        EXPECT_EQ(sbtr_create(&engine_, TestHeap::Take, &heap_), kQorOk);
        if (const SbtrRateRow* row = sbtr_rate_row(static_cast<uint32_t>(rate)))
            sbtr_load_rate(*engine_, *row);
    }
    SubteraFixture(const SubteraFixture&) = delete;
    SubteraFixture& operator=(const SubteraFixture&) = delete;

    SubteraEngine& engine() { return *engine_; }

    // Runs left and right (equal lengths, whole blocks) through the engine.
    void Run(std::vector<float>& left, std::vector<float>& right)
    {
        for (size_t pos = 0; pos + kSbtrBlock <= left.size(); pos += kSbtrBlock)
            sbtr_process(*engine_, left.data() + pos, right.data() + pos, scratch_.data(), kSbtrBlock);
    }

private:
    TestHeap heap_;
    SubteraEngine* engine_ = nullptr;
    std::vector<float> scratch_;
};

} // namespace qortest
